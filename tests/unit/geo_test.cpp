#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock.h"
#include "refdata/geo.h"

namespace {

// Independent computations with the exact value of pi: haversine distance
// (at the node's 111.2 km to the degree), the initial great-circle bearing
// by atan2, and the NOAA solar-position sunrise/sunset (zenith 90.833
// degrees).  They share no code or constant with the node's formulas; they
// only catch typing mistakes.
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180; }
double deg(double r) { return r * 180 / kPi; }

double independentKm(GeoPosition a, GeoPosition b) {
  double f1 = rad(a.lat), f2 = rad(b.lat), dl = rad(b.lon - a.lon);
  double h = std::pow(std::sin((f2 - f1) / 2), 2) + std::cos(f1) * std::cos(f2) * std::pow(std::sin(dl / 2), 2);
  return deg(2 * std::atan2(std::sqrt(h), std::sqrt(1 - h))) * 111.2;
}

double independentBearing(GeoPosition a, GeoPosition b) {
  double f1 = rad(a.lat), f2 = rad(b.lat), dl = rad(b.lon - a.lon);
  double y = std::sin(dl) * std::cos(f2);
  double x = std::cos(f1) * std::sin(f2) - std::sin(f1) * std::cos(f2) * std::cos(dl);
  return std::fmod(deg(std::atan2(y, x)) + 360, 360);
}

// Minutes after midnight UTC, or -1 when the sun does not rise or set.
double independentSunMinutes(GeoPosition p, bool rising, int dayOfYear) {
  double ut = (rising ? 6 : 18) - p.lon / 15;
  for (int i = 0; i < 5; ++i) {
    double g = 2 * kPi / 365 * (dayOfYear - 1 + (ut - 12) / 24);
    double eqTime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                              0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                  0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    double c = std::cos(rad(90.833)) / (std::cos(rad(p.lat)) * std::cos(decl)) - std::tan(rad(p.lat)) * std::tan(decl);
    if (c < -1 || c > 1) return -1;
    double ha = deg(std::acos(c));
    ut = (720 - 4 * (p.lon + (rising ? ha : -ha)) - eqTime) / 60;
  }
  return std::fmod(std::fmod(ut, 24) + 24, 24) * 60;
}

int textMinutes(const std::string& hhmm) {
  return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2));
}

// Places with their locators, and the distance, bearing and sun times of
// each locator's centre as the node's formulas give them (worked out
// separately from this code), seen from the centre of JN18EU.
struct Place {
  const char* name;
  double lat, lon;
  const char* locator;
  int km, bearing;
  const char* rise80;  // day 80 (about the March equinox)
  const char* set80;
  const char* rise172;  // day 172 (about the June solstice)
  const char* set172;
};
const Place kPlaces[] = {
    {"Paris", 48.8566, 2.3522, "JN18EU", 0, 0, "05:52", "18:04", "03:46", "19:57"},
    {"London", 51.5074, -0.1278, "IO91WM", 346, 330, "06:01", "18:14", "03:42", "20:21"},
    {"NewYork", 40.7128, -74.0060, "FN20XR", 5841, 292, "10:58", "23:09", "09:24", "00:30"},
    {"Sydney", -33.8688, 151.2093, "QF56OD", 16959, 69, "19:58", "08:06", "20:59", "06:53"},
    {"Tokyo", 35.6762, 139.6503, "PM95TQ", 9709, 33, "20:45", "08:53", "19:25", "10:00"},
    {"Quito", -0.1807, -78.4678, "FI09ST", 9355, 263, "11:17", "23:24", "11:12", "23:18"},
    {"CapeTown", -33.9249, 18.4241, "JF96FB", 9343, 167, "04:49", "16:56", "05:51", "15:44"},
    {"Honolulu", 21.3069, -157.8583, "BL11BH", 11971, 341, "16:34", "04:42", "15:49", "05:16"},
    {"Reykjavik", 64.1466, -21.9426, "HP94AD", 2235, 328, "07:25", "19:45", "02:54", "00:03"},
    {"BuenosAires", -34.6037, -58.3816, "GF05TJ", 11051, 227, "09:57", "22:03", "11:00", "20:49"},
    {"Anchorage", 61.2181, -149.9003, "BP51BF", 7526, 346, "15:57", "04:16", "12:19", "07:42"},
    {"Singapore", 1.3521, 103.8198, "OJ11VI", 10726, 80, "23:08", "11:15", "23:00", "11:12"},
    {"McMurdo", -77.8460, 166.6760, "RB32ID", 16724, 173, "18:43", "07:13", "--:--", "--:--"},
    {"Auckland", -36.8485, 174.7633, "RF73JD", 18547, 28, "18:24", "06:31", "19:33", "05:10"},
    {"Tromso", 69.6492, 18.9553, "JP99LP", 2477, 15, "04:40", "17:04", "--:--", "--:--"},
};

TEST(Locators, PlacesAndTheirLocators) {
  const GeoPosition home = GEO_locatorToPosition("JN18EU");
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(GEO_positionToLocator({p.lat, p.lon}), p.locator);
    EXPECT_EQ(GEO_isLocator(p.locator), 1);
    GeoPosition c = GEO_locatorToPosition(p.locator);
    // The centre lies within half a subsquare of the place.
    EXPECT_LE(std::fabs(c.lat - p.lat), 1.0 / 48 + 1e-9);
    EXPECT_LE(std::fabs(c.lon - p.lon), 1.0 / 24 + 1e-9);
    EXPECT_EQ(GEO_positionToLocator(c), p.locator);

    // The node's formulas, to the kilometre and degree.
    EXPECT_EQ(GEO_distance(home, c), p.km);
    EXPECT_EQ(GEO_azimuth(home, c), p.bearing);
    // The independent computation: only rounding apart.
    EXPECT_LE(std::fabs(GEO_distance(home, c) - independentKm(home, c)), 0.51);
    if (p.km > 0) {
      double diff = std::fabs(std::remainder(GEO_azimuth(home, c) - independentBearing(home, c), 360.0));
      EXPECT_LE(diff, 0.51);
    }
  }
}

TEST(Locators, JN18EUIsParisAndBack) {
  GeoPosition p = GEO_locatorToPosition("JN18EU");
  EXPECT_NEAR(p.lat, 48.854166665, 1e-9);
  EXPECT_NEAR(p.lon, 2.3749999998, 1e-9);
  EXPECT_EQ(GEO_positionToLocator(p), "JN18EU");
  // The fractions of the formula are used with exactly ten decimals.
  GeoPosition corner = GEO_locatorToPosition("AA00AA");
  EXPECT_DOUBLE_EQ(corner.lon, -180 + 0.0416666666);
  EXPECT_DOUBLE_EQ(corner.lat, -90 + 0.0208333333);
  GeoPosition last = GEO_locatorToPosition("RR99XX");
  EXPECT_DOUBLE_EQ(last.lon, 340 + 18 - 180 + 0.0833333333 * 23 + 0.0416666666);
  EXPECT_DOUBLE_EQ(last.lat, 170 + 9 - 90 + 0.0416666666 * 23 + 0.0208333333);
}

TEST(Locators, EveryCentreConvertsBack) {
  // Every field and square, each with the first, a middle and the last
  // subsquares in both directions.
  const char subs[] = {'A', 'L', 'X'};
  for (char f1 = 'A'; f1 <= 'R'; ++f1)
    for (char f2 = 'A'; f2 <= 'R'; ++f2)
      for (char s1 = '0'; s1 <= '9'; ++s1)
        for (char s2 = '0'; s2 <= '9'; ++s2)
          for (char u1 : subs)
            for (char u2 : subs) {
              const char loc[7] = {f1, f2, s1, s2, u1, u2, 0};
              ASSERT_EQ(GEO_positionToLocator(GEO_locatorToPosition(loc)), loc);
            }
}

TEST(Locators, ValidityCheck) {
  struct Case {
    const char* text;
    int valid;
  };
  const Case cases[] = {
      {"JN18EU", 1}, {"AA00AA", 1}, {"ZZ99XX", 1}, {"JN18EUXX", 1},  // further characters are not looked at
      {"JN18EY", 0}, {"JN18YU", 0}, {"jn18eu", 0}, {"JN18eu", 0},   {"JN1EEU", 0},
      {"J118EU", 0}, {"JN18E", 0},  {"JN18", 0},   {"", 0},         {"JN 8EU", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GEO_isLocator(c.text), c.valid) << c.text;
  // Short texts are read as far as they go: no read past their end.
  GeoPosition p = GEO_locatorToPosition(std::string_view("JN18EU").substr(0, 4));
  EXPECT_EQ(GEO_positionToLocator(p), "JN18AA");
  EXPECT_EQ(GEO_positionToLocator(GEO_locatorToPosition("")), "AA00AA");
}

TEST(Locators, DegreesAndMinutes) {
  struct Case {
    double lat, lon;
    const char* text;
  };
  const Case cases[] = {
      {48.854166665, 2.3749999998, "48 51 N 2 22 E"},
      {-33.8688, 151.2093, "33 52 S 151 12 E"},
      {40.7128, -74.0060, "40 42 N 74 0 W"},
      {0, 0, "0 0 N 0 0 E"},
      {-0.5, -0.25, "0 30 S 0 15 W"},
  };
  for (const Case& c : cases) EXPECT_EQ(GEO_degMinText(GEO_toDegMin({c.lat, c.lon})), c.text) << c.text;
  EXPECT_EQ(GEO_degMinText(GEO_locatorToDegMin("JN18EU")), "48 51 N 2 22 E");

  GeoPosition p = GEO_fromDegMin(GeoDegMin{0, 33, 30, 1, 151, 12});
  EXPECT_DOUBLE_EQ(p.lat, -(33 + 30 * 0.016666666666666666));
  EXPECT_DOUBLE_EQ(p.lon, 151 + 12 * 0.016666666666666666);

  std::string locator = "unchanged";
  EXPECT_EQ(GEO_parsePosition("48 51 N 2 14 W", locator), 1);
  EXPECT_EQ(locator, "IN88VU");
  EXPECT_EQ(GEO_positionToLocator(GEO_fromDegMin(GeoDegMin{1, 48, 51, 0, 2, 14})), "IN88VU");
  EXPECT_EQ(GEO_parsePosition("  33\t52 South 151 12 East and more", locator), 1);
  EXPECT_EQ(locator, "QF56OD");
  // Anything but a leading N is south, anything but E is west.
  EXPECT_EQ(GEO_parsePosition("48 51 n 2 14 e", locator), 1);
  EXPECT_EQ(locator, GEO_positionToLocator(GEO_fromDegMin(GeoDegMin{0, 48, 51, 0, 2, 14})));
  locator = "unchanged";
  EXPECT_EQ(GEO_parsePosition("48 51 N 2 14", locator), 0);
  EXPECT_EQ(GEO_parsePosition("", locator), 0);
  EXPECT_EQ(locator, "unchanged");
  // Words that are no numbers read as 0; huge numbers do not overflow.
  EXPECT_EQ(GEO_parsePosition("x y N z w E", locator), 1);
  EXPECT_EQ(locator, "JJ00AA");
  EXPECT_EQ(GEO_parsePosition("99999999999999 9 N 99999999999 9 E", locator), 1);
  EXPECT_EQ(locator.size(), 6u);
}

TEST(Distance, EqualNorthSouthEastAndEdges) {
  const GeoPosition paris = GEO_locatorToPosition("JN18EU");
  EXPECT_EQ(GEO_distance(paris, paris), 0);
  EXPECT_EQ(GEO_azimuth(paris, paris), 0);
  EXPECT_EQ(GEO_azimuth(paris, {paris.lat + 1, paris.lon}), 0);
  EXPECT_EQ(GEO_azimuth(paris, {paris.lat - 1, paris.lon}), 180);
  EXPECT_EQ(GEO_azimuth({0, 10}, {0, 11}), 90);
  EXPECT_EQ(GEO_azimuth({0, 10}, {0, 9}), 270);
  EXPECT_EQ(GEO_azimuth(paris, {paris.lat, paris.lon + 1}), 90);
  // One degree of arc is 111.2 km.
  EXPECT_EQ(GEO_distance({0, 0}, {0, 1}), 111);
  EXPECT_EQ(GEO_distance({0, 0}, {0, 90}), 10008);
  EXPECT_EQ(GEO_distance({0, 0}, {0, 180}), 20016);
  EXPECT_EQ(GEO_distance({90, 0}, {-90, 0}), 20016);
  // Both on the north pole with other longitudes: distance 0, a defined bearing.
  EXPECT_EQ(GEO_distance({90, 0}, {90, 45}), 0);
  int b = GEO_azimuth({90, 0}, {90, 45});
  EXPECT_TRUE(b >= 0 && b <= 360) << b;
  // A bearing of 359.5 degrees or more is shown as 360.
  EXPECT_EQ(GEO_azimuth({0, 0}, {10, -0.07}), 360);
  EXPECT_EQ(GEO_azimuth({0, 0}, {10, -0.1}), 359);
  // Out-of-range and non-numbers give some bearing, never a crash.
  EXPECT_NO_FATAL_FAILURE(GEO_azimuth({NAN, 0}, {1, 1}));
  EXPECT_NO_FATAL_FAILURE(GEO_distance({INFINITY, 0}, {1, 1}));
  EXPECT_EQ(GEO_positionToLocator({NAN, NAN}).size(), 6u);
}

TEST(Distance, AgreesWithTheIndependentFormulasBetweenPlaces) {
  // Every pair of places, both ways.
  for (const Place& a : kPlaces) {
    for (const Place& b : kPlaces) {
      if (&a == &b) continue;
      GeoPosition pa{a.lat, a.lon}, pb{b.lat, b.lon};
      SCOPED_TRACE(std::string(a.name) + " -> " + b.name);
      EXPECT_LE(std::fabs(GEO_distance(pa, pb) - independentKm(pa, pb)), 0.51);
      EXPECT_LE(std::fabs(std::remainder(GEO_azimuth(pa, pb) - independentBearing(pa, pb), 360.0)), 0.51);
    }
  }
}

TEST(SunTimes, PlacesOnTheEquinoxAndTheSolstice) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    GeoPosition c = GEO_locatorToPosition(p.locator);
    const char* expected[4] = {p.rise80, p.set80, p.rise172, p.set172};
    const int days[4] = {80, 80, 172, 172};
    for (int i = 0; i < 4; ++i) {
      const bool rising = i % 2 == 0;
      std::string t = GEO_sunTimeOn(c, rising ? 1 : 0, days[i]);
      EXPECT_EQ(t, expected[i]) << "day " << days[i] << (rising ? " rise" : " set");
      // The independent computation: the same event, within the accuracy
      // of the almanac's formula (a minute or two, more near the poles,
      // where the sun crosses the horizon slowly) plus the cut minutes.
      double other = independentSunMinutes(c, rising, days[i]);
      if (t == "--:--") {
        EXPECT_LT(other, 0);
        continue;
      }
      ASSERT_GE(other, 0);
      double diff = std::fabs(std::remainder(textMinutes(t) - other, 1440.0));
      EXPECT_LE(diff, std::fabs(c.lat) < 60 ? 3.0 : 7.0) << t;
    }
  }
}

TEST(SunTimes, PolarDayAndNightAndTheClockDay) {
  const GeoPosition tromso{69.6492, 18.9553};
  // Midsummer (polar day) and midwinter (polar night): no event at all.
  for (int day : {172, 355})
    for (int rising : {1, 0}) EXPECT_EQ(GEO_sunTimeOn(tromso, rising, day), "--:--") << day;
  EXPECT_EQ(GEO_sunTimeOn({90, 0}, 1, 80), "--:--");
  EXPECT_EQ(GEO_sunTimeOn({NAN, 0}, 1, 80), "--:--");

  // GEO_sunTime takes the day from the computer's local date.
  ManualClock clock(1710979200);  // 2024-03-21 00:00 UTC: day 81
  CLOCK_setSource(&clock);
  EXPECT_EQ(GEO_sunTime({48.8566, 2.3522}, 1), GEO_sunTimeOn({48.8566, 2.3522}, 1, 81));
  EXPECT_EQ(GEO_sunTime({48.8566, 2.3522}, 0), GEO_sunTimeOn({48.8566, 2.3522}, 0, 81));
  CLOCK_setSource(nullptr);
}

TEST(SunTimes, MinutesComeFromHundredthsOfAnHour) {
  struct Case {
    double hours;
    const char* text;
  };
  const Case cases[] = {{5.999, "05:59"}, {5.016, "05:00"}, {5.5, "05:30"}, {0, "00:00"},
                        {12.25, "12:15"}, {23.75, "23:45"}};
  for (const Case& c : cases) EXPECT_EQ(GEO_hoursText(c.hours), c.text) << c.hours;
}

}  // namespace
