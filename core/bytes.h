// Fields of the node's record files: little-endian integers and NUL-padded
// texts at fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/fixed.h"

inline void REC_putLe32(uint8_t* out, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t REC_getLe32(const uint8_t* in, size_t offset) {
  return static_cast<uint32_t>(in[offset]) | (static_cast<uint32_t>(in[offset + 1]) << 8) |
         (static_cast<uint32_t>(in[offset + 2]) << 16) | (static_cast<uint32_t>(in[offset + 3]) << 24);
}

// Copies at most width - 1 characters: the field always keeps a NUL (the
// record is zeroed before it is filled).
inline void REC_putText(uint8_t* out, size_t offset, size_t width, std::string_view text) {
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  if (n > 0) std::memcpy(out + offset, text.data(), n);
}

// Reads a text field of `width` bytes (up to its first NUL).
template <size_t N>
void REC_getText(const uint8_t* in, size_t offset, size_t width, FixedText<N>& field) {
  field.assign(std::string_view(reinterpret_cast<const char*>(in + offset), width));
}

// The same for a field as wide as the FixedText that takes it.
template <size_t N>
void REC_getText(const uint8_t* in, size_t offset, FixedText<N>& field) {
  REC_getText(in, offset, N, field);
}
