// Process-level services: single instance, termination signals, the
// standard input and output of the node, random bytes and process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Takes the lock that marks a running node in the working directory (the
// native path of a lock file).  False when another process holds it.  The
// lock is held until the process ends.
bool INSTANCE_acquire(const std::string& lockFile);

// Installs handlers for the termination requests of the system (SIGTERM and
// SIGINT; console close and Ctrl-C on Windows).  The handler only records
// the request and wakes NET_wait; SIGNAL_pending then returns its name
// ("SIGTERM", "SIGINT") until cleared.  SIGPIPE is ignored.
void SIGNAL_install();
const char* SIGNAL_pending();

// Standard input: a reader thread hands every line (without its line end)
// to `onLine`, then wakes NET_wait.  End of input ends the thread quietly.
void STDIN_start(std::function<void(std::string)> onLine);

// Writes to the standard output and flushes.
void STDOUT_write(std::string_view text);

// Fills `size` bytes from the operating system's random source; false when
// it is unavailable.
bool RANDOM_bytes(void* data, size_t size);

// Ends the process at once with `code`, after flushing the C library's
// streams; no destructors run, so no other thread can race the exit.
[[noreturn]] void PROCESS_exit(int code);
