#include "mail/purge.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "mail/store.h"
#include "platform/fs.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "transport/buffers.h"

namespace {

constexpr int64_t DAY = 86400;

// Seconds from midnight of a record's date to now.
int64_t ageOf(std::string_view date) { return TIME_nodeNow() - TOOLS_dateToTime(date); }

// The copy beside the file, through to the disk: false when it cannot be
// made.
bool saveCopy(const char* path, const char* copy, const std::string& data) {
  std::FILE* f = FS_open(copy, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = FS_syncFile(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int PURG_mail(int channel, int privateDays, int bulletinDays) {
  std::string data;
  if (!FS_readAll(MAIL_DIRMES, data)) {
    LOG_fileError("fopen in PURG_mail -> dirmes.bin");
    return 0;
  }
  BUFFERS_addBuff(channel, "Creating dirmes.old ...\n", BUFFERS_OUT);
  if (!saveCopy(MAIL_DIRMES, "system\\bin\\dirmes.old", data)) {
    LOG_fileError("fopen in PURG_mail -> dirmes.old");
    return 0;
  }
  BUFFERS_addBuff(channel, "Done\n", BUFFERS_OUT);
  std::string kept;
  std::vector<int32_t> deleted;
  for (size_t at = 0; at + MAIL_RECORD_SIZE <= data.size(); at += MAIL_RECORD_SIZE) {
    MailRecord r;
    MAIL_decode(reinterpret_cast<const uint8_t*>(data.data() + at), r);
    int64_t limit = (r.type == 'P' ? privateDays : bulletinDays) * DAY;
    bool remove = !r.keep && (r.status == 'K' || ageOf(r.date.view()) > limit);
    if (remove)
      deleted.push_back(r.number);
    else
      kept.append(data, at, MAIL_RECORD_SIZE);
  }
  // The new directory replaces the old one whole; only then do the texts
  // of the removed messages go, so that no listed message loses its text.
  if (!FS_writeAtomic(MAIL_DIRMES, kept)) {
    LOG_fileError("fopen in PURG_mail -> dirmes.bin");
    return 0;
  }
  MAIL_resetIndex();
  for (int32_t number : deleted) {
    BUFFERS_printf(channel, BUFFERS_OUT, "Deleting message #%ld ...\n", static_cast<long>(number));
    FS_remove(MAIL_textPath(number));
  }
  BUFFERS_printf(channel, BUFFERS_OUT, "Complete : %ld mails purged\n", static_cast<long>(deleted.size()));
  return 1;
}

int PURG_bid(int channel, int days) {
  std::string data;
  if (!FS_readAll(MAIL_BIDDB, data)) {
    LOG_fileError("fopen in PURG_bid -> biddb.bin");
    return 0;
  }
  if (!saveCopy(MAIL_BIDDB, "system\\bin\\biddb.old", data)) {
    LOG_fileError("fopen in PURG_bid -> biddb.old");
    return 0;
  }
  BUFFERS_addBuff(channel, "Creating biddb.old\n", BUFFERS_OUT);
  BUFFERS_addBuff(channel, "Done\n", BUFFERS_OUT);
  std::string kept;
  long left = 0, removed = 0;
  for (size_t at = 0; at + BID_RECORD_SIZE <= data.size(); at += BID_RECORD_SIZE) {
    auto b = reinterpret_cast<const uint8_t*>(data.data() + at);
    PackedTime stored = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (ageOf(TOOLS_unpackDate(stored)) >= days * DAY) {
      ++removed;
    } else {
      kept.append(data, at, BID_RECORD_SIZE);
      ++left;
    }
  }
  if (!FS_writeAtomic(MAIL_BIDDB, kept)) {
    LOG_fileError("fopen in PURG_bid -> biddb.bin");
    return 0;
  }
  BUFFERS_printf(channel, BUFFERS_OUT, "Complete : %ld BID left, %ld deleted.\n", left, removed);
  return 1;
}
