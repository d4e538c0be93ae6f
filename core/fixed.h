// A text field of fixed capacity, as the node's tables and records have
// them: at most N - 1 characters, always terminated, longer text cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

template <size_t N>
class FixedText {
  static_assert(N >= 1);

 public:
  static constexpr size_t capacity = N - 1;

  FixedText() = default;
  FixedText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose

  FixedText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  // Copies at most `capacity` characters, stopping at a NUL.
  void assign(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && n < capacity && s[n] != '\0') {
      buf_[n] = s[n];
      ++n;
    }
    std::memset(buf_ + n, 0, N - n);
  }

  void clear() { std::memset(buf_, 0, N); }
  bool empty() const { return buf_[0] == '\0'; }
  size_t size() const { return std::strlen(buf_); }
  const char* c_str() const { return buf_; }
  std::string_view view() const { return std::string_view(buf_, size()); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  // The raw bytes (N of them), for fixed-offset record writers.
  const char* data() const { return buf_; }
  char* data() { return buf_; }

  bool operator==(std::string_view s) const { return view() == s; }
  bool operator==(const FixedText& o) const { return view() == o.view(); }

 private:
  char buf_[N] = {};
};
