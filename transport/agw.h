// Client of the AGW packet engine.
#pragma once

// Reconnects to the packet engine when it was lost (every 30 seconds).
void AGW_retry();
