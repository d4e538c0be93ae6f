// Remote commands and database requests between nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame.h"

// Frame handlers: 0 or the log kind of the check that failed.
// PC34, code 200: remote command
int PROTOCOL_rcvRCmd(int channel, int count, const PcFrame& frame);
int PROTOCOL_binRCmd(int channel, const uint8_t* data, int length);
// PC35, code 201: remote command answer
int PROTOCOL_rcvRAnswer(int channel, int count, const PcFrame& frame);
int PROTOCOL_binRAnswer(int channel, const uint8_t* data, int length);
// PC44, code 160: database request
int PROTOCOL_rcvDbRequest(int channel, int count, const PcFrame& frame);
int PROTOCOL_binDbRequest(int channel, const uint8_t* data, int length);
// PC45, code 161: database answer line
int PROTOCOL_rcvDbAnswer(int channel, int count, const PcFrame& frame);
int PROTOCOL_binDbAnswer(int channel, const uint8_t* data, int length);
// PC46, code 162: database answer end
int PROTOCOL_rcvDbEnd(int channel, int count, const PcFrame& frame);
int PROTOCOL_binDbEnd(int channel, const uint8_t* data, int length);
// PC84, code 202: remote command with the requesting user
int PROTOCOL_rcvRCmdUser(int channel, int count, const PcFrame& frame);
int PROTOCOL_binRCmdUser(int channel, const uint8_t* data, int length);
// PC85, code 203: remote command answer to a user
int PROTOCOL_rcvRAnswerUser(int channel, int count, const PcFrame& frame);
int PROTOCOL_binRAnswerUser(int channel, const uint8_t* data, int length);

// ---- Remote commands

// Sends a remote command toward `addressed` (PC84 to a link with the
// enhanced protocol when a user is named, else PC34; code 202 on binary
// links), or, when it is this node, runs it on the capture channel
// (channel + 100) for `requesting` and sends every line of its output back
// as "<this node>: <line>".  0, LOG_UNKNOWN_NODE or LOG_INTERNAL_ERROR.
int PROTOCOL_rCmd(int channel, std::string_view requesting, std::string_view addressed, std::string_view user,
                  std::string_view command);
// Sends one answer line toward `addressed`, or delivers it here: to `user`
// when that user is on a local channel, otherwise to the sysops and the
// local console.  0 or LOG_UNKNOWN_NODE.
int PROTOCOL_sendRAnswer(int channel, std::string_view answering, std::string_view addressed, std::string_view user,
                         std::string_view line);

// ---- Database requests

// Sends a database request toward `addressed` (UNKNOWN_NODE; PING_PONG when
// it lies behind `channel`), or answers it here: the look-up's lines, the
// error line for an unknown database, then the end.
int PROTOCOL_sendDbRequest(int channel, std::string_view requesting, std::string_view addressed, int stream,
                           std::string_view database, std::string_view key, std::string_view user);
// One answer line: shown on channel `stream` when `addressed` is this node,
// else passed on toward it.
int PROTOCOL_sendDbAnswer(int channel, std::string_view answering, std::string_view addressed, int stream,
                          std::string_view line);
// The end of an answer: message 62 on channel `stream` here, else passed on.
int PROTOCOL_sendDbEnd(int channel, std::string_view answering, std::string_view addressed, int stream);
