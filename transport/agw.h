// Client of the AGW packet engine: the outside program that drives the
// radio ports and offers AX.25 connections over a TCP interface.  The node
// registers its callsign, receives connection, data and disconnection
// events and sends data, connection requests and disconnections.  Each
// AX.25 connection occupies one stream 1..64 whose transport record has
// neither PORT_INET nor PORT_FLEX.  Without its engine the node runs on
// without packet radio ("idled mode") and tries again every 30 seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.h"

// ---- Engine frames: a 36-byte header (integers little-endian) and the data.
//   0  4  radio port (0-based)
//   4  2  kind: an ASCII letter in the low byte
//   6  2  0
//   8 10  call from, NUL-terminated
//  18 10  call to, NUL-terminated
//  28  4  data length
//  32  4  0
inline constexpr size_t AGW_HEADER = 36;
// Longest data a frame from the engine may announce; a longer one means the
// stream is out of step and the engine connection is dropped.
inline constexpr size_t AGW_MAX_DATA = 65536;

struct AgwFrame {
  int port = 0;
  char kind = 0;
  std::string from;  // up to the first NUL of the 10-byte field
  std::string to;
  std::string data;
};

// Reads the frame at the front of `bytes`: the number of bytes it takes,
// 0 when it is not complete yet, -1 when its header announces more than
// AGW_MAX_DATA bytes.
long AGW_parseFrame(std::string_view bytes, AgwFrame& frame);
// The bytes of one frame (callsigns cut to 9 characters).
std::string AGW_buildFrame(int port, char kind, std::string_view from, std::string_view to, std::string_view data);

// ---- The client.

// Reconnects to the packet engine when it was lost (main loop, seconds 0 and
// 30): registers the node's callsign again and tells the sysops.
void AGW_retry();
// Connects to the engine; 1 on success (the socket is kept), else 0.
int AGW_connectPE(const std::string& host, int port);
// The engine socket, NET_INVALID while idle (not connected).
SocketHandle AGW_socket();
// Reads what the engine has sent and handles every complete frame (the
// socket is readable).
void AGW_readEvent();
// True while frames wait for room in the engine socket; AGW_flush sends
// what it takes (the socket is writable).
bool AGW_pendingOutput();
void AGW_flush();
// Builds and sends one frame; `length` -1 means `data` is a NUL-terminated
// text.  0 when not connected or the send failed (the client is then idle).
int AGW_sendFrame(int port, char kind, std::string_view from, std::string_view to, int digiCount,
                  const std::string* digis, const char* data, long length);
// Registers the node's callsign with the engine (the former one is
// unregistered first).
void AGW_register(std::string_view call);
// Drops the engine connection: sysops are told, every AGW stream gets its
// disconnect event.
void AGW_idle();
// 1 when not connected to the engine.
int AGW_isIdle();
// The stream 1..64 of an AGW station, or -1.
int AGW_findStream(std::string_view call);
// Per stream (channels 1..64; others are ignored).
void AGW_sendData(int channel, const char* data, size_t length);
void AGW_disconnect(int channel);
void AGW_query(int channel);
// Frames the engine has not delivered yet (-1 outside 1..64).
int AGW_outstanding(int channel);
// Opens a connection for a connect script: "<radio port from 1> <call>
// [digipeater ...]", separated by blanks or commas.
void AGW_connect(int channel, std::string_view words);
// Forgets the engine connection and registration (start-up, tests).
void AGW_reset();
