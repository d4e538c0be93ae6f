// The node and user table: the picture of the network.
#pragma once

#include <string>

// Start-up: empty table, the highest user count from "system\bin\maxusers.bin".
void NODES_init();
// Callsign of an entry ("-n" appended when its SSID is not 0); empty when
// the row or entry does not exist.
std::string NODES_getCall(int row, int entry);
