#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/net.h"
#include "platform/system.h"
#include "platform/thread.h"

void STDIN_start(std::function<void(std::string)> onLine) {
  Thread reader([onLine = std::move(onLine)] {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        onLine(std::move(line));
        line.clear();
        NET_wake();
      } else {
        line += static_cast<char>(c);
      }
    }
    if (!line.empty()) {
      onLine(std::move(line));
      NET_wake();
    }
  });
  reader.detach();
}

void STDOUT_write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void PROCESS_exit(int code) {
  // Not fflush(nullptr): the reader thread may hold the lock of stdin.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
