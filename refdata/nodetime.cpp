#include "refdata/nodetime.h"

#include <cstdint>

namespace {
int64_t tzOffset = 0;
int64_t correction = 0;
}  // namespace

void TIME_setTzOffset(int64_t seconds) { tzOffset = seconds; }
int64_t TIME_tzOffset() { return tzOffset; }
void TIME_setCorrection(int64_t seconds) { correction = seconds; }
int64_t TIME_correction() { return correction; }

int64_t TIME_nodeNow() { return CLOCK_now() - tzOffset + correction; }
CivilTime TIME_nodeCivil() { return CLOCK_local(TIME_nodeNow()); }
int TIME_localSecond() {
  // The loop asks once per channel and pass: convert only when the calendar
  // second has changed.
  static int64_t cachedNow = INT64_MIN;
  static int cachedSecond = 0;
  int64_t now = CLOCK_now();
  if (now != cachedNow) {
    cachedSecond = CLOCK_local(now).second;
    cachedNow = now;
  }
  return cachedSecond;
}
