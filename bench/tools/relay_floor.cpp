// The floor of this machine for the traffic of the flood benchmark: a
// program that does nothing but read lines from one socket and write every
// line to the other sockets.  The flood tool drives it exactly as it drives
// a node (`build/flood --floor` starts it by itself), so that the figures of
// the two sit side by side.
//
//   build/relay_floor [--port P] [--source CALL]
//
//   --port P        loopback TCP port to listen on (default 7300)
//   --source CALL   callsign of the station whose lines are relayed
//                   (default Q0FLP, the flood tool's node callsign)
//
// Every connection gets the node's login dialogue: "Callsign : ", a line,
// "Password : ", a line (any password), then "Logon Ok".  The station that
// logged in as the source callsign gets a "PC18^" greeting line and its
// "PC20^" lines are answered with "PC22^"; every complete line it sends is
// written, as it came, to every other logged-in station.  Lines arriving in
// one read go out in one write per station.  Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

enum class Step { kCallsign, kPassword, kOnline };

struct Station {
  int fd = -1;
  Step step = Step::kCallsign;
  std::string in;
  std::string out;  // bytes the socket did not take yet
  bool source = false;
};

int epollFd = -1;
std::map<int, Station> stations;
int sourceFd = -1;
std::string sourceCall = "Q0FLP";

void watch(Station& s, bool writable) {
  epoll_event ev{};
  ev.events = EPOLLIN | (writable ? EPOLLOUT : 0);
  ev.data.fd = s.fd;
  epoll_ctl(epollFd, EPOLL_CTL_MOD, s.fd, &ev);
}

void drop(int fd) {
  epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  if (fd == sourceFd) sourceFd = -1;
  stations.erase(fd);
}

// Sends what the socket takes now and keeps the rest.
void write(Station& s, std::string_view bytes) {
  if (s.out.empty()) {
    ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the read side will see it close
    size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    if (sent == bytes.size()) return;
    s.out.assign(bytes.substr(sent));
    watch(s, true);
  } else {
    s.out.append(bytes);
  }
}

void flush(Station& s) {
  ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) s.out.erase(0, static_cast<size_t>(n));
  if (s.out.empty()) watch(s, false);
}

// Complete lines of the source go to everybody else in one write each.
void relay(Station& src) {
  size_t last = src.in.find_last_of('\n');
  if (last == std::string::npos) return;
  std::string_view chunk(src.in.data(), last + 1);
  for (size_t pos = 0; (pos = chunk.find("PC20^", pos)) != std::string_view::npos; pos += 5)
    if (pos == 0 || chunk[pos - 1] == '\n' || chunk[pos - 1] == '\r') write(src, "PC22^\r\n");
  for (auto& [fd, s] : stations)
    if (!s.source && s.step == Step::kOnline) write(s, chunk);
  src.in.erase(0, last + 1);
}

// The login dialogue, one line at a time.
void login(Station& s) {
  while (s.step != Step::kOnline) {
    size_t end = s.in.find_first_of("\r\n");
    if (end == std::string::npos) return;
    std::string line = s.in.substr(0, end);
    s.in.erase(0, end + 1);
    if (line.empty()) continue;
    if (s.step == Step::kCallsign) {
      std::string call;
      for (char c : line)
        if (c != ' ') call += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      s.source = call == sourceCall && sourceFd < 0;
      s.step = Step::kPassword;
      write(s, "Password : ");
    } else {
      s.step = Step::kOnline;
      write(s, "\r\nLogon Ok\r\n\r\n");
      if (s.source) {
        sourceFd = s.fd;
        write(s, "PC18^Relay floor^5000^~\r\n");
      }
    }
  }
  // A line feed left from the password line's CR LF.
  if (!s.in.empty() && s.in[0] == '\n') s.in.erase(0, 1);
}

void readable(Station& s) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop(s.fd);
      return;
    }
    if (n < 0) break;
    if (s.step == Step::kOnline && !s.source) continue;  // stations only listen
    s.in.append(buf, static_cast<size_t>(n));
    if (s.step != Step::kOnline) login(s);
    if (s.source && s.step == Step::kOnline) relay(s);
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
}

int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::perror("relay_floor: listen");
    return -1;
  }
  return fd;
}

void usage() {
  std::fputs("usage: relay_floor [--port P] [--source CALL]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 7300;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--source" && i + 1 < argc) {
      sourceCall = argv[++i];
      for (char& c : sourceCall) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      usage();
      return a == "--help" ? 0 : 2;
    }
  }
  int listener = listenOn(port);
  if (listener < 0) return 1;
  epollFd = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, listener, &ev);
  epoll_event events[128];
  for (;;) {
    int n = epoll_wait(epollFd, events, 128, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        int c;
        while ((c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Station& s = stations[c];
          s.fd = c;
          epoll_event add{};
          add.events = EPOLLIN;
          add.data.fd = c;
          epoll_ctl(epollFd, EPOLL_CTL_ADD, c, &add);
          write(s, "\r\nRelay floor\r\n\r\nCallsign : ");
        }
        continue;
      }
      auto it = stations.find(fd);
      if (it == stations.end()) continue;
      if (events[i].events & EPOLLOUT) flush(it->second);
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        it = stations.find(fd);
        if (it != stations.end()) readable(it->second);
      }
    }
  }
}
