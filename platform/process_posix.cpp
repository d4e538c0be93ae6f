#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

extern char** environ;

int PROCESS_run(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 127 ? -1 : code;  // 127: the program could not be executed
  }
  return -1;
}

ProcessHandle PROCESS_start(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return 0;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Its own process group, so that a program ended for running too long
  // takes the programs it started with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<ProcessHandle>(pid) : 0;
}

ProcessHandle PROCESS_startBatch(const std::string& file, const std::vector<std::string>& args,
                                 const std::string& outputPath) {
  std::vector<std::string> argv{"/bin/sh", file};
  argv.insert(argv.end(), args.begin(), args.end());
  return PROCESS_start(argv, outputPath);
}

int PROCESS_check(ProcessHandle handle, int& exitCode) {
  if (handle <= 0) return 1;
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
  if (r == 0) return 0;
  if (r < 0) {
    exitCode = -1;
    return 1;
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 1;
}

void PROCESS_kill(ProcessHandle handle) {
  if (handle <= 0) return;
  auto pid = static_cast<pid_t>(handle);
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool PROCESS_bareNamesRun() { return true; }

long PROCESS_id() { return static_cast<long>(::getpid()); }
