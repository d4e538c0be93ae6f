#include "core/blocks.h"

#include <memory>
#include <new>

#include "core/chantable.h"
#include "store/users.h"

namespace {

// Slots are made as channels are first used: the memory follows the
// stations, not the highest channel number.
std::unique_ptr<ChannelTable<UserRecord>> userBlocks;
std::unique_ptr<ChannelTable<ChannelBlock>> channelBlocks;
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
  try {
    USERS_records = nullptr;
    userBlocks = std::make_unique<ChannelTable<UserRecord>>();
    channelBlocks = std::make_unique<ChannelTable<ChannelBlock>>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  USERS_records = userBlocks.get();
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
  return (*userBlocks)[currentSlot];
}

ChannelBlock& USERS_currentBlock() {
  ensureAllocated();
  return (*channelBlocks)[currentSlot];
}

int USERS_currentSlot() { return currentSlot; }

ChannelTable<UserRecord>* USERS_records = nullptr;

UserRecord& USERS_recordOfSlot(int channel) {
  ensureAllocated();
  int slot = USERS_slotOf(channel);
  return (*userBlocks)[slot < 0 ? CHAN_SCRATCH : slot];
}

ChannelBlock& USERS_blockOf(int channel) {
  ensureAllocated();
  int slot = USERS_slotOf(channel);
  return (*channelBlocks)[slot < 0 ? CHAN_SCRATCH : slot];
}
