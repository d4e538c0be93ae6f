// The register of open files: the stores open and close their data files
// through this pair, so that files left open can be reported at exit.
#pragma once

#include <cstdio>
#include <string_view>

// Opens a node path (see platform/fs.h) and records it; nullptr on failure,
// with nothing recorded or logged.
std::FILE* TOOLS_fopen(std::string_view path, const char* mode);
// Closes a file; a handle that is not registered is closed all the same and
// a FILE_IO line "fclose failure" is logged.
int TOOLS_fclose(std::FILE* file);
// Reports and closes every registered file; returns their number.
int TOOLS_fcloseAll();
// Number of registered files (for tests and the exit report).
int TOOLS_openCount();

// Closes a registered file at the end of a scope.
class ScopedFile {
 public:
  ScopedFile(std::string_view path, const char* mode) : f_(TOOLS_fopen(path, mode)) {}
  ~ScopedFile() {
    if (f_) TOOLS_fclose(f_);
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  std::FILE* f_;
};
