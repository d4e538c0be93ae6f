// Automatic processing, once a minute: system\dxtodo.dat.
#pragma once

#include <string_view>

// Queues every line of system\dxtodo.dat whose pattern matches the node time
// as console input of channel 0 (a missing file is logged).
void AUTOPROC_do();
// 1 when the time pattern at the start of `line` matches `hhmm` ("HHMM").
bool AUTOPROC_matches(std::string_view line, std::string_view hhmm);
