#include "mail/store.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/settings.h"
#include "core/bytes.h"
#include "core/channel.h"
#include "core/files.h"
#include "core/log.h"
#include "core/nodes.h"
#include "core/strfmt.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "refdata/tools.h"

namespace {

// ---- Record codec.

// ---- Small file helpers.

bool readRecordAt(std::FILE* f, int64_t position, MailRecord& out) {
  uint8_t buffer[MAIL_RECORD_SIZE];
  if (!TOOLS_readAt(f, position * MAIL_RECORD_SIZE, buffer, sizeof buffer)) return false;
  MAIL_decode(buffer, out);
  return true;
}

// A 4-byte counter file: its value, or false when it cannot be read.
bool readCounter(const char* path, uint32_t& value) {
  std::FILE* f = TOOLS_fopen(path, "rb");
  if (!f) return false;
  uint8_t b[4];
  bool ok = std::fread(b, 1, 4, f) == 4;
  TOOLS_fclose(f);
  if (ok) value = REC_getLe32(b, 0);
  return ok;
}

// Rewrites a 4-byte counter in place (never emptied on the way, so that a
// crash leaves the old value or the new one), through to the disk.
bool writeCounter(const char* path, uint32_t value) {
  std::FILE* f = TOOLS_fopen(path, "r+b");
  if (!f) f = TOOLS_fopen(path, "wb");
  if (!f) return false;
  uint8_t b[4];
  REC_putLe32(b, 0, value);
  bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
  ok = FS_syncFile(f) && ok;
  TOOLS_fclose(f);
  return ok;
}

std::string callKey(std::string_view call) {
  std::string key(call.substr(0, 9));
  TOOLS_stripSsid(key);
  return key;
}

MailEntry entryOf(const MailRecord& r) {
  MailEntry e;
  e.number = r.number;
  e.type = r.type;
  e.status = r.status;
  e.to = r.to.view();
  e.from = r.from.view();
  return e;
}

// ---- The index of the directory.

struct Index {
  bool loaded = false;
  FileStamp stamp;
  std::vector<MailEntry> entries;
  std::unordered_map<std::string, int32_t> newCount;  // addressee -> records with status 'N'
  int builds = 0;

  void count(const MailEntry& e, int delta) {
    if (e.status != 'N') return;
    int32_t& n = newCount[e.to.str()];
    n += delta;
    if (n <= 0) newCount.erase(e.to.str());
  }

  void build() {
    FileStamp before = FS_stamp(MAIL_DIRMES);
    entries.clear();
    newCount.clear();
    ++builds;
    std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
    if (f) {
      std::vector<uint8_t> chunk(static_cast<size_t>(MAIL_RECORD_SIZE) * 512);
      size_t have = 0, n;
      while ((n = std::fread(chunk.data() + have, 1, chunk.size() - have, f)) > 0) {
        have += n;
        size_t whole = have / MAIL_RECORD_SIZE;
        for (size_t i = 0; i < whole; ++i) {
          MailRecord r;
          MAIL_decode(chunk.data() + i * MAIL_RECORD_SIZE, r);
          entries.push_back(entryOf(r));
          count(entries.back(), 1);
        }
        size_t used = whole * MAIL_RECORD_SIZE;
        std::memmove(chunk.data(), chunk.data() + used, have - used);
        have -= used;
      }
      TOOLS_fclose(f);
    }
    stamp = before;
    loaded = true;
  }

  // Up to date with the file (read again when it changed on disk).
  void ensure() {
    if (!loaded || FS_stamp(MAIL_DIRMES) != stamp) build();
  }

  // True when the index still matches the file before one of our writes:
  // the write then only needs to be applied to it.
  bool inStep() { return loaded && FS_stamp(MAIL_DIRMES) == stamp; }

  void afterWrite(bool wasInStep) {
    if (wasInStep)
      stamp = FS_stamp(MAIL_DIRMES);
    else
      loaded = false;
  }
};

Index dirIndex;
bool indexed = true;

void setNewMark(const std::string& call) {
  std::string who = call, node;
  int channel = NODES_whereIs(who, 0, node);
  if (CHAN_isStream(channel) && (CHAN_kind[static_cast<size_t>(channel)] & KIND_USER))
    CHAN_stateOf(channel) |= STATE_NEWMAIL_DUE;
}

}  // namespace

// ---- Codec.

void MAIL_encode(const MailRecord& r, uint8_t* out) {
  std::memset(out, 0, MAIL_RECORD_SIZE);
  out[0] = static_cast<uint8_t>(r.type);
  out[1] = static_cast<uint8_t>(r.status);
  REC_putLe32(out, 4, static_cast<uint32_t>(r.number));
  REC_putText(out, 8, 12, r.date);
  out[20] = r.hour;
  out[21] = r.minute;
  REC_putText(out, 22, 16, r.to);
  REC_putText(out, 38, 16, r.at);
  REC_putText(out, 54, 16, r.from);
  REC_putText(out, 70, 61, r.subject);
  REC_putText(out, 131, 16, r.origin);
  REC_putText(out, 147, 13, r.bid);
  REC_putText(out, 160, 16, r.source);
  out[176] = r.keep;
  out[177] = r.receipt;
}

void MAIL_decode(const uint8_t* in, MailRecord& r) {
  r.type = static_cast<char>(in[0]);
  r.status = static_cast<char>(in[1]);
  r.number = static_cast<int32_t>(REC_getLe32(in, 4));
  REC_getText(in, 8, 12, r.date);
  r.hour = in[20];
  r.minute = in[21];
  REC_getText(in, 22, 16, r.to);
  REC_getText(in, 38, 16, r.at);
  REC_getText(in, 54, 16, r.from);
  REC_getText(in, 70, 61, r.subject);
  REC_getText(in, 131, 16, r.origin);
  REC_getText(in, 147, 13, r.bid);
  REC_getText(in, 160, 16, r.source);
  r.keep = in[176];
  r.receipt = in[177];
}

std::string MAIL_textPath(int32_t number) { return STR_printf("%sm%07ld.msg", MAIL_DIR, static_cast<long>(number)); }

// ---- Counters.

int32_t MAIL_lasNum() {
  if (!FS_exists(MAIL_LASTMAIL)) return 0;
  std::FILE* f = TOOLS_fopen(MAIL_LASTMAIL, "rb");
  if (!f) {
    LOG_fileError("fopen in MAIL_lasNum ");
    return 0;
  }
  uint8_t b[4];
  bool ok = std::fread(b, 1, 4, f) == 4;
  TOOLS_fclose(f);
  return ok ? static_cast<int32_t>(REC_getLe32(b, 0)) : 0;
}

void MAIL_setLastNum(int32_t number) {
  if (!writeCounter(MAIL_LASTMAIL, static_cast<uint32_t>(number))) LOG_fileError("fopen in MAIL_setLastNum");
}

// ---- Directory.

int64_t MAIL_findRecord(std::FILE* f, int32_t number, MailRecord& out) {
  if (!f) return -1;
  int64_t count = TOOLS_fileLength(f) / MAIL_RECORD_SIZE;
  if (indexed) {
    dirIndex.ensure();
    // The index names the place; the file confirms it.
    for (int64_t i = static_cast<int64_t>(dirIndex.entries.size()) - 1; i >= 0; --i) {
      if (dirIndex.entries[static_cast<size_t>(i)].number != number) continue;
      if (i < count && readRecordAt(f, i, out) && out.number == number) return i * MAIL_RECORD_SIZE;
      break;
    }
  }
  for (int64_t i = count - 1; i >= 0; --i) {
    if (!readRecordAt(f, i, out)) break;
    if (out.number == number) return i * MAIL_RECORD_SIZE;
  }
  return -1;
}

int MAIL_setStatus(int32_t number, char status) {
  return MAIL_changeRecord(number, "fopen in MAIL_read (fDirMes)", [&](MailRecord& r) {
    r.status = status;
    return true;
  });
}

int MAIL_changeRecordRaw(int32_t number, const char* openFailure, ChangeFn fn, void* context) {
  bool inStep = dirIndex.inStep();
  std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "r+b");
  if (!f) {
    if (openFailure) LOG_fileError(openFailure);
    return 0;
  }
  MailRecord r;
  int64_t offset = MAIL_findRecord(f, number, r);
  bool done = false;
  if (offset >= 0 && fn(context, r)) {
    uint8_t buffer[MAIL_RECORD_SIZE];
    MAIL_encode(r, buffer);
    done = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fwrite(buffer, 1, sizeof buffer, f) == sizeof buffer;
    done = FS_syncFile(f) && done;
    auto position = static_cast<size_t>(offset / MAIL_RECORD_SIZE);
    if (done && inStep && position < dirIndex.entries.size()) {
      MailEntry& e = dirIndex.entries[position];
      dirIndex.count(e, -1);
      e = entryOf(r);
      dirIndex.count(e, 1);
    }
  }
  TOOLS_fclose(f);
  dirIndex.afterWrite(inStep && done);
  return done ? 1 : 0;
}

int MAIL_isMailExist(int32_t number) {
  std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
  if (!f) {
    LOG_fileError("fopen in MAIL_isMailExist");
    return 0;
  }
  MailRecord r;
  int64_t offset = MAIL_findRecord(f, number, r);
  TOOLS_fclose(f);
  return offset >= 0 ? 1 : 0;
}

int32_t MAIL_isNew(std::string_view call) {
  std::string key = callKey(call);
  int32_t n = 0;
  if (indexed) {
    dirIndex.ensure();
    if (!dirIndex.loaded) return 0;
    auto it = dirIndex.newCount.find(key);
    n = it == dirIndex.newCount.end() ? 0 : it->second;
  } else {
    if (!FS_exists(MAIL_DIRMES)) return 0;
    std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
    if (!f) {
      LOG_fileError("fopen in MAIL_isNew");
      return 0;
    }
    int64_t count = TOOLS_fileLength(f) / MAIL_RECORD_SIZE;
    std::fseek(f, 0, SEEK_SET);
    uint8_t buffer[MAIL_RECORD_SIZE];
    for (int64_t i = 0; i < count && std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer; ++i) {
      MailRecord r;
      MAIL_decode(buffer, r);
      if (r.status == 'N' && r.to == key) ++n;
    }
    TOOLS_fclose(f);
  }
  if (n != 0) setNewMark(key);
  return n;
}

int MAIL_appendRecord(const MailRecord& record) {
  bool inStep = dirIndex.inStep();
  // A record cut by an earlier crash would shift every record after it.
  int64_t length = FS_size(MAIL_DIRMES);
  if (length > 0 && length % MAIL_RECORD_SIZE != 0) {
    FS_resize(MAIL_DIRMES, length - length % MAIL_RECORD_SIZE);
    inStep = false;
  }
  uint8_t buffer[MAIL_RECORD_SIZE];
  MAIL_encode(record, buffer);
  if (!TOOLS_appendDurably(MAIL_DIRMES, buffer, sizeof buffer, "fopen in MAIL_tmp2Msg (fDirMes)")) {
    dirIndex.loaded = false;
    return 0;
  }
  if (inStep) {
    dirIndex.entries.push_back(entryOf(record));
    dirIndex.count(dirIndex.entries.back(), 1);
  }
  dirIndex.afterWrite(inStep);
  return 1;
}

int MAIL_recordAt(std::FILE* dirmes, int64_t i, MailRecord& out) {
  return dirmes && readRecordAt(dirmes, i, out) ? 1 : 0;
}

int32_t MAIL_highestNumber() {
  int32_t highest = 0;
  MAIL_walkBack([&](int64_t, const MailEntry& e, const MailRecord*) {
    highest = e.number;
    return false;
  });
  return highest;
}

void MAIL_walkBackRaw(MailVisitFn fn, void* context) {
  if (indexed) {
    dirIndex.ensure();
    for (int64_t i = static_cast<int64_t>(dirIndex.entries.size()) - 1; i >= 0; --i)
      if (!fn(context, i, dirIndex.entries[static_cast<size_t>(i)], nullptr)) return;
    return;
  }
  std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
  if (!f) return;
  int64_t count = TOOLS_fileLength(f) / MAIL_RECORD_SIZE;
  for (int64_t i = count - 1; i >= 0; --i) {
    MailRecord r;
    if (!readRecordAt(f, i, r)) break;
    if (!fn(context, i, entryOf(r), &r)) break;
  }
  TOOLS_fclose(f);
}

int MAIL_isDupe(std::string_view to, std::string_view from, std::string_view subject, std::string& date,
                std::string_view time) {
  int hhmm = TOOLS_atoi(time);
  int hour = hhmm / 100, minute = hhmm % 100;
  TOOLS_truncate(date, 11);
  std::string cmpDate = date;
  if (!cmpDate.empty() && cmpDate[0] == '0') cmpDate[0] = ' ';
  if (MAIL_age != 0) {
    PackedTime when = TOOLS_packTime(cmpDate, STR_printf("%02d%02d", hour, minute));
    if (TOOLS_diffTime(TOOLS_now(), when) > MAIL_age) {
      LOG_print(LOG_DEBUG4, "MAIL_isDupe : message too old : %s %.*s", date.c_str(), static_cast<int>(time.size()),
                time.data());
      return 1;
    }
  }
  std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
  if (!f) {
    LOG_fileError("fopen in MAIL_isDupe");
    return 0;
  }
  std::string wanted = TOOLS_normalize(subject);
  int64_t count = TOOLS_fileLength(f) / MAIL_RECORD_SIZE;
  bool found = false;
  for (int64_t i = count - 1; i >= 0 && !found; --i) {
    MailRecord r;
    if (!readRecordAt(f, i, r)) break;
    std::string recordDate = r.date.str();
    if (!recordDate.empty() && recordDate[0] == '0') recordDate[0] = ' ';
    found = r.to == to && r.from == from && TOOLS_normalize(r.subject.view()) == wanted && recordDate == cmpDate &&
            r.hour == hour && r.minute == minute;
  }
  TOOLS_fclose(f);
  if (found) LOG_print(LOG_DEBUG4, "MAIL_isDupe : message already in list (dupe)");
  return found ? 1 : 0;
}

// ---- BID database.

void MAIL_saveBidToDB(std::string& bid) {
  TOOLS_truncate(bid, BID_MAX_TEXT);
  if (bid.empty()) return;
  uint8_t b[BID_RECORD_SIZE] = {};
  REC_putLe32(b, 0, TOOLS_now());
  REC_putText(b, 4, 16, bid);
  TOOLS_appendDurably(MAIL_BIDDB, b, sizeof b, "fopen in MAIL_saveBidToDB ");
}

int MAIL_bidExists(std::string_view bid) {
  std::FILE* f = TOOLS_fopen(MAIL_BIDDB, "rb");
  if (!f) return 0;
  uint8_t b[BID_RECORD_SIZE];
  bool found = false;
  while (!found && std::fread(b, 1, sizeof b, f) == sizeof b) {
    FixedText<17> text;
    REC_getText(b, 4, 16, text);
    found = text == bid;
  }
  TOOLS_fclose(f);
  return found ? 1 : 0;
}

uint32_t MAIL_getBidNum(int32_t number) {
  uint32_t value = 0;
  uint32_t wanted = static_cast<uint32_t>(number);
  if (!readCounter(MAIL_LASTBID, value) || value < wanted) value = wanted;
  if (!writeCounter(MAIL_LASTBID, value + 1)) LOG_fileError("fopen in MAIL_getBidNum ");
  return value % 65535u;
}

std::string MAIL_bidSuffix() { return SETTINGS_bidPrefix(); }
void MAIL_setBidSuffix(std::string_view suffix) { SETTINGS_setBidPrefix(suffix); }

// ---- Index control.

bool MAIL_setIndexed(bool on) {
  bool previous = indexed;
  indexed = on;
  return previous;
}

void MAIL_resetIndex() { dirIndex.loaded = false; }
int MAIL_indexBuilds() { return dirIndex.builds; }

// ---- Start-up repair.

int MAIL_recover() {
  int repairs = 0;
  MAIL_resetIndex();
  // A record or BID cut by a crash.
  for (auto [path, size] : {std::pair{MAIL_DIRMES, MAIL_RECORD_SIZE}, std::pair{MAIL_BIDDB, BID_RECORD_SIZE}}) {
    int64_t length = FS_size(path);
    if (length > 0 && length % size != 0) {
      FS_resize(path, length - length % size);
      LOG_print(LOG_INTERNAL_ERROR, "MAIL_recover : %s ended in a cut record (%ld bytes removed)", path,
                static_cast<long>(length % size));
      ++repairs;
    }
  }
  // The newest record and the counter.
  int32_t highest = 0;
  MailRecord newest;
  bool haveNewest = false;
  {
    std::FILE* f = TOOLS_fopen(MAIL_DIRMES, "rb");
    if (f) {
      int64_t count = TOOLS_fileLength(f) / MAIL_RECORD_SIZE;
      std::fseek(f, 0, SEEK_SET);
      uint8_t buffer[MAIL_RECORD_SIZE];
      for (int64_t i = 0; i < count && std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer; ++i) {
        MailRecord r;
        MAIL_decode(buffer, r);
        if (r.number > highest) highest = r.number;
        if (i == count - 1) {
          newest = r;
          haveNewest = true;
        }
      }
      TOOLS_fclose(f);
    }
  }
  int32_t last = MAIL_lasNum();
  if (highest > last) {
    LOG_print(LOG_INTERNAL_ERROR, "MAIL_recover : message counter %ld behind the directory, set to %ld",
              static_cast<long>(last), static_cast<long>(highest));
    MAIL_setLastNum(highest);
    last = highest;
    ++repairs;
  }
  // Texts written for a message whose record never followed.
  for (const std::string& name : FS_list("mail")) {
    if (name.size() != 12 || (name[0] != 'm' && name[0] != 'M')) continue;
    std::string lower = name;
    TOOLS_lower(lower);
    if (lower.compare(8, 4, ".msg") != 0) continue;
    bool digits = true;
    for (size_t i = 1; i < 8; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (!digits) continue;
    int32_t number = TOOLS_atoi(std::string_view(name).substr(1, 7));
    if (number <= last) continue;
    FS_remove(std::string(MAIL_DIR) + name);
    LOG_print(LOG_INTERNAL_ERROR, "MAIL_recover : text of message %ld had no directory record, removed",
              static_cast<long>(number));
    ++repairs;
  }
  // The BID of the newest message, stored last.
  if (haveNewest && !newest.bid.empty() && !MAIL_bidExists(newest.bid.view())) {
    std::string bid = newest.bid.str();
    MAIL_saveBidToDB(bid);
    LOG_print(LOG_INTERNAL_ERROR, "MAIL_recover : BID %s of message %ld added to the BID database", bid.c_str(),
              static_cast<long>(newest.number));
    ++repairs;
  }
  return repairs;
}
