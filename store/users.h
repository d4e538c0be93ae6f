// User records and the notices shown to local users.
#pragma once

#include <string_view>

// Shows the arrival (arriving 1: "script\<call>.in") or departure (0:
// "script\<call>.out") notice of a node to the local users.
void USERS_showArrival(std::string_view call, int arriving);
