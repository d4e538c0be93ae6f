#include "protocol/mailfwd.h"

void PROTOCOL_forwardTimeout(int) {}
int PROTOCOL_rcvMailHeader(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailHeader(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMailText(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailText(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMailAck(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailAck(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMailEnd(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailEnd(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMailFiled(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailFiled(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvMailAbort(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binMailAbort(int, const uint8_t*, int) { return 0; }
