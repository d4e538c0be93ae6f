// The lines of the SHOW commands, built by pure functions from what the
// stores and tables hold (the handlers in commands/show.cpp only decide who
// gets them).  Each text ends with a line feed unless said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "protocol/linkcfg.h"
#include "store/spots_records.h"
#include "store/user_record.h"

// The two words of SHOW/DX [band-or-pattern] [call-pattern], upper-cased.
// A first word of digits and "." with a value other than 0 is a band: its
// value in MHz times 10000 (160, 80, 40, 30, 20, 17, 15, 12, 10, 6 and 2
// name bands in metres, 18 and 24 the WARC bands in MHz, any other number
// a frequency in MHz); `a` then becomes "###", which no callsign contains.
struct DxQueryText {
  std::string a;
  std::string b;
  int32_t band = 0;
};
DxQueryText SHOW_dxQuery(std::string_view first, std::string_view second);

// "%8ld.%ld %-12s %11s %4sZ %-27s<%-6s\n": the spotter's SSID cut unless
// `keepSsid`.
std::string SHOW_dxLine(const DxRecord& r, bool keepSsid);
std::string SHOW_announceLine(const AnnounceRecord& r);
std::string SHOW_wwvLine(const WwvRecord& r);
std::string SHOW_wcyLine(const WcyRecord& r);

// SHOW/CONFIGURATION after its heading: every node whose callsign begins
// with `prefix` (all when empty) with its users; the asuser links for a
// caller with the sysop kind.
std::string SHOW_configurationText(std::string_view prefix, bool sysop);
// SHOW/C/N: the neighbours and the nodes behind them.
std::string SHOW_nodesText(std::string_view prefix);
// SHOW/USERS after its heading: this node and its local users.
std::string SHOW_usersText();

// SHOW/HOPS: the whole table under the heading (message 30 without its line
// ends), two entries per line; one entry without line end.
std::string SHOW_hopsTable(std::string_view heading);
std::string SHOW_hopsEntry(const HopsRecord& r);

// SHOW/STATION of a user record; `network` adds the network line.
std::string SHOW_stationText(std::string_view call, const UserRecord& r, bool network, std::string_view language);
// SHOW/BEAM between two valid locators (the degree sign is the byte 0xF8).
std::string SHOW_beamText(std::string_view own, std::string_view target);
// "%a %b %d, %Y" of a civil time.
std::string SHOW_dateText(const CivilTime& c);
// "NA SA EU AS OC AF " of the region bits set in user flags.
std::string SHOW_regionText(int32_t flags);

// SHOW/TNC_STATUS: the status word of a channel kind and the connected
// time from `since` to `now` (seconds): "hh:mm" under a day, "ddDhh" under
// a week, "wwWdd" from a week on.
const char* SHOW_statusWord(int kind);
std::string SHOW_connectedText(int64_t since, int64_t now);
