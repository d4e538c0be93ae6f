#include "protocol/linkcfg.h"

int LINK_filterHops(int, std::string_view, int, int, int) { return -1; }
