// Link configuration: the options, hop limits, zone filter and keep-alive
// values of a node link, read from "script\<callsign>.cfg".
#pragma once

#include <string_view>

// Resets the channel's link rows to the defaults, clears its zone filter and
// link timer, then reads the node's configuration file when there is one.
void LINK_readConfig(int channel, std::string_view call);
// The link's `riveror` option: non-zero when the link may switch to the
// binary RivEror mode.
int LINK_riveror(int channel);
