/*
 * Wall-clock time and local-time conversions go through a replaceable ClockSource held in an
 * atomic pointer. By default that is a SystemClock that forwards to the per-system functions.
 * CLOCK_setSource swaps the source and bumps a generation counter so that callers can notice the
 * change. Steady milliseconds and sleeping use std::chrono directly and never touch the source.
 * The UTC conversions are pure arithmetic on days since 1970-01-01.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

// Defined per system.
int64_t CLOCK_systemNow();
CivilTime CLOCK_systemLocal(int64_t t);
int64_t CLOCK_systemFromLocal(const CivilTime& c);

namespace {

class SystemClock final : public ClockSource {
 public:
  int64_t now() override { return CLOCK_systemNow(); }
  CivilTime local(int64_t t) override { return CLOCK_systemLocal(t); }
  int64_t fromLocal(const CivilTime& c) override { return CLOCK_systemFromLocal(c); }
};

SystemClock systemClock;
std::atomic<ClockSource*> source{&systemClock};
std::atomic<uint32_t> generation{0};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the previous year and a leap
  // day falls at the end of it; for example 2000-02-29 gives y = 1999.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: m = 3 gives 0, and m = 1 gives (153*10+2)/5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01 gives era 4, doe 135080 and 584388 + 135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

void CLOCK_setSource(ClockSource* s) {
  // A null pointer falls back to systemClock, so the source is never null, and CLOCK_now,
  // CLOCK_local and CLOCK_fromLocal dereference it without a check.
  source.store(s ? s : &systemClock);
  generation.fetch_add(1);
}
uint32_t CLOCK_generation() { return generation.load(); }
int64_t CLOCK_now() { return source.load()->now(); }
CivilTime CLOCK_local(int64_t t) { return source.load()->local(t); }
int64_t CLOCK_fromLocal(const CivilTime& c) { return source.load()->fromLocal(c); }

int64_t CLOCK_steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CLOCK_sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

CivilTime CLOCK_utc(int64_t t) {
  // Floor division puts times before 1970 on the earlier day with secs in 0..86399; for example t
  // = -1 gives days -1 and secs 86399, which is 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  CivilTime c;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // days % 7 can be negative, and adding 11 keeps the result in 0..6: days 0 gives 4 (Thursday)
  // and days -1 gives 3 (Wednesday).
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February of the next year, which
  // the next line adds back.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  c.year = static_cast<int>(y);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.yearDay = static_cast<int>(days - daysFromCivil(y, 1, 1));
  return c;
}

int64_t CLOCK_fromUtc(const CivilTime& c) {
  // Normalise the month first; days, hours, minutes and seconds carry over
  // by plain arithmetic.
  int64_t y = c.year, m = c.month - 1;
  // The month offset is floor-divided into years: month 0 gives m = -1, so the year drops by one
  // and m becomes 11 (December); month 13 moves to January of the next year.
  y += m >= 0 ? m / 12 : -((-m + 11) / 12);
  m = ((m % 12) + 12) % 12;
  // A day beyond the month's length only adds days; for example January 32 becomes February 1.
  int64_t days = daysFromCivil(y, m + 1, 1) + (c.day - 1);
  return days * 86400 + int64_t(c.hour) * 3600 + int64_t(c.minute) * 60 + c.second;
}
