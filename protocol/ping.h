// Pings between nodes.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

// Clears the table of pending pings (start-up).
void PROTOCOL_pingInit();

// Frame handlers (they return 0 until their module is built).
// PC51, code 12: ping and ping answer
int PROTOCOL_rcvPing(int channel, int count, const PcFrame& frame);
int PROTOCOL_binPing(int channel, const uint8_t* data, int length);
