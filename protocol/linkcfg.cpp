#include "protocol/linkcfg.h"

#include "core/channel.h"
#include "protocol/init.h"
#include "protocol/link.h"

// Until the configuration files are read, every link has the default rows
// and no link timer (tests may set options, see PROTOCOL_testLinkOptions).
void LINK_readConfig(int channel, std::string_view) {
  LINK_setDefaults(channel);
  CHAN_noKeepAlive(channel);
  PROTOCOL_testLinkOptions(channel);
}
int LINK_filterHops(int, std::string_view, int, int, int) { return -1; }
