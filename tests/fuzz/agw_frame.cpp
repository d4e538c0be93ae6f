// Frames from the AGW packet engine: any bytes, read frame by frame the way
// the client reads its receive buffer.  Nothing may crash, a frame never
// takes more bytes than there are, an announced length over the limit is
// always refused, and a frame read back from its own bytes is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/agw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  AgwFrame f;
  size_t used = 0;
  for (;;) {
    std::string_view rest = bytes.substr(used);
    long taken = AGW_parseFrame(rest, f);
    if (taken == 0) break;
    if (taken < 0) {
      if (rest.size() < AGW_HEADER) std::abort();
      break;
    }
    if (static_cast<size_t>(taken) > rest.size() || static_cast<size_t>(taken) < AGW_HEADER) std::abort();
    if (f.data.size() != static_cast<size_t>(taken) - AGW_HEADER || f.data.size() > AGW_MAX_DATA) std::abort();
    if (f.from.size() > 10 || f.to.size() > 10) std::abort();
    // Written again (callsigns of at most 9 characters survive whole).
    if (f.from.size() <= 9 && f.to.size() <= 9 && f.from.find('\0') == std::string::npos) {
      AgwFrame back;
      std::string again = AGW_buildFrame(f.port, f.kind, f.from, f.to, f.data);
      if (AGW_parseFrame(again, back) != taken || back.port != f.port || back.kind != f.kind || back.from != f.from ||
          back.to != f.to || back.data != f.data)
        std::abort();
    }
    used += static_cast<size_t>(taken);
  }
  return 0;
}
