#include "transport/agw.h"

// The packet engine client is not built yet: the engine is never found.
void AGW_retry() {}
int AGW_connectPE(const std::string&, int) { return 0; }
SocketHandle AGW_socket() { return NET_INVALID; }
void AGW_readEvent() {}
void AGW_register(std::string_view) {}
int AGW_isIdle() { return 1; }
void AGW_sendData(int, const char*, size_t) {}
void AGW_disconnect(int) {}
void AGW_query(int) {}
void AGW_connect(int, std::string_view) {}
