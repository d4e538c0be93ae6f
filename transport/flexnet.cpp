#include "transport/flexnet.h"

// The FlexNet driver fills this in.
void FLEXNET_setCall(std::string_view) {}
