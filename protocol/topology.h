// Frames that keep the picture of the network: nodes and users.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frame.h"

// Withdraws every node and user learned over the link of `channel`.
void PROTOCOL_nodeLogout(int channel, std::string_view reason, int hops);
// PC50: the local user count (`node` this node), sent to `channel`.
void PROTOCOL_sendUserCount(int channel, std::string_view node, int received, int count, int hops);
// The diddle of a node link: PC50 with the local user count, this node's
// callsign and a hop count of 100.
void PROTOCOL_sendDiddle(int channel);
// PC16: a local user has logged in (flags bit 0: the user's here flag).
void PROTOCOL_sendUserAdd(std::string_view user, int flags);
// PC17: a local user has left.
void PROTOCOL_localUserDel(std::string_view user);
// PC21: a node has left the network; relayed to every link but `channel`
// with the reason (code 2: the link to it broke, 255: the text is sent).
void PROTOCOL_sendNodeDel(int channel, std::string_view node, std::string_view reason, int reasonCode, int hops);

// Frame handlers (they return 0 until their module is built).
// PC13, code 140: station enters conference mode
int PROTOCOL_rcvConferenceOn(int channel, int count, const PcFrame& frame);
int PROTOCOL_binConferenceOn(int channel, const uint8_t* data, int length);
// PC14, code 141: station leaves conference mode
int PROTOCOL_rcvConferenceOff(int channel, int count, const PcFrame& frame);
int PROTOCOL_binConferenceOff(int channel, const uint8_t* data, int length);
// PC16, code 3: users present on a node
int PROTOCOL_rcvUserAdd(int channel, int count, const PcFrame& frame);
int PROTOCOL_binUserAdd(int channel, const uint8_t* data, int length);
// PC17, code 4: user left a node
int PROTOCOL_rcvUserDel(int channel, int count, const PcFrame& frame);
int PROTOCOL_binUserDel(int channel, const uint8_t* data, int length);
// PC19, code 1: nodes present in the network
int PROTOCOL_rcvNodeAdd(int channel, int count, const PcFrame& frame);
int PROTOCOL_binNodeAdd(int channel, const uint8_t* data, int length);
// PC21, code 2: node left the network
int PROTOCOL_rcvNodeDel(int channel, int count, const PcFrame& frame);
int PROTOCOL_binNodeDel(int channel, const uint8_t* data, int length);
// PC24, code 10: here / not here status
int PROTOCOL_rcvHere(int channel, int count, const PcFrame& frame);
int PROTOCOL_binHere(int channel, const uint8_t* data, int length);
// PC50, code 13: user count of a node
int PROTOCOL_rcvUserCount(int channel, int count, const PcFrame& frame);
int PROTOCOL_binUserCount(int channel, const uint8_t* data, int length);

// Kind of PROTOCOL_sendHere: the here flag of a station.
inline constexpr int HERE_KIND_HERE = 1;
// A here (kind HERE_KIND_HERE) flag of a station changes: the node table is
// updated and PC24 goes to the links.  `node` may be empty (found from the
// channel's nodes).  Returns 0 or a log kind.
int PROTOCOL_sendHere(int channel, std::string_view node, std::string_view station, int kind, int value, int hops);
