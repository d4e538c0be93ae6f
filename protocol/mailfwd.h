// Mail transfer frames between nodes.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

// The forwarding timer of a link has run out.
void PROTOCOL_forwardTimeout(int channel);

// Frame handlers (they return 0 until their module is built).
// PC28, code 95: mail header
int PROTOCOL_rcvMailHeader(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailHeader(int channel, const uint8_t* data, int length);
// PC29, code 97: mail text line
int PROTOCOL_rcvMailText(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailText(int channel, const uint8_t* data, int length);
// PC30 and PC31, codes 96 and 98: mail header or text block accepted
int PROTOCOL_rcvMailAck(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailAck(int channel, const uint8_t* data, int length);
// PC32, code 99: mail end
int PROTOCOL_rcvMailEnd(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailEnd(int channel, const uint8_t* data, int length);
// PC33, code 100: mail end accepted
int PROTOCOL_rcvMailFiled(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailFiled(int channel, const uint8_t* data, int length);
// PC42, code 101: mail transfer aborted
int PROTOCOL_rcvMailAbort(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMailAbort(int channel, const uint8_t* data, int length);
