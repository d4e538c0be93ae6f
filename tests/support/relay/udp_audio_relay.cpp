// The "wire" between two packet engines of the radio tests: reads the raw
// samples an engine writes to its audio output (standard input) and sends
// them as UDP datagrams to the audio input of the other engine, paced to
// real time, with a little silence after each transmission so that the
// receiver's carrier detect clears.
//
//   udp_audio_relay <port on 127.0.0.1> [sample rate, 44100] [bytes per sample, 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int port = std::atoi(argv[1]);
  long rate = argc > 2 ? std::atol(argv[2]) : 44100;
  long sampleBytes = argc > 3 ? std::atol(argv[3]) : 2;
  const double bytesPerMs = static_cast<double>(rate * sampleBytes) / 1000.0;
  const size_t datagram = 512;
  const size_t silence = static_cast<size_t>(bytesPerMs * 300) & ~static_cast<size_t>(sampleBytes - 1);

  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  using Clock = std::chrono::steady_clock;
  auto playTime = [bytesPerMs](size_t n) {
    return std::chrono::microseconds(static_cast<long long>(static_cast<double>(n) / bytesPerMs * 1000.0));
  };
  std::string queue;
  bool burst = false;  // samples were sent and their silence is still due
  size_t silenceLeft = 0;
  Clock::time_point next = Clock::now();      // when the next datagram is due
  Clock::time_point lastInput = Clock::now();
  bool open = true;
  while (open || !queue.empty() || silenceLeft > 0) {
    auto now = Clock::now();
    int timeout = 1000;
    if (!queue.empty() || silenceLeft > 0)
      timeout = next > now ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count())
                           : 0;
    else if (burst)
      timeout = 10;
    pollfd p{0, POLLIN, 0};
    if (open && ::poll(&p, 1, timeout) > 0) {
      char buf[65536];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        open = false;
      } else {
        queue.append(buf, static_cast<size_t>(n));
        lastInput = Clock::now();
        silenceLeft = 0;  // a transmission goes on or begins
      }
    }
    now = Clock::now();
    if (queue.empty() && silenceLeft == 0) {
      // The transmission has ended once the engine has written nothing for
      // a while (a late piece of the same one must not follow zeros).
      if (burst && now - lastInput > std::chrono::milliseconds(50)) {
        silenceLeft = silence;
        burst = false;
      }
      if (silenceLeft == 0) continue;
    }
    if (next < now - std::chrono::milliseconds(20)) next = now;  // after a pause
    if (next > now) continue;
    std::string chunk;
    if (!queue.empty()) {
      size_t n = queue.size() < datagram ? queue.size() : datagram;
      chunk = queue.substr(0, n);
      queue.erase(0, n);
      burst = true;
    } else {
      size_t n = silenceLeft < datagram ? silenceLeft : datagram;
      chunk.assign(n, '\0');
      silenceLeft -= n;
    }
    ::sendto(s, chunk.data(), chunk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    next += playTime(chunk.size());
  }
  return 0;
}
