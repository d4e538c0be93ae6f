#include "store/spots.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/bands.h"
#include "refdata/filewatch.h"
#include "refdata/nodetime.h"
#include "refdata/tools.h"

int DX_agePast = 1800;
int DX_ageFuture = 900;
int ANNOUNCE_age = 86400;

namespace {

bool windowsOn = true;

void dxIndexForget();       // SHOW/DX's index, below
void flushHeld(const char* path);  // what waits for a file is written, below

// ---- Files

int64_t fileLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

bool readAt(std::FILE* f, int64_t offset, uint8_t* buffer, size_t n) {
  if (offset < 0 || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, n, f) == n;
}

// The n-th newest whole record, counted from the end of the file.
bool readNewest(std::FILE* f, int64_t length, int n, int size, uint8_t* buffer) {
  if (n < 1 || length < static_cast<int64_t>(n) * size) return false;
  return readAt(f, length - static_cast<int64_t>(n) * size, buffer, static_cast<size_t>(size));
}

// True once `match` accepts one of the newest `limit` whole records of
// `path`, walked from the newest back; a file that cannot be opened is
// logged (`operation`) and matches nothing.
template <typename Record, int Size, typename Match>
bool anyOfNewest(const char* path, const char* operation, int limit, Match match) {
  flushHeld(path);
  std::FILE* f = TOOLS_fopen(path, "rb");
  if (!f) {
    LOG_fileError(operation);
    return false;
  }
  int64_t length = fileLength(f);
  int64_t whole = length / Size;
  int take = whole < limit ? static_cast<int>(whole) : limit;
  uint8_t buffer[Size];
  bool found = false;
  for (int n = take; n >= 1 && !found; --n) {
    if (!readNewest(f, length, n, Size, buffer)) break;
    Record r;
    SPOTS_decode(buffer, r);
    found = match(r);
  }
  TOOLS_fclose(f);
  return found;
}

// Append handles are kept open from the first append until the main loop
// lets them go (SPOTS_closeFiles: when a pass finds nothing to do, and once a
// second), so that a flood of spots does not open and close the file for
// every one of them.  Every record is flushed to the file at once, except
// while SPOTS_setBatching is on: then DX records wait in `pending` and go to
// the file in one write at SPOTS_flush (the loop calls it after the lines of
// a node link), or before anything here reads or checks the file.
struct HeldAppend {
  const char* path = nullptr;
  std::FILE* file = nullptr;
  int64_t expected = 0;  // the file's size after our last append (pending records included)
  std::string pending;   // records not written yet
  int recordSize = 1;
  // Failed appends while the file cannot be written (a full disk): logged
  // once a minute at most, with the count of those left out.
  bool failing = false;       // the last append failed
  int64_t failureLogged = 0;  // when the last failure line was written
  int failuresLeftOut = 0;
};

std::string lastFailure;
HeldAppend held[4];
bool batching = false;

HeldAppend& heldFor(const char* path) {
  for (auto& h : held)
    if (h.path == path) return h;
  for (auto& h : held)
    if (!h.path) {
      h.path = path;
      return h;
    }
  return held[0];  // not reached: four files
}

void forgetWindowOf(const char* path);  // below: the window no longer matches the file

// Writes what waits for the file; on failure the file is cut back to the
// last whole record written, and it is logged (once a minute at most).
bool writePending(HeldAppend& h) {
  if (h.pending.empty()) return true;
  size_t n = h.pending.size();
  int64_t before = h.expected - static_cast<int64_t>(n);
  bool ok = h.file && std::fwrite(h.pending.data(), 1, n, h.file) == n;
  if (h.file && std::fflush(h.file) != 0) ok = false;
  h.pending.clear();
  if (ok) {
    h.failing = false;
    h.failuresLeftOut = 0;
    return true;
  }
  const char* path = h.path;
  lastFailure = std::string(path) + ": " + FS_lastError();
  int64_t now = CLOCK_now();
  if (!h.failing || now - h.failureLogged >= 60) {
    if (h.failuresLeftOut > 0)
      LOG_print(LOG_FILE_IO_ERROR, "%s: append failed: %s (and %d more in the last minute)", path,
                FS_lastError().c_str(), h.failuresLeftOut);
    else
      LOG_print(LOG_FILE_IO_ERROR, "%s: append failed: %s", path, FS_lastError().c_str());
    h.failing = true;
    h.failureLogged = now;
    h.failuresLeftOut = 0;
  } else {
    ++h.failuresLeftOut;
  }
  if (h.file) TOOLS_fclose(h.file);  // whatever the C library still held is given up here
  h.file = nullptr;
  int64_t size = FS_size(path);
  int64_t whole = size > before ? before + (size - before) / h.recordSize * h.recordSize : size;
  if (size > whole && !FS_resize(path, whole))
    LOG_print(LOG_FILE_IO_ERROR, "%s: cannot cut a failed append back to %lld bytes: %s", path,
              static_cast<long long>(whole), FS_lastError().c_str());
  forgetWindowOf(path);
  return false;
}

void flushHeld(const char* path) {
  for (auto& h : held)
    if (h.path == path && !h.pending.empty()) writePending(h);
}

void closeHeld(const char* path) {
  for (auto& h : held)
    if (h.path == path && h.file) {
      writePending(h);
      if (h.file) TOOLS_fclose(h.file);
      h.file = nullptr;
    }
}

// Cuts a spot file of `size`-byte records back to whole records: a record
// cut short (a full disk, a crash in the middle of a write) would shift
// every record appended after it.  Logged when something was cut.  Returns
// the file's length afterwards (-1 when it does not exist).
int64_t trimToWholeRecords(const char* path, int size) {
  flushHeld(path);
  int64_t length = FS_size(path);
  if (length <= 0 || length % size == 0) return length;
  int64_t whole = length - length % size;
  if (!FS_resize(path, whole)) {
    LOG_print(LOG_FILE_IO_ERROR, "%s: cannot remove the partial last record (%lld bytes): %s", path,
              static_cast<long long>(length % size), FS_lastError().c_str());
    return length;
  }
  LOG_print(LOG_FILE_IO_ERROR, "%s: partial last record (%lld bytes) removed, %lld whole records kept", path,
            static_cast<long long>(length % size), static_cast<long long>(whole / size));
  return whole;
}

// `checked`: the caller has just seen that the file is the one this node
// last wrote (a window in step with it); otherwise a held handle is kept
// only while the file on disk still has the size of our last append, so
// that a file replaced meanwhile is opened again and nothing goes to the
// old one.  An append that fails part of the way (a full disk) is taken
// back: the file is cut to the record boundary before it.
bool appendRecord(const char* path, const uint8_t* bytes, int size, const char* what, bool checked = false,
                  bool mayWait = false) {
  HeldAppend& h = heldFor(path);
  bool wait = mayWait && checked && batching && !h.failing;
  if (!wait) flushHeld(path);
  if (h.file && !checked && FS_stamp(path).size != h.expected) closeHeld(path);
  if (!h.file) {
    trimToWholeRecords(path, size);
    h.file = TOOLS_fopen(path, "ab");
    if (!h.file) {
      LOG_fileError(what);
      return false;
    }
    h.expected = fileLength(h.file);
  }
  h.recordSize = size;
  h.pending.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  h.expected += size;
  return wait || writePending(h);
}

template <typename Record>
int getWalk(const char* path, const char* mode, const char* what, int n, Record& out) {
  flushHeld(path);
  std::FILE* f = TOOLS_fopen(path, mode);
  if (!f) {
    if (what) LOG_fileErrorUnlessMissing(what);  // no file yet: no record
    return 0;
  }
  constexpr int size = SPOTS_recordSize<Record>;
  uint8_t buffer[size];
  bool ok = readNewest(f, fileLength(f), n, size, buffer);
  TOOLS_fclose(f);
  if (!ok) return 0;
  SPOTS_decode(buffer, out);
  return 1;
}

// ---- Texts as they are stored and compared

std::string stripped(std::string text) {
  TOOLS_stripSsid(text);
  return text;
}

// The window finds a record by a 64-bit hash of its comparison key, made
// from the texts as they are stored (in a small buffer, without a string
// of their own); a record found counts only when it matches the question
// itself.
struct KeyHash {
  char bytes[384];  // the longest key: an announcement's four parts
  size_t size = 0;
  void add(char c) {
    if (size < sizeof bytes) bytes[size++] = c;
  }
  // A text as it is stored (at most `max` characters, CR, LF and NUL as
  // blanks); `normal`: only its printable characters other than the blank
  // (TOOLS_normalize); `base`: up to its SSID.  Its length follows it, so
  // that the parts of a key cannot run into each other.
  void part(std::string_view text, size_t max, bool normal = false, bool base = false) {
    text = text.substr(0, max);
    // The key's room holds the longest key; a text beyond it is cut.
    size_t room = sizeof bytes - size >= 2 ? sizeof bytes - size - 2 : 0;
    if (text.size() > room) text = text.substr(0, room);
    char* out = bytes + size;
    size_t n = 0;
    for (char c : text) {
      if (static_cast<unsigned char>(c) <= '\r' && (c == '\r' || c == '\n' || c == '\0')) c = ' ';
      if (base && c == '-') break;
      auto u = static_cast<unsigned char>(c);
      if (normal && (u < 0x21 || u > 0x7E)) continue;
      out[n++] = c;
    }
    size += n;
    add(static_cast<char>(n & 0xFF));
    add(static_cast<char>((n >> 8) & 0xFF));
  }
  void number(uint32_t v) {
    for (int i = 0; i < 4; ++i) add(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // Eight bytes at a time, each word mixed in by a multiplication.
  uint64_t value() const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, bytes + i, size - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
  }
};

// Comparison key of a spot: dx call, frequency, normalised comment, time and
// spotter without SSID, in their stored forms.
uint64_t dxKey(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
               std::string_view spotter) {
  KeyHash k;
  k.part(dxCall, 14);
  k.number(static_cast<uint32_t>(frequency));
  k.part(comment, 30, true);
  k.part(time, 4);
  k.part(spotter, 9, false, true);
  return k.value();
}

uint64_t dxKeyOf(const DxRecord& r) { return dxKey(r.dxCall, r.frequency, r.comment, r.time, r.spotter); }

struct DxQuery {
  std::string dxCall, comment, time, date, spotter;
  int32_t frequency;
  DxQuery(std::string_view dx, int32_t freq, std::string_view com, std::string_view t, std::string_view d,
          std::string_view sp)
      : dxCall(SPOTS_stored(dx, 14)),
        comment(TOOLS_normalize(SPOTS_stored(com, 30))),
        time(SPOTS_stored(t, 4)),
        date(SPOTS_stored(d, 11)),
        spotter(stripped(SPOTS_stored(sp, 9))),
        frequency(freq) {}
  bool matches(const DxRecord& r) const {
    return r.dxCall == dxCall && r.frequency == frequency && r.time == time &&
           TOOLS_normalize(r.comment) == comment && stripped(r.spotter.str()) == spotter;
  }
};

// Comparison key of an announcement: node, target, announcer without SSID
// and normalised text, in their stored forms.
uint64_t annKey(std::string_view node, std::string_view target, std::string_view announcer, std::string_view text) {
  KeyHash k;
  k.part(node, 9);
  k.part(target, 20);
  k.part(announcer, 9, false, true);
  k.part(text, 255, true);
  return k.value();
}

uint64_t annKeyOf(const AnnounceRecord& r) { return annKey(r.node, r.target, r.announcer, r.text); }

struct AnnQuery {
  std::string node, target, announcer, text;
  AnnQuery(std::string_view n, std::string_view t, std::string_view a, std::string_view x)
      : node(SPOTS_stored(n, 9)),
        target(SPOTS_stored(t, 20)),
        announcer(stripped(SPOTS_stored(a, 9))),
        text(TOOLS_normalize(SPOTS_stored(x, 255))) {}
  bool matches(const AnnounceRecord& r) const {
    return r.node == node && r.target == target && stripped(r.announcer.str()) == announcer &&
           TOOLS_normalize(r.text) == text;
  }
};

// ---- Times: the calendar time of a packed time and the packed time now,
// remembered while the clock source stays the same.

struct TimeMemo {
  uint32_t generation = ~0u;
  std::unordered_map<PackedTime, int64_t> calendar;
  int64_t nowKey = INT64_MIN;
  PackedTime nowPacked = 0;

  void check() {
    uint32_t g = CLOCK_generation();
    if (g != generation || calendar.size() > 65536) {
      generation = g;
      calendar.clear();
      nowKey = INT64_MIN;
    }
  }
};
TimeMemo memo;

int64_t calendarOf(PackedTime p) {
  memo.check();
  auto it = memo.calendar.find(p);
  if (it != memo.calendar.end()) return it->second;
  int64_t t = TOOLS_toTime(p);
  memo.calendar.emplace(p, t);
  return t;
}

// The packed time of a spot's date and time texts as they are stored: the
// spots of a flood share them, so the last answer is kept.
PackedTime packedOf(std::string_view date, std::string_view time) {
  static std::string lastDate, lastTime;
  static PackedTime last = 0;
  static bool any = false;
  date = date.substr(0, 11);
  time = time.substr(0, 4);
  if (!any || date != lastDate || time != lastTime) {
    lastDate.assign(date);
    lastTime.assign(time);
    last = TOOLS_packTime(SPOTS_stored(date, 11), SPOTS_stored(time, 4));
    any = true;
  }
  return last;
}

PackedTime packedNow() {
  memo.check();
  int64_t key = TIME_nodeNow();
  if (key != memo.nowKey) {
    memo.nowPacked = TOOLS_now();
    memo.nowKey = key;
  }
  return memo.nowPacked;
}

// A record's comparison key and calendar time, worked out once for the test
// and the append of the same spot.
struct KeyAndTime {
  uint64_t key = 0;
  int64_t time = 0;
  bool set = false;
};

// Key -> newest sequence number of a window: open addressing in one array
// (a flood of spots looks up and adds one key per spot).  Sequence number 0
// marks a free slot.  Keys that have left the window are dropped when the
// table is half full: it is built again from the keys still held.
class SeqTable {
 public:
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }
  uint64_t find(uint64_t key) const {
    if (slots_.empty()) return 0;
    for (size_t i = index(key);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.seq == 0) return 0;
      if (s.key == key) return s.seq;
    }
  }
  // `held` tells which sequence numbers the window still holds.
  template <typename Held>
  void set(uint64_t key, uint64_t seq, size_t room, Held held) {
    if (slots_.empty() || (used_ + 1) * 2 > slots_.size()) rebuild(room, held);
    for (size_t i = index(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.seq == 0) {
        s = Slot{key, seq};
        ++used_;
        return;
      }
      if (s.key == key) {
        s.seq = seq;
        return;
      }
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint64_t seq = 0;
  };
  std::vector<Slot> slots_;
  size_t used_ = 0;

  size_t mask() const { return slots_.size() - 1; }
  size_t index(uint64_t key) const { return static_cast<size_t>(key ^ (key >> 32)) & mask(); }

  // Room for four times the keys a window holds; only those still held
  // are kept.
  template <typename Held>
  void rebuild(size_t room, Held held) {
    size_t size = 16;
    while (size < room * 4) size *= 2;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    used_ = 0;
    for (const Slot& s : old)
      if (s.seq != 0 && held(s.seq)) set(s.key, s.seq, room, held);
  }
};

// ---- Windows of the newest records

template <typename Record>
struct Window {
  struct Entry {
    Record record;
    int64_t time = 0;  // calendar time of the record's date and time
    uint64_t key = 0;
  };

  const char* path;
  int limit;
  bool valid = false;
  FileStamp stamp;
  uint32_t generation = 0;
  // After this node's own append the file's new modification time is not
  // known yet: the next check accepts it when the size is the one expected.
  bool ownAppend = false;
  // Set by a successful sync(), taken by the next append: nothing can have
  // changed the file in between.
  bool justSynced = false;
  int64_t checkedMs = 0;  // when the file's stamp was last looked at
  int64_t count = 0;  // whole records in the file
  uint64_t head = 0;  // sequence number of the newest entry
  int size = 0;       // entries held: min(count, limit)
  std::vector<Entry> ring;
  SeqTable newest;  // key -> newest sequence number

  Window(const char* p, int l) : path(p), limit(l) {}

  Entry& at(uint64_t seq) { return ring[static_cast<size_t>(seq % static_cast<uint64_t>(limit))]; }
  bool holds(uint64_t seq) const { return seq <= head && seq + static_cast<uint64_t>(size) > head; }

  void forget() {
    valid = false;
    ownAppend = false;
    justSynced = false;
    ring.clear();
    ring.shrink_to_fit();
    newest.clear();
    size = 0;
    count = 0;
    head = 0;
  }

  // `known`: the record's key and time when the caller has them already.
  void push(const Record& r, const KeyAndTime* known = nullptr) {
    if (ring.empty()) ring.resize(static_cast<size_t>(limit));
    ++head;
    Entry& e = at(head);
    e.record = r;
    e.time = known ? known->time : timeOf(r);
    e.key = known ? known->key : keyOf(r);
    if (size < limit) ++size;
    newest.set(e.key, head, static_cast<size_t>(limit), [this](uint64_t seq) { return holds(seq); });
  }

  // Brings the window in step with the file; false when it cannot be (no
  // file, or it cannot be read), and the caller walks the file instead.
  //
  // The stamp is looked at no more often than the file-watch interval allows
  // (a change by anybody else is noticed within it); this node's own appends
  // keep the window in step meanwhile.
  bool sync() {
    int interval = FILEWATCH_interval();
    if (valid && interval > 0 && generation == CLOCK_generation()) {
      int64_t nowMs = CLOCK_steadyMs();
      if (nowMs - checkedMs < interval) return justSynced = true;
    }
    checkedMs = CLOCK_steadyMs();
    flushHeld(path);
    FileStamp now = FS_stamp(path);
    if (now.size < 0) {
      forget();
      return false;
    }
    if (valid && generation == CLOCK_generation()) {
      if (now == stamp) return justSynced = true;
      if (ownAppend && now.size == stamp.size) {
        stamp = now;
        ownAppend = false;
        return justSynced = true;
      }
    }
    // Changed by somebody else: a held append handle may point to a file
    // that was replaced.
    closeHeld(path);
    forget();
    std::FILE* f = TOOLS_fopen(path, "rb");
    if (!f) return false;
    constexpr int rs = SPOTS_recordSize<Record>;
    int64_t length = fileLength(f);
    int64_t whole = length / rs;
    int take = whole < limit ? static_cast<int>(whole) : limit;
    std::vector<uint8_t> block(static_cast<size_t>(take) * rs);
    bool ok = take == 0 || readAt(f, length - static_cast<int64_t>(take) * rs, block.data(), block.size());
    TOOLS_fclose(f);
    if (!ok) return false;
    generation = CLOCK_generation();
    for (int i = 0; i < take; ++i) {
      Record r;
      SPOTS_decode(block.data() + static_cast<size_t>(i) * rs, r);
      push(r);
    }
    count = whole;
    stamp = now;
    // A file that changed while it was read shows another stamp next time.
    valid = true;
    justSynced = true;
    return true;
  }

  // After this node appended `r` to the file that sync() last saw.
  void appended(const Record& r, const KeyAndTime* known = nullptr) {
    justSynced = false;
    if (!valid) return;
    constexpr int rs = SPOTS_recordSize<Record>;
    push(r, known);
    ++count;
    stamp.size += rs;
    ownAppend = true;
  }

  // The n-th newest record when the window answers for it: 1 found, 0 not
  // in the file, -1 ask the file.
  int get(int n, Record& out) {
    if (n < 1) return 0;
    if (n <= size) {
      out = at(head - static_cast<uint64_t>(n) + 1).record;
      return 1;
    }
    return n > count ? 0 : -1;
  }

  static int64_t timeOf(const DxRecord& r) { return calendarOf(TOOLS_packTime(r.date, r.time)); }
  static int64_t timeOf(const AnnounceRecord& r) { return calendarOf(r.time); }
  static uint64_t keyOf(const DxRecord& r) { return dxKeyOf(r); }
  static uint64_t keyOf(const AnnounceRecord& r) { return annKeyOf(r); }

  // The sequence number of the newest record with the key, when the window
  // holds it (0: none).
  uint64_t find(uint64_t key) const {
    uint64_t seq = newest.find(key);
    return seq != 0 && holds(seq) ? seq : 0;
  }
};

Window<DxRecord> dxWindow(DX_FILE, DX_WALK);
Window<AnnounceRecord> annWindow(ANNOUNCE_FILE, ANNOUNCE_WALK);

void forgetWindowOf(const char* path) {
  if (path == dxWindow.path) dxWindow.forget();
  if (path == annWindow.path) annWindow.forget();
}

}  // namespace

// ---- Texts

void SPOTS_cut(std::string& text, size_t max) {
  if (text.size() > max) text.resize(max);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

std::string SPOTS_stored(std::string_view text, size_t max) {
  std::string s(text.substr(0, max));
  SPOTS_cut(s, max);
  return s;
}

// ---- Windows

void SPOTS_setWindows(bool on) {
  windowsOn = on;
  SPOTS_forget();
}
bool SPOTS_windows() { return windowsOn; }

void SPOTS_setBatching(bool on) {
  batching = on;
  if (!on) SPOTS_flush();
}

void SPOTS_flush() {
  for (auto& h : held)
    if (!h.pending.empty()) writePending(h);
}

void SPOTS_closeFiles() {
  for (auto& h : held)
    if (h.file) closeHeld(h.path);
}

void SPOTS_checkFiles() {
  trimToWholeRecords(DX_FILE, DX_RECORD_SIZE);
  trimToWholeRecords(ANNOUNCE_FILE, ANNOUNCE_RECORD_SIZE);
  trimToWholeRecords(WWV_FILE, WWV_RECORD_SIZE);
  trimToWholeRecords(WCY_FILE, WCY_RECORD_SIZE);
}

void SPOTS_forget() {
  SPOTS_closeFiles();
  dxWindow.forget();
  dxIndexForget();
  annWindow.forget();
}

// ---- DX spots

int DX_isDupeWalk(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
                  std::string_view date, std::string_view spotter) {
  DxQuery q(dxCall, frequency, comment, time, date, spotter);
  PackedTime spot = TOOLS_packTime(q.date, q.time);
  PackedTime now = TOOLS_now();
  if (TOOLS_diffTime(now, spot) > DX_agePast) return LOG_AGE;
  if (TOOLS_diffTime(spot, now) > DX_ageFuture) return LOG_AGE;
  flushHeld(DX_FILE);
  std::FILE* f = TOOLS_fopen(DX_FILE, "rb");
  if (!f) {
    LOG_fileErrorUnlessMissing("fopen in DX_isDupe");
    return 0;
  }
  double window = static_cast<double>(DX_agePast) + DX_ageFuture;
  int64_t length = fileLength(f);
  uint8_t buffer[DX_RECORD_SIZE];
  int result = 0;
  for (int n = 1; n <= DX_WALK; ++n) {
    if (!readNewest(f, length, n, DX_RECORD_SIZE, buffer)) break;
    DxRecord r;
    SPOTS_decode(buffer, r);
    if (TOOLS_diffTime(now, TOOLS_packTime(r.date, r.time)) > window) break;
    if (q.matches(r)) {
      result = 1;
      break;
    }
  }
  TOOLS_fclose(f);
  return result;
}

namespace {

// The duplicate test; `known` gets the spot's key and time when the window
// worked them out.
int dxIsDupe(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
             std::string_view date, std::string_view spotter, KeyAndTime* known) {
  if (!windowsOn) return DX_isDupeWalk(dxCall, frequency, comment, time, date, spotter);
  int64_t spot = calendarOf(packedOf(date, time));
  int64_t now = calendarOf(packedNow());
  if (now - spot > DX_agePast) return LOG_AGE;
  if (spot - now > DX_ageFuture) return LOG_AGE;
  if (!dxWindow.sync()) return DX_isDupeWalk(dxCall, frequency, comment, time, date, spotter);
  uint64_t key = dxKey(dxCall, frequency, comment, time, spotter);
  if (known) *known = KeyAndTime{key, spot, true};
  uint64_t found = dxWindow.find(key);
  if (found == 0 || !DxQuery(dxCall, frequency, comment, time, date, spotter).matches(dxWindow.at(found).record))
    return 0;
  int64_t window = static_cast<int64_t>(DX_agePast) + DX_ageFuture;
  // The walk from the newest record stops at the first one outside the time
  // window; the newest match counts only when no such record comes first.
  for (uint64_t seq = dxWindow.head; seq >= found; --seq)
    if (now - dxWindow.at(seq).time > window) return 0;
  return 1;
}

int dxAdd(std::string& dxCall, int32_t frequency, std::string& comment, std::string& time, std::string& date,
          std::string& spotter, std::string& node, const KeyAndTime* known) {
  SPOTS_cut(node, 9);
  SPOTS_cut(spotter, 9);
  SPOTS_cut(dxCall, 14);
  SPOTS_cut(comment, 30);
  SPOTS_cut(date, 11);
  SPOTS_cut(time, 4);
  DxRecord r;
  r.node = node;
  r.spotter = spotter;
  r.dxCall = dxCall;
  r.comment = comment;
  r.date = date;
  r.time = time;
  r.frequency = frequency;
  uint8_t bytes[DX_RECORD_SIZE];
  SPOTS_encode(r, bytes);
  bool inStep = windowsOn && dxWindow.valid && (dxWindow.justSynced || dxWindow.sync());
  bool ok = appendRecord(DX_FILE, bytes, DX_RECORD_SIZE, "fopen in DX_add", inStep, true);
  if (inStep && ok)
    dxWindow.appended(r, known);
  else
    dxWindow.forget();
  return ok ? 1 : 0;
}

}  // namespace

int DX_isDupe(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
              std::string_view date, std::string_view spotter) {
  return dxIsDupe(dxCall, frequency, comment, time, date, spotter, nullptr);
}

int DX_add(std::string& dxCall, int32_t frequency, std::string& comment, std::string& time, std::string& date,
           std::string& spotter, std::string& node) {
  return dxAdd(dxCall, frequency, comment, time, date, spotter, node, nullptr);
}

int DX_getWalk(int n, DxRecord& out) { return getWalk(DX_FILE, "rb", "fopen in DX_get", n, out); }

int DX_get(int n, DxRecord& out) {
  if (n < 1) return 0;
  if (windowsOn && dxWindow.sync()) {
    int r = dxWindow.get(n, out);
    if (r >= 0) return r;
  }
  return DX_getWalk(n, out);
}

// ---- SHOW/DX's search

namespace {

// The band test applies only when a band was asked for: a spot outside
// every band does not pass a callsign pattern.
bool dxShown(std::string_view call, int32_t spotBand, std::string_view a, std::string_view b, int32_t band) {
  if (a.empty()) return true;
  bool inBand = band != 0 && spotBand == band;
  if (b.empty()) return call.find(a) != std::string_view::npos || inBand;
  return call.find(b) != std::string_view::npos && inBand;
}

constexpr int SEARCH_CLOCK_EVERY = 4096;  // records between looks at the clock

// The DX call and band of every whole record of dx.bin, oldest first.
struct DxIndex {
  struct Entry {
    char call[15];
    uint8_t length;
    int32_t band;
    std::string_view view() const { return {call, length}; }
  };
  bool valid = false;
  FileStamp stamp;
  std::vector<Entry> entries;

  static Entry entryOf(const uint8_t* bytes) {
    DxRecord r;
    SPOTS_decode(bytes, r);
    Entry e{};
    std::string_view call = r.dxCall.view();
    e.length = static_cast<uint8_t>(call.size() < sizeof e.call ? call.size() : sizeof e.call);
    call.copy(e.call, e.length);
    e.band = DX_getBand(r.frequency);
    return e;
  }

  // Reads the whole records from record `from` on.
  bool readFrom(std::FILE* f, int64_t from, int64_t whole) {
    constexpr int64_t BLOCK = 4096;
    std::vector<uint8_t> block(static_cast<size_t>(BLOCK) * DX_RECORD_SIZE);
    entries.reserve(static_cast<size_t>(whole));
    for (int64_t at = from; at < whole; at += BLOCK) {
      int64_t n = whole - at < BLOCK ? whole - at : BLOCK;
      if (!readAt(f, at * DX_RECORD_SIZE, block.data(), static_cast<size_t>(n * DX_RECORD_SIZE))) return false;
      for (int64_t i = 0; i < n; ++i) entries.push_back(entryOf(block.data() + i * DX_RECORD_SIZE));
    }
    return true;
  }

  void forget() {
    valid = false;
    entries.clear();
    entries.shrink_to_fit();
  }

  // In step with the file: new records at its end are read; any other
  // change (a purge, an edit) reads it again.  False without a file.
  bool sync() {
    flushHeld(DX_FILE);
    FileStamp now = FS_stamp(DX_FILE);
    if (now.size < 0) {
      forget();
      return false;
    }
    if (valid && now == stamp) return true;
    SPOTS_closeFiles();  // what was appended is on disk
    std::FILE* f = TOOLS_fopen(DX_FILE, "rb");
    if (!f) {
      forget();
      return false;
    }
    int64_t length = fileLength(f);
    int64_t whole = length / DX_RECORD_SIZE;
    auto held = static_cast<int64_t>(entries.size());
    bool grown = valid && whole >= held;
    if (grown && held > 0) {
      // The newest record indexed must still be where it was.
      uint8_t bytes[DX_RECORD_SIZE];
      Entry last{};
      grown = readAt(f, (held - 1) * DX_RECORD_SIZE, bytes, DX_RECORD_SIZE) &&
              (last = entryOf(bytes), last.view() == entries.back().view() && last.band == entries.back().band);
    }
    if (!grown) {
      forget();
      held = 0;
    }
    bool ok = readFrom(f, held, whole);
    TOOLS_fclose(f);
    if (!ok) {
      forget();
      return false;
    }
    stamp = now;
    stamp.size = length;
    valid = true;
    return true;
  }
};
DxIndex dxIndex;

void dxIndexForget() { dxIndex.forget(); }

}  // namespace

void DX_search(std::string_view a, std::string_view b, int32_t band, int want, int64_t deadlineMs,
               std::vector<int>& out) {
  out.clear();
  if (!windowsOn) return DX_searchWalk(a, b, band, want, deadlineMs, out);
  if (!dxIndex.sync()) return;
  const auto& entries = dxIndex.entries;
  int n = 0;
  for (size_t i = entries.size(); i-- > 0 && static_cast<int>(out.size()) < want;) {
    ++n;
    if (dxShown(entries[i].view(), entries[i].band, a, b, band)) {
      out.push_back(n);
    } else if (n % SEARCH_CLOCK_EVERY == 0 && CLOCK_steadyMs() > deadlineMs) {
      break;
    }
  }
}

void DX_searchWalk(std::string_view a, std::string_view b, int32_t band, int want, int64_t deadlineMs,
                   std::vector<int>& out) {
  out.clear();
  flushHeld(DX_FILE);
  std::FILE* f = TOOLS_fopen(DX_FILE, "rb");
  if (!f) {
    LOG_fileErrorUnlessMissing("fopen in DX_get");
    return;
  }
  int64_t length = fileLength(f);
  uint8_t buffer[DX_RECORD_SIZE];
  for (int n = 1; static_cast<int>(out.size()) < want; ++n) {
    if (!readNewest(f, length, n, DX_RECORD_SIZE, buffer)) break;
    DxRecord r;
    SPOTS_decode(buffer, r);
    if (dxShown(r.dxCall.view(), DX_getBand(r.frequency), a, b, band))
      out.push_back(n);
    else if (CLOCK_steadyMs() > deadlineMs)
      break;
  }
  TOOLS_fclose(f);
}

void DX_scan(int64_t deadlineMs, const std::function<bool(int n, const DxRecord& record)>& visit) {
  SPOTS_closeFiles();  // what was appended is on disk
  std::FILE* f = TOOLS_fopen(DX_FILE, "rb");
  if (!f) {
    LOG_fileError("fopen in DX_get");
    return;
  }
  int64_t whole = fileLength(f) / DX_RECORD_SIZE;
  constexpr int64_t BLOCK = 1024;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK) * DX_RECORD_SIZE);
  int n = 0;
  for (int64_t end = whole; end > 0;) {
    int64_t take = end < BLOCK ? end : BLOCK;
    int64_t first = end - take;
    if (!readAt(f, first * DX_RECORD_SIZE, block.data(), static_cast<size_t>(take * DX_RECORD_SIZE))) break;
    for (int64_t i = take; i-- > 0;) {
      DxRecord r;
      SPOTS_decode(block.data() + i * DX_RECORD_SIZE, r);
      if (!visit(++n, r)) {
        TOOLS_fclose(f);
        return;
      }
    }
    end = first;
    if (CLOCK_steadyMs() > deadlineMs) break;
  }
  TOOLS_fclose(f);
}

int SPOTS_storeDx(std::string& dxCall, int32_t frequency, std::string& comment, std::string& time,
                  std::string& date, std::string& spotter, std::string& node) {
  KeyAndTime known;
  int r = dxIsDupe(dxCall, frequency, comment, time, date, spotter, &known);
  if (r != 0) return r;
  // The window's test worked out the key and time the append needs (a walk
  // of the file did not: the append works them out then).
  if (!dxAdd(dxCall, frequency, comment, time, date, spotter, node, known.set ? &known : nullptr))
    return LOG_FILE_IO_ERROR;
  return 0;
}

const std::string& SPOTS_lastFailure() { return lastFailure; }

// ---- Announcements

int ANNOUNCE_isDupeWalk(std::string_view node, std::string_view target, std::string_view announcer,
                        std::string_view text, PackedTime time) {
  AnnQuery q(node, target, announcer, text);
  std::FILE* f = TOOLS_fopen(ANNOUNCE_FILE, "rb");
  if (!f) {
    LOG_fileErrorUnlessMissing("fopen in ANNOUNCE_isDupe");
    return 0;
  }
  int64_t length = fileLength(f);
  uint8_t buffer[ANNOUNCE_RECORD_SIZE];
  int result = 0;
  for (int n = 1; n <= ANNOUNCE_WALK; ++n) {
    if (!readNewest(f, length, n, ANNOUNCE_RECORD_SIZE, buffer)) break;
    AnnounceRecord r;
    SPOTS_decode(buffer, r);
    if (TOOLS_diffTime(time, r.time) >= ANNOUNCE_age) break;
    if (q.matches(r)) {
      result = 1;
      break;
    }
  }
  TOOLS_fclose(f);
  return result;
}

int ANNOUNCE_isDupe(std::string_view node, std::string_view target, std::string_view announcer,
                    std::string_view text, PackedTime time) {
  if (!windowsOn || !annWindow.sync()) return ANNOUNCE_isDupeWalk(node, target, announcer, text, time);
  uint64_t found = annWindow.find(annKey(node, target, announcer, text));
  if (found == 0 || !AnnQuery(node, target, announcer, text).matches(annWindow.at(found).record)) return 0;
  int64_t when = calendarOf(time);
  for (uint64_t seq = annWindow.head; seq >= found; --seq)
    if (when - annWindow.at(seq).time >= ANNOUNCE_age) return 0;
  return 1;
}

int ANNOUNCE_add(std::string_view node, std::string& target, std::string_view announcer, uint8_t flags,
                 std::string& text, PackedTime time) {
  SPOTS_cut(target, 20);
  SPOTS_cut(text, 255);
  AnnounceRecord r;
  r.node = SPOTS_stored(node, 9);
  r.announcer = SPOTS_stored(announcer, 9);
  r.flags = flags;
  r.text = text;
  r.target = target;
  r.time = time;
  uint8_t bytes[ANNOUNCE_RECORD_SIZE];
  SPOTS_encode(r, bytes);
  bool inStep = windowsOn && annWindow.valid && (annWindow.justSynced || annWindow.sync());
  bool ok = appendRecord(ANNOUNCE_FILE, bytes, ANNOUNCE_RECORD_SIZE, "fopen in ANNOUNCE_add", inStep);
  if (inStep && ok)
    annWindow.appended(r);
  else
    annWindow.forget();
  return ok ? 1 : 0;
}

int ANNOUNCE_getWalk(int n, AnnounceRecord& out) { return getWalk(ANNOUNCE_FILE, "rb", nullptr, n, out); }

int ANNOUNCE_get(int n, AnnounceRecord& out) {
  if (n < 1) return 0;
  if (windowsOn && annWindow.sync()) {
    int r = annWindow.get(n, out);
    if (r >= 0) return r;
  }
  return ANNOUNCE_getWalk(n, out);
}

// ---- WWV

int WWV_isDupe(std::string_view spotter, std::string_view forecast, std::string_view date, std::string_view time,
               int32_t sfi, int32_t a, int32_t k) {
  std::string sp = stripped(SPOTS_stored(spotter, 9)).substr(0, 6);
  std::string fc = SPOTS_stored(forecast, 80), d = SPOTS_stored(date, 11), t = SPOTS_stored(time, 4);
  return anyOfNewest<WwvRecord, WWV_RECORD_SIZE>(WWV_FILE, "fopen in WWV_isDupe", WX_WALK,
                                                 [&](const WwvRecord& r) {
                                                   return r.sfi == sfi && r.a == a && r.k == k &&
                                                          stripped(r.spotter.str()) == sp && r.forecast == fc &&
                                                          r.date == d && r.time == t;
                                                 })
             ? 1
             : 0;
}

int WWV_isCurrent(std::string_view date, std::string_view time) {
  std::string d = SPOTS_stored(date, 11), t = SPOTS_stored(time, 4);
  if (TOOLS_diffTime(TOOLS_now(), TOOLS_packTime(d, t)) >= 14400) return 0;
  // No file yet: nothing is stored for any period.
  if (FS_stamp(WWV_FILE).size < 0) return 1;
  std::FILE* f = TOOLS_fopen(WWV_FILE, "rb");
  if (!f) {
    LOG_fileError("fopen in WWV_isDupe");
    return 0;
  }
  uint8_t buffer[WWV_RECORD_SIZE];
  int64_t length = fileLength(f);
  bool ok = length >= WWV_RECORD_SIZE && readNewest(f, length, 1, WWV_RECORD_SIZE, buffer);
  TOOLS_fclose(f);
  if (!ok) return 1;
  WwvRecord r;
  SPOTS_decode(buffer, r);
  if (r.date != d) return 1;
  return TOOLS_atoi(t) / 300 != TOOLS_atoi(r.time) / 300 ? 1 : 0;
}

int WWV_add(std::string& node, std::string& spotter, std::string& forecast, std::string& date, std::string& time,
            int32_t sfi, int32_t a, int32_t k) {
  if (sfi > 999 || a > 999 || k > 99) return 0;
  SPOTS_cut(node, 9);
  SPOTS_cut(spotter, spotter.size());
  TOOLS_stripSsid(spotter);
  SPOTS_cut(spotter, 6);
  SPOTS_cut(forecast, 80);
  SPOTS_cut(date, 11);
  SPOTS_cut(time, 4);
  WwvRecord r;
  r.node = node;
  r.spotter = spotter;
  r.forecast = forecast;
  r.date = date;
  r.time = time;
  r.sfi = sfi;
  r.a = a;
  r.k = k;
  uint8_t bytes[WWV_RECORD_SIZE];
  SPOTS_encode(r, bytes);
  return appendRecord(WWV_FILE, bytes, WWV_RECORD_SIZE, "fopen in WWV_add") ? 1 : 0;
}

int WWV_get(int n, WwvRecord& out) { return getWalk(WWV_FILE, "a+b", "fopen in WWV_get", n, out); }

int SPOTS_storeWwv(std::string& node, std::string& spotter, std::string& forecast, std::string& date,
                   std::string& time, int32_t sfi, int32_t a, int32_t k) {
  if (WWV_isDupe(spotter, forecast, date, time, sfi, a, k)) return LOG_DUPE;
  if (!WWV_isCurrent(date, time)) return LOG_WX_TWICE;
  WWV_add(node, spotter, forecast, date, time, sfi, a, k);
  return 0;
}

// ---- WCY

int WCY_isCurrent(std::string_view date, std::string_view time) {
  std::string d = SPOTS_stored(date, 11), t = SPOTS_stored(time, 4);
  if (TOOLS_diffTime(TOOLS_now(), TOOLS_packTime(d, t)) >= 7200) return 0;
  if (FS_stamp(WCY_FILE).size < 0) return 1;
  std::FILE* f = TOOLS_fopen(WCY_FILE, "rb");
  if (!f) {
    LOG_fileError("fopen in WCY_isDupe");
    return 0;
  }
  int64_t length = fileLength(f);
  if (length < WCY_RECORD_SIZE) {
    TOOLS_fclose(f);
    return 1;
  }
  uint8_t buffer[WCY_RECORD_SIZE];
  bool ok = readNewest(f, length, 1, WCY_RECORD_SIZE, buffer);
  TOOLS_fclose(f);
  if (!ok) return 1;
  WcyRecord r;
  SPOTS_decode(buffer, r);
  if (r.date != d) return 1;
  return r.time == t ? 0 : 1;
}

int WCY_isDupe(std::string_view node, std::string_view logger, std::string_view date, std::string_view time) {
  std::string n9 = SPOTS_stored(node, 9), lg = stripped(SPOTS_stored(logger, 9));
  std::string d = SPOTS_stored(date, 11), t = SPOTS_stored(time, 4);
  return anyOfNewest<WcyRecord, WCY_RECORD_SIZE>(WCY_FILE, "fopen in WCY_isDupe", WX_WALK,
                                                 [&](const WcyRecord& r) {
                                                   return r.time == t && r.date == d && r.node == n9 &&
                                                          stripped(r.logger.str()) == lg;
                                                 })
             ? 1
             : 0;
}

int WCY_add(std::string& date, std::string& time, int32_t sfi, int32_t a, int32_t k, int32_t expK, int32_t r,
            std::string& sa, std::string& gmf, std::string& au, std::string& logger, std::string& node) {
  if (sfi < 65 || sfi > 300 || a < 0 || a > 400 || r < 0 || r > 300 || k < 0 || k > 9) return 0;
  SPOTS_cut(date, 11);
  SPOTS_cut(time, 4);
  SPOTS_cut(sa, 3);
  SPOTS_cut(gmf, 3);
  SPOTS_cut(au, 6);
  SPOTS_cut(logger, 9);
  SPOTS_cut(node, 9);
  WcyRecord w;
  w.node = node;
  w.logger = logger;
  w.date = date;
  w.time = time;
  w.sfi = sfi;
  w.a = a;
  w.k = k;
  w.expK = expK;
  w.r = r;
  w.sa = sa;
  w.gmf = gmf;
  w.au = au;
  uint8_t bytes[WCY_RECORD_SIZE];
  SPOTS_encode(w, bytes);
  return appendRecord(WCY_FILE, bytes, WCY_RECORD_SIZE, "fopen in WCY_add") ? 1 : 0;
}

int WCY_get(int n, WcyRecord& out) { return getWalk(WCY_FILE, "a+b", "fopen in WCY_get", n, out); }

int SPOTS_storeWcy(std::string& date, std::string& time, int32_t sfi, int32_t a, int32_t k, int32_t expK,
                   int32_t r, std::string& sa, std::string& gmf, std::string& au, std::string& logger,
                   std::string& node) {
  if (!WCY_isCurrent(date, time)) return LOG_WX_TWICE;
  if (WCY_isDupe(node, logger, date, time)) return LOG_DUPE;
  if (!WCY_add(date, time, sfi, a, k, expK, r, sa, gmf, au, logger, node)) return LOG_INTERNAL_ERROR;
  return 0;
}
