#include "protocol/rcmd.h"

int PROTOCOL_rcvRCmd(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binRCmd(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvRAnswer(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binRAnswer(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvDbRequest(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binDbRequest(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvDbAnswer(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binDbAnswer(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvDbEnd(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binDbEnd(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvRCmdUser(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binRCmdUser(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvRAnswerUser(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binRAnswerUser(int, const uint8_t*, int) { return 0; }
