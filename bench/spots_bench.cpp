// Spot files: the duplicate test plus the append of a new spot with a full
// window (4000 recent spots, none of them a match, so a file walk reads all
// of them), answered from the in-memory window and by walking the file; a
// flood of repeated spots; and the reads of the newest records on a file of
// 1,000,000 spots; SHOW/DX's search and PURGE/DX on 1,000,000 spots.
//
//   build/orvex_bench --benchmark_filter='Spots|ShowDx|PurgeDx'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "store/purge.h"
#include "store/spots.h"
#include "tests/support/workdir.h"

namespace {

// A working directory with dx.bin holding `count` spots of the last ten
// minutes, and the node clock standing still (or running, for the system
// clock variant).
class SpotFiles {
 public:
  SpotFiles(int64_t count, bool systemClock) : dir_(false) {
    CivilTime c;
    c.year = 2026;
    c.month = 12;
    c.day = 14;
    c.hour = 4;
    c.minute = 35;
    clock_.set(CLOCK_fromUtc(c));
    CLOCK_setSource(systemClock ? nullptr : &clock_);
    TIME_setTzOffset(0);
    SPOTS_forget();
    int64_t now = TIME_nodeNow();
    std::string block;
    block.reserve(static_cast<size_t>(count) * DX_RECORD_SIZE);
    for (int64_t i = 0; i < count; ++i) {
      CivilTime t = CLOCK_local(now - (i % 600));
      DxRecord r;
      r.node = "Q0NDA";
      r.spotter = "Q0S" + std::to_string(i % 1000);
      r.dxCall = "Q0F" + std::to_string(i);
      r.comment = "cq contest";
      r.date = TOOLS_dateText(t);
      r.time = TOOLS_timeText(t);
      r.frequency = static_cast<int32_t>(14000 + i % 3000);
      uint8_t bytes[DX_RECORD_SIZE];
      SPOTS_encode(r, bytes);
      block.append(reinterpret_cast<char*>(bytes), DX_RECORD_SIZE);
    }
    FS_writeAtomic(DX_FILE, block);
    date_ = TOOLS_date();
    time_ = TOOLS_time();
  }
  ~SpotFiles() {
    CLOCK_setSource(nullptr);
    SPOTS_setWindows(true);
  }
  const std::string& date() const { return date_; }
  const std::string& time() const { return time_; }

 private:
  TempWorkDir dir_;
  ManualClock clock_;
  std::string date_, time_;
};

void dupeAndAppend(benchmark::State& state, bool windows, bool systemClock) {
  SpotFiles files(DX_WALK, systemClock);
  SPOTS_setWindows(windows);
  int64_t n = 0;
  int stored = 0;
  for (auto _ : state) {
    std::string dx = "Q0N" + std::to_string(n++), comment = "up 2 listening", t = files.time(), d = files.date(),
                sp = "Q0ABC-2", node = "Q0NDA";
    if (DX_isDupe(dx, 140250, comment, t, d, sp) == 0) stored += DX_add(dx, 140250, comment, t, d, sp, node);
  }
  if (stored != state.iterations()) state.SkipWithError("a new spot was not stored");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SpotsDupeAndAppendWindow(benchmark::State& state) { dupeAndAppend(state, true, false); }
void BM_SpotsDupeAndAppendFileWalk(benchmark::State& state) { dupeAndAppend(state, false, false); }
void BM_SpotsDupeAndAppendWindowSystemClock(benchmark::State& state) { dupeAndAppend(state, true, true); }
BENCHMARK(BM_SpotsDupeAndAppendWindow);
BENCHMARK(BM_SpotsDupeAndAppendFileWalk);
BENCHMARK(BM_SpotsDupeAndAppendWindowSystemClock);

// The parts: the duplicate test of a new spot alone (nothing appended), and
// the append alone (the file opened, written and closed, as every append
// must be).
void dupeOnly(benchmark::State& state, bool windows) {
  SpotFiles files(DX_WALK, false);
  SPOTS_setWindows(windows);
  int64_t n = 0;
  for (auto _ : state) {
    std::string dx = "Q0N" + std::to_string(n++ % 100000);
    benchmark::DoNotOptimize(DX_isDupe(dx, 140250, "up 2 listening", files.time(), files.date(), "Q0ABC-2"));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_SpotsDupeTestWindow(benchmark::State& state) { dupeOnly(state, true); }
void BM_SpotsDupeTestFileWalk(benchmark::State& state) { dupeOnly(state, false); }
BENCHMARK(BM_SpotsDupeTestWindow);
BENCHMARK(BM_SpotsDupeTestFileWalk);

void BM_SpotsAppendOnly(benchmark::State& state) {
  SpotFiles files(DX_WALK, false);
  SPOTS_setWindows(false);
  int64_t n = 0;
  for (auto _ : state) {
    std::string dx = "Q0N" + std::to_string(n++), comment = "up 2 listening", t = files.time(), d = files.date(),
                sp = "Q0ABC-2", node = "Q0NDA";
    DX_add(dx, 140250, comment, t, d, sp, node);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SpotsAppendOnly);

// A contest flood over several links: every spot arrives five times; the
// first is stored, the other four are duplicates.
void floodOfRepeats(benchmark::State& state, bool windows) {
  SpotFiles files(DX_WALK, false);
  SPOTS_setWindows(windows);
  int64_t n = 0;
  for (auto _ : state) {
    int64_t id = n++ / 5;
    std::string dx = "Q0N" + std::to_string(id), comment = "up 2", t = files.time(), d = files.date(),
                sp = "Q0ABC-" + std::to_string(n % 5), node = "Q0NDA";
    if (DX_isDupe(dx, 70100, comment, t, d, sp) == 0) DX_add(dx, 70100, comment, t, d, sp, node);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_SpotsFloodOfRepeatsWindow(benchmark::State& state) { floodOfRepeats(state, true); }
void BM_SpotsFloodOfRepeatsFileWalk(benchmark::State& state) { floodOfRepeats(state, false); }
BENCHMARK(BM_SpotsFloodOfRepeatsWindow);
BENCHMARK(BM_SpotsFloodOfRepeatsFileWalk);

// The file of 1,000,000 spots, made once for the benchmarks that read it.
SpotFiles& millionSpots() {
  static std::unique_ptr<SpotFiles> files;
  if (!files) files = std::make_unique<SpotFiles>(1000000, false);
  return *files;
}

// DX_get for n = 1..100, as SHOW/DX/100 reads them, on 1,000,000 spots.
void dxGet(benchmark::State& state, bool windows) {
  millionSpots();
  SPOTS_setWindows(windows);
  DxRecord r;
  for (auto _ : state) {
    for (int n = 1; n <= 100; ++n)
      if (!DX_get(n, r)) state.SkipWithError("record missing");
    benchmark::DoNotOptimize(r.frequency);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
void BM_SpotsGet100OfAMillionWindow(benchmark::State& state) { dxGet(state, true); }
void BM_SpotsGet100OfAMillionFile(benchmark::State& state) { dxGet(state, false); }
BENCHMARK(BM_SpotsGet100OfAMillionWindow);
BENCHMARK(BM_SpotsGet100OfAMillionFile);

// SHOW/DX with a pattern that matches nothing, on 1,000,000 spots: the
// whole search, from the index (kept between commands, as in the node), and
// by walking the file record by record.  "Cold" builds the index first.
void dxSearchNothing(benchmark::State& state, bool windows, bool cold) {
  millionSpots();
  SPOTS_setWindows(windows);
  std::vector<int> found;
  for (auto _ : state) {
    if (cold) SPOTS_forget();
    DX_search("Q0ZZZ", "", 0, 5, CLOCK_steadyMs() + 3600000, found);
    if (!found.empty()) state.SkipWithError("something matched");
  }
  SPOTS_setWindows(true);
}
void BM_ShowDxNothingOfAMillionIndex(benchmark::State& state) { dxSearchNothing(state, true, false); }
void BM_ShowDxNothingOfAMillionIndexCold(benchmark::State& state) { dxSearchNothing(state, true, true); }
void BM_ShowDxNothingOfAMillionFileWalk(benchmark::State& state) { dxSearchNothing(state, false, false); }
BENCHMARK(BM_ShowDxNothingOfAMillionIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowDxNothingOfAMillionIndexCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowDxNothingOfAMillionFileWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

// PURGE/DX of 1,000,000 spots, half of them older than the limit: the copy
// to dx.old and the rewrite (the file is put back between runs).
void BM_PurgeDxOfAMillion(benchmark::State& state) {
  SpotFiles files(0, false);
  std::string block;
  for (int64_t i = 0; i < 1000000; ++i) {
    DxRecord r;
    r.node = "Q0NDA";
    r.spotter = "Q0ABC";
    r.dxCall = "Q0F" + std::to_string(i);
    r.comment = "cq contest";
    r.date = i % 2 ? files.date() : std::string(" 1-Jan-2020");
    r.time = "1200";
    r.frequency = 140250;
    uint8_t bytes[DX_RECORD_SIZE];
    SPOTS_encode(r, bytes);
    block.append(reinterpret_cast<char*>(bytes), DX_RECORD_SIZE);
  }
  for (auto _ : state) {
    state.PauseTiming();
    FS_writeAtomic(DX_FILE, block);
    state.ResumeTiming();
    if (!PURG_dx(-1, 30)) state.SkipWithError("purge failed");
  }
  if (FS_size(DX_FILE) != static_cast<int64_t>(block.size() / 2)) state.SkipWithError("wrong result");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
BENCHMARK(BM_PurgeDxOfAMillion)->Unit(benchmark::kMillisecond);

// Announcements: the same test and append with 4000 stored in the last day.
void announceDupeAndAppend(benchmark::State& state, bool windows) {
  SpotFiles files(0, false);
  SPOTS_setWindows(windows);
  PackedTime now = TOOLS_now();
  for (int i = 0; i < ANNOUNCE_WALK; ++i) {
    std::string target = "ALL", text = "Announcement number " + std::to_string(i);
    ANNOUNCE_add("Q0NDA", target, "Q0ABC", ANN_ALL, text, now);
  }
  int64_t n = 0;
  for (auto _ : state) {
    std::string target = "ALL", text = "New announcement " + std::to_string(n++);
    if (ANNOUNCE_isDupe("Q0NDA", target, "Q0DEF", text, now) == 0)
      ANNOUNCE_add("Q0NDA", target, "Q0DEF", ANN_ALL, text, now);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_SpotsAnnounceDupeAndAppendWindow(benchmark::State& state) { announceDupeAndAppend(state, true); }
void BM_SpotsAnnounceDupeAndAppendFileWalk(benchmark::State& state) { announceDupeAndAppend(state, false); }
BENCHMARK(BM_SpotsAnnounceDupeAndAppendWindow);
BENCHMARK(BM_SpotsAnnounceDupeAndAppendFileWalk);

}  // namespace
