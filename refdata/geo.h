// Maidenhead locators, positions and degree/minute texts, great-circle
// distance and short-path bearing, and the sunrise and sunset times of a
// position.  The formulas and their constants are the node's own and are
// kept exactly, truncations included, so that every node of the network
// shows the same numbers.
#pragma once

#include <string>
#include <string_view>

// Degrees; latitude positive north, longitude positive east.
struct GeoPosition {
  double lat = 0;
  double lon = 0;
  bool operator==(const GeoPosition&) const = default;
};

// Degree/minute form: "48 51 N 2 14 W".
struct GeoDegMin {
  int north = 1;  // 1 north, 0 south
  int latDeg = 0;
  int latMin = 0;
  int east = 1;   // 1 east, 0 west
  int lonDeg = 0;
  int lonMin = 0;
  bool operator==(const GeoDegMin&) const = default;
};

// Both from pi taken as 3.141592654.
inline constexpr double GEO_DEG_TO_RAD = 0.017453292522222223;
inline constexpr double GEO_RAD_TO_DEG = 57.29577950560105;

// 1 when the text starts with two letters A..Z, two digits and two letters
// A..X (further characters are not looked at); else 0.
int GEO_isLocator(std::string_view text);
// Centre of the locator's subsquare.  Missing characters count as "A" or
// "0"; callers check the locator with GEO_isLocator first.
GeoPosition GEO_locatorToPosition(std::string_view locator);
// Six-character locator of a position.
std::string GEO_positionToLocator(GeoPosition p);

GeoPosition GEO_fromDegMin(const GeoDegMin& d);
GeoDegMin GEO_toDegMin(GeoPosition p);
// "%d %d %c %d %d %c" of the form.
std::string GEO_degMinText(const GeoDegMin& d);
// Reads six blank-separated words (latitude degrees and minutes, a word
// starting with N for north, longitude degrees and minutes, a word starting
// with E for east) and gives 1 and the locator of that position, or 0 when
// there are fewer than six words.
int GEO_parsePosition(std::string_view text, std::string& locator);
GeoDegMin GEO_locatorToDegMin(std::string_view locator);

// Great-circle distance in whole kilometres (111.2 km to the degree).
int GEO_distance(GeoPosition from, GeoPosition to);
// Short-path bearing from `from` to `to` in whole degrees (0..360: a
// bearing of 359.5 or more is shown as 360).
int GEO_azimuth(GeoPosition from, GeoPosition to);

// Sunrise (rising 1) or sunset (rising 0) of today at the position as
// "HH:MM" UTC, or "--:--" when the sun does not rise or set that day.
// "Today" is the day of the year of the computer's local date.
std::string GEO_sunTime(GeoPosition p, int rising);
// The same for a given day of the year (1 = January 1).
std::string GEO_sunTimeOn(GeoPosition p, int rising, int dayOfYear);
// "HH:MM" of a time of day in hours: the minutes come from the hundredths
// of an hour, so 5.999 is "05:59" and 5.016 is "05:00".
std::string GEO_hoursText(double hours);
