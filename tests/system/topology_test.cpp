// Linked nodes end to end: real node programs on loopback, joined by a
// bridge in the test that logs in to one node as the other and copies the
// bytes both ways (the way a connect script's link carries them: the node
// that connects does not greet, it answers the other's greeting).  Nodes of
// other programs are played by the scripted classic peer.  What each node
// learns is read from its console (standard output).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/binfields.h"
#include "tests/support/classic_peer.h"
#include "tests/support/harness.h"
#include "tests/support/linked_nodes.h"
#include "tests/support/link_bridge.h"

namespace {

using namespace linked_nodes;

bool login(TcpClient& client, int port, const std::string& call) {
  return TEST_telnetLogin(client, port, call, passwordOf(call), kWait);
}

// Waits until a frame of type `prefix` received by the peer contains `part`.
bool waitFrameWith(ClassicPeer& peer, const std::string& prefix, const std::string& part, int timeoutMs = kWait) {
  long long deadline = TEST_nowMs() + timeoutMs;
  size_t from = 0;
  for (;;) {
    std::string f = peer.waitFrame(prefix, static_cast<int>(std::max(0LL, deadline - TEST_nowMs())), from);
    if (f.empty()) return false;
    if (f.find(part) != std::string::npos) return true;
    while (from < peer.frames().size() && peer.frames()[from] != f) ++from;
    ++from;
  }
}

// ---- Two nodes

class TwoNodes : public ::testing::TestWithParam<bool> {};

// A and B linked (B connects to A), a classic node C on A and D on B, one
// user on each of A and B: every node and user reaches the other side, a
// logout there becomes PC17, and when the A-B link breaks A withdraws B and
// everything behind it, telling C with PC21.
TEST_P(TwoNodes, ListsChangesAndWithdrawal) {
  const bool binary = GetParam();
  const std::string options = binary ? "riveror" : "";
  int portA = 0, portB = 0;
  auto a = startNode("Q0NDA", {"Q0NDB", "Q0NDC"}, options, portA);
  auto b = startNode("Q0NDB", {"Q0NDA", "Q0NDD"}, options, portB);
  ASSERT_TRUE(a && b);

  ClassicPeer c({.call = "Q0NDC", .login = {.password = "pwc"}, .users = {{"Q0NDC", {"Q0CUS"}}}});
  ASSERT_TRUE(c.connect(portA, "127.0.0.1", kWait));
  ASSERT_TRUE(c.link()) << listing(c.frames());
  ClassicPeer d({.call = "Q0NDD", .login = {.password = "pwd"}, .users = {{"Q0NDD", {"Q0DUS"}}}});
  ASSERT_TRUE(d.connect(portB, "127.0.0.1", kWait));
  ASSERT_TRUE(d.link()) << listing(d.frames());
  TcpClient userA;
  ASSERT_TRUE(login(userA, portA, "Q0USA"));
  ASSERT_TRUE(userA.waitFor("Cluster: ", kWait));

  Bridge ab;
  ASSERT_TRUE(ab.open(portA, "Q0NDB", portB, "Q0NDA"));
  if (binary) {
    EXPECT_TRUE(b->waitOutput("Node Q0NDA> RivEror v0.5 implemented.", kWait)) << b->output();
    EXPECT_TRUE(a->waitOutput("Node Q0NDB> RivEror v0.5 implemented.", kWait)) << a->output();
    EXPECT_NE(ab.toGreeter().find("<CLU-0.5>\r"), std::string::npos);
  }
  ASSERT_TRUE(a->waitOutput(initDone("Q0NDB", binary), kWait)) << a->output();
  ASSERT_TRUE(b->waitOutput(initDone("Q0NDA", binary), kWait)) << b->output();

  // Each side knows the other, the node behind it, and their users.
  for (const char* line : {"Node logged on : Q0NDB", "Node logged on : Q0NDD", "Node Q0NDD> Adding Q0DUS"})
    EXPECT_TRUE(a->waitOutput(line, kWait)) << line << "\n" << a->output();
  for (const char* line : {"Node logged on : Q0NDA", "Node logged on : Q0NDC", "Node Q0NDC> Adding Q0CUS",
                           "Node Q0NDA> Adding Q0USA"})
    EXPECT_TRUE(b->waitOutput(line, kWait)) << line << "\n" << b->output();
  // ... and the classic node on B hears of A's side in text.
  EXPECT_FALSE(d.waitFrame("PC16^Q0NDA^Q0USA - 1^", kWait).empty()) << listing(d.frames());
  EXPECT_TRUE(waitFrameWith(d, "PC19^", "^Q0NDC^0^5454^")) << listing(d.frames());

  // A user of B logs in and out: PC16 then PC17 reach A and C.
  {
    TcpClient userB;
    ASSERT_TRUE(login(userB, portB, "Q0USB"));
    EXPECT_TRUE(a->waitOutput("Node Q0NDB> Adding Q0USB", kWait)) << a->output();
    EXPECT_FALSE(c.waitFrame("PC16^Q0NDB^Q0USB - 1^", kWait).empty()) << listing(c.frames());
    // A spot of A's user reaches B's user once.
    ASSERT_TRUE(userB.waitFor("Cluster: ", kWait));
    size_t from = userB.mark();
    userA.sendLine("DX 14025.0 Q0DX first spot");
    ASSERT_TRUE(userB.waitFor("DX de Q0USA:", kWait, from)) << userB.received().substr(from);
    userA.sendLine("DX 14026.0 Q0DY second spot");
    ASSERT_TRUE(userB.waitFor("Q0DY", kWait, from)) << userB.received().substr(from);
    std::string seen = userB.received().substr(from);
    EXPECT_EQ(seen.find("Q0DX"), seen.rfind("Q0DX")) << seen;
  }
  EXPECT_TRUE(a->waitOutput("Node Q0NDB> Removing Q0USB", kWait)) << a->output();
  EXPECT_FALSE(c.waitFrame("PC17^Q0USB^Q0NDB^", kWait).empty()) << listing(c.frames());

  // The link breaks: A withdraws B and D and tells C.
  size_t mark = a->mark();
  ab.close();
  EXPECT_TRUE(a->waitOutput("Node logged out : Q0NDB", kWait, mark)) << a->output();
  EXPECT_TRUE(a->waitOutput("Node logged out : Q0NDD", kWait, mark)) << a->output();
  EXPECT_FALSE(c.waitFrame("PC21^Q0NDD^", kWait).empty()) << listing(c.frames());
  EXPECT_FALSE(c.waitFrame("PC21^Q0NDB^", kWait).empty()) << listing(c.frames());
  EXPECT_TRUE(b->waitOutput("Node logged out : Q0NDA", kWait)) << b->output();
  EXPECT_FALSE(d.waitFrame("PC21^Q0NDA^", kWait).empty()) << listing(d.frames());
  // Once the link is gone, B's changes no longer reach A's side.
  mark = c.frames().size();
  {
    TcpClient userB;
    ASSERT_TRUE(login(userB, portB, "Q0USB"));
    EXPECT_TRUE(d.waitFrame("PC16^Q0NDB^Q0USB", kWait).size() > 0);
  }
  c.pump(200);
  for (size_t i = mark; i < c.frames().size(); ++i) EXPECT_EQ(c.frames()[i].find("Q0USB"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Encodings, TwoNodes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

// ---- A chain of three nodes

// A - B - C (B connects to A, C to B), a user on A: the PC16 of the user
// leaves A with H99, leaves B toward C with H98, and never goes back over
// the link it came from; C learns A as a node two links away.
TEST(Chain, HopCountsDecreaseAndFramesNeverReturn) {
  int portA = 0, portB = 0, portC = 0;
  auto a = startNode("Q0NDA", {"Q0NDB"}, "", portA);
  auto b = startNode("Q0NDB", {"Q0NDA", "Q0NDC"}, "", portB);
  auto c = startNode("Q0NDC", {"Q0NDB"}, "", portC);
  ASSERT_TRUE(a && b && c);
  Bridge ab, bc;
  ASSERT_TRUE(ab.open(portA, "Q0NDB", portB, "Q0NDA"));
  ASSERT_TRUE(b->waitOutput("Node Q0NDA> Initialization sequence completed.", kWait)) << b->output();
  ASSERT_TRUE(bc.open(portB, "Q0NDC", portC, "Q0NDB"));
  ASSERT_TRUE(c->waitOutput("Node Q0NDB> Initialization sequence completed.", kWait)) << c->output();
  EXPECT_TRUE(c->waitOutput("Node logged on : Q0NDA", kWait)) << c->output();
  EXPECT_TRUE(a->waitOutput("Node logged on : Q0NDC", kWait)) << a->output();

  TcpClient user, userC;
  ASSERT_TRUE(login(userC, portC, "Q0USC"));
  ASSERT_TRUE(a->waitOutput("Node Q0NDC> Adding Q0USC", kWait)) << a->output();
  ASSERT_TRUE(login(user, portA, "Q0USA"));
  ASSERT_TRUE(c->waitOutput("Node Q0NDA> Adding Q0USA", kWait)) << c->output();
  EXPECT_NE(ab.toConnector().find("PC16^Q0NDA^Q0USA - 1^H99^"), std::string::npos) << ab.toConnector();
  EXPECT_NE(bc.toConnector().find("PC16^Q0NDA^Q0USA - 1^H98^"), std::string::npos) << bc.toConnector();

  // A spot of A's user reaches C's user once, one hop less at each step;
  // a talk from A's user reaches C's user two links away.
  ASSERT_TRUE(userC.waitFor("Cluster: ", kWait));
  size_t from = userC.mark();
  user.sendLine("DX 14025.0 Q0DX over two links");
  ASSERT_TRUE(userC.waitFor("DX de Q0USA:", kWait, from)) << userC.received().substr(from);
  EXPECT_NE(ab.toConnector().find("^Q0DX^"), std::string::npos) << ab.toConnector();
  EXPECT_TRUE(std::regex_search(ab.toConnector(), std::regex(R"(PC11\^14025\.0\^Q0DX\^[^\r\n]*\^H99\^~)")))
      << ab.toConnector();
  EXPECT_TRUE(std::regex_search(bc.toConnector(), std::regex(R"(PC11\^14025\.0\^Q0DX\^[^\r\n]*\^H98\^~)")))
      << bc.toConnector();
  user.sendLine("TALK Q0USC hello from A");
  ASSERT_TRUE(userC.waitFor("Q0USC de Q0USA: ", kWait, from)) << userC.received().substr(from);
  ASSERT_TRUE(userC.waitFor("hello from A", kWait, from)) << userC.received().substr(from);
  std::string seen = userC.received().substr(from);
  EXPECT_EQ(seen.find("Q0DX"), seen.rfind("Q0DX")) << seen;
  // The spot never went back toward A.
  EXPECT_EQ(ab.toGreeter().find("Q0DX"), std::string::npos) << ab.toGreeter();
  EXPECT_EQ(bc.toGreeter().find("Q0DX"), std::string::npos) << bc.toGreeter();
  user.close();
  ASSERT_TRUE(c->waitOutput("Node Q0NDA> Removing Q0USA", kWait)) << c->output();
  EXPECT_NE(bc.toConnector().find("PC17^Q0USA^Q0NDA^H98^"), std::string::npos) << bc.toConnector();
  // Nothing about the user came back toward A, from B or from C.
  EXPECT_EQ(ab.toGreeter().find("Q0USA"), std::string::npos) << ab.toGreeter();
  EXPECT_EQ(bc.toGreeter().find("Q0USA"), std::string::npos) << bc.toGreeter();
  // A's own node list went to C with one hop less, and not back to A.
  EXPECT_NE(bc.toConnector().find("Q0NDA^0^5432^"), std::string::npos) << bc.toConnector();
  EXPECT_EQ(ab.toGreeter().find("^Q0NDA^"), std::string::npos) << ab.toGreeter();
}

// ---- Initial configuration

// A node that knows 30 nodes (itself, a classic neighbour and 28 behind it)
// and 40 users on one of them sends a newly linked node PC19 lines of 13,
// 13 and 4 nodes and PC16 lines of 17, 17 and 6 users of that node, when it
// walks its table directly (-noinit).
TEST(InitialConfiguration, LinesOfThirteenNodesAndSeventeenUsers) {
  int port = 0;
  auto a = startNode("Q0NDA", {"Q0NDB", "Q0NDC"}, "", port, {}, "", {"-noinit"});
  ASSERT_TRUE(a);
  std::vector<std::string> behind, users;
  for (int i = 0; i < 28; ++i) behind.push_back("Q0N" + std::string(1, 'A' + i / 26) + std::string(1, 'A' + i % 26));
  for (int i = 0; i < 40; ++i) users.push_back("Q0U" + std::string(1, 'A' + i / 26) + std::string(1, 'A' + i % 26));
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}, .extraNodes = behind, .users = {{"Q0NDB", users}}});
  ASSERT_TRUE(b.connect(port, "127.0.0.1", kWait));
  ASSERT_TRUE(b.link()) << listing(b.frames());
  ASSERT_TRUE(a->waitOutput("Node Q0NDB> Adding " + users.back(), kWait)) << a->output();

  ClassicPeer c({.call = "Q0NDC", .login = {.password = "pwc"}, .greet = false});
  ASSERT_TRUE(c.connect(port, "127.0.0.1", kWait));
  ASSERT_TRUE(c.link()) << listing(c.frames());
  std::vector<size_t> nodeLines, userLines;
  for (const auto& f : c.frames()) {
    size_t fields = static_cast<size_t>(std::count(f.begin(), f.end(), '^'));
    if (f.starts_with("PC19^")) nodeLines.push_back((fields - 2) / 4);
    if (f.starts_with("PC16^Q0NDB^")) userLines.push_back(fields - 3);
  }
  EXPECT_EQ(nodeLines, (std::vector<size_t>{13, 13, 4})) << listing(c.frames());
  EXPECT_EQ(userLines, (std::vector<size_t>{17, 17, 6})) << listing(c.frames());
  // This node first, then the neighbour and the nodes behind it, in order.
  EXPECT_FALSE(c.waitFrame("PC19^", 0).empty());
  EXPECT_TRUE(std::regex_search(c.waitFrame("PC19^", 0), std::regex(R"(^PC19\^[01]\^Q0NDA\^[01]\^5432\^1\^Q0NDB\^0\^5454\^1\^Q0NAA\^)")))
      << listing(c.frames());
  // Every node line carries its hop count.
  for (const auto& f : c.frames())
    if (f.starts_with("PC19^")) {
      EXPECT_TRUE(std::regex_search(f, std::regex(R"(\^H99\^$)"))) << f;
    }
}

// An external link gets one PC19 naming this node only, and no users.
TEST(InitialConfiguration, AnExternalLinkGetsThisNodeOnly) {
  int port = 0;
  auto a = startNode("Q0NDA", {"Q0NDB", "Q0NDC"}, "external", port);
  ASSERT_TRUE(a);
  TcpClient user;
  ASSERT_TRUE(login(user, port, "Q0USA"));
  ASSERT_TRUE(user.waitFor("Cluster: ", kWait));
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}, .greet = false, .extraNodes = {"Q0NDD"}});
  ASSERT_TRUE(b.connect(port, "127.0.0.1", kWait));
  ASSERT_TRUE(b.link()) << listing(b.frames());
  ASSERT_TRUE(a->waitOutput("Node logged on : Q0NDB", kWait)) << a->output();
  ClassicPeer c({.call = "Q0NDC", .login = {.password = "pwc"}, .greet = false});
  ASSERT_TRUE(c.connect(port, "127.0.0.1", kWait));
  ASSERT_TRUE(c.link()) << listing(c.frames());
  std::vector<std::string> lists;
  for (const auto& f : c.frames())
    if (f.starts_with("PC19^") || f.starts_with("PC16^")) lists.push_back(f);
  ASSERT_EQ(lists.size(), 1u) << listing(c.frames());
  EXPECT_TRUE(std::regex_match(lists[0], std::regex(R"(PC19\^[01]\^Q0NDA\^[01]\^5432\^H\d+\^)"))) << lists[0];
  // Only the neighbour itself is taken from an external link's list.
  EXPECT_EQ(a->output().find("Node logged on : Q0NDD"), std::string::npos) << a->output();
}

// ---- Binary link faults and the keep-alive

// A record of the binary encoding with a good or a bad checksum.
std::string record(int code, bool good) {
  CluRecord r;
  CLU_header(r, code);
  CLU_seal(r.data(), static_cast<int>(r.size()) - 2);
  if (!good) r[2] = static_cast<uint8_t>(r[2] + 1);
  return std::string(r.begin(), r.end());
}

// A neighbour that answers the binary offer and sends records at once:
// two bad checksums, a good record, two bad ones leave the link up; the
// third bad one in a row drops it.
TEST(BinaryLink, ThreeBadChecksumsInARowDropTheLink) {
  int port = 0;
  auto a = startNode("Q0NDA", {"Q0NDB"}, "riveror", port);
  ASSERT_TRUE(a);
  TcpClient b;
  ASSERT_TRUE(login(b, port, "Q0NDB"));
  ASSERT_TRUE(b.waitFor("<CLU-0.5>^5432^", kWait)) << b.received();
  // The answer and the first records in one piece, as a node sends them.
  b.send("<CLU-0.5>\r" + record(0, false) + record(0, false) + record(0, true));
  ASSERT_TRUE(a->waitOutput("Node Q0NDB> RivEror v0.5 implemented.", kWait)) << a->output();
  ASSERT_TRUE(a->waitOutput("Node Q0NDB> Remote initialization completed.", kWait)) << a->output();
  b.send(record(0, false) + record(0, false));
  size_t mark = a->mark();
  b.send(record(0, true));
  ASSERT_TRUE(a->waitOutput("Node Q0NDB> Remote initialization completed.", kWait, mark)) << a->output();
  b.send(record(0, false) + record(0, false) + record(0, false));
  EXPECT_TRUE(b.waitClosed(kWait));
  // Seven bad records in all were seen before the drop.
  size_t at = 0;
  for (int bad = 1; bad <= 7; ++bad) {
    ASSERT_TRUE(a->waitOutput("received bad CRC", kWait, at)) << bad << "\n" << a->output();
    at = a->output().find("received bad CRC", at) + 1;
  }
  EXPECT_EQ(a->output().find("received bad CRC", at), std::string::npos) << a->output();
}

// A neighbour that goes silent after the initialisation is pinged after
// the ping interval and dropped after the link time-out.
TEST(KeepAlive, ASilentLinkIsPingedThenDropped) {
  int port = 0;
  auto a = startNode("Q0NDA", {"Q0NDB"}, "timeout=1,2", port);
  ASSERT_TRUE(a);
  TcpClient b;
  ASSERT_TRUE(login(b, port, "Q0NDB"));
  ASSERT_TRUE(b.waitFor("PC18^", kWait));
  b.send("PC19^1^Q0NDB^0^5454^H99^\r\nPC20^\r\n");
  ASSERT_TRUE(b.waitFor("PC22^", kWait)) << b.received();
  size_t from = b.mark();
  // Not a byte from here on, not even a ping answer.
  ASSERT_TRUE(a->waitOutput("*** Link timeout with Q0NDB on stream ", kWait)) << a->output();
  EXPECT_TRUE(b.waitClosed(kWait));
  EXPECT_TRUE(a->waitOutput("Node logged out : Q0NDB", kWait)) << a->output();
  // Before the drop the silent node was pinged by name.
  std::string after = b.received().substr(from);
  EXPECT_NE(after.find("PC51^Q0NDB^Q0NDA^1^"), std::string::npos) << after;
}

}  // namespace
