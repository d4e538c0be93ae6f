#include "core/conn.h"

#include "core/blocks.h"
#include "core/channel.h"
#include "transport/buffers.h"

void CONN_clearLists() {}

// Until the login kinds exist a connected station has no kind, and its lines
// are dropped by the main loop.
void CONN_connected(int, std::string_view) {}

void CONN_disconnected(int channel) {
  if (channel < 0 || channel >= CHAN_COUNT) return;
  auto c = static_cast<size_t>(channel);
  CHAN_kind[c] = 0;
  if (channel < CHAN_STATE_COUNT) CHAN_state[c] = 0;
  CHAN_call[c].clear();
  CHAN_binary[c] = 0;
  CHAN_linkName[c].clear();
  BUFFERS_free(channel);
  USERS_blockOf(channel) = ChannelBlock{};
}
