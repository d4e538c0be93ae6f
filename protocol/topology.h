// Frames that keep the picture of the network: nodes and users.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frame.h"

// Withdraws every node and user learned over the link of `channel`: for each
// node of its row, "Node logged out : %s" on the console and a PC21 (reason
// code 1 with `reason`) to the other links with the budget `hops` (100 when
// -1); the neighbour itself is removed last.  0, or LOG_UNEXPECTED_ERROR
// when the channel is not a node link.
int PROTOCOL_nodeLogout(int channel, std::string_view reason, int hops);
// PC50 and code 13, the user count of `node`.  received 0: sent to `channel`
// only; received 1: a count that came in over `channel`, relayed singly to
// every other node link without the external option.
void PROTOCOL_sendUserCount(int channel, std::string_view node, int received, int count, int hops);
// The diddle of a node link: PC50 with the local user count, this node's
// callsign and a hop count of 100.
void PROTOCOL_sendDiddle(int channel);
// PC16: a local user has logged in (flags bit 0: the user's here flag).
void PROTOCOL_sendUserAdd(std::string_view user, int flags);
// PC17: a local user has left.
void PROTOCOL_localUserDel(std::string_view user);
// PC17 "PC17^user^node^" and code 4 (node, user) to the links but `channel`.
void PROTOCOL_sendUserDel(int channel, std::string_view node, std::string_view user, int hops);
// PC21: a node has left the network; relayed to every link but `channel`
// with the reason (code 2: the link to it broke, 255: the text is sent).
void PROTOCOL_sendNodeDel(int channel, std::string_view node, std::string_view reason, int reasonCode, int hops);

// Frame handlers: 0 or the log kind of the check that failed.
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

// Kinds of PROTOCOL_sendHere: the here flag and the conference flag of a
// station.
inline constexpr int HERE_KIND_HERE = 1;
inline constexpr int HERE_KIND_CONFERENCE = 2;
// A here or conference flag of a station changes: the station is looked for
// among the nodes of the channel's row (only `node` when it is not empty),
// as a node or as a user of a node; its flag is set or cleared and PC24
// (here), PC13 / PC14 (conference on / off) and code 10 go to the other
// links.  Returns 0, LOG_UNKNOWN_NODE or LOG_UNKNOWN_USER.
int PROTOCOL_sendHere(int channel, std::string_view node, std::string_view station, int kind, int value, int hops);
int PROTOCOL_conferenceOn(int channel, std::string_view node, std::string_view station, int hops);
int PROTOCOL_conferenceOff(int channel, std::string_view node, std::string_view station, int hops);
