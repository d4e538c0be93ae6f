#include "console/fbbsrv.h"

// The remote console server is not built yet: the node starts without it.
int FBBSRV_init(int) { return 1; }
void FBBSRV_consoleEcho(int, std::string_view, int) {}
void FBBSRV_monitor(int, std::string_view, bool) {}
void FBBSRV_status(int, int, int) {}
