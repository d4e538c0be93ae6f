#include "transport/buffers.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/files.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/strfmt.h"
#include "platform/clock.h"
#include "transport/switch.h"

int BUFFERS_timeout = 1200;
int BUFFERS_pageTimeout = 300;
size_t BUFFERS_outputCap = BUFFERS_DEFAULT_OUTPUT_CAP;

namespace {

BufferHooks hooks;

int scriptText(int channel, std::string_view text) { return hooks.scriptText ? hooks.scriptText(channel, text) : 0; }

// Somebody watches the stream's traffic on the remote console.
bool monitoring(int channel) {
  return hooks.monitor && CHAN_isStream(channel) && (!hooks.monitoring || hooks.monitoring());
}

void monitor(int channel, std::string_view text, bool toStation) {
  if (monitoring(channel)) hooks.monitor(channel, text, toStation);
}

void dropLink(int channel) {
  if (hooks.dropLink) hooks.dropLink(channel);
}


// A byte queue that is consumed from the front.
struct ByteQueue {
  std::string bytes;
  size_t head = 0;

  size_t size() const { return bytes.size() - head; }
  bool empty() const { return head == bytes.size(); }
  const char* data() const { return bytes.data() + head; }
  void append(const char* p, size_t n) { bytes.append(p, n); }
  void consume(size_t n) {
    head += n;
    if (head >= bytes.size()) {
      clear();
    } else if (head > 4096 && head * 2 > bytes.size()) {
      bytes.erase(0, head);
      head = 0;
    }
  }
  void clear() {
    bytes.clear();
    head = 0;
    if (bytes.capacity() > 65536) bytes.shrink_to_fit();
  }
  // An empty queue gives its memory back.
  void trim() {
    if (empty() && bytes.capacity() > 64) std::string().swap(bytes), head = 0;
  }
};

// The hidden time stamps of an output buffer: the queue time of every line
// feed waiting in it, in order, kept beside the bytes so that no stamp can
// ever reach a station.  Line feeds queued in the same second share one
// entry.
struct Stamps {
  struct Run {
    int64_t time;
    size_t count;
  };
  std::vector<Run> runs;
  size_t head = 0;  // runs before it are used up

  void push(int64_t time, size_t count) {
    if (count == 0) return;
    if (runs.size() > head && runs.back().time == time)
      runs.back().count += count;
    else
      runs.push_back(Run{time, count});
  }
  // Queue time of the next line feed (0 when none is recorded).
  int64_t pop() {
    if (head >= runs.size()) return 0;
    int64_t t = runs[head].time;
    if (--runs[head].count == 0 && ++head == runs.size()) clear();
    if (head > 64 && head * 2 > runs.size()) {
      runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    return t;
  }
  void clear() {
    runs.clear();
    head = 0;
  }
  void shrink() {
    if (head >= runs.size()) std::vector<Run>().swap(runs), head = 0;
  }
};

struct Buffers {
  ByteQueue input;
  ByteQueue output;
  Stamps stamps;
  int lines = 0;          // lines sent since the last page stop
  int64_t pageStop = 0;   // when the last page stop began
  bool pageFull = false;  // a page stop is pending
  bool secretInput = false;
  bool overCap = false;   // output passed BUFFERS_outputCap: dropped, the station goes
  size_t lineLimit = 0;   // longest line from a node link (0: BUFFERS_NODE_LINE)
};

// Console, streams and remote console.
ChannelTable<Buffers> buffers;

bool inRange(int channel) { return channel >= 0 && channel < CHAN_STATE_COUNT; }

void discardOutput(Buffers& b) {
  b.output.clear();
  b.stamps.clear();
}

int appendCapture(const char* data, size_t length) {
  std::FILE* f = TOOLS_fopen("tmp\\rcmd.tmp", "a");
  if (!f) {
    LOG_fileError("fopen in BUFFERS_addBuff_sized (RCMD)");
    return 0;
  }
  std::fwrite(data, 1, length, f);
  TOOLS_fclose(f);
  return 1;
}

size_t countLineFeeds(const char* p, size_t n) {
  size_t count = 0;
  const char* end = p + n;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!lf) break;
    ++count;
    p = static_cast<const char*>(lf) + 1;
  }
  return count;
}

// The page prompt and the page time-out of a user channel whose page is
// full.  True when output is held (nothing else to do in this call); the
// prompt, when due, is put into `piece`.
bool pageHeld(int channel, Buffers& b, int pageLength, std::string& piece) {
  if (!(b.pageFull && pageLength != 0 && b.lines >= pageLength)) {
    b.pageFull = false;
    return false;
  }
  int& state = CHAN_stateOf(channel);
  if (!(state & STATE_PAGE_HELD)) {
    state |= STATE_PAGE_HELD;
    piece = LANG_getMsg(channel, 80);
    if (!piece.empty()) piece.pop_back();
    return true;
  }
  if (BUFFERS_pageTimeout != 0 && CLOCK_now() - b.pageStop > BUFFERS_pageTimeout) {
    state &= ~STATE_PAGE_HELD;
    discardOutput(b);
    BUFFERS_addBuff(channel, "\n", BUFFERS_OUT);
    LANG_sendMsg(channel, 81);
    LANG_sendMsg(channel, 1);
    b.lines = 0;
  }
  return true;
}

// A line has waited longer than the buffer time-out: the link is too slow.
void tooSlow(int channel, Buffers& b, size_t taken) {
  if (CHAN_kindOf(channel) & KIND_NODE) {
    b.output.consume(taken);
    dropLink(channel);
  } else {
    discardOutput(b);
    LANG_sendMsg(channel, 82);
    CHAN_stateOf(channel) = STATE_DISCONNECT;
  }
}

}  // namespace

void BUFFERS_setHooks(const BufferHooks& h) { hooks = h; }

void BUFFERS_init() {
  for (auto& b : buffers) b = Buffers{};
}

int BUFFERS_addBuff_sized(int channel, const char* data, int direction, size_t length) {
  std::string_view text(data, length);
  if (direction == BUFFERS_IN && inRange(channel) && (CHAN_kindOf(channel) & KIND_SCRIPT) && length > 0) {
    size_t lastEnd = text.find_last_of('\r');
    if (text.find_first_of("\r\n") == std::string_view::npos) {
      // A prompt without line end, with what came of its line before.
      ByteQueue& in = buffers[static_cast<size_t>(channel)].input;
      std::string pending;
      if (std::memchr(in.data(), '\r', in.size()) == nullptr) {
        pending.assign(in.data(), in.size());
        in.clear();
      }
      if (scriptText(channel, pending + std::string(text)) == 1) return 0;
      in.append(pending.data(), pending.size());
    } else if (lastEnd != std::string_view::npos && lastEnd + 1 < length) {
      // Lines followed by a prompt in the same piece (a telnet host sends
      // its login prompt together with its banner): the script sees the
      // lines first, in order, then the prompt.
      int result = BUFFERS_addBuff_sized(channel, data, direction, lastEnd + 1);
      std::string line;
      while ((CHAN_kindOf(channel) & KIND_SCRIPT) && BUFFERS_getLine(channel, line, BUFFERS_IN) > 0)
        scriptText(channel, line);
      return result | BUFFERS_addBuff_sized(channel, data + lastEnd + 1, direction, length - lastEnd - 1);
    }
  }
  if (channel >= CHAN_RCMD_BASE) return appendCapture(data, length);
  if (!inRange(channel) || length == 0) return 0;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  // Input is logged and monitored line by line as it is taken (see
  // BUFFERS_getLine), so that secrets in it can be left out or masked.
  if (direction == BUFFERS_OUT && (monitoring(channel) || LOG_wants(LOG_IO_BUFFER))) {
    // What a connect script sends may be the neighbour's password: logs
    // and monitors show its length only.
    std::string hidden;
    std::string_view shown = text;
    if (CHAN_kindOf(channel) & KIND_SCRIPT) {
      hidden = "(connect script text, " + std::to_string(length) + " bytes)\n";
      shown = hidden;
    }
    monitor(channel, shown, true);
    LOG_text(channel, 1, LOG_IO_BUFFER, shown);
  }
  if (direction != BUFFERS_OUT) {
    try {
      b.input.append(data, length);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    CHAN_markReady(channel);
    return 0;
  }
  if (b.overCap) return 0;  // the station is about to go: nothing more is kept for it
  size_t after = b.output.size() + length;
  if (BUFFERS_outputCap != 0 && CHAN_isStream(channel) && after > BUFFERS_outputCap &&
      (after > 2 * BUFFERS_outputCap || SWITCH_outstanding(channel) >= SWITCH_HOLD)) {
    // A station that does not read: what waits for it is given up at once,
    // and the main loop drops it (BUFFERS_dropOverCap).  One that still
    // reads may take a burst (all the lines of a link's read) of up to
    // twice the limit before its next visit.
    discardOutput(b);
    b.overCap = true;
    return 0;
  }
  bool wasEmpty = b.output.empty();
  size_t before = b.output.bytes.size();
  try {
    b.output.append(data, length);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  try {
    b.stamps.push(CLOCK_now(), countLineFeeds(data, length));
  } catch (const std::bad_alloc&) {
    b.output.bytes.resize(before);  // nothing queued
    return 1;
  }
  if (wasEmpty) b.pageFull = false;
  CHAN_markReady(channel);
  return 0;
}

int BUFFERS_addBuff(int channel, std::string_view text, int direction) {
  return BUFFERS_addBuff_sized(channel, text.data(), direction, text.size());
}

int BUFFERS_printf(int channel, int direction, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = STR_vprintf(fmt, args);
  va_end(args);
  if (text.size() > BUFFERS_PIECE) text.resize(BUFFERS_PIECE);
  return BUFFERS_addBuff(channel, text, direction);
}

void BUFFERS_unget(int channel, std::string_view text) {
  if (!inRange(channel) || text.empty()) return;
  ByteQueue& q = buffers[static_cast<size_t>(channel)].input;
  q.bytes.insert(q.head, text);
  CHAN_markReady(channel);
}

static int takeLine(int channel, std::string& line, int direction);

namespace {

// A text line longer than the channel's limit: its first `limit` bytes are
// the line, and everything after them up to and including the line's
// terminator (CR or NUL; the caller has seen a CR beyond the limit) is
// taken out of the buffer and dropped.  Returns the bytes taken.
int takeCutLine(ByteQueue& q, size_t limit, std::string& line) {
  const char* p = q.data();
  size_t n = q.size();
  line.assign(p, limit);
  size_t end = limit;
  while (end < n && p[end] != '\r' && p[end] != '\0') ++end;
  size_t taken = end < n ? end + 1 : n;
  q.consume(taken);
  return static_cast<int>(taken);
}

}  // namespace

namespace {

// A line taken from a channel's input, as the logs and monitors see it:
// nothing while a password or a challenge answer is expected, and the
// password of a SET/REGISTER line masked.
void seenInput(int channel, const Buffers& b, const std::string& line) {
  if (b.secretInput) return;
  bool logged = LOG_wants(LOG_IO_BUFFER);
  if (!logged && !monitoring(channel)) return;  // nobody to show it to
  std::string shown = hooks.shownLine ? hooks.shownLine(line) : line;
  monitor(channel, shown, false);
  if (logged) LOG_text(channel, 0, LOG_IO_BUFFER, shown);
}

}  // namespace

void BUFFERS_showInput(int channel, std::string_view line) {
  if (!inRange(channel)) return;
  monitor(channel, line, false);
  if (LOG_wants(LOG_IO_BUFFER)) LOG_text(channel, 0, LOG_IO_BUFFER, line);
}

int BUFFERS_getLine(int channel, std::string& line, int direction) {
  int taken = takeLine(channel, line, direction);
  if (taken > 0 && direction == BUFFERS_IN) seenInput(channel, buffers[static_cast<size_t>(channel)], line);
  return taken;
}

static int takeLine(int channel, std::string& line, int direction) {
  line.clear();
  if (!inRange(channel)) return 0;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  ByteQueue& q = direction == BUFFERS_OUT ? b.output : b.input;
  if (q.empty()) return 0;
  const char* p = q.data();
  size_t n = q.size();
  int kind = CHAN_kindOf(channel);
  if ((kind & KIND_NODE) && CHAN_binary[static_cast<size_t>(channel)] == 1) {
    // A binary frame is taken only when all of it has arrived.
    if (n < 2) return 0;
    size_t frameLength = ((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1])) & 0x3FFF;
    if (n < frameLength + 2) return 0;
    line.assign(p, frameLength + 2);
    q.consume(frameLength + 2);
    return static_cast<int>(frameLength + 2);
  }
  const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
  if (cr == nullptr) return 0;
  size_t limit = (kind & KIND_NODE) ? (b.lineLimit != 0 ? b.lineLimit : BUFFERS_NODE_LINE) : BUFFERS_LINE;
  size_t scan = n < limit + 1 ? n : limit + 1;
  // The line ends at its first CR or NUL within the limit.
  size_t end = static_cast<size_t>(cr - p) < scan ? static_cast<size_t>(cr - p) : scan;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', end));
  size_t i = nul ? static_cast<size_t>(nul - p) : end;
  if (i < scan) {
    line.assign(p, i);
    q.consume(i + 1);
    return static_cast<int>(i + 1);
  }
  // No terminator within the limit: the line is cut there and the rest of
  // it, up to its terminator, is dropped, so that the tail of a long line
  // never runs as a line of its own.
  return takeCutLine(q, limit, line);
}

namespace {

// The next piece of a channel's output (see BUFFERS_getOutput), handed to
// `emit(data, size)` while it still lies in the buffer, before it is taken
// out: a piece goes on to its transport without a copy of its own.
template <typename Emit>
int takeOutput(int channel, size_t max, Emit emit) {
  if (!inRange(channel)) return 0;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  // Nothing queued and no page stop pending: nothing to do (the loop asks
  // every channel on every pass).
  if (b.output.empty() && !b.pageFull) return 0;
  int kind = CHAN_kindOf(channel);
  int pageLength = channel >= 1 ? USERS_recordOf(channel).pageLength : 0;
  // A station being disconnected (BYE, SHUTDOWN, EXIT) gets the rest of its
  // output without page stops: a page prompt nobody answers would otherwise
  // hold its disconnection, and the node's exit, until the page time-out.
  if (CHAN_isStream(channel) && (CHAN_stateOf(channel) & STATE_DISCONNECT)) {
    pageLength = 0;
    b.pageFull = false;
    CHAN_stateOf(channel) &= ~STATE_PAGE_HELD;
  }

  if (kind & KIND_USER) {
    std::string prompt;
    if (pageHeld(channel, b, pageLength, prompt)) {
      if (!prompt.empty()) emit(prompt.data(), prompt.size());
      return static_cast<int>(prompt.size());
    }
  }
  if (b.output.empty()) return 0;

  bool binary = CHAN_binary[static_cast<size_t>(channel)] == 1;
  bool paging = channel >= 1 && channel <= CHAN_REMOTE_CONSOLE && pageLength != 0;
  int64_t now = CLOCK_now();
  const char* p = b.output.data();
  if (max < 1) max = BUFFERS_PIECE;
  size_t n = b.output.size() < max ? b.output.size() : max;
  size_t taken = 0;  // bytes taken out of the buffer
  size_t piece = 0;  // bytes of the piece: the first ones taken
  while (taken < n) {
    const char* start = p + taken;
    size_t span = n - taken;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', span));
    size_t upto = lf ? static_cast<size_t>(lf - start) : span;
    if (!binary) {
      // A NUL ends the piece; it is taken out of the buffer and not sent.
      const char* nul = static_cast<const char*>(std::memchr(start, '\0', upto));
      if (nul) {
        piece = taken + static_cast<size_t>(nul - start);
        taken = piece + 1;
        break;
      }
    }
    if (!lf) {
      taken = n;
      piece = n;
      break;
    }
    taken += upto + 1;
    piece = taken;
    int64_t queued = b.stamps.pop();
    if (BUFFERS_timeout != 0 && queued != 0 && now - queued > BUFFERS_timeout) {
      tooSlow(channel, b, taken);
      return 0;
    }
    if (paging) {
      bool full = b.lines >= pageLength;
      ++b.lines;
      if (full) {
        b.pageFull = true;
        b.pageStop = now;
        break;
      }
    }
  }
  if (piece > 0) emit(p, piece);
  b.output.consume(taken);
  if (b.output.empty()) {
    b.stamps.clear();
    b.lines = 0;
  }
  return static_cast<int>(piece);
}

}  // namespace

int BUFFERS_addShared(int channel, std::string_view text, SwitchLine& wire) {
  if (channel >= 1 && inRange(channel)) {
    const Buffers* b = buffers.find(channel);
    bool idle = !b || (b->output.empty() && !b->pageFull && !b->overCap);
    if (idle && !(CHAN_stateOf(channel) & STATE_PAGE_HELD) && USERS_recordOf(channel).pageLength == 0 &&
        !monitoring(channel) && !LOG_wants(LOG_IO_BUFFER) && SWITCH_sendLine(channel, wire))
      return 0;
  }
  return BUFFERS_addBuff_sized(channel, text.data(), BUFFERS_OUT, text.size());
}

int BUFFERS_getOutput(int channel, std::string& piece, int direction, size_t max) {
  piece.clear();
  if (direction != BUFFERS_OUT) return 0;
  return takeOutput(channel, max, [&](const char* data, size_t size) { piece.assign(data, size); });
}

int BUFFERS_sendOutput(int channel, size_t max) {
  return takeOutput(channel, max, [&](const char* data, size_t size) { SWITCH_sendText(channel, data, size); });
}

bool BUFFERS_pageStopped(int channel) {
  const Buffers* b = inRange(channel) ? buffers.find(channel) : nullptr;
  return b && b->pageFull;
}

void BUFFERS_trim(int channel) {
  Buffers* b = inRange(channel) ? buffers.find(channel) : nullptr;
  if (!b) return;
  b->input.trim();
  b->output.trim();
  if (b->output.empty()) b->stamps.shrink();
}

bool BUFFERS_overCap(int channel) { return inRange(channel) && buffers[static_cast<size_t>(channel)].overCap; }

void BUFFERS_dropOverCap(int channel) {
  if (!inRange(channel) || !buffers[static_cast<size_t>(channel)].overCap) return;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  b.overCap = false;
  LOG_messages(channel, 1, LOG_SOCKET, "stream %d: more than %llu bytes of output waiting: disconnected", channel,
               static_cast<unsigned long long>(BUFFERS_outputCap));
  if (CHAN_kindOf(channel) & KIND_NODE) {
    dropLink(channel);
    return;
  }
  // The buffer time-out's message goes straight to the transport, as much
  // of it as the connection still takes, and the station is disconnected.
  discardOutput(b);
  LANG_sendMsg(channel, 82);
  std::string text(b.output.data(), b.output.size());
  discardOutput(b);
  for (char& ch : text)
    if (ch == '\n') ch = '\r';
  SWITCH_send(channel, text.data(), text.size());
  SWITCH_disconnect(channel);
}

void BUFFERS_clearPageFull(int channel) {
  if (!inRange(channel)) return;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  b.pageFull = false;
  b.lines = 0;
}

void BUFFERS_flush(int channel, int direction) {
  if (!inRange(channel)) return;
  Buffers& b = buffers[static_cast<size_t>(channel)];
  if (direction == BUFFERS_OUT)
    discardOutput(b);
  else
    b.input.clear();
}

size_t BUFFERS_pending(int channel, int direction) {
  if (!inRange(channel)) return 0;
  const Buffers& b = buffers[static_cast<size_t>(channel)];
  return direction == BUFFERS_OUT ? b.output.size() : b.input.size();
}

void BUFFERS_free(int channel) {
  if (!inRange(channel)) return;
  buffers[static_cast<size_t>(channel)] = Buffers{};
}

void BUFFERS_setLineLimit(int channel, size_t limit) {
  if (inRange(channel)) buffers[static_cast<size_t>(channel)].lineLimit = limit;
}

int BUFFERS_sendFile(int channel, std::string_view path) {
  std::FILE* f = TOOLS_fopen(path, "r");
  if (!f) return 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    // A file written on Windows keeps its CR before the LF here.
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
      line[n - 2] = '\n';
      line[--n] = '\0';
    }
    BUFFERS_addBuff(channel, std::string_view(line, n), BUFFERS_OUT);
  }
  TOOLS_fclose(f);
  return 1;
}

void BUFFERS_setSecretInput(int channel, bool secret) {
  if (inRange(channel)) buffers[static_cast<size_t>(channel)].secretInput = secret;
}

bool BUFFERS_secretInput(int channel) {
  return inRange(channel) && buffers[static_cast<size_t>(channel)].secretInput;
}

void BUFFERS_capture(int channel, const char* data, size_t length) {
  USERS_blockOf(channel).capture.append(data, length);
}

int BUFFERS_captureLine(int channel, std::string& out, size_t max) {
  std::string& cap = USERS_blockOf(channel).capture;
  out.clear();
  size_t end = cap.find('\r');
  size_t take = end == std::string::npos ? cap.size() : end + 1;
  if (take > max) take = max;
  out.assign(cap, 0, take);
  cap.erase(0, take);
  return !out.empty() && out.back() == '\r' ? static_cast<int>(out.size() - 1) : -1;
}

void BUFFERS_captureClear(int channel) { USERS_blockOf(channel).capture.clear(); }

int BUFFERS_saveTemp(int channel) {
  ChannelBlock& block = USERS_blockOf(channel);
  std::FILE* f = TOOLS_fopen(block.captureFile.view(), "w");
  if (!f) {
    LOG_fileError("fopen in BUFFERS_saveTemp");
    return 0;
  }
  std::string piece;
  bool ok = true;
  while (!block.capture.empty()) {
    int cr = BUFFERS_captureLine(channel, piece, 1024);
    if (cr >= 0) piece.resize(static_cast<size_t>(cr));
    if (piece.empty() || piece.back() != '\n') piece += '\n';  // typed text is captured as "line\n\r"
    ok = std::fwrite(piece.data(), 1, piece.size(), f) == piece.size() && ok;
  }
  ok = TOOLS_fclose(f) == 0 && ok;
  BUFFERS_captureClear(channel);
  if (!ok) LOG_fileError("fwrite in BUFFERS_saveTemp");
  return ok ? 1 : 0;
}
