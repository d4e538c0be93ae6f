// FlexNet link driver.
#pragma once

#include <string_view>

// Sets the driver's callsign (the one it listens for and connects from).
void FLEXNET_setCall(std::string_view call);
