// The node configuration file "system\orvex.cfg": a list of console commands.
#pragma once

// Queues every non-empty line of the file, followed by a CR, as input of
// channel 0.  A missing file is not an error.
void CONFIG_load();
