// Pings between nodes: PC51 requests and answers, routed through the node
// table, and the table of pending pings whose answers are shown to the
// station that asked.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frame.h"

inline constexpr int PING_ENTRIES = 20;
inline constexpr int PING_EXPIRY = 600;  // seconds after which an entry counts as free

// Clears the table of pending pings (start-up).
void PROTOCOL_pingInit();
// Records a ping to `node` asked by `caller` on `channel`: 0 recorded, 1 a
// ping to that node is already pending, 2 the table is full.
int PROTOCOL_pingAdd(int channel, std::string_view node, std::string_view caller);
// Sends, passes on or answers a PC51 (request 1: a ping, 0: its answer):
// toward `addressed` when it is another node (UNKNOWN_NODE when it is not
// in the node table); addressed to this node, a request is answered over
// the channel it came from and an answer is shown to whoever asked.
// Returns 0 or a log kind.
int PROTOCOL_sendPing(int channel, std::string_view sender, std::string_view addressed, int request, int hops);
// An answer from `node` has arrived on `channel`: "Ping with <node> : <n>s."
// to whoever asked, if still there.
void PROTOCOL_pingAnswer(int channel, std::string_view node);

// Frame handlers.
// PC51, code 12: ping and ping answer
int PROTOCOL_rcvPing(int channel, int count, const PcFrame& frame);
int PROTOCOL_binPing(int channel, const uint8_t* data, int length);
