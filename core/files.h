// The register of open files: the stores open and close their data files
// through this pair, so that files left open can be reported at exit.
#pragma once

#include <cstdint>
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

// Length of an open file (the position is left at its end); 0 when unknown.
int64_t TOOLS_fileLength(std::FILE* file);
// Reads n bytes at an offset; false when they are not all there.
bool TOOLS_readAt(std::FILE* file, int64_t offset, uint8_t* buffer, size_t n);
// Appends bytes to a file and has them put on the disk before returning
// (records of the stores that must survive a crash): 1, or 0 when the file
// cannot be opened (`openFailure` is logged as a FILE_IO_ERROR) or written.
int TOOLS_appendDurably(std::string_view path, const uint8_t* data, size_t n, const char* openFailure);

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
