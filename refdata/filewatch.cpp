#include "refdata/filewatch.h"

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "platform/clock.h"

namespace {
int intervalMs = 1000;
}  // namespace

int FILEWATCH_interval() { return intervalMs; }

int FILEWATCH_setInterval(int ms) {
  int previous = intervalMs;
  intervalMs = ms < 0 ? 0 : ms;
  return previous;
}

bool FileWatch::fresh() {
  if (!ok_) return false;
  if (intervalMs > 0) {
    int64_t now = CLOCK_steadyMs();
    if (now - checkedMs_ < intervalMs) return true;
    checkedMs_ = now;
  }
  if (FS_stamp(path_) == stamp_) return true;
  ok_ = false;
  return false;
}

void FileWatch::loaded(const FileStamp& before, bool ok) {
  stamp_ = before;
  ok_ = ok;
  checkedMs_ = CLOCK_steadyMs();
}

bool FILEWATCH_readFile(const std::string& nodePath, std::string& out) {
  out.clear();
  std::FILE* f = TOOLS_fopen(nodePath, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  TOOLS_fclose(f);
  return true;
}
