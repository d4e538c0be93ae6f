// Country file and DXCC look-up: the input's first line holds callsigns
// separated by "|", the rest is the country file.  Every callsign is looked
// up through the index and through the plain search of the file, which
// must give the same answers; the answers' fields and SHOW/PREFIX text are
// then read.  Nothing may crash or read past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "refdata/dxcc.h"
#include "refdata/filewatch.h"
#include "tests/fuzz/workdir.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_enterWorkDir("orvex-fuzz-cty-");
  FS_mkdirs("database");
  FILEWATCH_setInterval(0);
}

void check(std::string_view call) {
  std::string a = "-", b = "-";
  int r1 = DXCC_search(call, a);
  int r2 = DXCC_searchFile(call, b);
  if (r1 != r2 || a != b) __builtin_trap();
  a = b = "-";
  r1 = DXCC_find(call, a);
  r2 = DXCC_findFile(call, b);
  if (r1 != r2 || a != b) __builtin_trap();
  if (r1 == DXCC_FOUND) {
    for (int col = 0; col < 90; col += 3) DXCC_getField(a, col, 10);
    DXCC_showText(call, a, "JN18EU");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t eol = in.find('\n');
  std::string_view calls = in.substr(0, eol);
  std::string_view file = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);
  if (!FS_writeAtomic("database\\cty.dat", file)) return 0;
  DXCC_reset();
  for (int n = 0; n < 6; ++n) {
    size_t bar = calls.find('|');
    check(calls.substr(0, bar));
    if (bar == std::string_view::npos) break;
    calls.remove_prefix(bar + 1);
  }
  return 0;
}
