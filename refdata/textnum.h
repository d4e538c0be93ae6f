// Reading numbers out of texts the way the node's files and commands write
// them: bounded, never past the text, never overflowing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decimal integer at `pos`: blanks skipped, an optional sign, then digits
// (like atoi).  0 when there is none; values are held within +-999999999.
// `end` (optional) receives the position after the last character used.
int64_t TEXT_toInt(std::string_view text, size_t pos = 0, size_t* end = nullptr);
// Decimal number with an optional fraction and exponent (like atof), within
// the same bounds; 0 when there is none.
double TEXT_toDouble(std::string_view text, size_t pos = 0, size_t* end = nullptr);
// Blank for the node's word splitting: space, tab, CR, LF, VT, FF.
inline bool TEXT_isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline bool TEXT_isDigit(char c) { return c >= '0' && c <= '9'; }
inline char TEXT_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char TEXT_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Appends `text` to `out` with the C escapes decoded (\" \\ \a \b \f \n \r
// \t \v, up to three octal digits, \x and up to two hexadecimal digits;
// any other escaped character stands for itself), up to the first double
// quote that is not escaped.  Returns the position of that quote, or
// text.size() when there is none.
size_t TEXT_unescapeC(std::string_view text, std::string& out);
// Calls fn(line) for each line of a text (lines end at LF; a CR before it
// is removed; a last line without LF counts), until fn returns false.
template <typename Fn>
void TEXT_forEachLine(std::string_view text, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
  }
}
