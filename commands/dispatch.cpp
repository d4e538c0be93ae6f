#include "commands/dispatch.h"

void COMMANDS_init() {}
void COMMANDS_do(int, std::string_view) {}
