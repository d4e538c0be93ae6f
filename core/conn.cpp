#include "core/conn.h"

#include <array>

#include "core/blocks.h"
#include "core/channel.h"
#include "transport/buffers.h"

namespace {
std::array<std::string, LIST_COUNT> lists;
int filterMode = 0;
bool filterPlus = false;
}  // namespace

void CONN_clearLists() {
  for (auto& l : lists) l.clear();
}

const std::string& CONN_list(ConnList list) { return lists[list]; }

size_t CONN_listCapacity(ConnList list) { return list == LIST_NODE ? 511 : 255; }

void CONN_setList(ConnList list, std::string_view text) {
  lists[list] = std::string(text.substr(0, CONN_listCapacity(list)));
}

bool CONN_inList(ConnList list, std::string_view entry) {
  const std::string& l = lists[list];
  size_t pos = 0;
  while (pos < l.size()) {
    size_t end = l.find(' ', pos);
    if (end == std::string::npos) end = l.size();
    if (std::string_view(l).substr(pos, end - pos) == entry && !entry.empty()) return true;
    pos = end + 1;
  }
  return false;
}

void CONN_setFilter(int mode, bool plus) {
  filterMode = mode;
  filterPlus = plus;
}
int CONN_filterMode() { return filterMode; }
bool CONN_filterPlus() { return filterPlus; }

// Until the login kinds exist a connected station has no kind, and its lines
// are dropped by the main loop.
void CONN_connected(int, std::string_view) {}
void CONN_welcome(int) {}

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
