// The node program: refuses a second copy in the same working directory,
// then runs the node on a worker thread, as the Windows shell does.
#include <cstdio>
#include <cstring>

#include "core/main.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
  bool allowSecond = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-i") == 0 || std::strcmp(argv[i], "-I") == 0) allowSecond = true;
  FS_mkdirs("tmp");
  if (!allowSecond && !INSTANCE_acquire(FS_native("tmp\\orvex.lck"))) {
    std::fputs("Orvex already active\n", stderr);
    return 0;
  }
  SIGNAL_install();
  MAIN_useStdio(true);
  Thread node([argc, argv] { MAIN_start(argc, argv); });
  node.join();  // never returns: the node ends the process through MAIN_exit
  return 0;
}
