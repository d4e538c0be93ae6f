#include "protocol/linkcfg.h"

// The link configuration files come with the link protocol: until then every
// link has the default rows (no RivEror).
void LINK_readConfig(int, std::string_view) {}
int LINK_riveror(int) { return 0; }
