// Dates and times of the node clock: the date and time texts, the 32-bit
// packed time stored in every record file and binary frame, and the
// conversions between them and calendar time.
//
// Packed time, bits of an unsigned 32-bit value:
//   0-4   day of month (1..31)
//   5-8   month, 0 = January .. 11 = December
//   9-20  year - 1980 (written as (year - 1980) mod 100, read as 12 bits)
//   21-26 minute
//   27-31 hour
// Date text "%2d-%3s-%4d" (" 5-Mar-1999", the day padded with a blank), time
// text "%02d%02d" ("1432").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

using PackedTime = uint32_t;

// "Jan" .. "Dec"; an index outside 0..11 gives "Jan".
const char* TOOLS_monthName(int index);
// 0..11 for the three-letter month abbreviation at the start of the text
// (letter case as written: "Mar", not "MAR"); 0 when none matches.
int TOOLS_monthIndex(std::string_view text);

// Field by field packing, each value cut to its bits.
PackedTime TOOLS_packFields(int day, int month0, int year, int hour, int minute);
inline int TOOLS_packedDay(PackedTime p) { return static_cast<int>(p & 0x1F); }
inline int TOOLS_packedMonth(PackedTime p) { return static_cast<int>((p >> 5) & 0xF); }
inline int TOOLS_packedYear(PackedTime p) { return static_cast<int>((p >> 9) & 0xFFF) + 1980; }
inline int TOOLS_packedMinute(PackedTime p) { return static_cast<int>((p >> 21) & 0x3F); }
inline int TOOLS_packedHour(PackedTime p) { return static_cast<int>((p >> 27) & 0x1F); }

// Date and time texts of a civil time.
std::string TOOLS_dateText(const CivilTime& c);
std::string TOOLS_timeText(const CivilTime& c);

// Date and time texts of the node clock now, and the packed time now.
std::string TOOLS_date();
std::string TOOLS_time();
PackedTime TOOLS_now();

// Packs a date text and a time text.  The day is the number at the start of
// the date (one leading blank skipped), the month the abbreviation at the
// fourth character (January when there is none), the year the number at the
// eighth character; the time is read as a decimal number HHMM.  The fields
// are taken from fixed positions: "5-Mar-1999" without its leading blank is
// read wrongly, as it always was.
PackedTime TOOLS_packTime(std::string_view date, std::string_view time);
// The date and time texts of a packed time (an unknown month shows as "Jan").
void TOOLS_unpackTime(std::string& date, std::string& time, PackedTime p);
std::string TOOLS_unpackDate(PackedTime p);
std::string TOOLS_unpackClock(PackedTime p);

// Calendar time of a packed time (local time of the computer, seconds 0,
// daylight saving decided by the system).
int64_t TOOLS_toTime(PackedTime p);
// Seconds from b to a.
double TOOLS_diffTime(PackedTime a, PackedTime b);
// Calendar time of 00:00:00 local standard time (no daylight saving) of a
// date text: day and month as for TOOLS_packTime, the year from the number
// at the tenth character, i.e. the last two digits of " 5-Mar-1999" (below
// 95 means 2000 and later).
int64_t TOOLS_dateToTime(std::string_view date);

// Clock values of the node clock now.
int TOOLS_hourMinute();  // hour * 100 + minute
int TOOLS_day();         // 1..31
int TOOLS_month();       // 1..12
int TOOLS_year();        // full year
int TOOLS_year2();       // year mod 100 (2000 gives 0)

// The whole minutes from start to end split into days, hours (0..23) and
// minutes (0..59).  A negative span gives zeros.
void TOOLS_splitMinutes(int64_t start, int64_t end, int& days, int& hours, int& minutes);
