#include "protocol/init.h"

int PROTOCOL_rcvGreeting(int, int, const PcFrame&) { return 0; }
int PROTOCOL_rcvSendLists(int, int, const PcFrame&) { return 0; }
int PROTOCOL_rcvInitDone(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binInitDone(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvNodeDisconnect(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binNodeDisconnect(int, const uint8_t*, int) { return 0; }
int PROTOCOL_binInitRequest(int, const uint8_t*, int) { return 0; }
void PROTOCOL_rivErorAnswer(int, std::string_view) {}
void PROTOCOL_sendNodeList(int) {}
