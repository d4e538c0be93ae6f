// The node inside a test process: its start-up runs once per process (the
// remote console on a free port, so that parallel test processes do not
// collide), and each test starts from fresh tables.
#pragma once

#include "core/blocks.h"
#include "core/channel.h"
#include "core/conn.h"
#include "core/main.h"
#include "core/nodes.h"
#include "store/users.h"
#include "transport/buffers.h"
#include "transport/switch.h"

// Resets the switch, the channels, the user records, the buffers, the node
// table (with `call` as this node) and the connection lists.  False when
// the socket layer does not start.
inline bool TEST_resetInProcessNode(const char* call) {
  static bool started = false;
  if (!started) {
    char arg0[] = "orvex";
    char arg1[] = "-p0";
    char* argv[] = {arg0, arg1, nullptr};
    MAIN_init(2, argv);
    started = true;
  }
  if (SWITCH_init() != 1) return false;
  CHAN_init();
  USERS_init();
  BUFFERS_init();
  NODES_init();
  NODES_setLocal(call);
  SWITCH_setNodeCall(call);
  CONN_clearLists();
  return true;
}
