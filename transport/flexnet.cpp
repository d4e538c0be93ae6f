#include "transport/flexnet.h"

// The FlexNet driver is not built yet: it never starts.
int FLEXNET_init() { return 0; }
int FLEXNET_poll() { return 0; }
void FLEXNET_send(int, const char*, size_t) {}
int FLEXNET_outstanding(int) { return 0; }
void FLEXNET_disconnect(int) {}
void FLEXNET_connect(int, std::string_view) {}
int FLEXNET_port(int) { return 0; }
void FLEXNET_setCall(std::string_view) {}
