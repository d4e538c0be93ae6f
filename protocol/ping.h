// Pings between nodes.
#pragma once

// Clears the table of pending pings (start-up).
void PROTOCOL_pingInit();
