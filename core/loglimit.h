// Log lines from node links, rate-limited: a link that sends a flood of bad
// frames must not fill the disk with log lines.  Per link and per log kind
// at most LOGLIMIT_LINES lines are written in LOGLIMIT_SECONDS; the lines
// beyond are counted, and one summary line of the same kind says how many
// were left out once the period is over (or the link has gone).
#pragma once

#include <string_view>

inline constexpr int LOGLIMIT_LINES = 20;
inline constexpr int LOGLIMIT_SECONDS = 60;

// LOG_text for an event of a stream (1..64), within the limit; other
// channels are logged as they are.  Returns the kind.
int LOG_limited(int channel, int toStation, int kind, std::string_view text);
// Once a second (main loop): writes the summary lines that are due.
void LOG_limitTick();
// Forgets every count (tests, start-up).
void LOG_limitReset();
