// Connection set-up, greeting and tear-down of stations.
#pragma once

#include <string_view>

// Clears the six callsign lists that decide the kind of a station.
void CONN_clearLists();
// A station has connected on `channel` with `call`.
void CONN_connected(int channel, std::string_view call);
// The station of `channel` has gone: clean-up of every per-channel table.
void CONN_disconnected(int channel);
