// Link initialisation benchmark: how long two nodes take to initialise a
// link when one of them knows a large network.
//
//   build/link_init [--nodes N] [--users U] [--runs R] [--mode text|binary|both]
//
//   --nodes N   nodes the big node knows, itself included (default 500)
//   --users U   users spread over those nodes, at most 60 a node (default 3000)
//   --runs R    links set up per encoding (default 5)
//   --mode M    text, binary or both (default both)
//
// How it measures.  Node A (build/orvex in a temporary copy of data/) learns
// its network from scripted classic neighbours (tests/support/classic_peer.h),
// at most 100 nodes each, so that all of them are part of A's initial
// configuration.  For each run a fresh node B is started and linked to A by
// the test bridge (tests/support/link_bridge.h: B answers A's greeting as a
// node that made the connection); the time runs from the moment the bridge
// passes A's greeting on until B's console reports the end of A's
// configuration ("Initialization sequence completed" after PC22 in text,
// "Remote initialization completed" after the code 0 record in binary),
// when B has stored every node and user.  For the binary encoding both nodes
// run with the `riveror` link option (ORVEX_TEST_LINK).  Reported: the
// bytes A sent, the minimum, median and maximum time of the runs, and the
// median time on a CPU of A and of B during a run (from
// /proc/<pid>/task/*/schedstat): on a busy machine the wall time includes
// waiting for a CPU, the CPU times do not.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/tools/proc_cpu.h"
#include "tests/support/classic_peer.h"
#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"

namespace {

constexpr int kWait = 120000;
constexpr int kNodesPerPeer = 100;

struct Config {
  int nodes = 500;
  int users = 3000;
  int runs = 5;
  bool text = true;
  bool binary = true;
};

bool parse(int argc, char** argv, Config& c) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--nodes") {
      c.nodes = std::atoi(value());
    } else if (a == "--users") {
      c.users = std::atoi(value());
    } else if (a == "--runs") {
      c.runs = std::atoi(value());
    } else if (a == "--mode") {
      std::string m = value();
      c.text = m == "text" || m == "both";
      c.binary = m == "binary" || m == "both";
    } else {
      std::fprintf(stderr, "link_init: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return c.nodes >= 2 && c.users >= 0 && c.users <= (c.nodes - 1) * 60 && c.runs >= 1 && (c.text || c.binary);
}

std::string letters(int n, int width) {
  std::string s(static_cast<size_t>(width), 'A');
  for (int i = width - 1; i >= 0; --i, n /= 26) s[static_cast<size_t>(i)] = static_cast<char>('A' + n % 26);
  return s;
}

// Neighbour p (0-based) is Q<p>PEER; its nodes Q<p>N<2 letters>, their users
// Q<p>U<3 letters>: unique, valid, at most 6 characters.
std::string peerCall(int p) { return "Q" + std::to_string(p) + "PEER"; }

struct Network {
  std::vector<ClassicPeerOptions> peers;
  int nodes = 1;
  int users = 0;
};

Network plan(const Config& c) {
  Network net;
  int nodesLeft = c.nodes - 1;
  int usersLeft = c.users;
  int perNode = (c.users + c.nodes - 2) / (c.nodes - 1);
  for (int p = 0; nodesLeft > 0; ++p) {
    ClassicPeerOptions o;
    o.call = peerCall(p);
    o.login.password = "bench";
    o.greet = false;
    int count = std::min(kNodesPerPeer, nodesLeft);
    std::vector<std::string> calls{o.call};
    for (int k = 1; k < count; ++k) calls.push_back("Q" + std::to_string(p) + "N" + letters(k, 2));
    o.extraNodes.assign(calls.begin() + 1, calls.end());
    int u = 0;
    for (const auto& node : calls) {
      std::vector<std::string> users;
      for (int k = 0; k < perNode && usersLeft > 0; ++k, --usersLeft)
        users.push_back("Q" + std::to_string(p) + "U" + letters(u++, 3));
      if (!users.empty()) o.users.emplace_back(node, users);
      net.users += static_cast<int>(users.size());
    }
    nodesLeft -= count;
    net.nodes += count;
    net.peers.push_back(o);
  }
  return net;
}

std::string passwords(const Network& net) {
  std::string out = "Q0NDA bench\nQ0NDB bench\n";
  for (const auto& p : net.peers) out += p.call + " bench\n";
  return out;
}

std::unique_ptr<NodeProcess> start(const std::string& call, const std::vector<std::string>& links,
                                   const std::string& pw, bool binary, int& port) {
  port = NodeProcess::freePort();
  std::string cfg = "SET/CALL " + call + "\nSET/PORT inet:" + std::to_string(port) + "\n";
  for (const auto& l : links) cfg += "SET/NODE +" + l + "\n";
  auto node = std::make_unique<NodeProcess>(NodeOptions{.config = cfg, .files = {{"system\\passwd.dat", pw}}});
  if (binary) ::setenv("ORVEX_TEST_LINK", "riveror", 1);
  bool ok = node->start();
  ::unsetenv("ORVEX_TEST_LINK");
  TcpClient probe;
  if (!ok || !probe.connect(port, "127.0.0.1", kWait) || !probe.waitFor("Callsign : ", kWait)) return nullptr;
  return node;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool measure(const Config& c, const Network& net, bool binary) {
  const char* name = binary ? "binary" : "text";
  std::vector<std::string> links{"Q0NDB"};
  for (const auto& p : net.peers) links.push_back(p.call);
  int portA = 0;
  auto a = start("Q0NDA", links, passwords(net), binary, portA);
  if (!a) {
    std::fprintf(stderr, "link_init: cannot start node A\n");
    return false;
  }
  std::vector<std::unique_ptr<ClassicPeer>> peers;
  long long setup = TEST_nowMs();
  for (const auto& o : net.peers) {
    auto peer = std::make_unique<ClassicPeer>(o);
    if (!peer->connect(portA, "127.0.0.1", kWait) || !peer->link(kWait)) {
      std::fprintf(stderr, "link_init: neighbour %s did not link\n", o.call.c_str());
      return false;
    }
    peers.push_back(std::move(peer));
    std::fprintf(stderr, "link_init: %s: neighbour %s linked after %lld ms\n", name, o.call.c_str(),
                 TEST_nowMs() - setup);
  }
  std::string lastUser = net.peers.back().users.empty() ? "" : net.peers.back().users.back().second.back();
  if (!lastUser.empty() && !a->waitOutput("Adding " + lastUser, kWait)) {
    std::fprintf(stderr, "link_init: node A did not learn its network\n");
    return false;
  }
  std::vector<double> ms, cpuA, cpuB;
  size_t bytes = 0;
  for (int run = 0; run < c.runs; ++run) {
    int portB = 0;
    auto b = start("Q0NDB", {"Q0NDA"}, passwords(net), binary, portB);
    if (!b) return false;
    LinkBridge bridge;
    double a0 = BENCH_cpuMs(a->pid()), b0 = BENCH_cpuMs(b->pid());
    long long t0 = TEST_nowMs();
    if (!bridge.open(portA, "Q0NDB", "bench", portB, "Q0NDA", "bench", kWait)) {
      std::fprintf(stderr, "link_init: the bridge did not open\n");
      return false;
    }
    std::string done = binary ? "Node Q0NDA> Remote initialization completed." :
                                "Node Q0NDA> Initialization sequence completed.";
    if (!b->waitOutput(done, kWait)) {
      std::fprintf(stderr, "link_init: %s run %d did not complete\n", name, run + 1);
      return false;
    }
    ms.push_back(static_cast<double>(TEST_nowMs() - t0));
    cpuA.push_back(BENCH_cpuMs(a->pid()) - a0);
    cpuB.push_back(BENCH_cpuMs(b->pid()) - b0);
    bytes = bridge.toConnector().size();
    std::string out = b->output();
    if (out.find("Node logged on : Q" + std::to_string(net.peers.size() - 1) + "N") == std::string::npos ||
        (!lastUser.empty() && out.find("Adding " + lastUser) == std::string::npos))
      std::fprintf(stderr, "link_init: NOTE node B misses part of the network\n");
    bridge.close();
    size_t mark = a->mark();
    a->waitOutput("Node logged out : Q0NDB", kWait, mark);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-6s  nodes %d  users %d  runs %d  bytes sent by A %zu  ms min %.0f  median %.0f  max %.0f"
              "  cpu ms A %.0f  B %.0f\n",
              name, net.nodes, net.users, c.runs, bytes, ms.front(), ms[ms.size() / 2], ms.back(), median(cpuA),
              median(cpuB));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  if (!parse(argc, argv, c)) {
    std::fprintf(stderr, "usage: link_init [--nodes N] [--users U] [--runs R] [--mode text|binary|both]\n");
    return 2;
  }
  Network net = plan(c);
  bool ok = true;
  if (c.text) ok = measure(c, net, false) && ok;
  if (c.binary) ok = measure(c, net, true) && ok;
  return ok ? 0 : 1;
}
