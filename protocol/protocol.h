// PC frames received from node links.
#pragma once

#include <string_view>

// One received frame (a text line, or a whole binary frame in binary mode).
void PROTOCOL_input(int channel, std::string_view frame);
// Forgets the link protocol's state of a channel (link state, version,
// bad-checksum count, the asuser option): a node link starts or ends there.
void PROTOCOL_clearChannel(int channel);
