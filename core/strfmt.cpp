#include "core/strfmt.h"

#include <cstdio>

std::string STR_vprintf(const char* fmt, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string STR_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = STR_vprintf(fmt, args);
  va_end(args);
  return s;
}

std::string STR_printfMax(size_t max, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = STR_vprintf(fmt, args);
  va_end(args);
  if (s.size() > max) s.resize(max);
  return s;
}
