// Message variables filled with what stations send (names, command words,
// arguments) and expanded into catalogue texts: nothing may crash, and the
// result is either the text unchanged or shorter than 256 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/lang.h"
#include "core/nodes.h"
#include "platform/fs.h"
#include "tests/fuzz/workdir.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_enterWorkDir("orvex-fuzz-lang-");
  FS_mkdirs("system");
  FS_mkdirs("language");
  FS_mkdirs("logs");
  FS_mkdirs("tmp");
  FS_writeAtomic("system\\language.dat", "English\n");
  FS_writeAtomic("language\\English.txt", ":LANG\nEnglish\n:MSG1\n%U de %O %D %HZ >\n:END\n");
  USERS_init();
  NODES_init();
  LANG_init();
}

}  // namespace

// Input: text, then up to 10 variable values and a user name, separated by
// byte 0x01; the first byte picks the channel.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size == 0) return 0;
  static const int channels[] = {0, 5, 65, 66, 150, -1, 200};
  int channel = channels[data[0] % (sizeof channels / sizeof channels[0])];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string parts[12];
  size_t n = 0;
  for (char c : in) {
    if (c == '\x01' && n < 11)
      ++n;
    else
      parts[n] += c;
  }
  LANG_clearVars();
  for (int i = 0; i < 10; ++i)
    if (static_cast<size_t>(i + 1) <= n) LANG_setVar(i, parts[i + 1]);
  USERS_recordOf(channel).name = parts[11];
  CHAN_call[5] = parts[11];

  std::string text = parts[0];
  LANG_expand(channel, text);
  if (text != parts[0] && text.size() >= LANG_TEXT_MAX) __builtin_trap();
  LANG_getMsg(channel, static_cast<int>(static_cast<uint8_t>(parts[0].empty() ? 0 : parts[0][0])) - 100);
  return 0;
}
