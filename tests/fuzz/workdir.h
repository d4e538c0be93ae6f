// The working directory of a fuzz target: a fresh temporary folder that the
// process works in and removes when it ends.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/fs.h"

inline void FUZZ_enterWorkDir(const char* prefix) {
  FS_chdir(FS_makeTempDir(prefix));
  std::atexit([] {
    std::string here = FS_cwd();
    FS_chdir("/");
    FS_removeTree(here);
  });
}
