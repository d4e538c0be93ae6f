#include "core/nodes.h"

void NODES_init() {}
std::string NODES_getCall(int, int) { return {}; }
