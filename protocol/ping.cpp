#include "protocol/ping.h"

void PROTOCOL_pingInit() {}
int PROTOCOL_rcvPing(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binPing(int, const uint8_t*, int) { return 0; }
int PROTOCOL_pingAdd(int, std::string_view, std::string_view) { return 0; }
void PROTOCOL_sendPing(int, std::string_view, std::string_view, int, int) {}
void PROTOCOL_pingAnswer(int, std::string_view) {}
