// Connect scripts: outgoing links to other nodes.
#pragma once

#include <string_view>

// A line (or a prompt without line end) received on a channel whose script
// is running.  1 when the text was the awaited prompt.
int SCRIPT_do(int channel, std::string_view text);
