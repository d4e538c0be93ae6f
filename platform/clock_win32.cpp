/*
 * On Windows the current time comes from std::time, local conversions go through the 64-bit
 * _localtime64_s and _mktime64, and the clock is set with SetSystemTime.
 */
#include <windows.h>

#include <ctime>

#include "platform/clock.h"

int64_t CLOCK_systemNow() { return static_cast<int64_t>(std::time(nullptr)); }

CivilTime CLOCK_systemLocal(int64_t t) {
  // The 64-bit time type lets calendar times beyond the 32-bit range be converted.
  __time64_t tt = static_cast<__time64_t>(t);
  struct tm tmv {};
  _localtime64_s(&tmv, &tt);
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
  // With tm_isdst at -1, _mktime64 works out daylight saving for that local time itself.
  tmv.tm_isdst = -1;
  return static_cast<int64_t>(_mktime64(&tmv));
}

bool CLOCK_setSystemTime(int64_t t) {
  // SetSystemTime takes UTC, so the time is split with the zone-independent CLOCK_utc and not with
  // the local conversion.
  CivilTime u = CLOCK_utc(t);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(u.year);
  st.wMonth = static_cast<WORD>(u.month);
  st.wDay = static_cast<WORD>(u.day);
  st.wHour = static_cast<WORD>(u.hour);
  st.wMinute = static_cast<WORD>(u.minute);
  st.wSecond = static_cast<WORD>(u.second);
  // The milliseconds stay zero from the value-initialised SYSTEMTIME.
  return SetSystemTime(&st) != 0;
}
