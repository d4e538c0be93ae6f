// The command interpreter: entry of every typed line.
#pragma once

#include <string_view>

void COMMANDS_init();
// One line typed on a channel (users, BBSes, hidden users, consoles).
void COMMANDS_do(int channel, std::string_view line);
