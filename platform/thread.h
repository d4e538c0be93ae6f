// Threads and the one lock type of the node.  The standard library's threads
// are the platform's (posix threads on Linux and in the mingw-w64 build).
#pragma once

#include <mutex>
#include <thread>

using Thread = std::thread;
using Lock = std::mutex;
using LockGuard = std::lock_guard<std::mutex>;
