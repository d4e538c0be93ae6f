#include "refdata/nodetime.h"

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
int TIME_localSecond() { return CLOCK_local(CLOCK_now()).second; }
