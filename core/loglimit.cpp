#include "core/loglimit.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/log.h"
#include "core/strfmt.h"
#include "platform/clock.h"

namespace {

constexpr int FIRST = 1, LAST = 64;

// One log kind of one stream in its current period.
struct Period {
  int kind = 0;
  int64_t start = 0;   // when the period's first line came
  int written = 0;     // lines written in the period
  int64_t left = 0;    // lines left out in the period
  std::string call;    // the stream's station when the period began
};

std::array<std::vector<Period>, LAST + 1> periods;

Period& periodOf(int channel, int kind) {
  auto& list = periods[static_cast<size_t>(channel)];
  for (auto& p : list)
    if (p.kind == kind) return p;
  list.push_back(Period{kind, 0, 0, 0, {}});
  return list.back();
}

// The summary of a period that left lines out, then a fresh period.
void close(int channel, Period& p) {
  if (p.left > 0) {
    std::string text = STR_printf("%lld more lines of this kind left out (at most %d in %d seconds from one link)",
                                  static_cast<long long>(p.left), LOGLIMIT_LINES, LOGLIMIT_SECONDS);
    if (CHAN_call[static_cast<size_t>(channel)].view() == p.call)
      LOG_text(channel, 0, p.kind, text);
    else  // the link has gone meanwhile: name it in the text
      LOG_text(-1, 0, p.kind, STR_printf("stream %d (%s): ", channel, p.call.c_str()) + text);
  }
  p.written = 0;
  p.left = 0;
  p.start = 0;
}

}  // namespace

int LOG_limited(int channel, int toStation, int kind, std::string_view text) {
  if (channel < FIRST || channel > LAST) return LOG_text(channel, toStation, kind, text);
  Period& p = periodOf(channel, kind);
  int64_t now = CLOCK_now();
  if (p.written > 0 && (now - p.start >= LOGLIMIT_SECONDS || now < p.start)) close(channel, p);
  if (p.written == 0) {
    p.start = now;
    p.call = CHAN_call[static_cast<size_t>(channel)].str();
  }
  if (p.written < LOGLIMIT_LINES) {
    ++p.written;
    return LOG_text(channel, toStation, kind, text);
  }
  ++p.left;
  return kind;
}

void LOG_limitTick() {
  int64_t now = CLOCK_now();
  for (int channel = FIRST; channel <= LAST; ++channel) {
    for (auto& p : periods[static_cast<size_t>(channel)]) {
      if (p.written == 0) continue;
      bool gone = CHAN_call[static_cast<size_t>(channel)].view() != p.call;
      if (gone || now - p.start >= LOGLIMIT_SECONDS || now < p.start) close(channel, p);
    }
  }
}

void LOG_limitReset() {
  for (auto& list : periods) list.clear();
}
