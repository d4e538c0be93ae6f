#include "refdata/textnum.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr int64_t kLimit = 999999999;

size_t skipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && TEXT_isBlank(text[pos])) ++pos;
  return pos;
}

}  // namespace

int64_t TEXT_toInt(std::string_view text, size_t pos, size_t* end) {
  if (end) *end = pos;
  if (pos >= text.size()) return 0;
  size_t p = skipBlanks(text, pos);
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  if (p >= text.size() || !TEXT_isDigit(text[p])) return 0;
  int64_t value = 0;
  while (p < text.size() && TEXT_isDigit(text[p])) {
    value = value * 10 + (text[p] - '0');
    if (value > kLimit) value = kLimit;
    ++p;
  }
  if (end) *end = p;
  return negative ? -value : value;
}

double TEXT_toDouble(std::string_view text, size_t pos, size_t* end) {
  if (end) *end = pos;
  if (pos >= text.size()) return 0;
  size_t p = skipBlanks(text, pos);
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  // Only plain decimal notation: digits, a point, digits, an exponent.
  if (p >= text.size() || !(TEXT_isDigit(text[p]) || text[p] == '.')) return 0;
  double value = 0;
  const char* first = text.data() + p;
  auto r = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large, or too small (a negative exponent): held at the bound or 0.
    std::string_view used(first, static_cast<size_t>(r.ptr - first));
    value = (used.find("e-") != std::string_view::npos || used.find("E-") != std::string_view::npos) ? 0 : kLimit;
  }
  if (!std::isfinite(value) || value > kLimit) value = kLimit;
  if (end) *end = static_cast<size_t>(r.ptr - text.data());
  return negative ? -value : value;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t TEXT_unescapeC(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return i;
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        int value = 0, digits = 0;
        while (i + 1 < s.size() && digits < 2 && hexValue(s[i + 1]) >= 0) {
          value = value * 16 + hexValue(s[++i]);
          ++digits;
        }
        if (digits == 0) out += 'x';
        else out += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0', digits = 1;
          while (i + 1 < s.size() && digits < 3 && s[i + 1] >= '0' && s[i + 1] <= '7') {
            value = value * 8 + (s[++i] - '0');
            ++digits;
          }
          out += static_cast<char>(value & 0xFF);
        } else {
          out += e;  // \" \\ and any other character stand for themselves
        }
        break;
    }
  }
  return s.size();
}
