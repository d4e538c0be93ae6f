// A link between two node programs for tests and measuring tools: the
// bridge logs in to one node (the greeter) as the other, and to the other
// (the connector) as the first, drops the connector's own greeting, and then
// copies every byte both ways, keeping a copy of each direction.  So the
// connector answers the greeter's PC18 as a node that made the connection
// with a connect script does.  Linux only (POSIX sockets).
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/harness.h"

// Logs in by telnet with a callsign and password; true once the login is
// accepted.
inline bool TEST_telnetLogin(TcpClient& client, int port, const std::string& call, const std::string& password,
                            int timeoutMs = 10000) {
  if (!client.connect(port, "127.0.0.1", timeoutMs) || !client.waitFor("Callsign : ", timeoutMs)) return false;
  client.sendLine(call);
  if (!client.waitFor("Password : ", timeoutMs)) return false;
  client.sendLine(password);
  return client.waitFor("Logon Ok", timeoutMs);
}

class LinkBridge {
 public:
  ~LinkBridge() { close(); }

  // Logs in to the greeter as `connectorCall` and to the connector as
  // `greeterCall` (with the passwords given), then starts copying.
  bool open(int greeterPort, const std::string& connectorCall, const std::string& connectorPassword,
            int connectorPort, const std::string& greeterCall, const std::string& greeterPassword,
            int timeoutMs = 10000) {
    if (!TEST_telnetLogin(g_, greeterPort, connectorCall, connectorPassword, timeoutMs) ||
        !TEST_telnetLogin(c_, connectorPort, greeterCall, greeterPassword, timeoutMs))
      return false;
    // Both greet at once; the connector's greeting is not passed on.
    if (!g_.waitFor("PC18^", timeoutMs) || !c_.waitFor("PC18^", timeoutMs)) return false;
    if (!c_.waitFor("\n", timeoutMs, c_.received().find("PC18^"))) return false;
    size_t cEnd = c_.received().find('\n', c_.received().find("PC18^"));
    std::string toConnector = g_.received().substr(firstFrame(g_.received()));
    std::string toGreeter = c_.received().substr(cEnd + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      toConnector_ = toConnector;
      toGreeter_ = toGreeter;
    }
    if (!sendAll(c_.fd(), toConnector) || !sendAll(g_.fd(), toGreeter)) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // Ends the link: both connections are closed.
  void close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    g_.close();
    c_.close();
  }

  // The bytes passed toward the connector and toward the greeter so far.
  std::string toConnector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return toConnector_;
  }
  std::string toGreeter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return toGreeter_;
  }
  // Waits until the bytes toward the connector (or the greeter) contain
  // `text`.
  bool waitToConnector(const std::string& text, int timeoutMs) { return waitIn(text, timeoutMs, true); }
  bool waitToGreeter(const std::string& text, int timeoutMs) { return waitIn(text, timeoutMs, false); }
  // Cuts the link just before `text` would pass toward the connector: the
  // bytes before it go on, then both connections are closed.  Set before
  // the text can come.
  void cutBefore(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = text;
  }
  // Waits until the bridge has stopped copying (a cut, or one side gone).
  bool waitStopped(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopped_; });
  }

 private:
  static size_t firstFrame(const std::string& in) {
    size_t ok = in.find("Logon Ok");
    size_t at = in.find("PC", ok);
    return at == std::string::npos ? in.size() : at;
  }

  static bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool waitIn(const std::string& text, int timeoutMs, bool connector) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return (connector ? toConnector_ : toGreeter_).find(text) != std::string::npos;
    });
  }

  void run() {
    pollfd fds[2] = {{g_.fd(), POLLIN, 0}, {c_.fd(), POLLIN, 0}};
    char buf[16384];
    while (!stop_) {
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          // One side has gone: so has the link.
          ::shutdown(fds[1 - i].fd, SHUT_RDWR);
          markStopped();
          return;
        }
        std::string bytes(buf, static_cast<size_t>(n));
        if (i == 0 && cutHere(bytes)) {
          sendAll(fds[1].fd, bytes);
          ::shutdown(fds[0].fd, SHUT_RDWR);
          ::shutdown(fds[1].fd, SHUT_RDWR);
          markStopped();
          return;
        }
        {
          // Kept before they leave: whatever the far node does with them
          // comes after.
          std::lock_guard<std::mutex> lock(mutex_);
          (i == 0 ? toConnector_ : toGreeter_) += bytes;
          changed_.notify_all();
        }
        sendAll(fds[1 - i].fd, bytes);
      }
    }
  }

  // Whether the cut text comes with these bytes toward the connector; if so
  // they are shortened to what comes before it.
  bool cutHere(std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_.empty()) return false;
    size_t before = toConnector_.size();
    std::string all = toConnector_ + bytes;
    size_t at = all.find(cut_, before >= cut_.size() ? before - cut_.size() + 1 : 0);
    if (at == std::string::npos) return false;
    size_t keep = at > before ? at - before : 0;
    bytes.resize(keep);
    toConnector_ += bytes;
    return true;
  }
  void markStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  TcpClient g_, c_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string toConnector_, toGreeter_;
  std::string cut_;
  bool stopped_ = false;
};
