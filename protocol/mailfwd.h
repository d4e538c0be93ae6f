// Mail transfer frames between neighbour nodes: a header (PC28, code 95)
// answered by PC30 (96), text lines (PC29, 97) in blocks each answered by
// PC31 (98), the end (PC32, 99) answered by PC33 (100) once the message is
// filed, and the abort (PC42, 101).  One message at a time per link and
// direction; every frame goes to one link only.
//
// A receiving node answers the end only when the message is really filed
// (or is a duplicate it drops on purpose): a message it could not store
// gets no answer, so the sender keeps it queued and tries again after its
// time-out.  A reception cut by a dropped link or an abort leaves nothing
// behind.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/frame.h"

// ---- Senders (sending side: `node` is the node the message is addressed
// to, the queue entry's node; the frames go to the link `channel`).

// PC28 / code 95.  `type` 'P' makes the message private.
void PROTOCOL_sendMailHeader(int channel, std::string_view node, std::string_view self, std::string_view to,
                             std::string_view from, std::string_view date, std::string_view time, char type,
                             std::string_view subject, int linesPerBlock, std::string_view origin, bool receipt);
// PC29 / code 97: one text line of the message in flight on the link.
void PROTOCOL_sendMailText(int channel, std::string_view line);
// PC32 / code 99: the end of the message in flight on the link.
void PROTOCOL_sendMailEnd(int channel);
// PC42 / code 101 to the link: `to` and `from` as the text frame names them.
void PROTOCOL_sendMailAbort(int channel, std::string_view to, std::string_view from, long stream);

// The forwarding timer of a link has run out (the main loop has already
// cleared the message in flight): the console is told, the receiver gets an
// abort when it had answered, and the message is tried again by a new pass.
void PROTOCOL_forwardTimeout(int channel);

// The link of `channel` has gone: the message in flight stays queued and a
// message being received is thrown away.
void PROTOCOL_mailLinkDown(int channel);

// ---- Frame handlers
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
