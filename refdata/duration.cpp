#include "refdata/duration.h"

#include "core/strfmt.h"
#include "refdata/textnum.h"

namespace {

// Seconds of one unit; 0 when the text is not a unit.
int64_t unitSeconds(std::string_view unit) {
  if (unit.empty()) return 60;
  struct Unit {
    std::string_view name;
    int64_t seconds;
  };
  static constexpr Unit units[] = {{"days", 86400}, {"hours", 3600}, {"minutes", 60}, {"seconds", 1}};
  for (const Unit& u : units)
    if (unit.size() <= u.name.size() && u.name.substr(0, unit.size()) == unit) return u.seconds;
  return 0;
}

// Far beyond any age the node keeps, and far from overflowing.
constexpr int64_t kMaxSeconds = int64_t(1) << 50;

}  // namespace

int64_t TOOLS_parseDuration(std::string_view text) {
  if (text.empty()) return -1;
  std::string lower(text);
  for (char& c : lower) c = TEXT_lower(c);
  int64_t total = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = lower.find(',', start);
    std::string_view piece = std::string_view(lower).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (piece.empty() || !TEXT_isDigit(piece[0])) return -1;
    size_t p = 0;
    int64_t number = 0;
    while (p < piece.size() && TEXT_isDigit(piece[p])) {
      number = number * 10 + (piece[p] - '0');
      if (number > kMaxSeconds) return -1;
      ++p;
    }
    int64_t unit = unitSeconds(piece.substr(p));
    if (unit == 0) return -1;
    total += number * unit;
    if (total > kMaxSeconds) return -1;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return total;
}

std::string TOOLS_formatDuration(int64_t seconds) {
  if (seconds <= 0) return "0s";
  const int64_t parts[4] = {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60};
  const char units[4] = {'d', 'h', 'm', 's'};
  std::string out;
  for (int i = 0; i < 4; ++i)
    if (parts[i] != 0) out += STR_printf("%lld%c,", static_cast<long long>(parts[i]), units[i]);
  out.pop_back();
  return out;
}
