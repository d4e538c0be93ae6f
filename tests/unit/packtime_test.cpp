#include <gtest/gtest.h>

#include "platform/clock.h"
#include "refdata/duration.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"

namespace {

// 2026-12-14 09:05:07 UTC, a Monday.
constexpr int64_t kMonday = 1797239107;

class NodeClockTest : public ::testing::Test {
 protected:
  void SetUp() override { CLOCK_setSource(&clock_); }
  void TearDown() override {
    TIME_setTzOffset(0);
    CLOCK_setSource(nullptr);
  }
  ManualClock clock_{kMonday};
};

TEST_F(NodeClockTest, TextsAndPackedTimeOfNowFollowTheOffset) {
  EXPECT_EQ(TOOLS_date(), "14-Dec-2026");
  EXPECT_EQ(TOOLS_time(), "0905");
  EXPECT_EQ(TOOLS_hourMinute(), 905);
  EXPECT_EQ(TOOLS_day(), 14);
  EXPECT_EQ(TOOLS_month(), 12);
  EXPECT_EQ(TOOLS_year(), 2026);
  EXPECT_EQ(TOOLS_year2(), 26);
  PackedTime now = TOOLS_now();
  EXPECT_EQ(TOOLS_unpackDate(now), "14-Dec-2026");
  EXPECT_EQ(TOOLS_unpackClock(now), "0905");

  // SET/TZ 10: the computer runs ten hours ahead of UTC; the node clock is
  // its local time minus the offset, across midnight and the month end.
  clock_.set(kMonday - 9 * 3600 - 5 * 60 - 7 + 86400 * 17 + 3 * 3600);  // 31 Dec, 03:00 local
  TIME_setTzOffset(10 * 3600);
  EXPECT_EQ(TOOLS_date(), "30-Dec-2026");
  EXPECT_EQ(TOOLS_time(), "1700");
  EXPECT_EQ(TOOLS_unpackDate(TOOLS_now()), "30-Dec-2026");
  // The seconds for the main loop's new-second check ignore the offset.
  clock_.set(kMonday);
  EXPECT_EQ(TIME_localSecond(), 7);
  // Years after 1999 count 0, 1, 2 ...
  clock_.set(946684800 + 3600);  // 2000-01-01 01:00
  TIME_setTzOffset(0);
  EXPECT_EQ(TOOLS_year2(), 0);
  EXPECT_EQ(TOOLS_date(), " 1-Jan-2000");
}

TEST(PackedTime, BitFieldsAreExactlyPlaced) {
  // 5 March 1999 14:32: day 5, month 2, year 19, minute 32, hour 14.
  PackedTime p = TOOLS_packTime(" 5-Mar-1999", "1432");
  EXPECT_EQ(p, 5u | (2u << 5) | (19u << 9) | (32u << 21) | (14u << 27));
  EXPECT_EQ(TOOLS_packedDay(p), 5);
  EXPECT_EQ(TOOLS_packedMonth(p), 2);
  EXPECT_EQ(TOOLS_packedYear(p), 1999);
  EXPECT_EQ(TOOLS_packedHour(p), 14);
  EXPECT_EQ(TOOLS_packedMinute(p), 32);
  // The largest values of every field.
  EXPECT_EQ(TOOLS_packTime("31-Dec-2079", "2359"), 31u | (11u << 5) | (99u << 9) | (59u << 21) | (23u << 27));
}

TEST(PackedTime, TextsRoundTripAndFixedPositionsAreKept) {
  struct Case {
    const char* date;
    const char* time;
    const char* dateBack;  // what unpacking gives
    const char* timeBack;
  };
  const Case cases[] = {
      {" 5-Mar-1999", "1432", " 5-Mar-1999", "1432"},
      {"31-Dec-2026", "2359", "31-Dec-2026", "2359"},
      {" 1-Jan-1980", "0000", " 1-Jan-1980", "0000"},
      {"29-Feb-2024", "0007", "29-Feb-2024", "0007"},
      // Without the leading blank the month and year are read at the wrong
      // places: no month there (January) and the year "999".
      {"5-Mar-1999", "1432", " 5-Jan-1999", "1432"},
      // Month names are case-sensitive; an unknown one is January.
      {"14-MAR-2026", "0905", "14-Jan-2026", "0905"},
      {"14-Xyz-2026", "0905", "14-Jan-2026", "0905"},
      // The year field is written modulo 100: 2080 wraps to 1980.
      {" 1-Jun-2080", "1200", " 1-Jun-1980", "1200"},
      // Short and empty texts read as zeros, never past their end.
      {"7", "5", " 7-Jan-2000", "0005"},
      {"", "", " 0-Jan-2000", "0000"},
  };
  for (const Case& c : cases) {
    std::string date, time;
    TOOLS_unpackTime(date, time, TOOLS_packTime(c.date, c.time));
    EXPECT_EQ(date, c.dateBack) << c.date;
    EXPECT_EQ(time, c.timeBack) << c.time;
  }
  // Month field values 12..15 cannot be written by the node; read from a
  // damaged record they show as January.
  EXPECT_EQ(TOOLS_unpackDate(TOOLS_packFields(3, 14, 2026, 1, 2)), " 3-Jan-2026");
}

TEST(PackedTime, MonthIndexAndNames) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(TOOLS_monthIndex(names[i]), i);
    EXPECT_EQ(TOOLS_monthIndex(std::string(names[i]) + "-2026"), i);
    EXPECT_STREQ(TOOLS_monthName(i), names[i]);
  }
  for (const char* bad : {"", "Ja", "jan", "DEC", " Jan", "Foo"}) EXPECT_EQ(TOOLS_monthIndex(bad), 0) << bad;
  EXPECT_STREQ(TOOLS_monthName(12), "Jan");
  EXPECT_STREQ(TOOLS_monthName(-1), "Jan");
}

TEST_F(NodeClockTest, CalendarTimeOfPackedTimesAndTheirDifference) {
  // The manual clock's local time is UTC.
  PackedTime a = TOOLS_packTime("14-Dec-2026", "0905");
  EXPECT_EQ(TOOLS_toTime(a), kMonday - 7);
  PackedTime b = TOOLS_packTime("13-Dec-2026", "2350");
  EXPECT_DOUBLE_EQ(TOOLS_diffTime(a, b), 9 * 3600 + 15 * 60);
  EXPECT_DOUBLE_EQ(TOOLS_diffTime(b, a), -(9 * 3600 + 15 * 60));
  // Across the end of February of a leap year.
  EXPECT_DOUBLE_EQ(TOOLS_diffTime(TOOLS_packTime(" 1-Mar-2024", "0000"), TOOLS_packTime("28-Feb-2024", "0000")),
                   2 * 86400);

  // Dates with the year's last two digits at the tenth character.
  EXPECT_EQ(TOOLS_dateToTime("14-Dec-2026"), kMonday - (9 * 3600 + 5 * 60 + 7));
  EXPECT_EQ(TOOLS_dateToTime(" 5-Mar-1999"), 920592000);   // 1999-03-05 00:00 UTC
  EXPECT_EQ(TOOLS_dateToTime(" 5-Mar-1995"), 794361600);   // 95 is still 1995
  EXPECT_EQ(TOOLS_dateToTime(" 5-Mar-2094"), 3918585600);  // 94 is 2094
  EXPECT_EQ(TOOLS_dateToTime(" 5-XXX-1999"), 915494400);   // unknown month: January
}

TEST(NodeClock, UptimeSplitsIntoDaysHoursMinutes) {
  struct Case {
    int64_t seconds;
    int days, hours, minutes;
  };
  const Case cases[] = {{0, 0, 0, 0},          {59, 0, 0, 0},          {60, 0, 0, 1},
                        {3599, 0, 0, 59},      {86399, 0, 23, 59},     {86400, 1, 0, 0},
                        {90061, 1, 1, 1},      {40 * 86400 + 7260, 40, 2, 1},
                        {-3600, 0, 0, 0}};
  for (const Case& c : cases) {
    int d = -1, h = -1, m = -1;
    TOOLS_splitMinutes(1000000, 1000000 + c.seconds, d, h, m);
    EXPECT_EQ(d, c.days) << c.seconds;
    EXPECT_EQ(h, c.hours) << c.seconds;
    EXPECT_EQ(m, c.minutes) << c.seconds;
  }
}

TEST(Durations, ParsedTexts) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  const Case cases[] = {
      {"1d,2h", 26 * 3600},
      {"90", 90 * 60},
      {"30s", 30},
      {"20m", 1200},
      {"1h,30", 5400},
      {"2days,3hours,4min,5sec", 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
      {"1D,1H", 90000},  // lower-cased first
      {"1minutes", 60},
      {"0", 0},
      {"007s", 7},
      // Refused.
      {"", -1},
      {"1 d", -1},        // a blank before the unit
      {" 1d", -1},        // a piece not starting with a digit
      {"1w", -1},         // unknown unit
      {"1dd", -1},        // not a prefix of "days"
      {"1daysx", -1},
      {"1d,", -1},        // an empty piece
      {",1d", -1},
      {"d", -1},
      {"-5", -1},
      {"1d2h", -1},
      {"99999999999999999999", -1},  // beyond what the node holds
      {"999999999999d", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(TOOLS_parseDuration(c.text), c.seconds) << c.text;
}

TEST(Durations, FormattedTexts) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {{1800, "30m"},   {0, "0s"},          {90061, "1d,1h,1m,1s"}, {86400, "1d"},
                        {3601, "1h,1s"}, {59, "59s"},        {10 * 86400 + 60, "10d,1m"},
                        {-5, "0s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TOOLS_formatDuration(c.seconds), c.text) << c.seconds;
    if (c.seconds > 0) {
      EXPECT_EQ(TOOLS_parseDuration(c.text), c.seconds) << c.text;
    }
  }
}

}  // namespace
