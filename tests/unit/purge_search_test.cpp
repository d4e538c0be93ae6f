// Purging the spot files (records straddling the age limit, the ".old"
// copy, empty files, the windows following at once), SHOW/DX's search index
// against the plain walk through the file, and the connected times of
// SHOW/TNC_STATUS.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/showtext.h"
#include "core/files.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/bands.h"
#include "refdata/filewatch.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "store/purge.h"
#include "store/spots.h"
#include "tests/support/spot_fixtures.h"
#include "tests/support/workdir.h"

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CivilTime c;
    c.year = 2026;
    c.month = 12;
    c.day = 14;
    c.hour = 10;
    c.minute = 30;
    clock_.set(CLOCK_fromUtc(c));
    CLOCK_setSource(&clock_);
    TIME_setTzOffset(0);
    TIME_setCorrection(0);
    watch_ = FILEWATCH_setInterval(0);
    SPOTS_setWindows(true);
  }
  void TearDown() override {
    SPOTS_forget();
    PURG_setAutoDays(0);
    FILEWATCH_setInterval(watch_);
    CLOCK_setSource(nullptr);
  }

  ManualClock clock_;
  int watch_ = 0;
  TempWorkDir dir_{false};
};

TEST_F(StoreTest, DxPurgeKeepsTheRecordsYoungerThanTheLimitAndSavesTheCopy) {
  // Today is 14-Dec: with 2 days, 13-Dec (age 1 day 10:30) stays, 12-Dec
  // (age exactly 2 days from its midnight ... and more) goes.
  std::string file = TEST_dxRecord("Q0OLD", " 1-Dec-2026", "1200", 140250) + TEST_dxRecord("Q0EDGE", "12-Dec-2026", "2359", 140250) +
                     TEST_dxRecord("Q0KEPT", "13-Dec-2026", "0000", 70100) + TEST_dxRecord("Q0NEW", "14-Dec-2026", "1000", 70100);
  dir_.write("system\\bin\\dx.bin", file);
  DxRecord newest;
  ASSERT_EQ(DX_get(4, newest), 1);  // the window holds the old file
  ASSERT_EQ(PURG_dx(-1, 2), 1);
  EXPECT_EQ(dir_.read("system\\bin\\dx.old"), file);
  EXPECT_EQ(dir_.read("system\\bin\\dx.bin"), file.substr(2 * DX_RECORD_SIZE));
  EXPECT_FALSE(FS_exists("system\\bin\\dx.bin.new"));
  EXPECT_FALSE(FS_exists("system\\bin\\dx.old.tmp"));
  // The window and the search index follow the purge at once.
  EXPECT_EQ(DX_get(3, newest), 0);
  ASSERT_EQ(DX_get(2, newest), 1);
  EXPECT_EQ(newest.dxCall, "Q0KEPT");
  std::vector<int> found;
  DX_search("Q0", "", 0, 10, CLOCK_steadyMs() + 30000, found);
  EXPECT_EQ(found, (std::vector<int>{1, 2}));
  EXPECT_EQ(TOOLS_openCount(), 0);
}

TEST_F(StoreTest, OneDayPurgeRemovesEverySpotBeforeToday) {
  dir_.write("system\\bin\\dx.bin", TEST_dxRecord("Q0YDA", "13-Dec-2026", "2359", 140250) +
                                        TEST_dxRecord("Q0TDA", "14-Dec-2026", "0001", 140250));
  ASSERT_EQ(PURG_dx(-1, 1), 1);
  EXPECT_EQ(dir_.read("system\\bin\\dx.bin"), TEST_dxRecord("Q0TDA", "14-Dec-2026", "0001", 140250));
}

TEST_F(StoreTest, EmptyAndMissingFiles) {
  dir_.write("system\\bin\\wwv.bin", "");
  ASSERT_EQ(PURG_wwv(-1, 30), 1);
  EXPECT_TRUE(FS_exists("system\\bin\\wwv.old"));
  EXPECT_EQ(dir_.read("system\\bin\\wwv.bin"), "");
  EXPECT_EQ(PURG_wcy(-1, 30), 0) << "no file: failed, nothing created";
  EXPECT_FALSE(FS_exists("system\\bin\\wcy.bin"));
  EXPECT_FALSE(FS_exists("system\\bin\\wcy.old"));
}

TEST_F(StoreTest, AnnouncementsAreAgedByTheirPackedTime) {
  std::string file;
  for (int day : {1, 13, 14}) {
    AnnounceRecord r;
    r.node = "Q0NDA";
    r.announcer = "Q0ABC";
    r.text = "day " + std::to_string(day);
    r.target = "ALL";
    r.time = TOOLS_packFields(day, 11, 2026, 12, 0);
    std::string bytes(ANNOUNCE_RECORD_SIZE, '\0');
    SPOTS_encode(r, reinterpret_cast<uint8_t*>(bytes.data()));
    file += bytes;
  }
  dir_.write("system\\bin\\announce.bin", file);
  ASSERT_EQ(PURG_announce(-1, 5), 1);
  EXPECT_EQ(dir_.read("system\\bin\\announce.bin"), file.substr(ANNOUNCE_RECORD_SIZE));
}

TEST_F(StoreTest, DailyPurgeRunsOnceOnTheFirstTickOfANewDay) {
  dir_.write("system\\bin\\dx.bin", TEST_dxRecord("Q0OLD", " 1-Dec-2026", "1200", 140250) +
                                        TEST_dxRecord("Q0NEW", "14-Dec-2026", "1000", 140250));
  EXPECT_EQ(PURG_autoTick(), 0) << "off by default";
  PURG_setAutoDays(7);
  EXPECT_EQ(PURG_autoTick(), 0) << "not on the day it was switched on";
  clock_.advance(14 * 3600);  // 00:30 the next day
  EXPECT_EQ(PURG_autoTick(), 1);
  EXPECT_EQ(PURG_autoTick(), 0);
  EXPECT_EQ(dir_.read("system\\bin\\dx.bin"), TEST_dxRecord("Q0NEW", "14-Dec-2026", "1000", 140250));
}

// SHOW/DX's index answers as the walk through the file, while spots are
// appended and the file is rewritten behind the node's back.
TEST_F(StoreTest, SearchIndexAnswersAsTheWalk) {
  std::mt19937 rng(7);
  const char* calls[] = {"Q0AB", "Q0ABC", "Q0XYZ", "Q1AA", "Q0CCC/P", "Q0ZZ"};
  const int32_t frequencies[] = {18300, 35050, 70100, 140250, 141950, 180750, 249000, 280100, 501000, 999999};
  auto randomRecord = [&] {
    return TEST_dxRecord(calls[rng() % 6], "14-Dec-2026", "1000", frequencies[rng() % 10]);
  };
  std::string file;
  for (int round = 0; round < 40; ++round) {
    int action = static_cast<int>(rng() % 10);
    if (action < 6) {
      std::string dx = calls[rng() % 6], comment = "c", time = "1000", date = "14-Dec-2026", spotter = "Q0ABC",
                  node = "Q0NDA";
      DX_add(dx, frequencies[rng() % 10], comment, time, date, spotter, node);
    } else if (action < 8) {
      file.clear();
      for (int i = static_cast<int>(rng() % 50); i > 0; --i) file += randomRecord();
      dir_.write("system\\bin\\dx.bin", file);
    } else {
      dir_.write("system\\bin\\dx.bin", "");
    }
    const std::pair<const char*, const char*> queries[] = {{"", ""},       {"Q0", ""},   {"###", ""},
                                                           {"###", "Q0A"}, {"ZZ", ""},   {"Q0ABC", ""}};
    const int32_t bands[] = {0, BAND_20M, BAND_160M, BAND_10M};
    for (const auto& q : queries)
      for (int32_t band : bands)
        for (int want : {1, 5, 100}) {
          std::vector<int> indexed, walked;
          DX_search(q.first, q.second, band, want, CLOCK_steadyMs() + 30000, indexed);
          DX_searchWalk(q.first, q.second, band, want, CLOCK_steadyMs() + 30000, walked);
          ASSERT_EQ(indexed, walked) << "round " << round << " a=" << q.first << " b=" << q.second << " band=" << band;
        }
  }
  EXPECT_EQ(TOOLS_openCount(), 0);
}

TEST(ShowText, ConnectedTimesOfThePortTable) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00"},          {(3 * 60 + 20) * 60, "03:20"}, {1439 * 60, "23:59"},          {1440 * 60, "01d00"},
      {(2 * 24 + 5) * 3600, "02d05"}, {10079 * 60, "06d23"}, {9 * 24 * 3600, "01w02"}, {-60, "00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(SHOW_connectedText(1000000, 1000000 + c.seconds), c.text) << c.seconds;
}

TEST(ShowText, DxQueryBandWords) {
  struct Case {
    const char* word;
    int32_t band;
  } cases[] = {{"160", BAND_160M}, {"80", BAND_80M}, {"40", BAND_40M}, {"30", BAND_30M}, {"20", BAND_20M},
               {"17", BAND_17M},   {"18", BAND_17M}, {"15", BAND_15M}, {"12", BAND_12M}, {"24", BAND_12M},
               {"10", BAND_10M},   {"6", BAND_6M},   {"2", BAND_2M},   {"14", BAND_20M}, {"7.02", BAND_40M},
               {"50.1", BAND_6M},  {"0", 0},         {"q0", 0}};
  for (const Case& c : cases) {
    DxQueryText q = SHOW_dxQuery(c.word, "x");
    EXPECT_EQ(q.band, c.band) << c.word;
    EXPECT_EQ(q.a, c.band ? "###" : std::string(c.word) == "q0" ? "Q0" : c.word) << c.word;
    EXPECT_EQ(q.b, "X");
  }
}

}  // namespace
