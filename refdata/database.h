// Local, remote and callbook databases.
#pragma once

#include <string_view>

// Reads the database list.
void DATABASE_init();

// The look-up behind SHOW/<name> <key> for words that name no SHOW command
// (local flag 1: the answer goes to the channel).  1 when something was
// answered or forwarded, 0 when nothing was found: the caller then treats
// the line as unknown.
int DATABASE_query(int channel, std::string_view name, std::string_view key, int local);
