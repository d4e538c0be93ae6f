#include "transport/agw.h"

void AGW_retry() {}
// The packet engine client fills this in.
void AGW_register(std::string_view) {}
