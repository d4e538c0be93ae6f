// Remote console server for FBB console clients (xfbbC/X/W).
#pragma once

#include <string_view>

// Opens the console port; 1 on success.
int FBBSRV_init(int port);
// Console monitor: output (1) or input (0) of channel 0 (remote 0) or 65
// (remote 1).
void FBBSRV_consoleEcho(int output, std::string_view text, int remote);
// Stream monitor: every append to a buffer of streams 1..64.
void FBBSRV_monitor(int channel, std::string_view text, bool toStation);
// Status lines: type 1 login, 2 logout, 3 all streams (client -1: all clients).
void FBBSRV_status(int channel, int type, int client);
