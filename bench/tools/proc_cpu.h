// The time a process has spent on a CPU, for the measuring tools (Linux).
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

// The time on a CPU of every thread of a process, in milliseconds, from
// /proc/<pid>/task/*/schedstat: on a busy machine the wall time includes
// waiting for a CPU, this does not.
inline double BENCH_cpuMs(int pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  double total = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    long long ns = 0;
    if (f >> ns) total += static_cast<double>(ns) / 1e6;
  }
  ::closedir(d);
  return total;
}
