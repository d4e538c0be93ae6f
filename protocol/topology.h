// Frames that keep the picture of the network: nodes and users.
#pragma once

#include <string_view>

// Withdraws every node and user learned over the link of `channel`.
void PROTOCOL_nodeLogout(int channel, std::string_view reason, int hops);
// PC50: the local user count (`node` this node), sent to `channel`.
void PROTOCOL_sendUserCount(int channel, std::string_view node, int received, int count, int hops);
// The diddle of a node link: PC50 with the local user count, this node's
// callsign and a hop count of 100.
void PROTOCOL_sendDiddle(int channel);

// Kind of PROTOCOL_sendHere: the here flag of a station.
inline constexpr int HERE_KIND_HERE = 1;
// A here (kind HERE_KIND_HERE) flag of a station changes: the node table is
// updated and PC24 goes to the links.  `node` may be empty (found from the
// channel's nodes).  Returns 0 or a log kind.
int PROTOCOL_sendHere(int channel, std::string_view node, std::string_view station, int kind, int value, int hops);
