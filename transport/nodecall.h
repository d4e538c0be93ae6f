// The node's callsign as the transports use it: the station the AGW packet
// engine and the FlexNet driver connect from.  "NOCALL" until SET/CALL
// gives one (through NODES_setLocal).
#pragma once

#include <string>
#include <string_view>

// Longest callsign the transports keep.
inline constexpr size_t TRANSPORT_CALL_MAX = 10;

const std::string& TRANSPORT_nodeCall();
// Sets it, cut to TRANSPORT_CALL_MAX characters.
void TRANSPORT_setNodeCall(std::string_view call);
