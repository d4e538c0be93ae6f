// The line editor of MEDIT: one per channel, from MEDIT to WQ or E.
#pragma once

#include <string_view>

// Clears the editor's state of every channel (start-up).
void EDITOR_init();
// Resets one channel's editor state (tear-down).
void EDITOR_reset(int channel);
// Loads the file (or asks whether to create it) and starts the editor: 1
// when it runs, 0 when it was not started (a file of more than 254 lines).
int EDITOR_open(int channel, std::string_view name);
// One editor command: 1 while the editor still runs, 0 once it has ended.
int EDITOR_command(int channel, std::string_view line);
