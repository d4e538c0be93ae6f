// The mail store: message directory, BID database and the last message
// number.
#pragma once

#include <cstdint>
#include <string_view>

// Number of the last message stored ("system\bin\lastmail.bin"); 0 when
// there is none.
int32_t MAIL_lasNum();

// Number of new (unread) messages addressed to the callsign (SSID removed).
int32_t MAIL_isNew(std::string_view call);
