// Wall clock and local time, behind one interface that tests can replace.
#pragma once

#include <cstdint>

struct CivilTime {
  int year = 1970;   // full year
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;   // 0 = Sunday
  int yearDay = 0;   // 0..365
};

// The source of time.  The real one reads the computer's clock; tests install
// their own with CLOCK_setSource.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Calendar time in seconds since 1970-01-01 UTC.
  virtual int64_t now() = 0;
  // Local civil time of a calendar time.
  virtual CivilTime local(int64_t t) = 0;
  // Calendar time of a local civil time (fields may be out of range and are
  // normalised, as mktime does); -1 when it cannot be represented.
  virtual int64_t fromLocal(const CivilTime& c) = 0;
};

// Installs a clock source (nullptr restores the computer's clock).  The
// source must outlive its use.
void CLOCK_setSource(ClockSource* source);
// Changes whenever a clock source is installed, so that values derived from
// the local-time conversion (cached calendar times) can be recomputed.
uint32_t CLOCK_generation();

int64_t CLOCK_now();
CivilTime CLOCK_local(int64_t t);
int64_t CLOCK_fromLocal(const CivilTime& c);

// Milliseconds of a steady clock (never replaced; for time-outs of waits).
int64_t CLOCK_steadyMs();
void CLOCK_sleepMs(int ms);

// UTC conversions, independent of the machine's time zone (pure arithmetic).
CivilTime CLOCK_utc(int64_t t);
int64_t CLOCK_fromUtc(const CivilTime& c);

// Sets the computer's clock (needs the right to do so); false on failure.
bool CLOCK_setSystemTime(int64_t t);

// A clock whose time is set by hand and whose local time is UTC.
class ManualClock final : public ClockSource {
 public:
  explicit ManualClock(int64_t t = 0) : t_(t) {}
  void set(int64_t t) { t_ = t; }
  void advance(int64_t seconds) { t_ += seconds; }
  int64_t now() override { return t_; }
  CivilTime local(int64_t t) override { return CLOCK_utc(t); }
  int64_t fromLocal(const CivilTime& c) override { return CLOCK_fromUtc(c); }

 private:
  int64_t t_;
};
