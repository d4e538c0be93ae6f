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
