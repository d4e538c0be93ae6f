#include "protocol/topology.h"

#include "core/nodes.h"

void PROTOCOL_nodeLogout(int, std::string_view, int) {}
void PROTOCOL_sendUserCount(int, std::string_view, int, int, int) {}
void PROTOCOL_sendDiddle(int) {}
void PROTOCOL_sendUserAdd(std::string_view, int) {}
void PROTOCOL_localUserDel(std::string_view) {}
void PROTOCOL_sendNodeDel(int, std::string_view, std::string_view, int, int) {}
int PROTOCOL_rcvConferenceOn(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binConferenceOn(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvConferenceOff(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binConferenceOff(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvUserAdd(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binUserAdd(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvUserDel(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binUserDel(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvNodeAdd(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binNodeAdd(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvNodeDel(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binNodeDel(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvHere(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binHere(int, const uint8_t*, int) { return 0; }
int PROTOCOL_rcvUserCount(int, int, const PcFrame&) { return 0; }
int PROTOCOL_binUserCount(int, const uint8_t*, int) { return 0; }

// Until the topology frames are built, only the flag of a station listed
// under a named node changes; nothing is sent.
int PROTOCOL_sendHere(int, std::string_view node, std::string_view station, int kind, int value, int) {
  if (node.empty() || kind != HERE_KIND_HERE) return 0;
  int flags = NODES_userFlags(node, station);
  NODES_setUserFlags(node, station, value ? (flags | 1) : (flags & ~1));
  return 0;
}
