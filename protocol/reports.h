// WWV and WCY reports, user information and merge requests.
#pragma once

#include <string_view>

// Types of user information (the field numbers of store/users.h).
// Sends a user's name (1), QTH (2), position (3), home node (4) or locator
// (5) to the links as PC41 (`node` empty or "?": where the user is found).
void PROTOCOL_sendUserInfo(int channel, std::string_view node, std::string_view call, std::string_view value,
                           int type, int hops);
