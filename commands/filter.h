// User and link filters.
#pragma once

#include <string_view>

// Zone filter directions.
inline constexpr int FILTER_USER = 0;
inline constexpr int FILTER_INCOMING = 1;
inline constexpr int FILTER_OUTGOING = 2;

// Whether a CQ zone passes the zone filter of a channel in a direction
// (FILTER_USER, FILTER_INCOMING, FILTER_OUTGOING); zone -1 always passes.
bool FILTER_zoneOk(int channel, int direction, int zone);

// Rebuilds the channel's zone table from the region bits of a user record's
// flags (no region: the filter is inactive).
void FILTER_rebuild(int channel, int flags);
// The CQ zone of a callsign from the country file; -1 when the zone filter
// is off, the callsign is empty or not found.
int FILTER_zoneOf(std::string_view call);
// Fills a channel's zone row from a list of zones and continents (kind:
// FILTER_USER, FILTER_INCOMING or FILTER_OUTGOING).
void FILTER_set(int channel, int kind, std::string_view list);
