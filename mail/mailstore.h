// The mail store: message records, texts and the BID database.
#pragma once

#include <string_view>

// Number of new (unread) messages addressed to the callsign (SSID removed);
// when there are some and the callsign is logged in here, its new-mail
// notice becomes due.
int MAIL_isNew(std::string_view call);
