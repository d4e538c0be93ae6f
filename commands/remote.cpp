#include "commands/remote.h"

#include "core/channel.h"

int RCMD_isAllowed(int channel, int level) {
  if (channel < CHAN_RCMD_BASE) return 1;
  (void)level;
  return 0;
}
