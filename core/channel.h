// The channel table: every connected station, console and remote-command
// slot is a channel number, and these per-channel tables say what it is.
#pragma once

#include <cstdint>
#include <vector>

#include "core/chantable.h"
#include "core/fixed.h"

// Channel numbers.  The streams are numbered from 1 up to the maximum the
// sysop sets (SET/MAX_STREAMS, at most CHAN_STREAM_LIMIT); the remote
// console, the scratch slot and the remote-command capture channels have
// numbers above every stream.
inline constexpr int CHAN_CONSOLE = 0;           // local console
inline constexpr int CHAN_FIRST_STREAM = 1;      // streams: one station each
inline constexpr int CHAN_STREAM_LIMIT = 9999;   // highest stream number a node may have
inline constexpr int CHAN_DEFAULT_STREAMS = 1000;
inline constexpr int CHAN_REMOTE_CONSOLE = 10000;  // remote console, also remote-command user slot
inline constexpr int CHAN_SCRATCH = 10001;         // scratch user slot
inline constexpr int CHAN_COUNT = 10002;           // numbers of the per-channel tables: below this
inline constexpr int CHAN_RCMD_BASE = 20000;       // 20000 + link channel: remote-command capture
inline constexpr int CHAN_KIND_COUNT = CHAN_RCMD_BASE + CHAN_REMOTE_CONSOLE + 1;  // CHAN_kind covers them
inline constexpr int CHAN_STATE_COUNT = CHAN_REMOTE_CONSOLE + 1;  // CHAN_state: console, streams, remote console

inline bool CHAN_isStream(int c) { return c >= CHAN_FIRST_STREAM && c <= CHAN_STREAM_LIMIT; }
inline bool CHAN_isCapture(int c) { return c > CHAN_RCMD_BASE && c < CHAN_KIND_COUNT; }

// The most streams the node offers (SET/MAX_STREAMS; CHAN_DEFAULT_STREAMS
// until set).  Lowering it never touches a station already connected.
int CHAN_maxStreams();
void CHAN_setMaxStreams(int streams);
// The highest stream that may be in use: loops over the streams stop
// there.  A transport that takes a stream raises it (CHAN_streamTaken);
// the loop lowers it again, once a second, to the highest stream in use.
// It starts at CHAN_SCAN_FLOOR (the classic 64 streams).
inline constexpr int CHAN_SCAN_FLOOR = 64;
int CHAN_lastStream();
void CHAN_streamTaken(int channel);
void CHAN_setLastStream(int channel);


// CHAN_kind bits: kind and rights of the station.
inline constexpr int KIND_RECEIVE_ONLY = 0x1;  // posting commands refuse silently
inline constexpr int KIND_USER = 0x2;
inline constexpr int KIND_SYSOP = 0x4;
inline constexpr int KIND_CONSOLE = 0x8;       // console-only commands (the two consoles)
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

extern ChannelTable<int> CHAN_kind;
extern ChannelTable<int> CHAN_state;
extern ChannelTable<CallText> CHAN_call;
extern ChannelTable<uint8_t> CHAN_lang;
extern ChannelTable<uint8_t> CHAN_binary;
extern ChannelTable<LinkNameText> CHAN_linkName;
extern ChannelTable<int> CHAN_requester;
extern ChannelTable<int> CHAN_setupTimer;
extern ChannelTable<int> CHAN_pingEvery;
extern ChannelTable<int> CHAN_linkTimeout;
extern ChannelTable<int> CHAN_silence;
extern ChannelTable<int> CHAN_fwdWait;
extern ChannelTable<int> CHAN_fwdTimer;
extern ChannelTable<int> CHAN_diddle;

// Diddle setting (SET/DIDDLE): seconds of silence before keep-alive output
// to a station; -1 = off.
extern int LINK_diddle;

// Channels that need a visit of the loop: input to take, output to send,
// an event of their transport, a state to carry out.  Marking twice before
// the visit marks once.
void CHAN_markReady(int channel);
// The channels marked since the last call, in the order they were marked.
void CHAN_takeReady(std::vector<int>& out);
bool CHAN_anyReady();

// Kind of a channel number of any range (0 for numbers outside the table).
int CHAN_kindOf(int channel);

// Calls f(channel) for every channel that a line for all local stations
// may go to and whose kind has one of the bits of `kinds`, in order: the
// streams up to the highest in use, then the remote console.
template <class F>
void CHAN_forStations(int kinds, F f) {
  CHAN_kind.any(CHAN_FIRST_STREAM, CHAN_lastStream(), [&](int c, int kind) {
    if (kind & kinds) f(c);
    return false;
  });
  if (CHAN_kindOf(CHAN_REMOTE_CONSOLE) & kinds) f(CHAN_REMOTE_CONSOLE);
}
// State of a channel (0 outside the console, the streams and the remote
// console).
int& CHAN_stateNowhere();
inline int& CHAN_stateOf(int channel) {
  if (channel >= 0 && channel < CHAN_STATE_COUNT) [[likely]]
    return CHAN_state[channel];
  return CHAN_stateNowhere();
}

void CHAN_init();
void CHAN_setKeepAlive(int channel, int linkTimeout, int pingEvery);
void CHAN_noKeepAlive(int channel);
// One second of keep-alive for a node link: 1 = send a ping now, 2 = timed
// out, 0 = nothing to do.
int CHAN_keepAlive(int channel);
void CHAN_heard(int channel);
