// Every user's ACCEPT/REJECT filter lines and line-format options, kept in a
// file of the user's own, "users\<call>.flt" (the callsign without SSID, in
// lower case, as the login command files are named), which stays the
// truth: every change rewrites it at once (atomically), and a user's lines
// are read and compiled again when the user next appears on a channel.
//
// A user's file that changes on disk (edited by hand, or written by the
// user on another channel) is read again: USERFILTER_refresh, called before
// a round of questions (the relay calls it once per item), starts a new
// check at most once a second.
//
// The file holds the lines as the commands that set them, one a line:
//   reject/spots 1 on hf/cw
//   accept/announce 0 by_zone 14,15,16
//   reject/rbn 1 info FT8
//   set/ve7cc
//   unset/wwv
// Lines beginning with "#" and lines that no longer compile are skipped
// (the latter are logged).
//
// The relay asks USERFILTER_passes once per user and item, and the line
// formats by USERFILTER_options; both answer from compiled filters held per
// channel, read from the file the first time the channel's callsign is seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filters/filterset.h"

// Options (each off unless set).
inline constexpr uint32_t USEROPT_VE7CC = 0x1;        // spots in CC11 lines (SET/VE7CC)
inline constexpr uint32_t USEROPT_ANNOUNCE_TO = 0x2;  // announcements as "To ALL de ..." (SET/ANNOUNCE_TO)
inline constexpr uint32_t USEROPT_ECHO = 0x4;         // the node echoes the user's lines (SET/ECHO)
inline constexpr uint32_t USEROPT_NO_WWV = 0x8;       // no WWV reports (UNSET/WWV)
inline constexpr uint32_t USEROPT_NO_WCY = 0x10;      // no WCY reports (UNSET/WCY)
inline constexpr uint32_t USEROPT_NO_TALK = 0x20;     // no talk messages (UNSET/TALK)

// Whether the channel's user lets the item pass its filter of that kind
// (true for a channel without callsign or filter).
bool USERFILTER_passes(int channel, FilterKind kind, const FilterItem& item);
// The channel user's options (0 for a channel without callsign).
uint32_t USERFILTER_options(int channel);
// Both in one look-up (the relay asks for every user and item).
bool USERFILTER_passes(int channel, FilterKind kind, const FilterItem& item, uint32_t& options);

// The channel user's filter of a kind; nullptr for a channel without
// callsign.
const FilterSet* USERFILTER_get(int channel, FilterKind kind);

// Changes, each written to the user's file at once.  They return false when
// the file could not be written (the change then lasts until the user's
// lines are read again) or the channel has no callsign.
bool USERFILTER_setLine(int channel, FilterKind kind, bool accept, int slot, std::string text, FilterExpr expr);
// Clears one slot (0..9) or, with slot -1, the whole filter of the kind.
bool USERFILTER_clear(int channel, FilterKind kind, int slot);
bool USERFILTER_setOption(int channel, uint32_t option, bool on);

// "users\q0abc.flt" for "Q0ABC-2".
std::string USERFILTER_path(std::string_view call);
// The file's text for the lines and options (what a change writes).
std::string USERFILTER_fileText(const FilterSet (&sets)[FILTER_KIND_COUNT], uint32_t options);
// Reads a file's text into sets and options, compiling each line; returns
// the number of lines that were skipped because they do not compile.
int USERFILTER_parse(std::string_view text, FilterSet (&sets)[FILTER_KIND_COUNT], uint32_t& options,
                     std::string* firstBad = nullptr);
// Starts a new check of the files against what was read (at most once a
// second; cheap otherwise).
void USERFILTER_refresh();
// Forgets every channel's compiled lines (the next use reads the files).
void USERFILTER_forget();
