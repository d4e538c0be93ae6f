#include "protocol/topology.h"

void PROTOCOL_nodeLogout(int, std::string_view, int) {}
void PROTOCOL_sendUserCount(int, std::string_view, int, int, int) {}
void PROTOCOL_sendDiddle(int) {}
void PROTOCOL_sendUserAdd(std::string_view, int) {}
void PROTOCOL_localUserDel(std::string_view) {}
void PROTOCOL_sendNodeDel(int, std::string_view, std::string_view, int, int) {}
