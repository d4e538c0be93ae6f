// The node clock: the computer's local time shifted back by the SET/TZ
// offset (the node shows it as UTC, "Z"), plus the correction set by
// SET/DATE and SET/TIME, which moves the node's time without touching the
// computer's clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

void TIME_setTzOffset(int64_t seconds);
int64_t TIME_tzOffset();
void TIME_setCorrection(int64_t seconds);
int64_t TIME_correction();

// Calendar seconds whose local-time reading is the node's time now.
int64_t TIME_nodeNow();
// The node's civil time now.
CivilTime TIME_nodeCivil();
// Seconds field (0..59) of the computer's local time, without offset: the
// main loop uses it to notice a new second.
int TIME_localSecond();
