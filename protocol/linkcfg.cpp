#include "protocol/linkcfg.h"

#include "protocol/link.h"

// Until the configuration files are read, every link has the default rows.
void LINK_readConfig(int channel, std::string_view) { LINK_setDefaults(channel); }
int LINK_filterHops(int, std::string_view, int, int, int) { return -1; }
