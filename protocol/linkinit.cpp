#include "protocol/linkinit.h"

// Filled in with the link initialisation.
void PROTOCOL_sendNodeList(int) {}
