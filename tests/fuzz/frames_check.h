// Shared by the fuzz targets that feed a node link: what a text link
// received must be whole frames, one per line.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

// Aborts unless every line of `out` is a frame ("PC..." of at least five
// characters) ending with the only line feed, without CR or NUL.
inline void FUZZ_checkFrames(const std::string& out) {
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) std::abort();
    std::string_view line(out.data() + start, end - start);
    if (line.size() < 5 || line.substr(0, 2) != "PC") std::abort();
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) std::abort();
    start = end + 1;
  }
}
