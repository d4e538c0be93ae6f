// The in-memory windows of the spot files against plain walks through the
// files: random streams of spots and announcements (near-duplicates,
// SSIDs, bells and spaces, old and future times), the clock moving on,
// settings changing, and the files rewritten behind the node's back.  Every
// answer must be the walk's answer.
#include <gtest/gtest.h>

#include "refdata/filewatch.h"

#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "store/spots.h"
#include "tests/support/workdir.h"

namespace {

class SpotWindowProperty : public ::testing::TestWithParam<unsigned> {
 protected:
  int watchInterval_ = 0;
  void SetUp() override {
    CivilTime c;
    c.year = 2026;
    c.month = 3;
    c.day = 29;  // a month end is crossed while the clock runs
    c.hour = 22;
    c.minute = 10;
    clock_.set(CLOCK_fromUtc(c));
    CLOCK_setSource(&clock_);
    TIME_setTzOffset(0);
    TIME_setCorrection(0);
    DX_agePast = 1800;
    DX_ageFuture = 900;
    ANNOUNCE_age = 86400;
    SPOTS_setWindows(true);
    watchInterval_ = FILEWATCH_setInterval(0);  // files are rewritten behind the node's back
    rng_.seed(GetParam());
  }
  void TearDown() override {
    SPOTS_closeFiles();
    FILEWATCH_setInterval(watchInterval_);
    CLOCK_setSource(nullptr);
    DX_agePast = 1800;
    DX_ageFuture = 900;
    ANNOUNCE_age = 86400;
  }

  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_)];
  }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return between(1, 100) <= percent; }

  // A spot time: mostly recent, sometimes old, in the future or a day away.
  int64_t spotOffset() {
    int r = between(1, 100);
    if (r <= 70) return -between(0, 2400);
    if (r <= 80) return between(0, 1200);
    if (r <= 90) return -between(2400, 5400);
    return -86400 + between(-600, 600);
  }

  struct Spot {
    std::string dx, comment, time, date, spotter, node;
    int32_t freq;
  };
  Spot randomSpot() {
    static const std::vector<std::string> calls = {"Q0AA", "Q0AB", "Q0XYZ/P", "Q0ABCDEFGHIJKLMNO"};
    static const std::vector<int32_t> freqs = {140250, 140251, 70100, 35000};
    static const std::vector<std::string> comments = {
        "cq", "c q", " cq ", "cq\a\a", "CQ", "", "loud and clear on the long path today",
        "loud and clear on the long pathXXX", "tnx\tqso", "59 \xB0"};
    static const std::vector<std::string> spotters = {"Q0S", "Q0S-1", "Q0S-12", "Q0T", "Q0SPOTTERCALL"};
    int64_t t = clock_.now() + spotOffset();
    CivilTime c = CLOCK_utc(t);
    return Spot{pick(calls), pick(comments), TOOLS_timeText(c), TOOLS_dateText(c), pick(spotters), "Q0NDA",
                pick(freqs)};
  }

  void bulkSpots(int n) {
    std::string block;
    for (int i = 0; i < n; ++i) {
      Spot s = randomSpot();
      DxRecord r;
      r.node = s.node;
      r.spotter = s.spotter;
      r.dxCall = s.dx;
      r.comment = s.comment;
      r.date = s.date;
      r.time = s.time;
      r.frequency = s.freq;
      uint8_t bytes[DX_RECORD_SIZE];
      SPOTS_encode(r, bytes);
      block.append(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
    ASSERT_TRUE(FS_writeAtomic(DX_FILE, block));
  }

  // Rewrites a file as somebody else would: keeps a part, or appends bytes.
  void tamper(const char* path, int recordSize) {
    std::string data;
    if (!FS_readAll(path, data)) return;
    size_t whole = data.size() / static_cast<size_t>(recordSize);
    int how = between(1, 3);
    if (how == 1 && whole > 1) {
      size_t keep = static_cast<size_t>(between(1, static_cast<int>(whole) - 1));  // a purge
      data = data.substr(data.size() - keep * static_cast<size_t>(recordSize));
    } else if (how == 2 && whole > 1) {
      data.resize(data.size() - static_cast<size_t>(recordSize));  // the newest record removed
    } else {
      data.append(static_cast<size_t>(between(1, recordSize - 1)), 'x');  // a broken append
    }
    SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
    ASSERT_TRUE(FS_writeAtomic(path, data));
  }

  TempWorkDir dir_{false};
  ManualClock clock_;
  std::mt19937 rng_;
};

TEST_P(SpotWindowProperty, DxAnswersAsTheFileWalk) {
  bulkSpots(DX_WALK + 150);
  // More keys than the window's table holds before it drops those that
  // have left the window.
  for (int i = 0; i < 3 * DX_WALK; ++i) {
    Spot s = randomSpot();
    s.comment = "n" + std::to_string(i);
    DX_add(s.dx, s.freq, s.comment, s.time, s.date, s.spotter, s.node);
  }
  int checks = 0, dupes = 0, ages = 0;
  std::vector<Spot> recent;
  std::mt19937 batches(static_cast<unsigned>(GetParam()));  // apart from the stream of spots
  for (int step = 0; step < 1200; ++step) {
    // Spots stored while a link's lines are taken wait for one write; every
    // answer must include them all the same.
    if (batches() % 20 == 0) SPOTS_setBatching(batches() % 2 == 0);
    int op = between(1, 100);
    if (op <= 55) {
      Spot s = randomSpot();
      if (!recent.empty() && chance(50)) {
        // The same spot again, as another link or another SSID sends it.
        s = pick(recent);
        if (chance(30)) s.spotter += "-" + std::to_string(between(1, 15));
        if (chance(30)) s.comment = "  " + s.comment + " \a";
        if (chance(10)) s.freq += 1;
        if (chance(10)) s.comment += "x";
      }
      if (recent.size() < 50) recent.push_back(s);
      else recent[static_cast<size_t>(between(0, 49))] = s;
      // The walk first: it must see what still waits for the file.
      int walk = DX_isDupeWalk(s.dx, s.freq, s.comment, s.time, s.date, s.spotter);
      int window = DX_isDupe(s.dx, s.freq, s.comment, s.time, s.date, s.spotter);
      ASSERT_EQ(window, walk) << "step " << step << " " << s.dx << " " << s.time << " " << s.date;
      ++checks;
      dupes += window == 1;
      ages += window == 11;
      if (window == 0) DX_add(s.dx, s.freq, s.comment, s.time, s.date, s.spotter, s.node);
    } else if (op <= 65) {
      Spot s = randomSpot();  // stored without a test: old and future records in the file
      DX_add(s.dx, s.freq, s.comment, s.time, s.date, s.spotter, s.node);
    } else if (op <= 85) {
      clock_.advance(between(0, 240));
    } else if (op <= 93) {
      DxRecord a, b;
      int n = between(1, DX_WALK + 300);
      int ra = DX_get(n, a), rb = DX_getWalk(n, b);
      ASSERT_EQ(ra, rb) << "n " << n;
      if (ra) {
        uint8_t ea[DX_RECORD_SIZE], eb[DX_RECORD_SIZE];
        SPOTS_encode(a, ea);
        SPOTS_encode(b, eb);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(ea), sizeof ea), std::string(reinterpret_cast<char*>(eb), sizeof eb));
      }
    } else if (op <= 97) {
      tamper(DX_FILE, DX_RECORD_SIZE);
    } else {
      DX_agePast = pick(std::vector<int>{1800, 600, 3600, 0});
      DX_ageFuture = pick(std::vector<int>{900, 0, 1800});
    }
  }
  SPOTS_setBatching(false);
  // The stream must have exercised every answer.
  EXPECT_GT(checks, 300);
  EXPECT_GT(dupes, 10);
  EXPECT_GT(ages, 10);
}

TEST_P(SpotWindowProperty, AnnouncementsAnswerAsTheFileWalk) {
  static const std::vector<std::string> nodes = {"Q0NDA", "Q0NDB"};
  static const std::vector<std::string> targets = {"ALL", "LOCAL", "SYSOP", "CLUSTER"};
  static const std::vector<std::string> senders = {"Q0A", "Q0A-1", "Q0B"};
  static const std::vector<std::string> texts = {"Meeting tonight", "Meeting  tonight\a", "meeting tonight",
                                                 std::string(260, 'm'), std::string(255, 'm') + "tail", ""};
  int dupes = 0;
  for (int step = 0; step < 1500; ++step) {
    int op = between(1, 100);
    if (op <= 60) {
      std::string node = pick(nodes), target = pick(targets), sender = pick(senders), text = pick(texts);
      int64_t t = clock_.now() - (chance(80) ? between(0, 4000) : between(-3000, 200000));
      PackedTime when = TOOLS_packFields(CLOCK_utc(t).day, CLOCK_utc(t).month - 1, CLOCK_utc(t).year,
                                         CLOCK_utc(t).hour, CLOCK_utc(t).minute);
      int window = ANNOUNCE_isDupe(node, target, sender, text, when);
      int walk = ANNOUNCE_isDupeWalk(node, target, sender, text, when);
      ASSERT_EQ(window, walk) << "step " << step;
      dupes += window;
      if (window == 0 || chance(20)) ANNOUNCE_add(node, target, sender, ANN_ALL, text, when);
    } else if (op <= 80) {
      clock_.advance(between(0, 3000));
    } else if (op <= 90) {
      AnnounceRecord a, b;
      int n = between(1, 400);
      ASSERT_EQ(ANNOUNCE_get(n, a), ANNOUNCE_getWalk(n, b));
      EXPECT_EQ(a.text, b.text);
      EXPECT_EQ(a.time, b.time);
    } else if (op <= 95) {
      tamper(ANNOUNCE_FILE, ANNOUNCE_RECORD_SIZE);
    } else {
      ANNOUNCE_age = pick(std::vector<int>{86400, 600, 3600, 0});
    }
  }
  EXPECT_GT(dupes, 10);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SpotWindowProperty, ::testing::Values(1u, 2u, 3u));

TEST(SpotWindow, ClockSourceChangeRecomputesTimes) {
  TempWorkDir dir(false);
  SPOTS_setWindows(true);
  // Local time two hours ahead of UTC.
  class Shifted final : public ClockSource {
   public:
    int64_t t = 0;
    int64_t now() override { return t; }
    CivilTime local(int64_t x) override { return CLOCK_utc(x + 7200); }
    int64_t fromLocal(const CivilTime& c) override { return CLOCK_fromUtc(c) - 7200; }
  } shifted;
  ManualClock utc;
  CivilTime c;
  c.year = 2026;
  c.month = 6;
  c.day = 1;
  c.hour = 12;
  utc.set(CLOCK_fromUtc(c));
  shifted.t = utc.now();
  CLOCK_setSource(&utc);
  std::string dx = "Q0DX", comment = "cq", t = "1159", d = " 1-Jun-2026", sp = "Q0S", node = "Q0NDA";
  DX_add(dx, 140250, comment, t, d, sp, node);
  EXPECT_EQ(DX_isDupe("Q0DX", 140250, "cq", "1159", " 1-Jun-2026", "Q0S"), 1);
  // The same moment seen two hours later in local time: the stored spot is
  // now two hours old and the walk stops before it.
  CLOCK_setSource(&shifted);
  EXPECT_EQ(DX_isDupe("Q0DX", 140250, "cq", "1358", " 1-Jun-2026", "Q0S"), 0);
  EXPECT_EQ(DX_isDupe("Q0DX", 140250, "cq", "1159", " 1-Jun-2026", "Q0S"), LOG_AGE);
  std::string dx2 = "Q0DX", c2 = "cq", t2 = "1358", d2 = " 1-Jun-2026", sp2 = "Q0S", n2 = "Q0NDA";
  DX_add(dx2, 140250, c2, t2, d2, sp2, n2);
  EXPECT_EQ(DX_isDupe("Q0DX", 140250, "cq", "1358", " 1-Jun-2026", "Q0S"),
            DX_isDupeWalk("Q0DX", 140250, "cq", "1358", " 1-Jun-2026", "Q0S"));
  CLOCK_setSource(nullptr);
}

}  // namespace
