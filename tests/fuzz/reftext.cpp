// Texts the reference-data helpers read from stations, sysops and files:
// date and time texts, durations, band names, locators, positions, and the
// mode table.  Nothing may crash, overflow or read past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "refdata/bands.h"
#include "refdata/duration.h"
#include "refdata/filewatch.h"
#include "refdata/geo.h"
#include "refdata/packtime.h"
#include "tests/fuzz/workdir.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_enterWorkDir("orvex-fuzz-ref-");
  FS_mkdirs("system");
  FS_mkdirs("logs");
  FILEWATCH_setInterval(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Texts.
  size_t cut = in.size() / 2;
  PackedTime p = TOOLS_packTime(in.substr(0, cut), in.substr(cut));
  std::string date, time;
  TOOLS_unpackTime(date, time, p);
  TOOLS_toTime(p);
  TOOLS_dateToTime(in);
  TOOLS_monthIndex(in);
  int64_t seconds = TOOLS_parseDuration(in);
  if (seconds >= 0 && TOOLS_parseDuration(TOOLS_formatDuration(seconds)) != seconds) __builtin_trap();
  TOOLS_bandName(TOOLS_bandOf(in));
  std::string locator;
  GEO_isLocator(in);
  GeoPosition pos = GEO_locatorToPosition(in);
  GEO_positionToLocator(pos);
  GEO_toDegMin(pos);
  if (GEO_parsePosition(in, locator)) GEO_locatorToPosition(locator);

  // Numbers taken from the bytes as they are: any double, NaN and
  // infinities included.
  if (size >= 2 * sizeof(double) + 2) {
    double a, b;
    std::memcpy(&a, data, sizeof a);
    std::memcpy(&b, data + sizeof a, sizeof b);
    GeoPosition x{a, b}, y{b, a};
    GEO_distance(x, y);
    GEO_azimuth(x, y);
    GEO_positionToLocator(x);
    GEO_toDegMin(x);
    GEO_sunTimeOn(x, data[16] & 1, data[17]);
    GEO_hoursText(a);
    DX_getBand(static_cast<int64_t>(data[0]) << (data[1] % 40));
    TOOLS_formatDuration(static_cast<int64_t>(a > 0 && a < 1e15 ? a : 0));
  }

  // The mode table.
  if (FS_writeAtomic("system\\mode.dat", in)) {
    TOOLS_getMode(14074);
    TOOLS_getMode(size > 0 ? data[0] * 100.5 : 0);
  }
  return 0;
}
