// Bytes per second that the node pushes to one telnet station, against a
// plain socket writer on the same machine.
//
//   build/telnet_throughput [megabytes]        (default 200)
//
// Runs a node in this process with its telnet port on a free loopback
// port, logs one station in, and keeps that station's output buffer filled
// with 80-byte lines (queued on the node thread, as command output is);
// the station reads as fast as it can.  Then a plain writer thread sends
// the same bytes with large blocking sends over another loopback
// connection.  Prints both rates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/telnet_node.h"
#include "transport/buffers.h"
#include "tests/support/harness.h"

namespace {

// 79 characters and a line feed: the station receives 81 bytes (CR LF).
const std::string kLine = std::string(79, 'x') + "\n";
constexpr size_t kWireLine = 81;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads until `total` bytes have come; false on a closed connection.
bool readAll(int fd, size_t total) {
  std::string buf(1 << 16, '\0');
  size_t got = 0;
  while (got < total) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

int loopbackConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

double nodeRate(size_t total) {
  std::atomic<int> stream{0};
  std::atomic<size_t> queued{0};
  InProcessNode node("Q0ABC Secret\n");
  bool ok = node.start([&] {
    int s = stream.load();
    if (s == 0) {
      if (SWITCH_getCall(1) == "Q0ABC" && PORT_table[1].telnetState == TELNET_ONLINE) stream = 1;
      return;
    }
    // Keep the station's output filled, as long output from a command is.
    while (queued < total && BUFFERS_pending(s, BUFFERS_OUT) < 65536) {
      BUFFERS_addBuff(s, kLine, BUFFERS_OUT);
      queued += kWireLine;
    }
  });
  if (!ok) return -1;
  TcpClient station;
  if (!station.connect(node.port()) || !station.waitFor("Callsign : ")) return -1;
  station.sendLine("Q0ABC");
  if (!station.waitFor("Password : ")) return -1;
  size_t mark = station.mark();
  station.sendLine("Secret");
  if (!station.waitFor("Logon Ok\r\n\r\n", 5000, mark)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  if (!readAll(station.fd(), total)) return -1;
  double rate = double(total) / seconds(t0);
  node.stop();
  return rate;
}

double plainRate(size_t total) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  int client = loopbackConnect(ntohs(addr.sin_port));
  int server = ::accept(listener, nullptr, nullptr);
  if (client < 0 || server < 0) return -1;
  std::string block;
  while (block.size() < (1 << 16)) block += std::string(79, 'x') + "\r\n";
  std::thread writer([&] {
    // Large blocking sends of ready-made bytes.
    size_t sent = 0;
    while (sent < total) {
      size_t n = std::min(block.size(), total - sent);
      ssize_t k = ::send(server, block.data(), n, MSG_NOSIGNAL);
      if (k <= 0) break;
      sent += static_cast<size_t>(k);
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  bool ok = readAll(client, total);
  double rate = double(total) / seconds(t0);
  writer.join();
  ::close(client);
  ::close(server);
  ::close(listener);
  return ok ? rate : -1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 200;
  size_t total = megabytes * 1000000 / kWireLine * kWireLine;
  double node = nodeRate(total);
  double plain = plainRate(total);
  if (node < 0 || plain < 0) {
    std::fprintf(stderr, "measurement failed\n");
    return 1;
  }
  std::printf("node to one telnet station: %8.1f MB/s (%zu bytes in 80-byte lines)\n", node / 1e6, total);
  std::printf("plain socket writer:        %8.1f MB/s\n", plain / 1e6);
  std::printf("node / plain:               %8.2f\n", node / plain);
  return 0;
}
