// The node configuration file "system\orvex.cfg": a list of console
// commands, and its reload with the databases, link files and languages.
#pragma once

#include <string_view>

// Queues every non-empty line of the file, followed by a CR, as input of
// channel 0.  A missing file is not an error.
void CONFIG_load();

// What UPDATE/CONFIG reloads (upper case): "CFG" the callsign lists and the
// configuration file, "DB" the database lists, "HOPS" the link
// configuration of every linked neighbour, "LANG" the language files, "ALL"
// all four.  1 when `what` was one of the five words, else 0 (nothing done).
int CONFIG_upload(std::string_view what);
