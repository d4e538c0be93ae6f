// Mail forwarding benchmark: how fast node A forwards a full queue of
// messages to node B over one link, in text and in binary encoding.
//
//   build/mail_forward [--messages N] [--size BYTES] [--mode text|binary|both]
//
//   --messages N   messages queued on A for B (default 1000)
//   --size BYTES   text size of each message, in lines of 64 characters
//                  (default 2048)
//   --mode M       text, binary or both (default both)
//
// How it measures.  Node A (build/orvex in a temporary copy of data/) starts
// with N private messages for a user at B already stored and queued for B
// (the directory, the text files and queue.bin written before it starts).
// Node B starts empty.  The test bridge (tests/support/link_bridge.h) links
// them; A's link comes up and its forwarding pass sends the messages one
// after the other, each header, block and end waiting for B's answer.  The
// time runs from the opening of the bridge (the link initialisation, a few
// milliseconds, is included) until B has filed the last message (its
// lastmail.bin holds N).  Reported: messages per second, and the time on a
// CPU of A and of B per message (from /proc/<pid>/task/*/schedstat).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/tools/proc_cpu.h"
#include "mail/store.h"
#include "refdata/packtime.h"
#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"
#include "tests/support/linked_nodes.h"

namespace {

constexpr int kWait = 600000;

struct Config {
  int messages = 1000;
  int size = 2048;
  bool text = true;
  bool binary = true;
};

bool parse(int argc, char** argv, Config& c) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--messages") {
      c.messages = std::atoi(value());
    } else if (a == "--size") {
      c.size = std::atoi(value());
    } else if (a == "--mode") {
      std::string m = value();
      c.text = m == "text" || m == "both";
      c.binary = m == "binary" || m == "both";
      if (!c.text && !c.binary) return false;
    } else {
      return false;
    }
  }
  return c.messages > 0 && c.size > 0;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A's store: N private messages for Q0USB at Q0NDB, queued for Q0NDB.
linked_nodes::Files storeOfA(const Config& c) {
  linked_nodes::Files files;
  std::string dirmes, queue;
  std::string date = TOOLS_date();
  int hhmm = TOOLS_hourMinute();
  std::string line(63, 'x');
  for (int n = 1; n <= c.messages; ++n) {
    MailRecord r;
    r.type = 'P';
    r.status = 'N';
    r.number = n;
    r.date = date;
    r.hour = static_cast<uint8_t>(hhmm / 100);
    r.minute = static_cast<uint8_t>(hhmm % 100);
    r.to = "Q0USB";
    r.at = "Q0NDB";
    r.from = "Q0USA";
    r.subject = "Bench message " + std::to_string(n);
    r.origin = "Q0NDA";
    r.bid = std::to_string(n) + "_Q0NDA";
    uint8_t rec[MAIL_RECORD_SIZE];
    MAIL_encode(r, rec);
    dirmes.append(reinterpret_cast<const char*>(rec), sizeof rec);
    std::string text;
    while (static_cast<int>(text.size()) + 64 <= c.size) text += line + "\n";
    text += "Message sent from Q0NDA  BID: $" + r.bid.str() + "\n";
    char name[32];
    std::snprintf(name, sizeof name, "mail\\m%07d.msg", n);
    files.push_back({name, text});
    std::string entry(24, '\0');
    std::memcpy(entry.data(), "Q0NDB", 5);
    entry.replace(16, 4, le32(static_cast<uint32_t>(n)));
    queue += entry;
  }
  files.push_back({"system\\bin\\dirmes.bin", dirmes});
  files.push_back({"system\\bin\\lastmail.bin", le32(static_cast<uint32_t>(c.messages))});
  files.push_back({"system\\bin\\queue.bin", queue});
  return files;
}

int filed(const NodeProcess& b) {
  std::string s = b.readFile("system\\bin\\lastmail.bin");
  if (s.size() < 4) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[static_cast<size_t>(i)])) << (8 * i);
  return static_cast<int>(v);
}

bool measure(const Config& c, bool binary) {
  const char* name = binary ? "binary" : "text";
  std::string options = binary ? "riveror" : "";
  int portA = 0, portB = 0;
  auto a = linked_nodes::startNode("Q0NDA", {"Q0NDB"}, options, portA, storeOfA(c));
  auto b = linked_nodes::startNode("Q0NDB", {"Q0NDA"}, options, portB);
  if (!a || !b) {
    std::fprintf(stderr, "mail_forward: cannot start the nodes\n");
    return false;
  }
  linked_nodes::Bridge bridge;
  double a0 = BENCH_cpuMs(a->pid()), b0 = BENCH_cpuMs(b->pid());
  long long t0 = TEST_nowMs();
  if (!bridge.open(portA, "Q0NDB", portB, "Q0NDA")) {
    std::fprintf(stderr, "mail_forward: the bridge did not open\n");
    return false;
  }
  // Polling a file: there is nothing to block on.
  while (filed(*b) < c.messages) {
    if (TEST_nowMs() - t0 > kWait) {
      std::fprintf(stderr, "mail_forward: %s: only %d of %d filed\n", name, filed(*b), c.messages);
      return false;
    }
    ::usleep(2000);
  }
  double ms = static_cast<double>(TEST_nowMs() - t0);
  double cpuA = BENCH_cpuMs(a->pid()) - a0, cpuB = BENCH_cpuMs(b->pid()) - b0;
  std::printf("%-6s  messages %d  size %d  bytes sent by A %zu  ms %.0f  messages/s %.0f  cpu ms/message A %.3f  B %.3f\n",
              name, c.messages, c.size, bridge.toConnector().size(), ms, c.messages * 1000.0 / ms,
              cpuA / c.messages, cpuB / c.messages);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  if (!parse(argc, argv, c)) {
    std::fprintf(stderr, "usage: mail_forward [--messages N] [--size BYTES] [--mode text|binary|both]\n");
    return 2;
  }
  bool ok = true;
  if (c.text) ok = measure(c, false) && ok;
  if (c.binary) ok = measure(c, true) && ok;
  return ok ? 0 : 1;
}
