// User-record look-ups in a file of 50,000 records: load-or-create (the
// login and the network user tracking path), the logout write after it,
// and new records, through the callsign index and through the plain scan
// of the file from its start.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/blocks.h"
#include "platform/fs.h"
#include "refdata/filewatch.h"
#include "store/users.h"
#include "tests/support/workdir.h"

namespace {

constexpr int kRecords = 50000;

// "Q" + digit + four letters: distinct for every i below 4,569,760.
std::string callOf(int i) {
  std::string call(6, 'Q');
  call[1] = static_cast<char>('0' + i % 10);
  int rest = i / 10;
  for (size_t k = 2; k < 6; ++k) {
    call[k] = static_cast<char>('A' + rest % 26);
    rest /= 26;
  }
  return call;
}

class UserFile {
 public:
  explicit UserFile(bool indexed) : dir_(false) {
    FILEWATCH_setInterval(1000);
    USERS_init();
    USERS_setIndexed(indexed);
    std::string data;
    data.reserve(static_cast<size_t>(kRecords) * USER_RECORD_SIZE);
    uint8_t bytes[USER_RECORD_SIZE];
    for (int i = 0; i < kRecords; ++i) {
      UserRecord r;
      r.call = callOf(i);
      r.name = "Operator " + std::to_string(i);
      r.qth = "Somewhere";
      r.pageLength = 20;
      r.lastListed = 1;
      USERS_encode(r, bytes);
      data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    FS_writeAtomic(USERS_FILE, data);
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i)
      picks_.push_back(callOf(static_cast<int>(rng() % kRecords)) + "-" + std::to_string(i % 16));
  }
  ~UserFile() {
    USERS_setIndexed(true);
    USERS_init();
  }
  const std::string& pick(size_t i) const { return picks_[i % picks_.size()]; }

 private:
  TempWorkDir dir_;
  std::vector<std::string> picks_;
};

void loadOrCreate(benchmark::State& state, bool indexed, bool save) {
  UserFile file(indexed);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(USERS_loadRecord(5, file.pick(i++)));
    if (save) USERS_saveRecord(5);
  }
  if (FS_size(USERS_FILE) != static_cast<int64_t>(kRecords) * USER_RECORD_SIZE) state.SkipWithError("the file grew");
  state.SetItemsProcessed(state.iterations());
}

void createNew(benchmark::State& state, bool indexed) {
  UserFile file(indexed);
  int next = kRecords;
  for (auto _ : state) benchmark::DoNotOptimize(USERS_loadRecord(5, callOf(next++)));
  state.SetItemsProcessed(state.iterations());
}

void BM_UsersLoadIndexed(benchmark::State& state) { loadOrCreate(state, true, false); }
void BM_UsersLoadScan(benchmark::State& state) { loadOrCreate(state, false, false); }
void BM_UsersLoadSaveIndexed(benchmark::State& state) { loadOrCreate(state, true, true); }
void BM_UsersLoadSaveScan(benchmark::State& state) { loadOrCreate(state, false, true); }
void BM_UsersCreateIndexed(benchmark::State& state) { createNew(state, true); }
void BM_UsersCreateScan(benchmark::State& state) { createNew(state, false); }

// Network user tracking: a user reported by another node is loaded (or
// created) and stamped with that node.
void setNetwork(benchmark::State& state, bool indexed) {
  UserFile file(indexed);
  USERS_setNetworkTracking(true);
  size_t i = 0;
  for (auto _ : state) USERS_setNetwork(file.pick(i++), "Q0NDB");
  state.SetItemsProcessed(state.iterations());
}

void BM_UsersSetNetworkIndexed(benchmark::State& state) { setNetwork(state, true); }
void BM_UsersSetNetworkScan(benchmark::State& state) { setNetwork(state, false); }

void BM_UsersExistsIndexed(benchmark::State& state) {
  UserFile file(true);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(USERS_exists(USERS_key(file.pick(i++))));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_UsersLoadIndexed);
BENCHMARK(BM_UsersLoadScan);
BENCHMARK(BM_UsersLoadSaveIndexed);
BENCHMARK(BM_UsersLoadSaveScan);
BENCHMARK(BM_UsersCreateIndexed);
BENCHMARK(BM_UsersCreateScan);
BENCHMARK(BM_UsersSetNetworkIndexed);
BENCHMARK(BM_UsersSetNetworkScan);
BENCHMARK(BM_UsersExistsIndexed);
