#include "protocol/ping.h"

void PROTOCOL_pingInit() {}
int PROTOCOL_rcvPing(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binPing(int, const uint8_t*, int) { return 0; }
