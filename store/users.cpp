#include "store/users.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/files.h"
#include "core/lang.h"
#include "core/log.h"
#include "refdata/filewatch.h"
#include "refdata/geo.h"
#include "refdata/packtime.h"
#include "transport/buffers.h"

namespace {

constexpr int64_t NO_OFFSET = -1;
constexpr size_t RECORD = USER_RECORD_SIZE;
constexpr size_t KEY_MAX = 6;

// Field offsets of the record on disk.
constexpr size_t OFF_CALL = 0;
constexpr size_t OFF_HOMENODE = 7;
constexpr size_t OFF_NAME = 17;
constexpr size_t OFF_QTH = 40;
constexpr size_t OFF_LOCATOR = 121;
constexpr size_t OFF_PAGE = 128;
constexpr size_t OFF_LANGUAGE = 129;
constexpr size_t OFF_FLAGS = 136;
constexpr size_t OFF_CONNECTIONS = 140;
constexpr size_t OFF_LASTLISTED = 144;
constexpr size_t OFF_LASTCONNECT = 148;
constexpr size_t OFF_FILTERMASK = 152;
constexpr size_t OFF_NETWORKTIME = 156;
constexpr size_t OFF_NETWORKNODE = 160;

ChannelTable<int64_t> offsets{NO_OFFSET};
int defaultPage = 20;
int defaultLanguage = 0;
bool tracking = false;
bool indexed = true;

// ---- Little-endian fields.

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
  p[3] = static_cast<uint8_t>((v >> 24) & 0xFF);
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

template <size_t N>
void putText(uint8_t* p, const FixedText<N>& text) {
  std::string_view v = text.view();  // at most N - 1 characters
  std::memset(p, 0, N);
  std::memcpy(p, v.data(), v.size());
}

template <size_t N>
void getText(const uint8_t* p, FixedText<N>& text) {
  const char* c = reinterpret_cast<const char*>(p);
  size_t n = 0;
  while (n < N && c[n] != '\0') ++n;
  text.assign(std::string_view(c, n));  // cut to N - 1
}

// ---- Keys: at most 6 bytes without NUL, packed into one integer (unique,
// since no byte of a key is zero).

using Key = uint64_t;

Key packKey(std::string_view key) {
  Key k = 0;
  for (size_t i = 0; i < key.size() && i < KEY_MAX; ++i)
    k |= static_cast<Key>(static_cast<unsigned char>(key[i])) << (8 * i);
  return k;
}

Key keyOfCall(std::string_view call) { return packKey(USERS_key(call)); }

// The key of a record on disk: its call field as the decoder reads it.
Key keyOfRaw(const uint8_t* record) {
  size_t n = 0;
  while (n < KEY_MAX && record[OFF_CALL + n] != 0) ++n;
  return packKey(std::string_view(reinterpret_cast<const char*>(record + OFF_CALL), n));
}

std::string keyText(Key k) {
  std::string s;
  for (; k != 0; k >>= 8) s.push_back(static_cast<char>(k & 0xFF));
  return s;
}

bool seekTo(std::FILE* f, int64_t offset) {
  if (offset < 0 || offset > LONG_MAX) return false;
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

// One record is read or written at a known place: without a stream buffer
// the system reads and writes just those bytes.
bool unbuffered(std::FILE* f) { return std::setvbuf(f, nullptr, _IONBF, 0) == 0; }

int slotIndex(int channel) {
  int slot = USERS_slotOf(channel);
  return slot < 0 ? CHAN_SCRATCH : slot;
}

// ---- The reference: every look-up reads the file from its start, one
// whole record per read; a cut last record ends the search.

int64_t scanFind(Key key, UserRecord* out) {
  ScopedFile f(USERS_FILE, "rb");
  if (!f) return NO_OFFSET;
  uint8_t buf[RECORD];
  int64_t offset = 0;
  while (std::fread(buf, 1, RECORD, f.get()) == RECORD) {
    if (keyOfRaw(buf) == key) {
      if (out) USERS_decode(buf, *out);
      return offset;
    }
    offset += static_cast<int64_t>(RECORD);
  }
  return NO_OFFSET;
}

// ---- The index: key -> offset of the first whole record with that key,
// for the file as it was at `stamp_`.

class Index {
 public:
  Index() : watch_(USERS_FILE) {}

  void reset() {
    valid_ = false;
    watch_.invalidate();
    map_.clear();
  }
  int builds() const { return builds_; }

  int64_t find(Key key, UserRecord* out) {
    if (!watch_.fresh()) build();
    int64_t offset = lookup(key);
    if (offset == NO_OFFSET) {
      // Not known: make sure the file has not changed since the index was
      // built before saying so (a miss usually leads to a new record).
      if (FS_stamp(USERS_FILE) == stamp_) return NO_OFFSET;
      build();
      offset = lookup(key);
      if (offset == NO_OFFSET) return NO_OFFSET;
    }
    if (!out) return offset;
    uint8_t buf[RECORD];
    if (readAt(offset, buf) && keyOfRaw(buf) == key) {
      USERS_decode(buf, *out);
      return offset;
    }
    // The file changed under the index: answer from the file itself and
    // build the index again at the next look-up.
    reset();
    return scanFind(key, out);
  }

  // After one of the node's own writes, with the file's stamps before and
  // after it; `appended`: the write added a record with this key and offset.
  void wrote(const FileStamp& before, const FileStamp& after, bool appended, Key key, int64_t offset) {
    if (!valid_ || before != stamp_) {
      reset();  // somebody else changed the file too: read it again
      return;
    }
    if (appended) map_.emplace(key, offset);  // a key already known keeps its first record
    stamp_ = after;
    watch_.loaded(after, true);
  }

 private:
  int64_t lookup(Key key) const {
    auto it = map_.find(key);
    return it == map_.end() ? NO_OFFSET : it->second;
  }

  static bool readAt(int64_t offset, uint8_t* buf) {
    ScopedFile f(USERS_FILE, "rb");
    return f && unbuffered(f.get()) && seekTo(f.get(), offset) && std::fread(buf, 1, RECORD, f.get()) == RECORD;
  }

  void build() {
    ++builds_;
    map_.clear();
    FileStamp before = watch_.stampNow();
    std::string data;
    bool ok = FILEWATCH_readFile(USERS_FILE, data);
    if (ok) {
      size_t whole = data.size() / RECORD * RECORD;
      map_.reserve(whole / RECORD);
      for (size_t at = 0; at < whole; at += RECORD)
        map_.emplace(keyOfRaw(reinterpret_cast<const uint8_t*>(data.data()) + at), static_cast<int64_t>(at));
    } else if (before.size < 0) {
      ok = true;  // no file yet: an empty index until it appears
    }
    stamp_ = before;
    valid_ = ok;
    watch_.loaded(before, ok);
  }

  FileWatch watch_;
  FileStamp stamp_;
  bool valid_ = false;
  std::unordered_map<Key, int64_t> map_;
  int builds_ = 0;
};

Index& theIndex() {
  static Index index;
  return index;
}

int64_t findRecord(Key key, UserRecord* out) { return indexed ? theIndex().find(key, out) : scanFind(key, out); }

// Writes a slot back at its offset.  The record there must still carry the
// slot's callsign: when the file was replaced under a logged-in user, the
// record is looked up again instead of overwriting somebody else's.
void writeBack(int slot, const char* operation) {
  int64_t offset = offsets[static_cast<size_t>(slot)];
  if (offset == NO_OFFSET) return;
  UserRecord& record = USERS_recordOf(slot);
  Key key = keyOfCall(record.call.view());
  uint8_t bytes[RECORD];
  USERS_encode(record, bytes);
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileStamp before = indexed ? FS_stamp(USERS_FILE) : FileStamp{};
    std::FILE* f = TOOLS_fopen(USERS_FILE, "r+b");
    if (!f) {
      LOG_fileError((std::string("fopen in ") + operation).c_str());
      return;
    }
    uint8_t head[OFF_HOMENODE];  // the call field
    bool same = unbuffered(f) && seekTo(f, offset) && std::fread(head, 1, sizeof head, f) == sizeof head &&
                keyOfRaw(head) == key;
    bool ok = false;
    if (same) ok = seekTo(f, offset) && std::fwrite(bytes, 1, RECORD, f) == RECORD;
    ok = TOOLS_fclose(f) == 0 && ok;
    if (same) {
      if (!ok) LOG_fileError((std::string("fwrite in ") + operation).c_str());
      if (indexed) theIndex().wrote(before, FS_stamp(USERS_FILE), false, 0, 0);
      return;
    }
    // Not at its place any more: find it again (attempt 0), else give up.
    if (indexed) theIndex().reset();
    int64_t moved = attempt == 0 ? findRecord(key, nullptr) : NO_OFFSET;
    if (moved == NO_OFFSET) {
      LOG_print(LOG_FILE_IO_ERROR, "%s: the record of %s is no longer in %s\n", operation, keyText(key).c_str(),
                USERS_FILE);
      return;
    }
    offset = moved;
    offsets[static_cast<size_t>(slot)] = moved;
  }
}

}  // namespace

// ---- Codec.

void USERS_encode(const UserRecord& r, uint8_t* out) {
  std::memset(out, 0, RECORD);
  putText(out + OFF_CALL, r.call);
  putText(out + OFF_HOMENODE, r.homeNode);
  putText(out + OFF_NAME, r.name);
  putText(out + OFF_QTH, r.qth);
  putText(out + OFF_LOCATOR, r.locator);
  out[OFF_PAGE] = r.pageLength;
  out[OFF_LANGUAGE] = r.language;
  put32(out + OFF_FLAGS, static_cast<uint32_t>(r.flags));
  put32(out + OFF_CONNECTIONS, static_cast<uint32_t>(r.connections));
  put32(out + OFF_LASTLISTED, static_cast<uint32_t>(r.lastListed));
  put32(out + OFF_LASTCONNECT, r.lastConnect);
  put32(out + OFF_FILTERMASK, static_cast<uint32_t>(r.filterMask));
  put32(out + OFF_NETWORKTIME, r.networkTime);
  putText(out + OFF_NETWORKNODE, r.networkNode);
}

void USERS_decode(const uint8_t* in, UserRecord& r) {
  getText(in + OFF_CALL, r.call);
  getText(in + OFF_HOMENODE, r.homeNode);
  getText(in + OFF_NAME, r.name);
  getText(in + OFF_QTH, r.qth);
  getText(in + OFF_LOCATOR, r.locator);
  r.pageLength = in[OFF_PAGE];
  r.language = in[OFF_LANGUAGE];
  r.flags = static_cast<int32_t>(get32(in + OFF_FLAGS));
  r.connections = static_cast<int32_t>(get32(in + OFF_CONNECTIONS));
  r.lastListed = static_cast<int32_t>(get32(in + OFF_LASTLISTED));
  r.lastConnect = get32(in + OFF_LASTCONNECT);
  r.filterMask = static_cast<int32_t>(get32(in + OFF_FILTERMASK));
  r.networkTime = get32(in + OFF_NETWORKTIME);
  getText(in + OFF_NETWORKNODE, r.networkNode);
}

std::string USERS_key(std::string_view call) {
  size_t n = 0;
  while (n < call.size() && n < KEY_MAX && call[n] != '\0') ++n;
  return std::string(call.substr(0, n));
}

// ---- State.

void USERS_initStore() {
  offsets.fill(NO_OFFSET);
  theIndex().reset();
  defaultPage = 20;
  defaultLanguage = 0;
  tracking = false;
}

int64_t USERS_offsetOf(int channel) { return offsets[static_cast<size_t>(slotIndex(channel))]; }

void USERS_releaseSlot(int channel) {
  int slot = slotIndex(channel);
  USERS_recordOf(slot) = UserRecord{};
  offsets[static_cast<size_t>(slot)] = NO_OFFSET;
}

bool USERS_setIndexed(bool on) {
  bool previous = indexed;
  indexed = on;
  theIndex().reset();
  return previous;
}

void USERS_resetIndex() { theIndex().reset(); }
int USERS_indexBuilds() { return theIndex().builds(); }

void USERS_setDefaultPage(int lines) { defaultPage = lines < 0 ? 0 : lines > 255 ? 255 : lines; }
int USERS_defaultPage() { return defaultPage; }
void USERS_setDefaultLanguage(int language) { defaultLanguage = language < 0 ? 0 : language > 255 ? 255 : language; }
int USERS_defaultLanguage() { return defaultLanguage; }
void USERS_setNetworkTracking(bool on) { tracking = on; }
bool USERS_networkTracking() { return tracking; }

// ---- Records.

int USERS_loadRecord(int channel, std::string_view call) {
  int slot = slotIndex(channel);
  USERS_select(slot);
  std::string_view base = call.substr(0, call.find('-'));
  UserRecord& record = USERS_recordOf(slot);
  int64_t offset = findRecord(keyOfCall(base), &record);
  if (offset == NO_OFFSET) offset = USERS_newRecord(base);
  offsets[static_cast<size_t>(slot)] = offset;
  USERS_blockOf(slot) = ChannelBlock{};
  return record.connections;
}

int64_t USERS_newRecord(std::string_view call) {
  // The slot gets the new record also when the file cannot take it: it then
  // holds no stored record and is never written.
  UserRecord& record = USERS_current();
  record = UserRecord{};
  record.call = call;  // the key: at most 6 characters
  record.name = call;
  record.pageLength = static_cast<uint8_t>(defaultPage);
  record.language = static_cast<uint8_t>(defaultLanguage);
  record.lastListed = 0;  // nothing listed yet: LIST shows message 1 too

  FileStamp before = FS_stamp(USERS_FILE);
  std::FILE* f = TOOLS_fopen(USERS_FILE, "ab");
  if (!f) {
    LOG_fileError("fopen in USERS_newRecord");
    return NO_OFFSET;
  }
  // A file that ends in a cut record (an interrupted write) is completed
  // with zero bytes first: the new record starts on a record boundary, where
  // every later look-up finds it, and no byte of the file is lost.
  int64_t size = before.size < 0 ? 0 : before.size;
  size_t cut = static_cast<size_t>(size % static_cast<int64_t>(RECORD));
  uint8_t bytes[RECORD];
  bool ok = true;
  if (cut != 0) {
    std::memset(bytes, 0, RECORD);
    ok = std::fwrite(bytes, 1, RECORD - cut, f) == RECORD - cut;
    LOG_print(LOG_FILE_IO_ERROR, "USERS_newRecord: %s ended in a cut record of %d bytes, completed with zeros\n",
              USERS_FILE, static_cast<int>(cut));
  }
  int64_t offset = size + static_cast<int64_t>(cut != 0 ? RECORD - cut : 0);
  USERS_encode(record, bytes);
  ok = ok && std::fwrite(bytes, 1, RECORD, f) == RECORD;
  ok = TOOLS_fclose(f) == 0 && ok;
  if (!ok) {
    LOG_fileError("fwrite in USERS_newRecord");
    theIndex().reset();
    return NO_OFFSET;
  }
  if (indexed) {
    if (cut != 0)
      theIndex().reset();  // the completed record is a whole record now
    else
      theIndex().wrote(before, FS_stamp(USERS_FILE), true, keyOfCall(call), offset);
  }
  return offset;
}

void USERS_updateRecord(int channel) { writeBack(slotIndex(channel), "USERS_updateRecord"); }

void USERS_saveRecord(int channel) {
  int slot = slotIndex(channel);
  UserRecord& record = USERS_recordOf(slot);
  record.connections += 1;
  record.lastConnect = TOOLS_now();
  writeBack(slot, "USERS_saveRecord");
}

int32_t USERS_getFlags(int channel) { return USERS_recordOf(channel).flags; }

void USERS_setFlags(int channel, int32_t flags) {
  USERS_recordOf(channel).flags = flags;
  USERS_updateRecord(channel);
}

int USERS_passesFilter(int channel, int32_t band, int32_t mode) {
  return USERS_passesFilter(USERS_recordOf(channel), band, mode);
}

int USERS_passesFilter(const UserRecord& record, int32_t band, int32_t mode) {
  if (record.flags & USER_NODX) return 0;
  int32_t pass = ~record.filterMask;
  if (record.filterMask == 0) return 1;  // everything passes
  return (band & pass) != 0 && (mode & pass) != 0 ? 1 : 0;
}

int USERS_exists(std::string_view call) { return findRecord(keyOfCall(call), nullptr) != NO_OFFSET ? 1 : 0; }

namespace {

// Reads the record of a callsign (compared as passed) into the scratch
// slot; false when there is none.
bool fetchScratch(std::string_view call) {
  UserRecord found;
  int64_t offset = findRecord(keyOfCall(call), &found);
  if (offset == NO_OFFSET) return false;
  USERS_select(CHAN_SCRATCH);
  USERS_recordOf(CHAN_SCRATCH) = found;
  offsets[CHAN_SCRATCH] = offset;
  USERS_blockOf(CHAN_SCRATCH) = ChannelBlock{};
  return true;
}

}  // namespace

int USERS_getRecord(std::string_view call, UserRecord& out) {
  if (!fetchScratch(call)) return 0;
  out = USERS_recordOf(CHAN_SCRATCH);
  return 1;
}

int USERS_getHomeNode(std::string_view call, std::string& out) {
  if (!fetchScratch(call)) return 0;
  out = USERS_recordOf(CHAN_SCRATCH).homeNode.str();
  return 1;
}

int USERS_getField(std::string_view call, std::string& out, int field) {
  if (!fetchScratch(call)) return 0;
  const UserRecord& r = USERS_recordOf(CHAN_SCRATCH);
  switch (field) {
    case USER_FIELD_NAME:
      out = r.name.str();
      break;
    case USER_FIELD_QTH:
      out = r.qth.str();
      break;
    case USER_FIELD_HOMENODE:
      out = r.homeNode.str();
      break;
    case USER_FIELD_LOCATOR:
      out = r.locator.str();
      break;
    default:
      break;
  }
  return 1;
}

void USERS_setField(std::string_view call, std::string_view value, int field) {
  USERS_loadRecord(CHAN_SCRATCH, call);
  UserRecord& r = USERS_recordOf(CHAN_SCRATCH);
  switch (field) {
    case USER_FIELD_NAME:
      r.name = value;
      break;
    case USER_FIELD_QTH:
      r.qth = value;
      break;
    case USER_FIELD_POSITION: {
      std::string locator;
      if (GEO_parsePosition(value, locator)) r.locator = locator;
      break;
    }
    case USER_FIELD_HOMENODE:
      r.homeNode = value;
      break;
    case USER_FIELD_LOCATOR:
      r.locator = value;
      break;
    default:
      break;
  }
  USERS_updateRecord(CHAN_SCRATCH);
}

void USERS_setNetwork(std::string_view call, std::string_view node) {
  if (!tracking) return;
  if (call.substr(0, call.find('\0')).size() > 9) return;
  USERS_loadRecord(CHAN_SCRATCH, call);
  UserRecord& r = USERS_recordOf(CHAN_SCRATCH);
  r.networkTime = TOOLS_now();
  r.networkNode = node;
  USERS_updateRecord(CHAN_SCRATCH);
}

// ---- Notices.

void USERS_notifyLogin(int channel, std::string_view call, int message) {
  LANG_setVar(1, call);
  int self = slotIndex(channel);
  CHAN_forStations(KIND_USER, [&](int c) {
    if (c == self || CHAN_call[static_cast<size_t>(c)].empty()) return;
    int32_t flags = USERS_recordOf(c).flags;
    if (flags & USER_NOLOGIN) return;
    if (!(flags & USER_NOBEEP_LOGIN)) BUFFERS_addBuff(c, "\a", BUFFERS_OUT);
    LANG_sendMsg(c, message);
  });
}

void USERS_showArrival(std::string_view call, int arriving) {
  std::string_view base = call.substr(0, call.find('\0'));
  base = base.substr(0, base.find('-'));
  // The callsign comes from the network: only letters and digits make a file
  // name, anything else (a path, a separator) names no file.
  if (base.empty()) return;
  for (char ch : base)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) return;
  std::string path = "script\\" + std::string(base) + (arriving ? ".in" : ".out");
  std::string text;
  {
    ScopedFile f(path, "rb");
    if (!f) return;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  }
  // Read as text: CR LF line ends become LF.
  std::string lines;
  lines.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines.push_back(text[i]);
  if (!lines.empty() && lines.back() != '\n') lines.push_back('\n');
  if (lines.empty()) return;
  CHAN_forStations(KIND_USER, [&](int c) {
    if (!CHAN_call[static_cast<size_t>(c)].empty()) BUFFERS_addBuff(c, lines, BUFFERS_OUT);
  });
}
