// Link configuration files: script\<call>.cfg (the rows of protocol/link.h,
// the zone filter and the keep-alive timer of a link), the link filter
// rules of script\<call>.lf, and system\bin\hops.bin, the hop counts last
// seen on every node's frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ---- File names in the script folder

// The node path "script\\<name><ext>" for a name taken from outside (a
// callsign typed by the sysop or received from a link), or "" when the name
// could leave the folder or is no callsign: only letters, digits and "-",
// 1 to 9 characters with at least one digit.  A callsign with "/" (portable
// stations) has no file of its own.
std::string LINK_scriptPath(std::string_view name, std::string_view ext);

// ---- script\<call>.cfg

// The rows of a node link: both to their defaults, the zone filter and the
// link timer cleared, then script\<call>.cfg (the callsign cut before any
// "-", upper case) read when there is one.  Called when a node link is set
// up, by a finished connect script and for channel 0 by SET/CALL.
void LINK_readConfig(int channel, std::string_view call);

// Tells the sysops (the local console and every user with sysop rights)
// "*** Syntax error in config file '<path>' in line <n> :" and the line.
void LINK_syntaxError(std::string_view path, std::string_view line, int number);

// ---- script\<call>.lf

// The hop limit of the applicable link filter rule for a frame of `type`
// sent to (incoming 0) or received from (incoming 1) the link of `channel`:
//   [IN] / [OUT]  "type hops patterns": the last line whose type covers the
//                 frame and whose patterns match `origin` (the origin node of
//                 a spot, announcement, WWV or WCY report);
//   [REJECT]      "patterns dx ann wwv [wcy]", outgoing only: the first line
//                 whose patterns match the neighbour of the `source` link
//                 gives the column of the frame's type (0 for other types).
// -1 when there is no such rule or no file.  The neighbour of a link is its
// first node, or the channel's callsign.  Asked by LINK_hops while
// SET/LFILTER is on; the file is read for every question, and its syntax
// errors are reported once for every change of the file.
int LINK_filterHops(int channel, std::string_view origin, int source, int type, int incoming);

// Pattern list of a rule: patterns separated by ":", each a callsign (equal)
// or a prefix followed by "*".
bool LINK_patternMatch(std::string_view patterns, std::string_view call);

// ---- system\bin\hops.bin: 24-byte records in the order the nodes were
// first seen: callsign (12 bytes, zero-filled), then the hop counts last
// seen on its user frames (PC16/17), node frames (PC19/21) and user-count
// frames (PC50), each a little-endian int32; 100 means none yet.

inline constexpr const char* HOPS_FILE = "system\\bin\\hops.bin";
inline constexpr int HOPS_RECORD = 24;

struct HopsRecord {
  std::string call;
  int32_t users = 100;
  int32_t nodes = 100;
  int32_t count = 100;
};

// A frame of `type` (16, 17, 19, 21 or 50) about `node` arrived with `hops`.
// The user- and node-frame counts are replaced only when the record's
// user-count hops are at least the new value; the user-count hops always.
// Frames about this node itself are not recorded.
void HOPS_updateHops(std::string_view node, int hops, int type);
// Appends a record: 100 everywhere but the count of `type`.
void HOPS_newHops(std::string_view node, int hops, int type);
// The record of a callsign, or with an empty callsign the record at
// `position` (0-based).  1 when found.
int HOPS_get(std::string_view call, int position, HopsRecord& out);
