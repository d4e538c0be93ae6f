#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "platform/net.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/ui.h"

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

namespace {

// Standard output goes through a bounded queue that a writer thread of its
// own empties, so that a terminal or pipe that does not take the text can
// never hold the node's loop: what does not fit in the queue is dropped and
// counted, and the writer says how much was lost once the output moves again.
struct StdoutQueue {
  std::mutex lock;
  std::condition_variable wake;     // text queued for the writer
  std::condition_variable drained;  // the writer has written everything
  std::string pending;
  uint64_t dropped = 0;     // bytes dropped since the start
  uint64_t unreported = 0;  // of which the writer has not told yet
  bool started = false;
  bool busy = false;  // the writer is writing (possibly blocked)
};

StdoutQueue& stdoutQueue() {
  static auto* q = new StdoutQueue;  // never destroyed: the writer may outlive main
  return *q;
}

void stdoutWriter() {
  StdoutQueue& q = stdoutQueue();
  std::string chunk;
  for (;;) {
    uint64_t lost = 0;
    {
      std::unique_lock<std::mutex> guard(q.lock);
      q.busy = false;
      q.drained.notify_all();
      q.wake.wait(guard, [&] { return !q.pending.empty() || q.unreported != 0; });
      chunk.swap(q.pending);
      q.pending.clear();
      lost = q.unreported;
      q.unreported = 0;
      q.busy = true;
    }
    if (lost != 0) {
      char note[96];
      std::snprintf(note, sizeof note, "*** %llu bytes of console output dropped\n",
                    static_cast<unsigned long long>(lost));
      std::fputs(note, stdout);
    }
    std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    std::fflush(stdout);
    chunk.clear();
  }
}

}  // namespace

void STDOUT_write(std::string_view text) {
  if (text.empty()) return;
  StdoutQueue& q = stdoutQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  if (!q.started) {
    Thread(stdoutWriter).detach();
    q.started = true;
  }
  if (q.pending.size() + text.size() > STDOUT_QUEUE_MAX) {
    q.dropped += text.size();
    q.unreported += text.size();
  } else {
    q.pending.append(text);
  }
  q.wake.notify_one();
}

uint64_t STDOUT_dropped() {
  StdoutQueue& q = stdoutQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.dropped;
}

bool STDOUT_drain(int timeoutMs) {
  StdoutQueue& q = stdoutQueue();
  std::unique_lock<std::mutex> guard(q.lock);
  if (!q.started) return true;
  return q.drained.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return q.pending.empty() && q.unreported == 0 && !q.busy; });
}

[[noreturn]] void PROCESS_exit(int code) {
  // Queued console text gets a moment to leave; a standard output that takes
  // nothing does not hold the exit (nor does its lock, which the blocked
  // writer holds).  Not fflush(nullptr): the reader thread may hold the
  // lock of stdin.
  if (STDOUT_drain(1000)) std::fflush(stdout);
  std::fflush(stderr);
  UI_processEnds();
  std::_Exit(code);
}
