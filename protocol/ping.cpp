#include "protocol/ping.h"

void PROTOCOL_pingInit() {}
