#include "transport/switch.h"

#include "platform/net.h"

// No transport is open yet: the switch only waits.
int SWITCH_init() { return NET_startup() ? 1 : 0; }

int SWITCH_wait(int ms) {
  int ready = NET_wait({}, ms);
  return ready > 0 ? ready : 0;
}

int SWITCH_event(int) { return 0; }
std::string SWITCH_getCall(int) { return {}; }
int SWITCH_isConnected(int) { return 0; }
int SWITCH_outstanding(int) { return 0; }
void SWITCH_poll(int) {}
void SWITCH_send(int, const char*, size_t) {}
void SWITCH_disconnect(int) {}
