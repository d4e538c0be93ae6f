#include "protocol/ping.h"

#include <array>
#include <string>

#include "core/channel.h"
#include "core/fixed.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/nodes.h"
#include "platform/clock.h"
#include "protocol/binfields.h"
#include "protocol/protocol.h"
#include "transport/buffers.h"

namespace {

struct PingEntry {
  FixedText<11> node;   // empty: free
  FixedText<10> caller;
  int64_t since = 0;    // calendar seconds of the request
  int channel = 0;
};

std::array<PingEntry, PING_ENTRIES> pings;

std::string thisNode() { return NODES_getCall(0, 0); }

}  // namespace

void PROTOCOL_pingInit() { pings.fill(PingEntry{}); }

int PROTOCOL_pingAdd(int channel, std::string_view node, std::string_view caller) {
  int64_t now = CLOCK_now();
  int candidate = -1;
  for (int i = 0; i < PING_ENTRIES; ++i) {
    PingEntry& e = pings[static_cast<size_t>(i)];
    if (!e.node.empty() && now - e.since >= PING_EXPIRY) e = PingEntry{};
    if (e.node.empty()) {
      candidate = i;
      continue;
    }
    if (e.node.view() == node.substr(0, 10)) return 1;
  }
  if (candidate < 0) return 2;
  PingEntry& e = pings[static_cast<size_t>(candidate)];
  e.node = node;
  e.caller = caller;
  e.since = now;
  e.channel = channel;
  return 0;
}

int PROTOCOL_sendPing(int channel, std::string_view sender, std::string_view addressed, int request, int hops) {
  std::string self = thisNode();
  if (addressed != self) {
    int row = 0, index = 0;
    if (!NODES_locate(addressed, row, index) || row == 0) return LOG_UNKNOWN_NODE;
    if (row == channel) return LOG_PING_PONG;
    std::string text = PROTOCOL_textFrame(51, {addressed, sender, request ? "1" : "0"});
    CluRecord record;
    int at = CLU_header(record, 12);
    at = CLU_putStr(record, sender, at);
    at = CLU_putStr(record, addressed, at);
    CLU_putByte(record, request ? 1 : 0, at);
    PROTOCOL_broadcast(channel, sender, 51, text, record, hops, row, -1);
    return 0;
  }
  if (!request) {
    PROTOCOL_pingAnswer(channel, sender);
    return 0;
  }
  // A request for this node: answered over the link it came in on.
  if (!CHAN_isStream(channel)) return 0;
  std::string text = PROTOCOL_textFrame(51, {sender, self, "0"});
  CluRecord record;
  int at = CLU_header(record, 12);
  at = CLU_putStr(record, self, at);
  at = CLU_putStr(record, sender, at);
  CLU_putByte(record, 0, at);
  PROTOCOL_broadcast(CHAN_CONSOLE, self, 51, text, record, 100, channel, -1);
  return 0;
}

void PROTOCOL_pingAnswer(int channel, std::string_view node) {
  for (PingEntry& e : pings) {
    if (e.node.empty() || e.node.view() != node.substr(0, 10)) continue;
    int to = e.channel;
    bool stillThere = to == CHAN_CONSOLE ||
                      (to > 0 && to < CHAN_COUNT && CHAN_call[static_cast<size_t>(to)].view() == e.caller.view());
    if (stillThere) {
      long seconds = static_cast<long>(CLOCK_now() - e.since);
      BUFFERS_printf(to, BUFFERS_OUT, "Ping with %s : %lds.\n", std::string(node).c_str(), seconds);
      LANG_prompt(to);
      LOG_messages(channel, 0, LOG_PING, "%lds", seconds);
    }
    e = PingEntry{};
    return;
  }
}

int PROTOCOL_rcvPing(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 3, false, {1, 2}, frame.field(2));
  if (!check.go) return check.result;
  return PROTOCOL_sendPing(channel, frame.field(2), frame.field(1), frame.field(3) == "1" ? 1 : 0, check.hops);
}

int PROTOCOL_binPing(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string sender, addressed;
  int flag = 0;
  reader.getStr(sender, 9);
  reader.getStr(addressed, 9);
  reader.getByte(flag);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 51, {sender, addressed}, sender);
  if (!check.go) return check.result;
  return PROTOCOL_sendPing(channel, sender, addressed, flag == 1 ? 1 : 0, check.hops);
}
