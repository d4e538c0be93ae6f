// The remote-command permission file system\rcmd.dat: any text, and any
// caller (the first line of the input).  Nothing may crash; the answer is
// one of the four standings, the same on every reading, and every line
// reported as broken is a line of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view caller = input.substr(0, nl == std::string_view::npos ? input.size() : nl);
  std::string_view text = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  std::vector<RcmdSyntaxError> errors;
  RcmdStanding first = RCMD_standing(text, caller, &errors);
  RcmdStanding again = RCMD_standing(text, caller);
  if (first != again) std::abort();
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const auto& e : errors) {
    if (e.number < 1 || static_cast<size_t>(e.number) > lines) std::abort();
    if (text.find(e.line) == std::string_view::npos) std::abort();
  }
  return 0;
}
