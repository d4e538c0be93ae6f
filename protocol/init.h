// Link initialisation: greeting, exchange of node and user lists, the
// switch to the binary encoding, and the frames that end a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame.h"

// Frame handlers (they return 0 until their module is built).
// PC18: link greeting (text only)
int PROTOCOL_rcvGreeting(int channel, int count, const PcFrame& frame);
// PC20: the neighbour's lists are complete, send ours (text only)
int PROTOCOL_rcvSendLists(int channel, int count, const PcFrame& frame);
// PC22, code 0: initialisation complete
int PROTOCOL_rcvInitDone(int channel, int count, const PcFrame& frame);
int PROTOCOL_binInitDone(int channel, const uint8_t* data, int length);
// PC39, code 5: node disconnected by its neighbour
int PROTOCOL_rcvNodeDisconnect(int channel, int count, const PcFrame& frame);
int PROTOCOL_binNodeDisconnect(int channel, const uint8_t* data, int length);
// code 60: initialisation request (binary only)
int PROTOCOL_binInitRequest(int channel, const uint8_t* data, int length);

// Sends the PC38 list of the nodes linked to this one (text links only).
void PROTOCOL_sendNodeList(int channel);

// A line beginning "<CLU" on a text link: the neighbour's answer to the
// offer of the binary encoding.
void PROTOCOL_rivErorAnswer(int channel, std::string_view line);
