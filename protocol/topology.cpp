#include "protocol/topology.h"

#include "core/nodes.h"

void PROTOCOL_nodeLogout(int, std::string_view, int) {}
void PROTOCOL_sendUserCount(int, std::string_view, int, int, int) {}
void PROTOCOL_sendDiddle(int) {}

// Until the topology frames are built, only the flag of a station listed
// under a named node changes; nothing is sent.
int PROTOCOL_sendHere(int, std::string_view node, std::string_view station, int kind, int value, int) {
  if (node.empty() || kind != HERE_KIND_HERE) return 0;
  int flags = NODES_userFlags(node, station);
  NODES_setUserFlags(node, station, value ? (flags | 1) : (flags & ~1));
  return 0;
}
