#include "tests/support/fake_agw.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tests/support/harness.h"

namespace {

constexpr size_t HEADER = 36;

void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

uint32_t get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  return v;
}

std::string field(const std::string& in, size_t at, size_t width) {
  std::string s = in.substr(at, width);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string FAKEAGW_encode(const FakeAgwFrame& f) {
  std::string out(HEADER, '\0');
  put32(out, 0, static_cast<uint32_t>(f.port));
  out[4] = f.kind;
  std::memcpy(&out[8], f.from.data(), f.from.size() < 9 ? f.from.size() : 9);
  std::memcpy(&out[18], f.to.data(), f.to.size() < 9 ? f.to.size() : 9);
  put32(out, 28, static_cast<uint32_t>(f.data.size()));
  return out + f.data;
}

std::vector<std::string> FAKEAGW_digis(const std::string& data) {
  std::vector<std::string> calls;
  if (data.empty()) return calls;
  size_t n = static_cast<unsigned char>(data[0]);
  for (size_t i = 0; i < n && 1 + 10 * (i + 1) <= data.size(); ++i) calls.push_back(field(data, 1 + 10 * i, 10));
  return calls;
}

FakeAgwEngine::FakeAgwEngine(int port) : port_(port) { listen(); }

FakeAgwEngine::~FakeAgwEngine() {
  dropClient();
  closeListener();
}

bool FakeAgwEngine::listen() {
  if (listener_ >= 0) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  setNonBlocking(fd);
  listener_ = fd;
  return true;
}

void FakeAgwEngine::closeListener() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void FakeAgwEngine::dropClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  in_.clear();
}

void FakeAgwEngine::poll() {
  if (client_ < 0 && listener_ >= 0) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setNonBlocking(fd);
      client_ = fd;
      closedByPeer_ = false;
      in_.clear();
    }
  }
  if (client_ < 0 || closedByPeer_) return;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closedByPeer_ = true;
    break;
  }
  readFrames();
}

void FakeAgwEngine::readFrames() {
  while (in_.size() >= HEADER) {
    size_t length = get32(in_, 28);
    if (in_.size() < HEADER + length) return;
    FakeAgwFrame f;
    f.port = static_cast<int>(get32(in_, 0));
    f.kind = in_[4];
    f.from = field(in_, 8, 10);
    f.to = field(in_, 18, 10);
    f.data = in_.substr(HEADER, length);
    in_.erase(0, HEADER + length);
    if (f.kind == 'Y' && answerQueries) {
      // An answer never goes between the pieces of a frame being sent.
      std::string data(4, '\0');
      std::string answer = FAKEAGW_encode({f.port, 'Y', f.from, f.to, data});
      if (sending_)
        heldAnswers_ += answer;
      else
        sendRaw(answer);
    }
    frames_.push_back(std::move(f));
  }
}

namespace {
// Runs `step` and polls until `done` or the deadline.
bool runUntil(FakeAgwEngine& e, const std::function<void()>& step, const std::function<bool()>& done, int timeoutMs) {
  long long deadline = TEST_nowMs() + timeoutMs;
  for (;;) {
    e.poll();
    if (done()) return true;
    if (TEST_nowMs() > deadline) return false;
    if (step) {
      step();
    } else {
      // Waits for the node program's next bytes (or a new connection).
      pollfd p{-1, POLLIN, 0};
      ::poll(&p, 0, 10);
    }
  }
}
}  // namespace

bool FakeAgwEngine::waitConnected(int timeoutMs) {
  return runUntil(*this, step, [this] { return client_ >= 0; }, timeoutMs);
}

bool FakeAgwEngine::waitClosed(int timeoutMs) {
  return runUntil(*this, step, [this] { return client_ < 0 || closedByPeer_; }, timeoutMs);
}

int FakeAgwEngine::waitFrame(char kind, int timeoutMs, size_t from,
                             const std::function<bool(const FakeAgwFrame&)>& match) {
  int found = -1;
  runUntil(
      *this, step,
      [&] {
        for (size_t i = from; i < frames_.size(); ++i)
          if (frames_[i].kind == kind && (!match || match(frames_[i]))) {
            found = static_cast<int>(i);
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

std::string FakeAgwEngine::dataTo(const std::string& station, size_t from) const {
  std::string text;
  for (size_t i = from; i < frames_.size(); ++i)
    if (frames_[i].kind == 'D' && frames_[i].to == station) text += frames_[i].data;
  return text;
}

bool FakeAgwEngine::waitData(const std::string& station, const std::string& text, int timeoutMs, size_t from) {
  return runUntil(
      *this, step, [&] { return dataTo(station, from).find(text) != std::string::npos; }, timeoutMs);
}

bool FakeAgwEngine::sendRaw(const std::string& bytes, size_t piece) {
  if (client_ < 0) return false;
  if (sending_) {
    heldAnswers_ += bytes;
    return true;
  }
  sending_ = true;
  bool ok = sendPieces(bytes, piece);
  sending_ = false;
  if (ok && !heldAnswers_.empty()) {
    std::string held;
    held.swap(heldAnswers_);
    ok = sendPieces(held, 0);
  }
  return ok;
}

bool FakeAgwEngine::sendPieces(const std::string& bytes, size_t piece) {
  if (piece == 0) piece = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    size_t done = 0;
    while (done < n) {
      ssize_t k = ::send(client_, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
      if (k > 0) {
        done += static_cast<size_t>(k);
      } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{client_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        if (step) step();
      } else {
        return false;
      }
    }
    if (step && at + n < bytes.size()) {
      step();
      poll();
    }
  }
  return true;
}

bool FakeAgwEngine::connectFrom(const std::string& station, const std::string& node, int radioPort) {
  std::string text = "*** CONNECTED To Station " + station + "\r";
  return send({radioPort, 'C', station, node, text + std::string(1, '\0')});
}

bool FakeAgwEngine::dataFrom(const std::string& station, const std::string& node, const std::string& text,
                             int radioPort) {
  return send({radioPort, 'D', station, node, text});
}

bool FakeAgwEngine::disconnectFrom(const std::string& station, const std::string& node, int radioPort) {
  std::string text = "*** DISCONNECTED From Station " + station + "\r";
  return send({radioPort, 'd', station, node, text + std::string(1, '\0')});
}

bool FakeAgwEngine::outstanding(const std::string& station, const std::string& node, int count, int radioPort) {
  std::string data(4, '\0');
  put32(data, 0, static_cast<uint32_t>(count));
  return send({radioPort, 'Y', node, station, data});
}
