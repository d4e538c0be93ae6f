// Pings between nodes.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frame.h"

// Clears the table of pending pings (start-up).
void PROTOCOL_pingInit();
// Records a ping to `node` asked by `caller` on `channel`: 0 recorded, 1 a
// ping to that node is already pending, 2 the table is full.
int PROTOCOL_pingAdd(int channel, std::string_view node, std::string_view caller);
// Sends PC51 (request flag 1: a ping, 0: its answer) toward `addressed`.
void PROTOCOL_sendPing(int channel, std::string_view sender, std::string_view addressed, int request, int hops);
// An answer from `node` has arrived: shown to whoever asked.
void PROTOCOL_pingAnswer(int channel, std::string_view node);

// Frame handlers (they return 0 until their module is built).
// PC51, code 12: ping and ping answer
int PROTOCOL_rcvPing(int channel, int count, const PcFrame& frame);
int PROTOCOL_binPing(int channel, const uint8_t* data, int length);
