#include "protocol/reports.h"

// The user-information frames come with the network relay; until then the
// record changes stay on this node.
void PROTOCOL_sendUserInfo(int, std::string_view, std::string_view, std::string_view, int, int) {}
