#include "transport/agw.h"

void AGW_retry() {}
