// Client of the AGW packet engine.
#pragma once

#include <string_view>

// Reconnects to the packet engine when it was lost (every 30 seconds).
void AGW_retry();
// Registers the node's callsign with the packet engine (the previous one is
// withdrawn first).
void AGW_register(std::string_view call);
