// Connection set-up, greeting and tear-down of stations, and the callsign
// lists that decide what a connecting station is.
#pragma once

#include <string>
#include <string_view>

// The six callsign lists (texts of blank-separated entries).
enum ConnList { LIST_NODE, LIST_BLACK, LIST_HIDDEN, LIST_SSID, LIST_BBS, LIST_SYSOP, LIST_COUNT };

// Empties the six lists.
void CONN_clearLists();
// Text of a list, and its replacement (cut to the list's capacity: 512
// bytes for the node list, 256 for the others).
const std::string& CONN_list(ConnList list);
void CONN_setList(ConnList list, std::string_view text);
size_t CONN_listCapacity(ConnList list);
// Membership: the entry is one whole blank-separated entry of the list.
bool CONN_inList(ConnList list, std::string_view entry);

// Connection filter (SET/CFILTER): mode 0..3 and the "+" variant.
void CONN_setFilter(int mode, bool plus);
int CONN_filterMode();
bool CONN_filterPlus();

// A station has connected on `channel` with `call`.
void CONN_connected(int channel, std::string_view call);
// The welcome sequence of a user.
void CONN_welcome(int channel);
// The station of `channel` has gone: clean-up of every per-channel table.
void CONN_disconnected(int channel);
