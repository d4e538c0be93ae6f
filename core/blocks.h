// User and channel blocks: the in-memory user record and the session data
// of every channel slot (the consoles, the streams and the scratch slot;
// remote-command channels use the remote console's slot).
#pragma once

#include <cstdint>
#include <string>

#include "core/channel.h"
#include "core/chantable.h"
#include "core/fixed.h"
#include "store/user_record.h"

// Session data of a station.  A value-initialised block is a free channel;
// the tear-down of a connection resets it.
struct ChannelBlock {
  // Capture buffer of the line editor and message entry.
  FixedText<256> captureFile;
  std::string capture;
  // Moment of login (calendar seconds).
  int64_t connectTime = 0;
  // Key challenge (store/passwd): the five expected password characters
  // and the challenge number.
  FixedText<6> challengeKey;
  int32_t challengeNumber = 0;
  // The record being edited by EU: its key and four fields.
  std::string editCall;
  std::string editName;
  std::string editHomeNode;
  std::string editQth;
  std::string editLocator;
};

// Slot of a channel number (capture channels: the remote console's; out
// of range: -1).
int USERS_slotOf(int channel);

// Makes the user and channel blocks anew (empty; a channel's slot is
// made when it is first used); 0 on lack of memory.
int USERS_init();

// Makes the channel's blocks the current ones.
void USERS_select(int channel);
// Kept for the callers that store the current channel block explicitly:
// the current block is the slot itself, so there is nothing to copy.
void USERS_storeChannel(int channel);

// The current user record and channel block (slot 0 until a select).
UserRecord& USERS_current();
ChannelBlock& USERS_currentBlock();
int USERS_currentSlot();

// The blocks of a channel's slot, without changing the selection.
UserRecord& USERS_recordOfSlot(int channel);
// The user records (null until USERS_init): a channel's own record is read
// without a call, on every line a station is sent.
extern ChannelTable<UserRecord>* USERS_records;
inline UserRecord& USERS_recordOf(int channel) {
  if (USERS_records && channel >= 0 && channel < CHAN_COUNT) [[likely]]
    return (*USERS_records)[channel];
  return USERS_recordOfSlot(channel);
}
ChannelBlock& USERS_blockOf(int channel);
