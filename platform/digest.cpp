// Portable part of the digests: the hexadecimal text.
#include "platform/digest.h"

namespace {

// Each byte becomes two upper-case digits, high nibble first, so a 16-byte digest yields 32
// characters; for example 0x3A gives "3A".
std::string hexOf(const Digest16& d) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(32);
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

}  // namespace

std::string DIGEST_md5Hex(std::string_view data) {
  Digest16 d{};
  // A failed digest gives an empty string, not the hex text of the zeroed digest.
  return DIGEST_md5(data, d) ? hexOf(d) : std::string();
}

std::string DIGEST_md2Hex(std::string_view data) {
  Digest16 d{};
  return DIGEST_md2(data, d) ? hexOf(d) : std::string();
}
