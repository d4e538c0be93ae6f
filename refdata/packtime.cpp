#include "refdata/packtime.h"

#include <algorithm>

#include "core/strfmt.h"
#include "refdata/nodetime.h"
#include "refdata/textnum.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month index of the three letters at `pos`, -1 when they are none.
int monthAt(std::string_view text, size_t pos) {
  if (pos + 3 > text.size()) return -1;
  std::string_view three = text.substr(pos, 3);
  for (int i = 0; i < 12; ++i)
    if (three == kMonths[i]) return i;
  return -1;
}

// Local minus universal time at calendar time t, in seconds.
int64_t utcOffsetAt(int64_t t) { return CLOCK_fromUtc(CLOCK_local(t)) - t; }

}  // namespace

const char* TOOLS_monthName(int index) { return index >= 0 && index < 12 ? kMonths[index] : kMonths[0]; }

int TOOLS_monthIndex(std::string_view text) { return std::max(monthAt(text, 0), 0); }

PackedTime TOOLS_packFields(int day, int month0, int year, int hour, int minute) {
  // (year - 1980) mod 100, taken as a non-negative remainder so that the
  // upper bits of the year field stay 0.
  uint32_t y = static_cast<uint32_t>((((year - 1980) % 100) + 100) % 100);
  return (static_cast<uint32_t>(day) & 0x1Fu) | ((static_cast<uint32_t>(month0) & 0xFu) << 5) |
         ((y & 0xFFFu) << 9) | ((static_cast<uint32_t>(minute) & 0x3Fu) << 21) |
         ((static_cast<uint32_t>(hour) & 0x1Fu) << 27);
}

std::string TOOLS_dateText(const CivilTime& c) {
  return STR_printf("%2d-%3s-%4d", c.day, TOOLS_monthName(c.month - 1), c.year);
}

std::string TOOLS_timeText(const CivilTime& c) { return STR_printf("%02d%02d", c.hour, c.minute); }

std::string TOOLS_date() { return TOOLS_dateText(TIME_nodeCivil()); }
std::string TOOLS_time() { return TOOLS_timeText(TIME_nodeCivil()); }

PackedTime TOOLS_now() {
  // One reading of the clock for both texts, so that midnight cannot fall
  // between them.
  CivilTime c = TIME_nodeCivil();
  return TOOLS_packTime(TOOLS_dateText(c), TOOLS_timeText(c));
}

PackedTime TOOLS_packTime(std::string_view date, std::string_view time) {
  int day = static_cast<int>(TEXT_toInt(date, 0));
  int month = std::max(monthAt(date, 3), 0);
  int year = static_cast<int>(TEXT_toInt(date, 7));
  int hhmm = static_cast<int>(TEXT_toInt(time, 0));
  return TOOLS_packFields(day, month, year, hhmm / 100, hhmm % 100);
}

std::string TOOLS_unpackDate(PackedTime p) {
  return STR_printf("%2d-%3s-%4d", TOOLS_packedDay(p), TOOLS_monthName(TOOLS_packedMonth(p)),
                    TOOLS_packedYear(p));
}

std::string TOOLS_unpackClock(PackedTime p) {
  return STR_printf("%02d%02d", TOOLS_packedHour(p), TOOLS_packedMinute(p));
}

void TOOLS_unpackTime(std::string& date, std::string& time, PackedTime p) {
  date = TOOLS_unpackDate(p);
  time = TOOLS_unpackClock(p);
}

int64_t TOOLS_toTime(PackedTime p) {
  CivilTime c;
  c.year = TOOLS_packedYear(p);
  int month = TOOLS_packedMonth(p);
  c.month = (month < 12 ? month : 0) + 1;
  c.day = TOOLS_packedDay(p);
  c.hour = TOOLS_packedHour(p);
  c.minute = TOOLS_packedMinute(p);
  c.second = 0;
  return CLOCK_fromLocal(c);
}

double TOOLS_diffTime(PackedTime a, PackedTime b) {
  return static_cast<double>(TOOLS_toTime(a) - TOOLS_toTime(b));
}

int64_t TOOLS_dateToTime(std::string_view date) {
  CivilTime c;
  c.day = static_cast<int>(TEXT_toInt(date, 0));
  c.month = std::max(monthAt(date, 3), 0) + 1;
  int yy = static_cast<int>(TEXT_toInt(date, 9));
  c.year = yy < 95 ? 2000 + yy : 1900 + yy;
  c.hour = c.minute = c.second = 0;
  // Local standard time: the universal time of that civil reading, moved by
  // the smaller of the offsets of January and July (daylight saving only
  // ever adds to the standard offset).
  CivilTime jan{c.year, 1, 1, 12, 0, 0};
  CivilTime jul{c.year, 7, 1, 12, 0, 0};
  int64_t standard = std::min(utcOffsetAt(CLOCK_fromUtc(jan)), utcOffsetAt(CLOCK_fromUtc(jul)));
  return CLOCK_fromUtc(c) - standard;
}

int TOOLS_hourMinute() {
  CivilTime c = TIME_nodeCivil();
  return c.hour * 100 + c.minute;
}
int TOOLS_day() { return TIME_nodeCivil().day; }
int TOOLS_month() { return TIME_nodeCivil().month; }
int TOOLS_year() { return TIME_nodeCivil().year; }
int TOOLS_year2() { return TIME_nodeCivil().year % 100; }

void TOOLS_splitMinutes(int64_t start, int64_t end, int& days, int& hours, int& minutes) {
  int64_t m = end > start ? (end - start) / 60 : 0;
  days = static_cast<int>(m / 1440);
  hours = static_cast<int>(m / 60 % 24);
  minutes = static_cast<int>(m % 60);
}
