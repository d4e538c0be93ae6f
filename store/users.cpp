#include "store/users.h"

// The user-record module fills this in.
void USERS_showArrival(std::string_view, int) {}
