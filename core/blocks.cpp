#include "core/blocks.h"

#include <memory>

#include "core/array.h"
#include "store/users.h"

namespace {

std::unique_ptr<RecordArray<UserRecord>> userBlocks;
std::unique_ptr<RecordArray<ChannelBlock>> channelBlocks;
int currentSlot = 0;

void ensureAllocated() {
  if (!userBlocks) USERS_init();
}

}  // namespace

int USERS_slotOf(int channel) {
  if (channel >= CHAN_RCMD_BASE) return CHAN_REMOTE_CONSOLE;
  if (channel < 0 || channel >= CHAN_COUNT) return -1;
  return channel;
}

int USERS_init() {
  userBlocks = ARRAY_new<UserRecord>(CHAN_COUNT);
  channelBlocks = ARRAY_new<ChannelBlock>(CHAN_COUNT);
  currentSlot = 0;
  USERS_initStore();
  return userBlocks && channelBlocks ? 1 : 0;
}

void USERS_select(int channel) {
  int slot = USERS_slotOf(channel);
  currentSlot = slot < 0 ? CHAN_SCRATCH : slot;
}

void USERS_storeChannel(int) {}

UserRecord& USERS_current() {
  ensureAllocated();
  return userBlocks->items[static_cast<size_t>(currentSlot)];
}

ChannelBlock& USERS_currentBlock() {
  ensureAllocated();
  return channelBlocks->items[static_cast<size_t>(currentSlot)];
}

int USERS_currentSlot() { return currentSlot; }

UserRecord& USERS_recordOf(int channel) {
  ensureAllocated();
  int slot = USERS_slotOf(channel);
  return userBlocks->items[static_cast<size_t>(slot < 0 ? CHAN_SCRATCH : slot)];
}

ChannelBlock& USERS_blockOf(int channel) {
  ensureAllocated();
  int slot = USERS_slotOf(channel);
  return channelBlocks->items[static_cast<size_t>(slot < 0 ? CHAN_SCRATCH : slot)];
}
