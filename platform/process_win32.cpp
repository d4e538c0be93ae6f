#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/process.h"

namespace {

// Quotes one argument by the rules of the Microsoft C runtime's parser.
std::string quoteArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

int PROCESS_run(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return -1;
  std::string cmd;
  for (const auto& a : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += quoteArg(a);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = INVALID_HANDLE_VALUE;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  if (!outputPath.empty()) {
    out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return -1;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  std::string mutableCmd = cmd;
  BOOL ok = CreateProcessA(nullptr, mutableCmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!ok) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

namespace {

ProcessHandle startCommandLine(const char* application, std::string cmd, const std::string& outputPath) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                           TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 0;
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = in;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(application, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &si, &pi);
  CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!ok) return 0;
  CloseHandle(pi.hThread);
  return static_cast<ProcessHandle>(reinterpret_cast<intptr_t>(pi.hProcess));
}

HANDLE handleOf(ProcessHandle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

ProcessHandle PROCESS_start(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return 0;
  std::string cmd;
  for (const auto& a : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += quoteArg(a);
  }
  return startCommandLine(argv[0].c_str(), cmd, outputPath);
}

ProcessHandle PROCESS_startBatch(const std::string& file, const std::vector<std::string>& args,
                                 const std::string& outputPath) {
  const char* comspec = std::getenv("COMSPEC");
  std::string interpreter = comspec && *comspec ? comspec : "cmd.exe";
  // Inside double quotes the interpreter takes & | < > ^ literally; what it
  // would still expand or end a quote with is refused.
  std::string inner = "\"" + file + "\"";
  for (const auto& a : args) {
    if (a.find_first_of("\"%!\r\n") != std::string::npos) return 0;
    inner += " \"" + a + "\"";
  }
  std::string cmd = quoteArg(interpreter) + " /d /s /c \"" + inner + "\"";
  return startCommandLine(nullptr, cmd, outputPath);
}

int PROCESS_check(ProcessHandle handle, int& exitCode) {
  if (handle <= 0) return 1;
  HANDLE h = handleOf(handle);
  if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return 0;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  exitCode = static_cast<int>(code);
  return 1;
}

void PROCESS_kill(ProcessHandle handle) {
  if (handle <= 0) return;
  HANDLE h = handleOf(handle);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}

bool PROCESS_bareNamesRun() { return false; }

long PROCESS_id() { return static_cast<long>(GetCurrentProcessId()); }
