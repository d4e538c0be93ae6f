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
// PC16: a local user has logged in (flags bit 0: the user's here flag).
void PROTOCOL_sendUserAdd(std::string_view user, int flags);
// PC17: a local user has left.
void PROTOCOL_localUserDel(std::string_view user);
// PC21: a node has left the network; relayed to every link but `channel`
// with the reason (code 2: the link to it broke, 255: the text is sent).
void PROTOCOL_sendNodeDel(int channel, std::string_view node, std::string_view reason, int reasonCode, int hops);
