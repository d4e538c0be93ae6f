#include "store/purge.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/strfmt.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "store/spots.h"
#include "store/spots_records.h"
#include "transport/buffers.h"

namespace {

constexpr int64_t DAY = 86400;
constexpr size_t BLOCK_RECORDS = 8192;

// One purgeable file: where its date is and how the texts name it.
struct PurgeFile {
  const char* operation;  // "PURG_dx"
  const char* path;       // "system\\bin\\dx.bin"
  const char* name;       // "dx"
  int size;               // record size
  int dateAt;             // offset of the date text, or -1: packed time at packedAt
  int packedAt;
  const char* complete;   // "Complete : %ld ... left, %ld deleted.\n"
};

const PurgeFile DX{"PURG_dx", DX_FILE, "dx", DX_RECORD_SIZE, 66, 0, "Complete : %ld spots left, %ld deleted.\n"};
const PurgeFile ANNOUNCE{"PURG_announce", ANNOUNCE_FILE, "announce", ANNOUNCE_RECORD_SIZE, -1, 300,
                         "Complete : %ld announcements left, %ld deleted.\n"};
const PurgeFile WWV{"PURG_wwv", WWV_FILE, "wwv", WWV_RECORD_SIZE, 98, 0,
                    "Complete : %ld wwv spots left, %ld deleted.\n"};
const PurgeFile WCY{"PURG_wcy", WCY_FILE, "wcy", WCY_RECORD_SIZE, 101, 0,
                    "Complete : %ld wcy spots left, %ld deleted.\n"};

void say(int channel, const std::string& text) {
  if (channel >= 0) BUFFERS_addBuff(channel, text, BUFFERS_OUT);
}

std::string dirOf(const char* path) {
  std::string p(path);
  return p.substr(0, p.rfind('\\') + 1);
}

// The record's date text: the text field, or the packed time as a date.
std::string dateOf(const PurgeFile& f, const uint8_t* record) {
  if (f.dateAt >= 0) {
    const char* text = reinterpret_cast<const char*>(record + f.dateAt);
    size_t n = 0;
    while (n < 11 && text[n] != '\0') ++n;
    return std::string(text, n);
  }
  const uint8_t* p = record + f.packedAt;
  auto packed = static_cast<PackedTime>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  return TOOLS_unpackDate(packed);
}

bool fail(const PurgeFile& f, const std::string& what, std::FILE* a = nullptr, std::FILE* b = nullptr) {
  if (a) TOOLS_fclose(a);
  if (b) TOOLS_fclose(b);
  LOG_fileError(STR_printf("fopen in %s -> %s", f.operation, what.c_str()).c_str());
  return false;
}

// Copies `from` into `to` in blocks; false on a read or write error.
bool copyAll(std::FILE* from, std::FILE* to) {
  std::vector<char> block(1 << 20);
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), from)) > 0)
    if (std::fwrite(block.data(), 1, n, to) != n) return false;
  return !std::ferror(from) && std::fflush(to) == 0;
}

int purge(const PurgeFile& f, int channel, int days) {
  SPOTS_forget();  // no append handle may point to the file being replaced
  std::string dir = dirOf(f.path);
  std::string bin = std::string(f.name) + ".bin", old = std::string(f.name) + ".old";
  std::string oldPath = dir + old, oldTemp = oldPath + ".tmp", newPath = dir + bin + ".new";

  // 1. The copy, under a temporary name until it is whole.
  std::FILE* in = TOOLS_fopen(f.path, "rb");
  if (!in) return fail(f, bin);
  std::FILE* copy = TOOLS_fopen(oldTemp, "wb");
  if (!copy) return fail(f, old, in);
  say(channel, STR_printf("Creating %s\n", old.c_str()));
  bool copied = copyAll(in, copy);
  TOOLS_fclose(in);
  TOOLS_fclose(copy);
  if (!copied || !FS_rename(oldTemp, oldPath)) {
    FS_remove(oldTemp);
    return fail(f, old);
  }
  say(channel, "Done\n");

  // 2. The records young enough, beside the file, then renamed over it.
  std::FILE* src = TOOLS_fopen(oldPath, "rb");
  if (!src) return fail(f, old);
  std::FILE* out = TOOLS_fopen(newPath, "wb");
  if (!out) return fail(f, bin, src);
  int64_t now = TIME_nodeNow();
  int64_t limit = static_cast<int64_t>(days) * DAY;
  std::unordered_map<std::string, int64_t> dayStart;  // dates repeat: each is converted once
  std::vector<uint8_t> block(BLOCK_RECORDS * static_cast<size_t>(f.size));
  std::vector<uint8_t> kept;
  kept.reserve(block.size());
  long left = 0, deleted = 0;
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(block.data(), static_cast<size_t>(f.size), BLOCK_RECORDS, src)) > 0) {
    kept.clear();
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* record = block.data() + i * static_cast<size_t>(f.size);
      std::string date = dateOf(f, record);
      auto it = dayStart.find(date);
      if (it == dayStart.end()) it = dayStart.emplace(date, TOOLS_dateToTime(date)).first;
      if (now - it->second >= limit) {
        ++deleted;
      } else {
        kept.insert(kept.end(), record, record + f.size);
        ++left;
      }
    }
    ok = kept.empty() || std::fwrite(kept.data(), 1, kept.size(), out) == kept.size();
  }
  ok = ok && !std::ferror(src) && std::fflush(out) == 0;
  TOOLS_fclose(src);
  TOOLS_fclose(out);
  if (!ok || !FS_rename(newPath, f.path)) {
    FS_remove(newPath);
    return fail(f, bin);
  }
  SPOTS_forget();
  say(channel, STR_printf(f.complete, left, deleted));
  return 1;
}

int autoDays = 0;
int autoLastDay = -1;  // year * 400 + day of the year of the last daily purge (or of switching on)

int dayNumber() {
  CivilTime c = TIME_nodeCivil();
  return c.year * 400 + c.yearDay;
}

}  // namespace

int PURG_dx(int channel, int days) { return purge(DX, channel, days) ? 1 : 0; }
int PURG_announce(int channel, int days) { return purge(ANNOUNCE, channel, days) ? 1 : 0; }
int PURG_wwv(int channel, int days) { return purge(WWV, channel, days) ? 1 : 0; }
int PURG_wcy(int channel, int days) { return purge(WCY, channel, days) ? 1 : 0; }

void PURG_setAutoDays(int days) {
  autoDays = days < 0 ? 0 : days;
  autoLastDay = dayNumber();
}

int PURG_autoDays() { return autoDays; }

int PURG_autoTick() {
  if (autoDays <= 0) return 0;
  int today = dayNumber();
  if (today == autoLastDay) return 0;
  autoLastDay = today;
  for (const PurgeFile* f : {&DX, &ANNOUNCE, &WWV, &WCY}) {
    if (FS_stamp(f->path).size < 0) continue;
    int done = purge(*f, -1, autoDays);
    LOG_print(LOG_STATUS, "Daily purge of %s.bin (%d days) %s", f->name, autoDays, done ? "done" : "failed");
  }
  return 1;
}
