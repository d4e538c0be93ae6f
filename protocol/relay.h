// Spots, announcements, talk, conference lines, WWV and WCY reports, user
// information and merge requests: the frame handlers and the senders that
// store, show and relay them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame.h"

// Frame handlers (they return 0 until their module is built).
// PC10, code 67: talk message to a user or node
int PROTOCOL_rcvTalk(int channel, int count, const PcFrame& frame);
int PROTOCOL_binTalk(int channel, const uint8_t* data, int length);
// PC11, code 64: DX spot
int PROTOCOL_rcvDx(int channel, int count, const PcFrame& frame);
int PROTOCOL_binDx(int channel, const uint8_t* data, int length);
// PC12, code 66: announcement
int PROTOCOL_rcvAnnounce(int channel, int count, const PcFrame& frame);
int PROTOCOL_binAnnounce(int channel, const uint8_t* data, int length);
// PC15, code 142: conference line
int PROTOCOL_rcvConference(int channel, int count, const PcFrame& frame);
int PROTOCOL_binConference(int channel, const uint8_t* data, int length);
// PC23, code 65: WWV report
int PROTOCOL_rcvWwv(int channel, int count, const PcFrame& frame);
int PROTOCOL_binWwv(int channel, const uint8_t* data, int length);
// PC25, code 68: merge request
int PROTOCOL_rcvMergeRequest(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMergeRequest(int channel, const uint8_t* data, int length);
// PC26, code 69: DX spot sent for a merge request
int PROTOCOL_rcvMergedDx(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMergedDx(int channel, const uint8_t* data, int length);
// PC27, code 70: WWV report sent for a merge request
int PROTOCOL_rcvMergedWwv(int channel, int count, const PcFrame& frame);
int PROTOCOL_binMergedWwv(int channel, const uint8_t* data, int length);
// PC41, code 11: user information
int PROTOCOL_rcvUserInfo(int channel, int count, const PcFrame& frame);
int PROTOCOL_binUserInfo(int channel, const uint8_t* data, int length);
// PC73, code 71: WCY report
int PROTOCOL_rcvWcy(int channel, int count, const PcFrame& frame);
int PROTOCOL_binWcy(int channel, const uint8_t* data, int length);

// Sends a user's name (type 1), QTH (2), position (3), home node (4) or
// locator (5) to the links as PC41 (`node` empty or "?": where the user is
// found).
void PROTOCOL_sendUserInfo(int channel, std::string_view node, std::string_view call, std::string_view value,
                           int type, int hops);

// A line from a link with the asuser option: a line beginning "DX " is
// rewritten in place into a PC11 frame; other lines are left as they are.
void PROTOCOL_dxLineToPc11(int channel, std::string& line);
