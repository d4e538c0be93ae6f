#include "core/files.h"

#include <list>
#include <string>

#include "core/log.h"
#include "platform/fs.h"

namespace {

struct OpenFile {
  std::FILE* file;
  std::string path;
};

std::list<OpenFile> openFiles;  // newest first

}  // namespace

std::FILE* TOOLS_fopen(std::string_view path, const char* mode) {
  std::FILE* f = FS_open(path, mode);
  if (f) openFiles.push_front(OpenFile{f, std::string(path.substr(0, 255))});
  return f;
}

int TOOLS_fclose(std::FILE* file) {
  if (!file) return -1;
  for (auto it = openFiles.begin(); it != openFiles.end(); ++it) {
    if (it->file == file) {
      openFiles.erase(it);
      return std::fclose(file);
    }
  }
  LOG_print(LOG_FILE_IO, "fclose failure");
  return std::fclose(file);
}

int TOOLS_fcloseAll() {
  int count = 0;
  while (!openFiles.empty()) {
    OpenFile f = openFiles.front();
    openFiles.pop_front();
    LOG_print(LOG_FILE_IO, "fcloseall : '%s' not properly closed by orvex", f.path.c_str());
    std::fclose(f.file);
    ++count;
  }
  return count;
}

int TOOLS_openCount() { return static_cast<int>(openFiles.size()); }

int64_t TOOLS_fileLength(std::FILE* file) {
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(file);
  return n < 0 ? 0 : static_cast<int64_t>(n);
}

bool TOOLS_readAt(std::FILE* file, int64_t offset, uint8_t* buffer, size_t n) {
  if (!file || offset < 0 || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, n, file) == n;
}

int TOOLS_appendDurably(std::string_view path, const uint8_t* data, size_t n, const char* openFailure) {
  std::FILE* f = TOOLS_fopen(path, "ab");
  if (!f) {
    if (openFailure) LOG_fileError(openFailure);
    return 0;
  }
  bool ok = std::fwrite(data, 1, n, f) == n;
  ok = FS_syncFile(f) && ok;
  TOOLS_fclose(f);
  return ok ? 1 : 0;
}
