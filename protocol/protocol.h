// PC frames received from node links.
#pragma once

#include <string_view>

// One received frame (a text line, or a whole binary frame in binary mode).
void PROTOCOL_input(int channel, std::string_view frame);
