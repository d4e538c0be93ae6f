// The channel table: every connected station, console and remote-command
// slot is a channel number, and these per-channel tables say what it is.
#pragma once

#include <array>
#include <cstdint>

#include "core/fixed.h"

// Channel numbers.
inline constexpr int CHAN_CONSOLE = 0;          // local console
inline constexpr int CHAN_FIRST_STREAM = 1;     // streams 1..64: one station each
inline constexpr int CHAN_LAST_STREAM = 64;
inline constexpr int CHAN_REMOTE_CONSOLE = 65;  // remote console, also remote-command user slot
inline constexpr int CHAN_SCRATCH = 66;         // scratch user slot
inline constexpr int CHAN_COUNT = 67;           // channels 0..66
inline constexpr int CHAN_RCMD_BASE = 100;      // 100 + link channel: remote-command capture
inline constexpr int CHAN_KIND_COUNT = 166;     // CHAN_kind covers 0..165
inline constexpr int CHAN_STATE_COUNT = 66;     // CHAN_state covers 0..65

inline bool CHAN_isStream(int c) { return c >= CHAN_FIRST_STREAM && c <= CHAN_LAST_STREAM; }
inline bool CHAN_isCapture(int c) { return c >= CHAN_RCMD_BASE; }

// CHAN_kind bits: kind and rights of the station.
inline constexpr int KIND_RECEIVE_ONLY = 0x1;  // posting commands refuse silently
inline constexpr int KIND_USER = 0x2;
inline constexpr int KIND_SYSOP = 0x4;
inline constexpr int KIND_CONSOLE = 0x8;       // console-only commands (channels 0 and 65)
inline constexpr int KIND_NODE = 0x10;         // node link
inline constexpr int KIND_NO_DIDDLE = 0x20;    // exactly 0x20: no diddle
inline constexpr int KIND_DROPPING = 0x40;     // link being dropped
inline constexpr int KIND_SCRIPT = 0x80;       // connect script running
inline constexpr int KIND_BBS = 0x100;
inline constexpr int KIND_BBS_SID = 0x200;     // BBS sent a "$" system identifier
inline constexpr int KIND_FILTER_PLUS = 0x400; // left out of broadcasts to users
inline constexpr int KIND_HIDDEN = 0x800;

// CHAN_state bits used by the core and the transports (the other bits are
// modal input states of the command interpreter).
inline constexpr int STATE_DISCONNECT = 0x1;         // disconnect when drained
inline constexpr int STATE_MOTD_CAPTURE = 0x20;
inline constexpr int STATE_EXIT = 0x40;              // channel 0 only: exit requested
inline constexpr int STATE_PASSWORD_MODE1 = 0x2000;
inline constexpr int STATE_PASSWORD_MODE2 = 0x4000;
inline constexpr int STATE_DEFERRED_DISCONNECT = 0x8000;
inline constexpr int STATE_PAGE_HELD = 0x400000;
inline constexpr int STATE_NEWMAIL_DUE = 0x800000;

using CallText = FixedText<10>;      // callsign with SSID, at most 9 characters
using LinkNameText = FixedText<10>;  // connect script target, at most 9 characters

extern std::array<int, CHAN_KIND_COUNT> CHAN_kind;
extern std::array<int, CHAN_STATE_COUNT> CHAN_state;
extern std::array<CallText, CHAN_COUNT> CHAN_call;
extern std::array<uint8_t, CHAN_COUNT> CHAN_lang;
extern std::array<uint8_t, CHAN_COUNT> CHAN_binary;
extern std::array<LinkNameText, CHAN_COUNT> CHAN_linkName;
extern std::array<int, CHAN_COUNT> CHAN_requester;
extern std::array<int, CHAN_COUNT> CHAN_setupTimer;
extern std::array<int, CHAN_COUNT> CHAN_pingEvery;
extern std::array<int, CHAN_COUNT> CHAN_linkTimeout;
extern std::array<int, CHAN_COUNT> CHAN_silence;
extern std::array<int, CHAN_COUNT> CHAN_fwdWait;
extern std::array<int, CHAN_COUNT> CHAN_fwdTimer;
extern std::array<int, CHAN_COUNT> CHAN_diddle;

// Diddle setting (SET/DIDDLE): seconds of silence before keep-alive output
// to a station; -1 = off.
extern int LINK_diddle;

// Kind of a channel number of any range (0 for numbers outside the table).
int CHAN_kindOf(int channel);
// State of a channel (0 outside 0..65).
int& CHAN_stateOf(int channel);

void CHAN_init();
void CHAN_setKeepAlive(int channel, int linkTimeout, int pingEvery);
void CHAN_noKeepAlive(int channel);
// One second of keep-alive for a node link: 1 = send a ping now, 2 = timed
// out, 0 = nothing to do.
int CHAN_keepAlive(int channel);
void CHAN_heard(int channel);
