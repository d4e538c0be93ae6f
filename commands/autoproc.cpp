#include "commands/autoproc.h"

void AUTOPROC_do() {}
