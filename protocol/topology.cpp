#include "protocol/topology.h"

void PROTOCOL_nodeLogout(int, std::string_view, int) {}
void PROTOCOL_sendUserCount(int, std::string_view, int, int, int) {}
void PROTOCOL_sendDiddle(int) {}
