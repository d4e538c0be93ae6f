// The spot files: record layouts byte for byte, the add operations with
// their cuts, the reads of the newest records, and the duplicate, age and
// currency tests, each run with the in-memory windows and with plain walks
// through the files.
#include <gtest/gtest.h>

#include "refdata/filewatch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "store/spots.h"
#include "tests/support/workdir.h"

namespace {

std::string bytesOf(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---- Record layouts

TEST(SpotRecords, DxRecordGoldenBytes) {
  DxRecord r;
  r.node = "Q0NDA";
  r.spotter = "Q0ABC-2";
  r.dxCall = "Q0XYZ/P";
  r.comment = "cq test";
  r.date = " 5-Mar-1999";
  r.time = "1432";
  r.frequency = 140250;  // 14025.0 kHz
  uint8_t out[DX_RECORD_SIZE];
  SPOTS_encode(r, out);
  const std::string golden =
      std::string("Q0NDA\0\0\0\0\0", 10) + std::string("Q0ABC-2\0\0\0", 10) +
      std::string("Q0XYZ/P\0\0\0\0\0\0\0\0", 15) + std::string("cq test") + std::string(24, '\0') +
      std::string(" 5-Mar-1999\0", 12) + std::string("1432\0", 5) + std::string("\0", 1) +
      std::string("\xDA\x23\x02\x00", 4);
  ASSERT_EQ(golden.size(), 88u);
  EXPECT_EQ(bytesOf(out, sizeof out), golden);

  DxRecord back;
  SPOTS_decode(out, back);
  EXPECT_EQ(back.spotter, "Q0ABC-2");
  EXPECT_EQ(back.comment, "cq test");
  EXPECT_EQ(back.date, " 5-Mar-1999");
  EXPECT_EQ(back.frequency, 140250);
}

TEST(SpotRecords, AnnounceRecordGoldenBytes) {
  AnnounceRecord r;
  r.node = "Q0NDA";
  r.announcer = "Q0ABC-15";
  r.flags = ANN_ALL | ANN_WEATHER;
  r.text = "Contest starts at 0000Z";
  r.target = "ALL";
  r.time = 0x89ABCDEF;
  uint8_t out[ANNOUNCE_RECORD_SIZE];
  SPOTS_encode(r, out);
  std::string golden = std::string("Q0NDA\0\0\0\0\0", 10) + std::string("Q0ABC-15\0\0", 10) + "\x11";
  golden += "Contest starts at 0000Z" + std::string(256 - 23, '\0');
  golden += "ALL" + std::string(18, '\0');
  golden += std::string(2, '\0');
  golden += std::string("\xEF\xCD\xAB\x89", 4);
  ASSERT_EQ(golden.size(), 304u);
  EXPECT_EQ(bytesOf(out, sizeof out), golden);

  AnnounceRecord back;
  SPOTS_decode(out, back);
  EXPECT_EQ(back.flags, ANN_ALL | ANN_WEATHER);
  EXPECT_EQ(back.target, "ALL");
  EXPECT_EQ(back.time, 0x89ABCDEFu);
}

TEST(SpotRecords, WwvRecordGoldenBytes) {
  WwvRecord r;
  r.node = "Q0NDA";
  r.spotter = "Q0WWV";
  r.forecast = "quiet";
  r.date = "14-Dec-2026";
  r.time = "0300";
  r.sfi = 150;
  r.a = -1;
  r.k = 3;
  uint8_t out[WWV_RECORD_SIZE];
  SPOTS_encode(r, out);
  std::string golden = std::string("Q0NDA\0\0\0\0\0", 10) + std::string("Q0WWV\0\0", 7);
  golden += "quiet" + std::string(76, '\0');
  golden += std::string("14-Dec-2026\0", 12) + std::string("0300\0", 5) + std::string(1, '\0');
  golden += std::string("\x96\0\0\0", 4) + std::string("\xFF\xFF\xFF\xFF", 4) + std::string("\x03\0\0\0", 4);
  ASSERT_EQ(golden.size(), 128u);
  EXPECT_EQ(bytesOf(out, sizeof out), golden);

  WwvRecord back;
  SPOTS_decode(out, back);
  EXPECT_EQ(back.a, -1);
  EXPECT_EQ(back.forecast, "quiet");
}

TEST(SpotRecords, WcyRecordGoldenBytes) {
  WcyRecord r;
  r.node = "Q0NDA";
  r.logger = "Q0WCY-1";
  r.date = "14-Dec-2026";
  r.time = "0418";
  r.sfi = 180;
  r.a = 12;
  r.k = 2;
  r.expK = 4;
  r.r = 260;
  r.sa = "mod";
  r.gmf = "act";
  r.au = "strong";
  uint8_t out[WCY_RECORD_SIZE];
  SPOTS_encode(r, out);
  std::string golden = std::string("Q0NDA\0\0\0\0\0", 10) + std::string("Q0WCY-1\0\0\0", 10);
  golden += std::string(81, '\0');
  golden += std::string("14-Dec-2026\0", 12) + std::string("0418\0", 5) + std::string(2, '\0');
  golden += std::string("\xB4\0\0\0", 4) + std::string("\x0C\0\0\0", 4) + std::string("\x02\0\0\0", 4) +
            std::string("\x04\0\0\0", 4) + std::string("\x04\x01\0\0", 4);
  golden += std::string("mod\0\0\0\0\0", 8) + std::string("act\0\0\0\0\0", 8) + std::string("strong\0\0", 8);
  ASSERT_EQ(golden.size(), 164u);
  EXPECT_EQ(bytesOf(out, sizeof out), golden);

  WcyRecord back;
  SPOTS_decode(out, back);
  EXPECT_EQ(back.r, 260);
  EXPECT_EQ(back.au, "strong");
}

TEST(SpotRecords, FieldWithoutTerminatorIsReadWithinItsWidth) {
  uint8_t raw[DX_RECORD_SIZE];
  for (uint8_t& b : raw) b = 'A';
  DxRecord r;
  SPOTS_decode(raw, r);
  EXPECT_EQ(r.node.size(), 9u);
  EXPECT_EQ(r.dxCall.size(), 14u);
  EXPECT_EQ(r.comment.size(), 30u);
  EXPECT_EQ(r.time.size(), 4u);
}

// ---- Operations

class SpotsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The node clock stands at 14 December 2026, 04:35:00.
  void SetUp() override {
    CivilTime c;
    c.year = 2026;
    c.month = 12;
    c.day = 14;
    c.hour = 4;
    c.minute = 35;
    now_ = CLOCK_fromUtc(c);
    clock_.set(now_);
    CLOCK_setSource(&clock_);
    TIME_setTzOffset(0);
    TIME_setCorrection(0);
    DX_agePast = 1800;
    DX_ageFuture = 900;
    ANNOUNCE_age = 86400;
    SPOTS_setWindows(GetParam());
    watchInterval_ = FILEWATCH_setInterval(0);  // files are rewritten behind the node's back
  }
  void TearDown() override {
    SPOTS_closeFiles();
    FILEWATCH_setInterval(watchInterval_);
    SPOTS_setWindows(true);
    CLOCK_setSource(nullptr);
  }
  int watchInterval_ = 0;

  // Date and time texts `offset` seconds from now.
  std::string date(int64_t offset) const { return TOOLS_dateText(CLOCK_utc(now_ + offset)); }
  std::string time(int64_t offset) const { return TOOLS_timeText(CLOCK_utc(now_ + offset)); }

  void addDx(std::string dx, int32_t f, std::string comment, int64_t offset, std::string spotter,
             std::string node = "Q0NDA") {
    std::string t = time(offset), d = date(offset);
    ASSERT_EQ(DX_add(dx, f, comment, t, d, spotter, node), 1);
  }
  int dupe(std::string_view dx, int32_t f, std::string_view comment, int64_t offset, std::string_view spotter) {
    return DX_isDupe(dx, f, comment, time(offset), date(offset), spotter);
  }
  std::string logText() const { return dir_.readText("logs\\debug"); }

  TempWorkDir dir_{false};
  ManualClock clock_;
  int64_t now_ = 0;
};

INSTANTIATE_TEST_SUITE_P(WindowAndWalk, SpotsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Window" : "Walk"; });

TEST_P(SpotsTest, DxAgeLimits) {
  struct Case {
    int64_t offset;
    int expected;
  } cases[] = {
      {-31 * 60, LOG_AGE}, {-30 * 60, 0}, {-1801, LOG_AGE}, {16 * 60, LOG_AGE}, {15 * 60, 0}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dupe("Q0DX", 140250, "cq", c.offset, "Q0ABC"), c.expected) << c.offset;

  DX_agePast = 3600;
  DX_ageFuture = 60;
  EXPECT_EQ(dupe("Q0DX", 140250, "cq", -59 * 60, "Q0ABC"), 0);
  EXPECT_EQ(dupe("Q0DX", 140250, "cq", 2 * 60, "Q0ABC"), LOG_AGE);
}

TEST_P(SpotsTest, DxDuplicates) {
  addDx("Q0DX", 140250, "Loud signal", -60, "Q0ABC-2");
  struct Case {
    const char* what;
    const char* dx;
    int32_t freq;
    const char* comment;
    const char* spotter;
    int expected;
  } cases[] = {
      {"same spot", "Q0DX", 140250, "Loud signal", "Q0ABC-2", 1},
      {"other SSID", "Q0DX", 140250, "Loud signal", "Q0ABC-7", 1},
      {"no SSID", "Q0DX", 140250, "Loud signal", "Q0ABC", 1},
      {"spaces in comment", "Q0DX", 140250, "  Loud   signal ", "Q0ABC", 1},
      {"bell in comment", "Q0DX", 140250, "Loud signal\a\a", "Q0ABC", 1},
      {"0.1 kHz away", "Q0DX", 140251, "Loud signal", "Q0ABC-2", 0},
      {"other dx call", "Q0DY", 140250, "Loud signal", "Q0ABC-2", 0},
      {"other comment", "Q0DX", 140250, "Loud signals", "Q0ABC-2", 0},
      {"comment case", "Q0DX", 140250, "loud signal", "Q0ABC-2", 0},
      {"other spotter", "Q0DX", 140250, "Loud signal", "Q0ABD-2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dupe(c.dx, c.freq, c.comment, -60, c.spotter), c.expected) << c.what;
  // The time text is compared, the date is not.
  EXPECT_EQ(dupe("Q0DX", 140250, "Loud signal", 0, "Q0ABC"), 0);
  std::string dx = "Q0DATE", comment = "c", t = time(-60), d = date(86400), sp = "Q0ABC", node = "Q0NDA";
  ASSERT_EQ(DX_add(dx, 140250, comment, t, d, sp, node), 1);
  EXPECT_EQ(dupe("Q0DATE", 140250, "c", -60, "Q0ABC"), 1);
}

TEST_P(SpotsTest, DxComparedAsStored) {
  // Texts over their fields' lengths are stored cut; the same spot arriving
  // again must be found although its texts are longer than what was stored.
  const std::string comment = "A comment that is longer than thirty characters";
  const std::string dx = "Q0ABCDEFGHIJKLMNOP";
  addDx(dx, 70100, comment, -120, "Q0LONGCALLX-5");
  EXPECT_EQ(dupe(dx, 70100, comment, -120, "Q0LONGCALLX-9"), 1);
  EXPECT_EQ(dupe(dx, 70100, comment.substr(0, 30) + " tail", -120, "Q0LONGCALL"), 1);
  EXPECT_EQ(DX_isDupe(dx, 70100, comment, time(-120) + "Z", date(-120), "Q0LONGCALLX"), 1);
  DxRecord r;
  ASSERT_EQ(DX_get(1, r), 1);
  EXPECT_EQ(r.dxCall, dx.substr(0, 14));
  EXPECT_EQ(r.comment, comment.substr(0, 30));
  EXPECT_EQ(r.spotter, "Q0LONGCAL");
}

TEST_P(SpotsTest, DxWalkStopsAtTheFirstRecordOutsideTheWindow) {
  // The same spot stored the day before is not a duplicate.
  std::string dx = "Q0DX", comment = "cq", t = time(-60), d = date(-86400 - 60), sp = "Q0ABC", node = "Q0NDA";
  DX_add(dx, 140250, comment, t, d, sp, node);
  EXPECT_EQ(dupe("Q0DX", 140250, "cq", -60, "Q0ABC"), 0);

  // A match behind a record older than 45 minutes is not found; a record
  // exactly 45 minutes old does not stop the walk.
  addDx("Q0AA", 35000, "first", -300, "Q0ABC");
  addDx("Q0OLD", 35010, "old", -45 * 60 - 60, "Q0ABC");
  EXPECT_EQ(dupe("Q0AA", 35000, "first", -300, "Q0ABC"), 0);
  addDx("Q0BB", 35020, "second", -300, "Q0ABC");
  addDx("Q0EDGE", 35030, "edge", -45 * 60, "Q0ABC");
  EXPECT_EQ(dupe("Q0BB", 35020, "second", -300, "Q0ABC"), 1);
  // Time moves on: the edge record falls out, and the match behind it too.
  clock_.advance(60);
  EXPECT_EQ(dupe("Q0BB", 35020, "second", -360, "Q0ABC"), 0);
  // A future record never stops the walk.
  addDx("Q0CC", 35040, "third", -60, "Q0ABC");
  addDx("Q0FUT", 35050, "future", 10 * 60, "Q0ABC");
  EXPECT_EQ(dupe("Q0CC", 35040, "third", -60, "Q0ABC"), 1);
}

TEST_P(SpotsTest, DxWalkEndsAfter4000Records) {
  addDx("Q0DX", 140250, "cq", -60, "Q0ABC");
  std::string block;
  for (int i = 0; i < DX_WALK - 1; ++i) {
    DxRecord r;
    r.node = "Q0NDA";
    r.spotter = "Q0FILL";
    r.dxCall = "Q0F" + std::to_string(i);
    r.date = date(-30);
    r.time = time(-30);
    r.frequency = 14000 + i;
    uint8_t bytes[DX_RECORD_SIZE];
    SPOTS_encode(r, bytes);
    block.append(reinterpret_cast<char*>(bytes), DX_RECORD_SIZE);
  }
  std::string file = dir_.read(DX_FILE) + block;
  SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
  ASSERT_TRUE(FS_writeAtomic(DX_FILE, file));
  EXPECT_EQ(dupe("Q0DX", 140250, "cq", -60, "Q0ABC"), 1);  // the 4000th newest
  addDx("Q0NEW", 35000, "pushes it out", -30, "Q0ABC");
  EXPECT_EQ(dupe("Q0DX", 140250, "cq", -60, "Q0ABC"), 0);
  EXPECT_EQ(dupe("Q0F5", 14005, "", -30, "Q0FILL"), 1);
}

// Three times as many spots as the window holds, stored while a link's
// lines are taken (they go to the file together): the newest 4000 are
// still found as repeats, older ones are not, and the file has them all.
TEST_P(SpotsTest, RepeatsAreFoundAmongManySpotsWrittenTogether) {
  constexpr int kSpots = 3 * DX_WALK;
  auto call = [](int i) { return "Q0R" + std::to_string(i); };
  auto comment = [](int i) { return "n" + std::to_string(i); };
  SPOTS_setBatching(true);
  for (int i = 0; i < kSpots; ++i) {
    // Each tested, then stored, as the relay does (the window's table of
    // keys is then built again on the way; a walk of the file for each would
    // take long and test nothing more).
    if (GetParam()) {
      ASSERT_EQ(dupe(call(i), 140000 + i % 1000, comment(i), -60, "Q0ABC"), 0) << i;
    }
    addDx(call(i), 140000 + i % 1000, comment(i), -60, "Q0ABC");
  }
  for (int i : {kSpots - 1, kSpots - 50, kSpots - DX_WALK + 1})
    EXPECT_EQ(dupe(call(i), 140000 + i % 1000, comment(i), -60, "Q0ABC-3"), 1) << i;
  int old = kSpots - DX_WALK - 1;
  EXPECT_EQ(dupe(call(old), 140000 + old % 1000, comment(old), -60, "Q0ABC"), 0) << "beyond the newest 4000";
  SPOTS_setBatching(false);
  EXPECT_EQ(FS_size(DX_FILE), static_cast<int64_t>(kSpots) * DX_RECORD_SIZE);
}

TEST_P(SpotsTest, DxGetReadsTheNewestRecords) {
  DxRecord r;
  EXPECT_EQ(DX_get(1, r), 0);  // no file: no record, and no error either
  EXPECT_EQ(logText().find("fopen in DX_get"), std::string::npos);
  for (int i = 0; i < 5; ++i) addDx("Q0D" + std::to_string(i), 14000 + i, "c", -60, "Q0ABC");
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(DX_get(n, r), 1);
    EXPECT_EQ(r.dxCall, "Q0D" + std::to_string(5 - n));
  }
  EXPECT_EQ(DX_get(6, r), 0);
  EXPECT_EQ(DX_get(0, r), 0);
}

// Between two looks at the file's stamp the window follows this node's own
// appends, and answers as the walk through the file does.
TEST_P(SpotsTest, OwnAppendsKeepTheWindowInStepBetweenLooksAtTheFile) {
  FILEWATCH_setInterval(60000);
  for (int i = 0; i < 300; ++i) {
    std::string dx = "Q0W" + std::to_string(i % 40);
    int32_t f = 14000 + (i % 7);
    int expected = DX_isDupeWalk(dx, f, "same", time(-60), date(-60), "Q0ABC");
    ASSERT_EQ(dupe(dx, f, "same", -60, "Q0ABC"), expected) << i;
    if (expected == 0) addDx(dx, f, "same", -60, "Q0ABC");
  }
  DxRecord a, b;
  for (int n = 1; n <= 60; ++n) {
    ASSERT_EQ(DX_get(n, a), DX_getWalk(n, b));
    EXPECT_EQ(a.dxCall, b.dxCall);
  }
}

TEST_P(SpotsTest, PartialLastRecordIsCountedFromTheEnd) {
  for (int i = 0; i < 3; ++i) addDx("Q0P" + std::to_string(i), 14000 + i, "c", -60, "Q0ABC");
  // An append that was cut short: 10 bytes of a fourth record.
  std::string damaged = dir_.read(DX_FILE) + std::string("Q0NDA\0\0\0\0\0", 10);
  SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
  ASSERT_TRUE(FS_writeAtomic(DX_FILE, damaged));
  DxRecord r;
  EXPECT_EQ(DX_get(3, r), 1);  // three whole records counted from the end
  EXPECT_EQ(DX_get(4, r), 0);
  // Records appended after the damage read back whole, and the duplicate
  // test finds them.
  addDx("Q0AFTER1", 14100, "after", -30, "Q0ABC");
  addDx("Q0AFTER2", 14200, "after", -30, "Q0ABC");
  ASSERT_EQ(DX_get(1, r), 1);
  EXPECT_EQ(r.dxCall, "Q0AFTER2");
  ASSERT_EQ(DX_get(2, r), 1);
  EXPECT_EQ(r.dxCall, "Q0AFTER1");
  EXPECT_EQ(r.frequency, 14100);
  EXPECT_EQ(DX_get(5, r), 1);
  EXPECT_EQ(DX_get(6, r), 0);
  EXPECT_EQ(dupe("Q0AFTER1", 14100, "after", -30, "Q0ABC"), 1);
  for (int n = 1; n <= 6; ++n) {
    DxRecord a, b;
    int ra = DX_get(n, a), rb = DX_getWalk(n, b);
    ASSERT_EQ(ra, rb) << n;
    if (ra) {
      EXPECT_EQ(a.dxCall, b.dxCall);
      EXPECT_EQ(a.frequency, b.frequency);
    }
  }
}

TEST_P(SpotsTest, DxFileChangedOnDisk) {
  addDx("Q0A", 14000, "a", -60, "Q0ABC");
  addDx("Q0B", 14010, "b", -60, "Q0ABC");
  EXPECT_EQ(dupe("Q0A", 14000, "a", -60, "Q0ABC"), 1);
  // A purge keeps only the newest record (written as a new file).
  std::string all = dir_.read(DX_FILE);
  SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
  ASSERT_TRUE(FS_writeAtomic(DX_FILE, all.substr(DX_RECORD_SIZE)));
  EXPECT_EQ(dupe("Q0A", 14000, "a", -60, "Q0ABC"), 0);
  EXPECT_EQ(dupe("Q0B", 14010, "b", -60, "Q0ABC"), 1);
  // A copy of an older file brings it back.
  SPOTS_closeFiles();  // the pass has ended: files may be replaced from outside
  ASSERT_TRUE(FS_writeAtomic(DX_FILE, all + all.substr(0, DX_RECORD_SIZE)));
  EXPECT_EQ(dupe("Q0A", 14000, "a", -60, "Q0ABC"), 1);
  // Removed: nothing is a duplicate; a missing file is no error.
  SPOTS_closeFiles();
  ASSERT_TRUE(FS_remove(DX_FILE));
  EXPECT_EQ(dupe("Q0A", 14000, "a", -60, "Q0ABC"), 0);
  EXPECT_EQ(logText().find("fopen in DX_isDupe"), std::string::npos);
  addDx("Q0A", 14000, "a", -60, "Q0ABC");
  EXPECT_EQ(dupe("Q0A", 14000, "a", -60, "Q0ABC"), 1);
}

TEST_P(SpotsTest, AddCutsAndCleansInPlace) {
  std::string dx = "Q0DX", comment = "line one\nPC11^forged\r", t = "04351", d = "14-Dec-2026 extra",
              sp = "Q0ABCDEFGHIJ", node = "Q0NODECALLX";
  DX_add(dx, 1, comment, t, d, sp, node);
  EXPECT_EQ(comment, "line one PC11^forged ");
  EXPECT_EQ(t, "0435");
  EXPECT_EQ(d, "14-Dec-2026");
  EXPECT_EQ(sp, "Q0ABCDEFG");
  EXPECT_EQ(node, "Q0NODECAL");
  DxRecord r;
  ASSERT_EQ(DX_get(1, r), 1);
  EXPECT_EQ(r.comment, "line one PC11^forged ");
  EXPECT_EQ(r.node, "Q0NODECAL");
}

TEST_P(SpotsTest, AnnouncementDuplicates) {
  PackedTime t0 = TOOLS_now();
  std::string target = "ALL", text = "Field day this weekend";
  ASSERT_EQ(ANNOUNCE_add("Q0NDA", target, "Q0ABC-3", ANN_ALL, text, t0), 1);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABC", " Field  day this weekend\a", t0), 1);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "LOCAL", "Q0ABC", "Field day this weekend", t0), 0);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDB", "ALL", "Q0ABC", "Field day this weekend", t0), 0);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABD", "Field day this weekend", t0), 0);

  // Within ANNOUNCE_age of the announcement's time, not at or beyond it.
  PackedTime later = TOOLS_packTime(date(86400 - 60), time(86400 - 60));
  PackedTime dayLater = TOOLS_packTime(date(86400), time(86400));
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABC", "Field day this weekend", later), 1);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABC", "Field day this weekend", dayLater), 0);
  // A record newer than the announcement never stops the walk.
  PackedTime older = TOOLS_packTime(date(-2 * 86400), time(-2 * 86400));
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABC", "Field day this weekend", older), 1);
  // An old record stops the walk before an older match.
  std::string t2 = "ALL", x2 = "Old news";
  ASSERT_EQ(ANNOUNCE_add("Q0NDA", t2, "Q0ABC", ANN_ALL, x2, TOOLS_packTime(date(-3 * 86400), time(0))), 1);
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "ALL", "Q0ABC", "Field day this weekend", t0), 0);
}

TEST_P(SpotsTest, AnnouncementComparedAsStored) {
  std::string text(300, 'x'), target = "A target longer than twenty";
  PackedTime t0 = TOOLS_now();
  ASSERT_EQ(ANNOUNCE_add("Q0NDA", target, "Q0ABC", ANN_CLUSTER, text, t0), 1);
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(target, "A target longer than");
  EXPECT_EQ(ANNOUNCE_isDupe("Q0NDA", "A target longer than twenty", "Q0ABC", std::string(300, 'x'), t0), 1);
  AnnounceRecord r;
  ASSERT_EQ(ANNOUNCE_get(1, r), 1);
  EXPECT_EQ(r.text.size(), 255u);
  EXPECT_EQ(r.flags, ANN_CLUSTER);
  EXPECT_EQ(ANNOUNCE_get(2, r), 0);
}

TEST_P(SpotsTest, WwvCurrency) {
  clock_.set(now_ - 7500);  // 02:30
  const std::string today = date(0), yesterday = date(-86400);
  // No file yet: the first report of the node is acceptable.
  EXPECT_EQ(WWV_isCurrent(today, "0000"), 1);
  std::string node = "Q0NDA", sp = "Q0WWV-1", fc = "quiet", d = today, t = "0000";
  ASSERT_EQ(WWV_add(node, sp, fc, d, t, 150, 10, 2), 1);
  EXPECT_EQ(sp, "Q0WWV");
  EXPECT_EQ(WWV_isCurrent(today, "0300"), 1);  // next three-hour period
  EXPECT_EQ(WWV_isCurrent(today, "0100"), 0);  // same period
  EXPECT_EQ(WWV_isCurrent(today, "0259"), 0);
  // The previous day: accepted while less than four hours old.
  EXPECT_EQ(WWV_isCurrent(yesterday, "2359"), 1);
  EXPECT_EQ(WWV_isCurrent(yesterday, "2231"), 1);
  EXPECT_EQ(WWV_isCurrent(yesterday, "2230"), 0);
  std::string node2 = "Q0NDA", sp2 = "Q0WWV", fc2 = "quiet", d2 = yesterday, t2 = "2300";
  ASSERT_EQ(WWV_add(node2, sp2, fc2, d2, t2, 150, 10, 2), 1);
  EXPECT_EQ(WWV_isCurrent(yesterday, "2359"), 0);
  EXPECT_EQ(WWV_isCurrent(today, "0100"), 1);
}

TEST_P(SpotsTest, WwvDuplicatesAndStoreOrder) {
  std::string node = "Q0NDA", sp = "Q0WWV-2", fc = std::string(90, 'f'), d = date(0), t = "0300";
  EXPECT_EQ(SPOTS_storeWwv(node, sp, fc, d, t, 150, 10, 2), 0);
  EXPECT_EQ(fc.size(), 80u);
  EXPECT_EQ(WWV_isDupe("Q0WWV-5", std::string(90, 'f'), date(0), "0300", 150, 10, 2), 1);
  EXPECT_EQ(WWV_isDupe("Q0WWV", std::string(80, 'f'), date(0), "0300", 150, 10, 3), 0);
  // Same values again: a duplicate before it is a second report of the
  // period.
  std::string n2 = "Q0NDB", s2 = "Q0WWV", f2 = std::string(80, 'f'), d2 = date(0), t2 = "0300";
  EXPECT_EQ(SPOTS_storeWwv(n2, s2, f2, d2, t2, 150, 10, 2), LOG_DUPE);
  std::string n3 = "Q0NDA", s3 = "Q0WWV", f3 = "other", d3 = date(0), t3 = "0400";
  EXPECT_EQ(SPOTS_storeWwv(n3, s3, f3, d3, t3, 150, 10, 2), LOG_WX_TWICE);
  // Out-of-range values are not stored.
  std::string n4 = "Q0NDA", s4 = "Q0WWV", f4 = "x", d4 = date(0), t4 = "0600";
  EXPECT_EQ(WWV_add(n4, s4, f4, d4, t4, 1000, 1, 1), 0);
  WwvRecord r;
  ASSERT_EQ(WWV_get(1, r), 1);
  EXPECT_EQ(r.time, "0300");
  EXPECT_EQ(WWV_get(2, r), 0);
}

TEST_P(SpotsTest, WwvGetCreatesTheFile) {
  WwvRecord r;
  EXPECT_FALSE(FS_exists(WWV_FILE));
  EXPECT_EQ(WWV_get(1, r), 0);
  EXPECT_TRUE(FS_exists(WWV_FILE));
  EXPECT_EQ(FS_size(WWV_FILE), 0);
  WcyRecord w;
  EXPECT_EQ(WCY_get(1, w), 0);
  EXPECT_TRUE(FS_exists(WCY_FILE));
}

TEST_P(SpotsTest, WcyStoreOrder) {
  auto store = [&](int sfi, int a, int k, int r, std::string t, std::string logger = "Q0WCY-1") {
    std::string d = date(0), sa = "qui", gmf = "act", au = "no", node = "Q0NDA";
    return SPOTS_storeWcy(d, t, sfi, a, k, 5, r, sa, gmf, au, logger, node);
  };
  EXPECT_EQ(store(64, 10, 2, 100, "0400"), LOG_INTERNAL_ERROR);
  EXPECT_EQ(store(150, 10, 10, 100, "0400"), LOG_INTERNAL_ERROR);
  EXPECT_EQ(store(150, 401, 2, 100, "0400"), LOG_INTERNAL_ERROR);
  EXPECT_EQ(store(150, 10, 2, 301, "0400"), LOG_INTERNAL_ERROR);
  EXPECT_EQ(store(65, 0, 0, 0, "0400"), 0);               // the lower limits
  EXPECT_EQ(store(300, 400, 9, 300, "0400"), LOG_WX_TWICE);  // same date and time as the newest
  EXPECT_EQ(store(300, 400, 9, 300, "0500"), 0);
  EXPECT_EQ(store(150, 10, 2, 100, time(-2 * 3600)), LOG_WX_TWICE);
  EXPECT_EQ(WCY_isDupe("Q0NDA", "Q0WCY-9", date(0), "0400"), 1);
  EXPECT_EQ(WCY_isDupe("Q0NDB", "Q0WCY", date(0), "0400"), 0);
  // An older report, not the newest, is still a duplicate.
  EXPECT_EQ(WCY_isCurrent(date(0), "0400"), 1);
  EXPECT_EQ(store(100, 1, 1, 1, "0400", "Q0WCY-3"), LOG_DUPE);
  WcyRecord w;
  ASSERT_EQ(WCY_get(1, w), 1);
  EXPECT_EQ(w.time, "0500");
  EXPECT_EQ(w.sfi, 300);
}

TEST_P(SpotsTest, WcyCutsItsTexts) {
  std::string d = date(0) + "x", t = "04000", sa = "quiet", gmf = "active", au = "strong!", logger = "Q0WCYLOGGER",
              node = "Q0NODENAME";
  ASSERT_EQ(WCY_add(d, t, 100, 1, 1, 99, 1, sa, gmf, au, logger, node), 1);
  EXPECT_EQ(sa, "qui");
  EXPECT_EQ(gmf, "act");
  EXPECT_EQ(au, "strong");
  EXPECT_EQ(t, "0400");
  EXPECT_EQ(logger, "Q0WCYLOGG");
  WcyRecord w;
  ASSERT_EQ(WCY_get(1, w), 1);
  EXPECT_EQ(w.expK, 99);
  EXPECT_EQ(w.node, "Q0NODENAM");
}

}  // namespace
