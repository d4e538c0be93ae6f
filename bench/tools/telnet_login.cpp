// Time for 64 telnet stations that connect at the same moment until every
// one of them has "Logon Ok".
//
//   build/telnet_login [rounds]        (default 20)
//
// Runs a node in this process with its telnet port on a free loopback port
// and a password file of 64 users, then, per round, connects 64 clients at
// once; each answers "Callsign : " and "Password : " as soon as it sees
// them.  Prints the time of every round and the median, best and worst.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/telnet_node.h"
#include "tests/support/harness.h"

namespace {

constexpr int kStations = 64;

struct Station {
  int fd = -1;
  std::string call;
  std::string received;
  int step = 0;  // 0 callsign prompt awaited, 1 password prompt, 2 logon, 3 done
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

void sendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// One round: milliseconds until all stations are logged in, -1 on failure.
double round(int port) {
  std::vector<Station> stations(kStations);
  long long t0 = TEST_nowMs();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kStations; ++i) {
    char call[16];
    std::snprintf(call, sizeof call, "Q0B%02d", i);
    stations[static_cast<size_t>(i)].call = call;
    stations[static_cast<size_t>(i)].fd = connectTo(port);
  }
  int done = 0;
  std::vector<pollfd> fds(kStations);
  while (done < kStations) {
    if (TEST_nowMs() - t0 > 30000) return -1;
    for (int i = 0; i < kStations; ++i) fds[static_cast<size_t>(i)] = pollfd{stations[static_cast<size_t>(i)].fd, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (int i = 0; i < kStations; ++i) {
      Station& s = stations[static_cast<size_t>(i)];
      if (!(fds[static_cast<size_t>(i)].revents & POLLIN)) continue;
      char buf[4096];
      ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      s.received.append(buf, static_cast<size_t>(n));
      if (s.step == 0 && s.received.find("Callsign : ") != std::string::npos) {
        sendAll(s.fd, s.call + "\r\n");
        s.step = 1;
      }
      if (s.step == 1 && s.received.find("Password : ") != std::string::npos) {
        sendAll(s.fd, "pw" + s.call + "\r\n");
        s.step = 2;
      }
      if (s.step == 2 && s.received.find("Logon Ok") != std::string::npos) {
        s.step = 3;
        ++done;
      }
    }
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto& s : stations) ::close(s.fd);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string passwd;
  for (int i = 0; i < kStations; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Q0B%02d pwQ0B%02d\n", i, i);
    passwd += line;
  }
  InProcessNode node(passwd);
  if (!node.start()) {
    std::fprintf(stderr, "the telnet port could not be opened\n");
    return 1;
  }
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    double ms = round(node.port());
    if (ms < 0) {
      std::fprintf(stderr, "round %d failed\n", r + 1);
      return 1;
    }
    times.push_back(ms);
    std::printf("round %2d: %7.2f ms\n", r + 1, ms);
    // The node frees the streams before the next round.
    long long t0 = TEST_nowMs();
    while (node.freeStreams() < kStations && TEST_nowMs() - t0 < 10000) ::usleep(1000);
  }
  node.stop();
  std::sort(times.begin(), times.end());
  std::printf("64 stations logged in: median %.2f ms, best %.2f ms, worst %.2f ms (%d rounds)\n",
              times[times.size() / 2], times.front(), times.back(), rounds);
  return 0;
}
