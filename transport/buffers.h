// Stream buffers: every channel 0..65 has an input buffer (bytes received,
// not yet handled) and an output buffer (text for the station, not yet
// sent).  Transports append input and the main loop takes whole lines;
// everybody who answers a station appends output and the main loop takes it
// in pieces of at most 255 bytes, with paging and the buffer time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int BUFFERS_IN = 0;
inline constexpr int BUFFERS_OUT = 1;

inline constexpr size_t BUFFERS_PIECE = 255;       // largest piece of output
inline constexpr size_t BUFFERS_NODE_LINE = 1023;  // longest line from a node link
inline constexpr size_t BUFFERS_LINE = 255;        // longest line from anybody else
// Most bytes a transport lets wait in a stream's input buffer: a station
// that sends more without a line end is disconnected.
inline constexpr size_t BUFFERS_INPUT_CAP = 65536;

// Settings in seconds: buffer time-out (0 = off) and page time-out (0 = never).
extern int BUFFERS_timeout;
extern int BUFFERS_pageTimeout;
// Most bytes of output that may wait for one stream; 0 = no limit
// (SET/BUFFER_LIMIT).  A station that lets more pile up, by not reading (its
// transport takes nothing more), is treated as the buffer time-out treats
// it, without waiting for it: a node link is dropped as too bad, a user gets
// message 82 and is disconnected.  A station that reads may take a burst of
// up to twice the limit between two visits of the loop.
// The default keeps a thousand such stations under 256 MB.
inline constexpr size_t BUFFERS_DEFAULT_OUTPUT_CAP = 262144;
extern size_t BUFFERS_outputCap;

// What the stream buffers need of the rooms above them (connect scripts,
// the command interpreter, the remote console, the link protocol and the
// connection life).  The top of the program registers them at start-up;
// a hook not registered is left out.
struct BufferHooks {
  // Text received on a stream whose connect script runs: the script sees
  // it (a prompt that has no line end included); 1 when it took the text.
  int (*scriptText)(int channel, std::string_view text) = nullptr;
  // An input line as the logs and the monitors may show it (a password in
  // it masked).
  std::string (*shownLine)(std::string_view line) = nullptr;
  // A stream's traffic for the remote console's monitor, and whether
  // anybody watches it now (when not, the text is not even prepared).
  void (*monitor)(int channel, std::string_view text, bool toStation) = nullptr;
  bool (*monitoring)() = nullptr;
  // A node link is too slow, or let too much output pile up: its nodes are
  // withdrawn and the link is torn down and closed.
  void (*dropLink)(int channel) = nullptr;
};
void BUFFERS_setHooks(const BufferHooks& hooks);

// Empties every buffer (start-up).
void BUFFERS_init();

// Appends bytes and marks the channel ready for the loop.  Returns 0, or 1
// when memory ran out; for capture channels
// (100 and above) 1 on success and 0 when "tmp\rcmd.tmp" cannot be opened.
int BUFFERS_addBuff_sized(int channel, const char* data, int direction, size_t length);
int BUFFERS_addBuff(int channel, std::string_view text, int direction);
// Appends a line that many stations get (a spot, an announcement) as
// BUFFERS_addBuff does; `wire` is the same text in the telnet form, built
// once for all of them.  While nothing else waits for a telnet station that
// takes its bytes (no output queued, no paging, no monitor or log of its
// output) the line goes straight to its transport (SWITCH_sendLine), behind
// what was handed to it before.
struct SwitchLine;
int BUFFERS_addShared(int channel, std::string_view text, SwitchLine& wire);
// Formats at most 255 characters and appends them.
int BUFFERS_printf(int channel, int direction, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Puts text back at the front of a channel's input, before everything that
// waits there (a finished connect script hands the neighbour's first line
// to the protocol this way).
void BUFFERS_unget(int channel, std::string_view text);

// Takes one complete line (text mode: without its CR; binary frame mode of a
// node link: the whole frame).  Returns the number of bytes taken out of the
// buffer, terminator included; 0 when no complete line is there.
int BUFFERS_getLine(int channel, std::string& line, int direction = BUFFERS_IN);

// Takes the next piece of output (at most `max` bytes: 255 unless the
// transport takes bigger pieces); returns its length, 0 when there is
// nothing to send now.
int BUFFERS_getOutput(int channel, std::string& piece, int direction = BUFFERS_OUT, size_t max = BUFFERS_PIECE);
// The same for a stream, the piece handed straight to SWITCH_sendText.
int BUFFERS_sendOutput(int channel, size_t max = BUFFERS_PIECE);
// True while a page stop is pending (the prompt, or its time-out, is due).
bool BUFFERS_pageStopped(int channel);
// Gives back the memory of a channel's empty buffers (the loop does it for
// idle stations once a second).
void BUFFERS_trim(int channel);

// A stream whose output passed BUFFERS_outputCap: its output was discarded
// and nothing more is queued for it until BUFFERS_dropOverCap, which the
// main loop runs within a second, logs it and drops the station.
bool BUFFERS_overCap(int channel);
void BUFFERS_dropOverCap(int channel);

// The answer to the page prompt: clears the page-full mark and starts a new
// page, so that output continues.
void BUFFERS_clearPageFull(int channel);

void BUFFERS_flush(int channel, int direction);
size_t BUFFERS_pending(int channel, int direction);
// Discards both buffers and resets paging (tear-down).
void BUFFERS_free(int channel);
// The longest line taken from the node link of `channel` (0: the usual
// BUFFERS_NODE_LINE); a longer line is cut there.  Back to 0 with
// BUFFERS_free.
void BUFFERS_setLineLimit(int channel, size_t limit);

// Queues every line of a text file as output (a CR LF line end is read as
// LF); 0 when it cannot be opened.
int BUFFERS_sendFile(int channel, std::string_view path);

// Input received while this mark is set (a password or a challenge answer is
// expected) is neither logged nor shown on a monitor.
void BUFFERS_setSecretInput(int channel, bool secret);
bool BUFFERS_secretInput(int channel);
// Logs and monitors a line of input as taking it would (for a dialogue that
// takes its lines as secret and shows them itself, in full or masked).
void BUFFERS_showInput(int channel, std::string_view line);

// Capture buffer of the channel block (line editor, message entry).
void BUFFERS_capture(int channel, const char* data, size_t length);
// Takes bytes up to and including the next CR (at most max) into `out`;
// returns the index of that CR in `out`, -1 when there is none.
int BUFFERS_captureLine(int channel, std::string& out, size_t max);
void BUFFERS_captureClear(int channel);
// Writes the capture buffer to the channel's capture file, one line per
// captured line; 1 on success.
int BUFFERS_saveTemp(int channel);
