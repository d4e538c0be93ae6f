#include "commands/editor.h"

void EDITOR_init() {}
void EDITOR_reset(int) {}
