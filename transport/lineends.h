// Line ends of text received from a station or a text node link: CR, LF,
// CR LF, LF CR and CR NUL each end one line and become one CR; other NUL
// bytes are dropped and every other byte is kept.  A pair split between two
// pieces is still one line end, so the reader keeps what the last piece
// ended with.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

class LineEnds {
 public:
  std::string feed(const char* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // A run of other bytes goes as it is.
      size_t run = runEnd(p, i, n);
      if (run > i) {
        out.append(p + i, run - i);
        lastCr_ = lastLf_ = false;
        i = run;
        if (i == n) break;
      }
      char c = p[i];
      if (c == '\0') continue;
      if ((c == '\n' && lastCr_) || (c == '\r' && lastLf_)) {
        lastCr_ = lastLf_ = false;  // the second half of a pair
        continue;
      }
      lastCr_ = c == '\r';
      lastLf_ = c == '\n';
      out += lastLf_ ? '\r' : c;
    }
    return out;
  }
  // Binary input follows: a pair can no longer be completed.
  void reset() { lastCr_ = lastLf_ = false; }

 private:
  // Where the run of other bytes from `i` ends: at the first CR, LF or NUL
  // (each looked for in what is left before the one found so far).
  static size_t runEnd(const char* p, size_t i, size_t n) {
    size_t end = n;
    for (char c : {'\r', '\n', '\0'})
      if (const void* hit = std::memchr(p + i, c, end - i)) end = static_cast<size_t>(static_cast<const char*>(hit) - p);
    return end;
  }
  bool lastCr_ = false;  // the last byte ended a line with CR (an LF may follow)
  bool lastLf_ = false;  // the last byte ended a line with LF (a CR may follow)
};
