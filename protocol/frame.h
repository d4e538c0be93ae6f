// A parsed PC frame and the shapes of the frame handlers.
//
// Text encoding: "PC", the type as two digits, "^", then the fields, each
// followed by "^"; frames that carry a hop count end with the hop field
// "H<count>^", some types end with "~".  Binary encoding: see
// protocol/binfields.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int PC_MAX_FIELDS = 128;
inline constexpr size_t PC_MAX_LINE = 1023;  // longest text frame received
inline constexpr int PC_TYPES = 100;         // text types 0..99
inline constexpr int PC_CODES = 256;         // binary codes 0..255

// Error kinds of the handlers beyond those of core/log.h.
inline constexpr int PC_BAD_LENGTH = 1000;  // binary fields do not fill the record exactly
inline constexpr int PC_BAD_CODE = 1002;    // binary code without handler

// The frame being handled: one at a time, shared by the parser and the
// handler it calls.
struct PcFrame {
  int type = 0;
  int count = 0;     // fields, the hop field included
  std::string line;  // the line as received (for the log)
  std::string text;  // the parse copy the fields point into
  std::array<uint32_t, PC_MAX_FIELDS> start{};
  std::array<uint32_t, PC_MAX_FIELDS> length{};

  // Field n, 1-based; empty beyond the count.
  std::string_view field(int n) const {
    if (n < 1 || n > count || n > PC_MAX_FIELDS) return {};
    auto i = static_cast<size_t>(n - 1);
    return std::string_view(text).substr(start[i], length[i]);
  }
  // The last field: the hop field of the types that carry one.
  std::string_view last() const { return field(count); }
};

// Text handler: the channel, the field count and the frame; binary handler:
// the channel and the record's bytes from the hop byte on, with their
// count.  Both return 0 or an error kind, which the caller logs with the
// frame.
using PcTextHandler = int (*)(int channel, int count, const PcFrame& frame);
using PcBinHandler = int (*)(int channel, const uint8_t* data, int length);
