// User information (PC41, code 11) and merge requests (PC25 to PC27, codes
// 68 to 70) end to end: a link whose configuration asks for spots sends its
// request once initialised, the node asked answers the requester only, the
// answers are stored and shown there without relay, and a request for more
// than the file holds costs no more than the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/strfmt.h"
#include "refdata/geo.h"
#include "refdata/packtime.h"
#include "store/spots_records.h"
#include "tests/support/classic_peer.h"
#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"
#include "tests/support/spot_fixtures.h"

namespace {

constexpr int kWait = 10000;
const char* const kPasswords = "Q0NDA pwa\nQ0NDB pwb\nQ0NDC pwc\nQ0NDD pwd\nQ0ABC pua\n";

// Spots of the node's today and now (the node clock shows the computer's
// time as UTC), oldest first: Q0DXA, Q0DXB, Q0DXC.
std::string freshSpots() {
  std::string out;
  for (const char* call : {"Q0DXA", "Q0DXB", "Q0DXC"}) {
    DxRecord r;
    r.node = "Q0NDB";
    r.spotter = "Q0SPT";
    r.dxCall = call;
    r.comment = "merge me";
    r.date = TOOLS_date();
    r.time = TOOLS_time();
    r.frequency = 140250;
    out += TEST_recordBytes(r);
  }
  return out;
}

std::string freshWwv() {
  WwvRecord r;
  r.node = "Q0NDB";
  r.spotter = "Q0WWV";
  r.forecast = "quiet";
  r.date = TOOLS_date();
  r.time = TOOLS_time().substr(0, 2) + "00";
  r.sfi = 120;
  r.a = 5;
  r.k = 1;
  return TEST_recordBytes(r);
}

std::unique_ptr<NodeProcess> startNode(const std::string& call, const std::vector<std::string>& nodes, int& port,
                                       std::vector<std::pair<std::string, std::string>> files) {
  port = NodeProcess::freePort();
  std::string cfg = "SET/CALL " + call + "\nSET/PORT inet:" + std::to_string(port) + "\n";
  for (const auto& n : nodes) cfg += "SET/NODE +" + n + "\n";
  files.emplace_back("system\\passwd.dat", kPasswords);
  auto node = std::make_unique<NodeProcess>(NodeOptions{.config = cfg, .files = files});
  if (!node->start()) return nullptr;
  TcpClient probe;
  if (!probe.connect(port, "127.0.0.1", kWait) || !probe.waitFor("Callsign : ", kWait)) return nullptr;
  return node;
}

std::string listing(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f + "\n";
  return out;
}

// Waits until a spot sent by `from` has reached `to`: everything `from`
// sent before it has been handled by the node in between.
bool sync(ClassicPeer& from, ClassicPeer& to, const std::string& marker) {
  size_t mark = to.frames().size();
  from.sendSpot(14025.0, marker, "sync", "Q0SPT", from.options().call);
  return !to.waitFrame("PC11^14025.0^" + marker + "^", kWait, mark).empty();
}

size_t countWith(const std::vector<std::string>& frames, const std::string& part) {
  size_t n = 0;
  for (const auto& f : frames)
    if (f.find(part) != std::string::npos) ++n;
  return n;
}

// A node with three spots and a WWV report, linked to two classic peers:
// C (whose .cfg asks for a merge) and D (a bystander).
class MergeWithClassicPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = startNode("Q0NDA", {"Q0NDC", "Q0NDD"}, port_,
                      {{"system\\bin\\dx.bin", freshSpots()},
                       {"system\\bin\\wwv.bin", freshWwv()},
                       {"script\\Q0NDC.cfg", "mrdx 4\nmrwwv 1\n"}});
    ASSERT_TRUE(node_);
    ASSERT_TRUE(c_.connect(port_, "127.0.0.1", kWait));
    ASSERT_TRUE(c_.link()) << listing(c_.frames());
    ASSERT_TRUE(d_.connect(port_, "127.0.0.1", kWait));
    ASSERT_TRUE(d_.link()) << listing(d_.frames());
  }
  int port_ = 0;
  std::unique_ptr<NodeProcess> node_;
  ClassicPeer c_{{.call = "Q0NDC", .login = {.password = "pwc"}}};
  ClassicPeer d_{{.call = "Q0NDD", .login = {.password = "pwd"}}};
};

TEST_F(MergeWithClassicPeers, RequestOnInitAndAnswersToTheRequesterOnly) {
  EXPECT_FALSE(c_.waitFrame("PC25^Q0NDC^Q0NDA^4^1^", kWait).empty()) << listing(c_.frames());

  size_t fromC = c_.frames().size();
  c_.sendFrame("PC25^Q0NDA^Q0NDC^2^1^");
  ASSERT_FALSE(c_.waitFrame("PC27^", kWait, fromC).empty()) << listing(c_.frames());
  std::vector<std::string> answer;
  for (size_t i = fromC; i < c_.frames().size(); ++i)
    if (c_.frames()[i].starts_with("PC26^") || c_.frames()[i].starts_with("PC27^")) answer.push_back(c_.frames()[i]);
  ASSERT_EQ(answer.size(), 3u) << listing(answer);
  EXPECT_NE(answer[0].find("PC26^14025.0^Q0DXB^"), std::string::npos) << listing(answer);
  EXPECT_NE(answer[1].find("PC26^14025.0^Q0DXC^"), std::string::npos) << listing(answer);
  EXPECT_NE(answer[0].find("^merge me^Q0SPT^Q0NDC^ ^~"), std::string::npos) << listing(answer);
  EXPECT_NE(answer[2].find("^120^  5^ 1^quiet^Q0WWV^Q0NDC^ ^~"), std::string::npos) << listing(answer);

  // Two billion spots asked for: the three the file holds.
  fromC = c_.frames().size();
  c_.sendFrame("PC25^Q0NDA^Q0NDC^2000000000^0^");
  ASSERT_FALSE(c_.waitFrame("PC26^14025.0^Q0DXC^", kWait, fromC).empty()) << listing(c_.frames());
  EXPECT_EQ(countWith(std::vector<std::string>(c_.frames().begin() + static_cast<long>(fromC), c_.frames().end()),
                      "PC26^"),
            3u);
  EXPECT_TRUE(node_->running());

  // A request for a node behind the link it came from goes nowhere.
  c_.sendFrame("PC25^Q0NDC^Q0NDD^1^0^");
  ASSERT_TRUE(sync(c_, d_, "Q0SYNA"));
  EXPECT_EQ(countWith(d_.frames(), "PC25^"), 0u) << listing(d_.frames());
  EXPECT_EQ(countWith(d_.frames(), "PC26^"), 0u) << listing(d_.frames());
  EXPECT_EQ(countWith(d_.frames(), "PC27^"), 0u) << listing(d_.frames());
}

TEST_F(MergeWithClassicPeers, AnswersForThisNodeAreStoredAndShownButNotRelayed) {
  TcpClient user;
  ASSERT_TRUE(TEST_telnetLogin(user, port_, "Q0ABC", "pua", kWait));
  std::string now = TOOLS_time();
  c_.sendFrame("PC26^7010.0^Q0MRG^" + TOOLS_date() + "^" + now + "Z^from merge^Q0SPT^Q0NDA^ ^");
  EXPECT_TRUE(user.waitFor("Q0MRG", kWait)) << user.received();
  EXPECT_TRUE(node_->waitFileContains("system\\bin\\dx.bin", "Q0MRG"));
  ASSERT_TRUE(sync(c_, d_, "Q0SYNB"));
  ASSERT_TRUE(sync(d_, c_, "Q0SYNC"));
  EXPECT_EQ(countWith(d_.frames(), "Q0MRG"), 0u) << listing(d_.frames());
  EXPECT_EQ(countWith(c_.frames(), "Q0MRG"), 0u) << listing(c_.frames());
}

TEST_F(MergeWithClassicPeers, UserInformationBothWays) {
  // Received: stored in the user record, relayed to the other link.
  c_.sendFrame("PC41^Q0USR^1^Bob Smith^");
  EXPECT_FALSE(d_.waitFrame("PC41^Q0USR^1^Bob Smith^H98^~", kWait).empty()) << listing(d_.frames());
  EXPECT_TRUE(node_->waitFileContains("system\\bin\\userscfg.bin", "Bob Smith"));
  c_.sendFrame("PC41^Q0USR^3^48 51 N 2 21 E^");
  EXPECT_TRUE(node_->waitFileContains("system\\bin\\userscfg.bin", "JN18EU"));

  // Typed by a local user: a locator leaves as a position (type 3).
  TcpClient user;
  ASSERT_TRUE(TEST_telnetLogin(user, port_, "Q0ABC", "pua", kWait));
  size_t from = d_.frames().size();
  user.sendLine("set/loc JN18EU");
  GeoDegMin p = GEO_locatorToDegMin("JN18EU");
  EXPECT_FALSE(d_.waitFrame("PC41^Q0ABC^3^" + GEO_degMinText(p) + "^H99^~", kWait, from).empty())
      << listing(d_.frames());
  user.sendLine("set/name John");
  EXPECT_FALSE(c_.waitFrame("PC41^Q0ABC^1^John^H99^~", kWait).empty()) << listing(c_.frames());
}

// Two real nodes: A links to B with a script; A's configuration for B asks
// for two spots and a WWV report, B answers, in text or in binary; user
// information of A's user reaches B's records.
class MergeBetweenNodes : public ::testing::TestWithParam<bool> {};

TEST_P(MergeBetweenNodes, RequestedSpotsArriveStoredAndShown) {
  const std::string cfg = GetParam() ? "riveror on\n" : "";
  int portA = 0, portB = 0;
  auto b = startNode("Q0NDB", {"Q0NDA"}, portB,
                     {{"script\\Q0NDA.cfg", cfg},
                      {"system\\bin\\dx.bin", freshSpots()},
                      {"system\\bin\\wwv.bin", freshWwv()}});
  ASSERT_TRUE(b);
  std::string script = "Q0NDB\n.. inet Q0NDB 127.0.0.1 " + std::to_string(portB) +
                       "\n#20\n+all\n.Q0NDA\n+word\n.pwa\n+PC18^\n";
  auto a = startNode("Q0NDA", {"Q0NDC"}, portA,
                     {{"script\\Q0NDB.fwd", script}, {"script\\Q0NDB.cfg", cfg + "mrdx 2\nmrwwv 1\n"}});
  ASSERT_TRUE(a);
  ClassicPeer c({.call = "Q0NDC", .login = {.password = "pwc"}});
  ASSERT_TRUE(c.connect(portA, "127.0.0.1", kWait));
  ASSERT_TRUE(c.link()) << listing(c.frames());
  TcpClient user;
  ASSERT_TRUE(TEST_telnetLogin(user, portA, "Q0ABC", "pua", kWait));

  a->console("CONNECT Q0NDB");
  EXPECT_TRUE(user.waitFor("Q0DXC", kWait)) << user.received() << a->output();
  EXPECT_TRUE(user.waitFor("WWV de Q0WWV", kWait)) << user.received();
  EXPECT_TRUE(a->waitFileContains("system\\bin\\dx.bin", "Q0DXB"));
  std::string stored = a->readFile("system\\bin\\dx.bin");
  EXPECT_EQ(stored.find("Q0DXA"), std::string::npos) << "only the two newest were asked for";
  size_t mark = c.frames().size();
  user.sendLine("dx 14025 Q0SYND sync");
  ASSERT_FALSE(c.waitFrame("PC11^14025.0^Q0SYND^", kWait, mark).empty());
  EXPECT_EQ(countWith(c.frames(), "Q0DX"), 0u) << "answers are not relayed: " << listing(c.frames());

  // User information crosses the link (code 11 on a binary link: the
  // locator itself) and is stored in B's user records.
  user.sendLine("set/name John");
  user.sendLine("set/loc JN18EU");
  EXPECT_TRUE(b->waitFileContains("system\\bin\\userscfg.bin", "John"));
  EXPECT_TRUE(b->waitFileContains("system\\bin\\userscfg.bin", "JN18EU"));
}

INSTANTIATE_TEST_SUITE_P(Encodings, MergeBetweenNodes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

}  // namespace
