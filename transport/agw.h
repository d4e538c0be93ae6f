// Client of the AGW packet engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

// Reconnects to the packet engine when it was lost (every 30 seconds).
void AGW_retry();
// Connects to the engine; 1 on success (the socket is kept), else 0.
int AGW_connectPE(const std::string& host, int port);
// The engine socket, NET_INVALID while idle (not connected).
SocketHandle AGW_socket();
// Reads and handles one engine frame (the socket is readable).
void AGW_readEvent();
// Registers the node's callsign with the engine.
void AGW_register(std::string_view call);
// 1 when not connected to the engine.
int AGW_isIdle();
// Per stream (channels 1..64).
void AGW_sendData(int channel, const char* data, size_t length);
void AGW_disconnect(int channel);
void AGW_query(int channel);
void AGW_connect(int channel, std::string_view words);
