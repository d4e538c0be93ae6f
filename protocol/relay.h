// Spots, announcements, talk, conference lines, WWV and WCY reports, user
// information and merge requests: the frame handlers and the senders that
// store, show and relay them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filters/item.h"
#include "protocol/frame.h"
#include "refdata/packtime.h"
#include "store/spots_records.h"  // the announcement flags ANN_ALL ... ANN_LOCAL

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

// Merge requests: asks `asked` (the node a link leads to) for its newest
// spots and WWV reports, or, for a request that names this node, answers
// the requester with PC26 and PC27 over the link it lies behind; a request
// for another node goes on towards it.  An empty requester is this node.
// Returns 0 or a log kind.
int PROTOCOL_sendMerge(int channel, std::string_view requester, std::string_view asked, int dxCount,
                       int wwvCount);
// A spot or report of a merge answer: stored and shown here (not relayed)
// when it is for this node, else sent on towards `nodeFor` only.  An empty
// origin is this node.
int PROTOCOL_sendMergedDx(int channel, std::string_view origin, std::string_view nodeFor, std::string_view spotter,
                          int64_t frequency, std::string_view date, std::string_view time, std::string_view dxCall,
                          std::string_view comment);
int PROTOCOL_sendMergedWwv(int channel, std::string_view origin, std::string_view nodeFor, std::string_view spotter,
                           int solarFlux, int aIndex, int kIndex, std::string_view date, std::string_view time,
                           std::string_view comment);
// A line from a link with the asuser option: a line beginning "DX " is
// rewritten in place into a PC11 frame; other lines are left as they are.
void PROTOCOL_dxLineToPc11(int channel, std::string& line);

// Senders: the same routine serves an item typed by a local user (channel 0,
// hops 100) and one received from a link (the link's channel and the
// received hop budget): checks, store, display to local users, relay.
// Each returns 0 or a log kind unless said otherwise.
//
// `address`: the internet address the spot was posted from (a PC61 frame's,
// or a local user's); kept beside the spot for the sysop (store/spotaddr.h)
// and sent to PC9x links in PC61.
int PROTOCOL_sendDx(int channel, std::string_view origin, std::string_view spotter, int64_t frequency,
                    std::string_view date, std::string_view time, std::string_view dxCall,
                    std::string_view comment, int hops, std::string_view address = {});
// `pc9x`: the PC93 frame the announcement came in (passed on to the PC9x
// links as it is); else PC9x links get a PC93 of this node.
int PROTOCOL_sendAnnounce(int channel, std::string_view origin, std::string_view sender,
                          std::string_view target, PackedTime time, int flags, std::string_view text, int hops,
                          std::string_view pc9x = {});
// 1 when the message was delivered or sent on, 0 when the target was not found.
int PROTOCOL_sendTalk(int channel, std::string_view origin, std::string_view sender, std::string_view targetNode,
                      std::string_view targetUser, std::string_view message, int conference, PackedTime time,
                      int hops);
// One PC10 (and its binary record) to the link `only`.  The user form
// ("PC10^sender^user^message^mark^ ^origin^") names the user's node in the
// binary record only; the node form puts the node in field 2 and the user
// in field 5.
void PROTOCOL_talkFrame(int only, std::string_view origin, std::string_view sender, std::string_view node,
                        std::string_view user, bool userForm, std::string_view message, int conference,
                        PackedTime time, int hops);
// A station enters (On) or leaves (Off) the cluster-wide conference: its
// conference flag in the node table and PC13/PC14 to the links.
int PROTOCOL_conferenceOn(int channel, std::string_view node, std::string_view user, int hops);
int PROTOCOL_conferenceOff(int channel, std::string_view node, std::string_view user, int hops);
int PROTOCOL_sendConference(int channel, std::string_view node, std::string_view speaker, std::string_view line,
                            int hops);
int PROTOCOL_sendWwv(int channel, std::string_view origin, std::string_view spotter, int solarFlux, int aIndex,
                     int kIndex, std::string_view date, std::string_view time, std::string_view comment, int hops);
int PROTOCOL_sendWcy(int channel, std::string_view date, std::string_view time, int solarFlux, int aIndex,
                     int kIndex, int expectedK, int r, std::string_view sa, std::string_view gmf,
                     std::string_view aurora, std::string_view spotter, std::string_view origin, int hops);

// ---- The lines users see (pure formatting; each ends with a line feed).

// The frequency of a spot's text field (kHz with a fraction) in tenths of
// a kHz, the second decimal and beyond dropped; 0 for a field that is no
// frequency.
int64_t PROTOCOL_frequencyOf(std::string_view field);

// "DX de <spotter>:" and the frequency in kHz, the DX call from column 26,
// the comment from column 39, the time at column 70, "Z" at 74, then two
// BEL characters.  Columns hold for every spotter, frequency and comment:
// a spotter too long for its room is cut, a DX call longer than 12
// characters takes room from the comment, a comment is cut at the time.
std::string PROTOCOL_dxLine(std::string_view spotter, int64_t frequency, std::string_view dxCall,
                            std::string_view comment, std::string_view time);
// The CC11 line of a spot for CC-style clients (SET/VE7CC), twenty fields
// separated by "^":
//   CC11^<kHz, one decimal>^<DX call>^<dd-Mon-yyyy>^<hhmm>Z^<comment>^
//   <spotter>^<DX entity number>^<spotter entity number>^<origin node>^
//   <DX ITU zone>^<DX CQ zone>^<spotter ITU zone>^<spotter CQ zone>^
//   <DX state>^<spotter state>^<DX entity name>^<spotter entity name>^
//   <DX locator>^<spotter locator>
// followed by a line feed.  What the country file (and database\cty.csv
// for the numbers) does not say is left empty, as are the states and the
// locators; a "^" in a text becomes a blank.
std::string PROTOCOL_cc11Line(int64_t frequency, std::string_view dxCall, std::string_view date,
                              std::string_view time, std::string_view comment, std::string_view spotter,
                              std::string_view origin, const FilterPlace& dxPlace, const FilterPlace& spotterPlace);
// "<label> de <sender>: <text>" and a BEL.
std::string PROTOCOL_announceLine(std::string_view label, std::string_view sender, std::string_view text);
// "<target> de <sender>: <<time>Z> <message>" and a BEL (bell false: a blank).
std::string PROTOCOL_talkLine(std::string_view target, std::string_view sender, std::string_view time,
                              std::string_view message, bool bell);
std::string PROTOCOL_conferenceLine(std::string_view speaker, std::string_view line);
std::string PROTOCOL_wwvLine(std::string_view spotter, int solarFlux, int aIndex, int kIndex,
                             std::string_view comment, std::string_view time);
std::string PROTOCOL_wcyLine(std::string_view spotter, int kIndex, int expectedK, int aIndex, int r, int solarFlux,
                             std::string_view sa, std::string_view gmf, std::string_view aurora);
// The label of announcement flags: "ALL", "LOCAL", "SYSOP" or "CLUSTER".
const char* PROTOCOL_announceLabel(int flags);
