// A temporary working directory for in-process tests: a copy of data/ (or an
// empty tree), made the current directory while the object lives.
#pragma once

#include <string>
#include <string_view>

class TempWorkDir {
 public:
  // copyData: start from a copy of the repository's data/ folder.
  explicit TempWorkDir(bool copyData = true);
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;

  const std::string& path() const { return dir_; }
  // Writes a file below the directory (node path, "\" or "/").
  void write(std::string_view nodePath, std::string_view content) const;
  std::string read(std::string_view nodePath) const;
  // A text file as written in text mode, with Windows line ends read as "\n".
  std::string readText(std::string_view nodePath) const;

 private:
  std::string dir_;
  std::string previous_;
};

// The repository's data/ folder.
std::string TEST_dataDir();
