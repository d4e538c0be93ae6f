// The socket switch: telnet stations, outgoing internet links and the
// dispatch of the other transports' streams.
#pragma once

#include <string>
#include <string_view>

// Starts the socket layer; 0 on failure.
int SWITCH_init();
// One wait for network events, at most `ms` milliseconds; the number of
// sockets with events, 0 when nothing happened.
int SWITCH_wait(int ms);
// 1: a station has connected (flag cleared); 2: it has gone (record
// cleared); 0: nothing.
int SWITCH_event(int channel);
std::string SWITCH_getCall(int channel);
int SWITCH_isConnected(int channel);
int SWITCH_outstanding(int channel);
void SWITCH_poll(int channel);
void SWITCH_send(int channel, const char* data, size_t length);
void SWITCH_disconnect(int channel);
