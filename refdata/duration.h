// Durations as the sysop types them for the age settings: comma-separated
// terms, each a number followed directly by a unit d, h, m or s (or a longer
// form of days, hours, minutes, seconds); minutes when the unit is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Seconds of "1d,2h" (93600), "90" (5400), "30s" (30); -1 for an empty
// text, a term that does not start with a digit, an unknown unit (blanks
// included) or a total beyond what the node can hold.
int64_t TOOLS_parseDuration(std::string_view text);
// "1d,1h,1m,1s" for 90061, "30m" for 1800, "0s" for 0 (and below).
std::string TOOLS_formatDuration(int64_t seconds);
