/*
 * On POSIX systems the current time comes from time(), local conversions go through localtime_r
 * and mktime, and the clock is set with settimeofday.
 */
#include <sys/time.h>
#include <time.h>

#include "platform/clock.h"

int64_t CLOCK_systemNow() { return static_cast<int64_t>(::time(nullptr)); }

CivilTime CLOCK_systemLocal(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  ::localtime_r(&tt, &tmv);
  CivilTime c;
  c.year = tmv.tm_year + 1900;
  c.month = tmv.tm_mon + 1;
  c.day = tmv.tm_mday;
  c.hour = tmv.tm_hour;
  c.minute = tmv.tm_min;
  c.second = tmv.tm_sec;
  c.weekday = tmv.tm_wday;
  c.yearDay = tmv.tm_yday;
  return c;
}

int64_t CLOCK_systemFromLocal(const CivilTime& c) {
  struct tm tmv {};
  tmv.tm_year = c.year - 1900;
  tmv.tm_mon = c.month - 1;
  tmv.tm_mday = c.day;
  tmv.tm_hour = c.hour;
  tmv.tm_min = c.minute;
  tmv.tm_sec = c.second;
  // With tm_isdst at -1, mktime decides itself whether daylight saving applies at that local time.
  tmv.tm_isdst = -1;
  // mktime normalises out-of-range fields and returns -1 when the time cannot be represented,
  // which matches the fromLocal contract.
  return static_cast<int64_t>(::mktime(&tmv));
}

bool CLOCK_setSystemTime(int64_t t) {
  struct timeval tv {};
  tv.tv_sec = static_cast<time_t>(t);
  // The microseconds stay zero, so the clock is set to the whole second.
  return ::settimeofday(&tv, nullptr) == 0;
}
