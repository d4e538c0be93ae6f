// Remote commands and database requests between nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame.h"

// Frame handlers (they return 0 until their module is built).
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
