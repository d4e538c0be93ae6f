// In-memory copies of the node's reference files stay caches of the files:
// a FileWatch tells its owner when the copy must be read again (first use,
// a file that could not be read last time, or a change of the file's size
// or modification time on disk).
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

class FileWatch {
 public:
  explicit FileWatch(std::string nodePath) : path_(std::move(nodePath)) {}

  const std::string& path() const { return path_; }
  // True while the copy read last may still be used.  The file's stamp is
  // looked at no more often than the check interval allows.
  bool fresh();
  // Stamp to take just before reading the file.
  FileStamp stampNow() const { return FS_stamp(path_); }
  // After a read: the stamp taken before it and whether the read succeeded.
  void loaded(const FileStamp& before, bool ok);
  // Forgets the copy: the next use reads the file again.
  void invalidate() { ok_ = false; }

 private:
  std::string path_;
  FileStamp stamp_;
  bool ok_ = false;
  int64_t checkedMs_ = 0;
};

// Milliseconds between two looks at a file's stamp (default 1000: a changed
// file is noticed within a second); 0 looks at every use.  Returns the
// previous value.
int FILEWATCH_setInterval(int ms);
int FILEWATCH_interval();

// Reads a whole file opened through the open-file register; false when it
// cannot be opened (errno kept for the caller's message).
bool FILEWATCH_readFile(const std::string& nodePath, std::string& out);
