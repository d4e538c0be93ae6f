#include "protocol/mailfwd.h"

void PROTOCOL_forwardTimeout(int) {}
