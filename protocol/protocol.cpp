#include "protocol/protocol.h"

void PROTOCOL_input(int, std::string_view) {}
void PROTOCOL_clearChannel(int) {}
