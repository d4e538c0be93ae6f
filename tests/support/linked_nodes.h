// Real node programs on loopback for the network tests: a set of callsigns
// with their passwords, a node started on a free port that knows its
// neighbours, and the bridge that links two of them.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"

namespace linked_nodes {

constexpr int kWait = 10000;

inline std::string passwords() {
  return "Q0NDA pwa\nQ0NDB pwb\nQ0NDC pwc\nQ0NDD pwd\nQ0NDP pwp\nQ0USA pua\nQ0USB pub\nQ0USC puc\n";
}

inline std::string passwordOf(const std::string& call) {
  std::string all = passwords();
  size_t at = all.find(call + " ");
  return all.substr(at + call.size() + 1, all.find('\n', at) - at - call.size() - 1);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A node listening on a free port, knowing `links` as nodes; `linkOptions`
// are the test options of its node links (ORVEX_TEST_LINK).  Ready once its
// port answers (the configuration has then been read).
inline std::unique_ptr<NodeProcess> startNode(const std::string& call, const std::vector<std::string>& links,
                                              const std::string& linkOptions, int& port, Files files = {},
                                              const std::string& extraConfig = "",
                                              std::vector<std::string> args = {}) {
  port = NodeProcess::freePort();
  std::string cfg = "SET/CALL " + call + "\nSET/PORT inet:" + std::to_string(port) + "\n";
  for (const auto& l : links) cfg += "SET/NODE +" + l + "\n";
  cfg += extraConfig;
  files.push_back({"system\\passwd.dat", passwords()});
  auto node = std::make_unique<NodeProcess>(NodeOptions{.config = cfg, .args = std::move(args), .files = files});
  if (!linkOptions.empty()) ::setenv("ORVEX_TEST_LINK", linkOptions.c_str(), 1);
  bool started = node->start();
  ::unsetenv("ORVEX_TEST_LINK");
  if (!started) return nullptr;
  TcpClient probe;
  if (!probe.connect(port, "127.0.0.1", kWait) || !probe.waitFor("Callsign : ", kWait)) return nullptr;
  return node;
}

// B connects to A: logs in to A as B and to B as A.
class Bridge : public LinkBridge {
 public:
  bool open(int greeterPort, const std::string& connectorCall, int connectorPort, const std::string& greeterCall) {
    return LinkBridge::open(greeterPort, connectorCall, passwordOf(connectorCall), connectorPort, greeterCall,
                            passwordOf(greeterCall), kWait);
  }
};

// The console line that tells that the link to `peer` is initialised.
inline std::string initDone(const std::string& peer, bool binary) {
  if (binary) return "Node " + peer + "> Remote initialization completed.";
  return "Node " + peer + "> Initialization sequence completed.";
}

inline std::string listing(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f + "\n";
  return out;
}

}  // namespace linked_nodes
