// The node under attack and faults, end to end: real node programs on
// loopback with telnet users and scripted classic peers.  A linked node that
// forges frames of this node or its users, a linked node that floods bad
// frames, a standard output nobody reads, and a disk that fills up (a file
// size limit on the node's process) or a spot file left with a record cut
// short.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/classic_peer.h"
#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"

namespace {

constexpr int kWait = 10000;
constexpr int kDxRecord = 88;

std::string passwords() { return "Q0NDB pwb\nQ0NDC pwc\nQ0USA pua\nQ0USB pub\n"; }

// Node Q0NDA on a free port, knowing Q0NDB and Q0NDC as nodes; `extra`
// lines follow in its configuration.
std::unique_ptr<NodeProcess> startNode(int& port, const std::string& extra = {}, NodeOptions options = {}) {
  port = NodeProcess::freePort();
  options.config = "SET/CALL Q0NDA\nSET/PORT inet:" + std::to_string(port) + "\nSET/NODE +Q0NDB\nSET/NODE +Q0NDC\n" +
                   extra;
  options.files.push_back({"system\\passwd.dat", passwords()});
  auto node = std::make_unique<NodeProcess>(options);
  if (!node->start()) return nullptr;
  TcpClient probe;  // the configuration has been read once the port answers
  if (!probe.connect(port, "127.0.0.1", kWait) || !probe.waitFor("Callsign : ", kWait)) return nullptr;
  return node;
}

bool linkPeer(ClassicPeer& peer, int port) { return peer.connect(port, "127.0.0.1", kWait) && peer.link(kWait); }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Frames received from index `from` on that contain `text`.
std::vector<std::string> framesWith(const ClassicPeer& peer, size_t from, const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = from; i < peer.frames().size(); ++i)
    if (peer.frames()[i].find(text) != std::string::npos) out.push_back(peer.frames()[i]);
  return out;
}

TEST(ForgedOrigin, FramesOfThisNodeOrItsUsersFromALinkAreRefused) {
  int port = 0;
  auto node = startNode(port, "SET/LOG_LEVEL system=15\n");
  ASSERT_TRUE(node);
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}});
  ClassicPeer c({.call = "Q0NDC", .login = {.password = "pwc"}});
  ASSERT_TRUE(linkPeer(b, port));
  ASSERT_TRUE(linkPeer(c, port));
  TcpClient ua, ub;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  ASSERT_TRUE(TEST_telnetLogin(ub, port, "Q0USB", "pub", kWait));
  ASSERT_FALSE(c.waitFrame("PC16^Q0NDA^Q0USB", kWait).empty());
  size_t cm = c.frames().size(), um = ub.mark(), am = ua.mark();

  // Q0NDB forges a spot, an announcement and a talk of this node's user
  // Q0USA, adds a user to this node, and claims Q0USA as its own user (next
  // to a real one, Q0NEW).
  b.sendSpot(14025.0, "Q0DXA", "forged spot", "Q0USA", "Q0NDA");
  b.sendFrame("PC12^Q0USA^*^forged announcement^ ^Q0NDA^0^");
  b.sendFrame("PC10^Q0USA^Q0USB^forged talk^ ^ ^Q0NDA^");
  b.sendFrame("PC16^Q0NDA^Q0FAK - 1^");
  b.sendFrame("PC16^Q0NDB^Q0USA - 1^Q0NEW - 1^");
  b.sendSpot(14026.0, "Q0DXB", "sentinel", "Q0NEW", "Q0NDB");
  ASSERT_FALSE(c.waitFrame("PC11^14026.0^Q0DXB^", kWait, cm).empty());
  ASSERT_TRUE(ub.waitFor("sentinel", kWait, um));

  EXPECT_TRUE(framesWith(c, cm, "forged").empty());
  EXPECT_TRUE(framesWith(c, cm, "Q0FAK").empty());
  std::vector<std::string> users = framesWith(c, cm, "PC16^Q0NDB^");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], "PC16^Q0NDB^Q0NEW - 1^H98^");
  EXPECT_EQ(ub.received().find("forged", um), std::string::npos) << ub.received().substr(um);
  EXPECT_EQ(ua.received().find("forged", am), std::string::npos) << ua.received().substr(am);

  // A talk to Q0USA stays here: nothing goes to the link that claimed it.
  size_t bm = b.frames().size();
  um = ub.mark();
  ub.sendLine("talk Q0USA hello here");
  ASSERT_TRUE(ua.waitFor("hello here", kWait, am));
  ASSERT_TRUE(ub.waitFor(">", kWait, um));
  ub.sendLine("dx 14027 Q0DXC after talk");
  ASSERT_FALSE(b.waitFrame("PC11^14027.0^Q0DXC^", kWait, bm).empty());
  EXPECT_TRUE(framesWith(b, bm, "PC10^").empty());

  // Every refused frame is logged under the loop kind.
  for (const char* frame : {"LOOP: PC11^14025.0^Q0DXA^", "LOOP: PC12^Q0USA^*^forged", "LOOP: PC10^Q0USA^Q0USB^forged",
                            "LOOP: PC16^Q0NDA^Q0FAK", "LOOP: PC16^Q0NDB^Q0USA"})
    EXPECT_TRUE(node->waitFileContains("logs\\messages", frame, kWait)) << frame;
}

TEST(LogFlood, BadFramesFromALinkGiveABoundedLogAndASummary) {
  int port = 0;
  auto node = startNode(port);
  ASSERT_TRUE(node);
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}});
  ASSERT_TRUE(linkPeer(b, port));
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));

  constexpr int kBad = 3000;
  std::string flood;
  for (int i = 0; i < kBad; ++i) flood += "PC11^bad" + std::to_string(i) + "^H5^~\r\n";
  ASSERT_TRUE(b.sendRaw(flood));
  b.sendSpot(14026.0, "Q0DXB", "after the flood", "Q0USB", "Q0NDB");
  ASSERT_TRUE(ua.waitFor("after the flood", kWait));
  // The link goes: the lines left out are counted in one summary line.
  b.close();
  std::string summary = std::to_string(kBad - 20) + " more lines of this kind left out";
  ASSERT_TRUE(node->waitFileContains("logs\\messages", summary, kWait));
  std::string log = node->readFile("logs\\messages");
  EXPECT_EQ(count(log, "BADNUMARG: PC11^bad"), 20u);
  EXPECT_EQ(count(log, "BADNUMARG: "), 21u);
  EXPECT_NE(log.find("Q0NDB): " + summary), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_LT(log.size(), 20000u);
}

TEST(Console, AStandardOutputNobodyReadsDoesNotHoldTheLoop) {
  // Thousands of console answers (an unknown command each) fill the pipe.
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "xyzzy" + std::to_string(i) + "\n";
  int port = 0;
  auto node = startNode(port, lines, NodeOptions{.stdoutUnread = true});
  ASSERT_TRUE(node);
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  size_t mark = ua.mark();
  ua.sendLine("dx 14025 Q0DXA still served");
  EXPECT_TRUE(ua.waitFor("DX de Q0USA:", kWait, mark));
  EXPECT_TRUE(node->running());
}

std::string zeroRecords(int n) { return std::string(static_cast<size_t>(n) * kDxRecord, '\0'); }

TEST(FullDisk, AFailedAppendLeavesWholeRecords) {
  // dx.bin holds 1000 records; the disk takes 5 more and part of a sixth.
  constexpr int kOld = 1000;
  NodeOptions options;
  options.files.push_back({"system\\bin\\dx.bin", zeroRecords(kOld)});
  options.fileSizeLimit = (kOld + 5) * kDxRecord + 40;
  int port = 0;
  auto node = startNode(port, {}, options);
  ASSERT_TRUE(node);
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait)) << "the welcome ends with the prompt";
  for (int i = 1; i <= 8; ++i) {
    size_t mark = ua.mark();
    ua.sendLine("dx 1402" + std::to_string(i) + " Q0DX" + static_cast<char>('A' + i - 1) + " spot " +
                std::to_string(i));
    ASSERT_TRUE(ua.waitFor(" >\r\n", kWait, mark)) << i;
  }
  ASSERT_TRUE(node->waitFileContains("logs\\debug", "append failed", kWait));
  std::string dx = node->readFile("system\\bin\\dx.bin");
  ASSERT_EQ(dx.size(), static_cast<size_t>(kOld + 5) * kDxRecord);
  std::string newest = dx.substr(dx.size() - kDxRecord);
  EXPECT_NE(newest.find("Q0DXE"), std::string::npos);
}

// A node whose dx.bin of kFullDiskRecords records can grow by `room`
// records only (a disk that fills), with the neighbour `b` linked; null
// when it does not start or link.
constexpr int kFullDiskRecords = 1000;
std::unique_ptr<NodeProcess> nodeWithRoomFor(int room, int& port, ClassicPeer& b) {
  NodeOptions options;
  options.files.push_back({"system\\bin\\dx.bin", zeroRecords(kFullDiskRecords)});
  options.fileSizeLimit = (kFullDiskRecords + room) * kDxRecord + 40;
  auto node = startNode(port, {}, options);
  if (node && !linkPeer(b, port)) node.reset();
  return node;
}

// Spots posted while dx.bin cannot grow (the disk takes two more records):
// the two that are stored go everywhere; each later one is neither shown
// nor relayed, its poster is told in one line, and the console and the log
// hear of it once in the minute.
TEST(FullDisk, ASpotThatCannotBeStoredIsNeitherShownNorRelayedAndThePosterIsTold) {
  constexpr int kOld = kFullDiskRecords;
  int port = 0;
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}});
  auto node = nodeWithRoomFor(2, port, b);
  ASSERT_TRUE(node);
  TcpClient ua, ub;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  ASSERT_TRUE(TEST_telnetLogin(ub, port, "Q0USB", "pub", kWait));
  // The welcomes end with a prompt: the replies below start after them.
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait));
  ASSERT_TRUE(ub.waitFor(" >\r\n", kWait));
  size_t bm = b.frames().size(), um = ub.mark(), cm = node->mark();
  const std::string told = "*** This node cannot store that now, so it was not sent. Please try again later.\r\n";
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    size_t mark = ua.mark();
    std::string call = std::string("Q0DX") + static_cast<char>('A' + i - 1);
    ua.sendLine("dx 1402" + std::to_string(i) + " " + call + " spot " + std::to_string(i));
    ASSERT_TRUE(ua.waitFor(" >\r\n", kWait, mark));
    std::string reply = ua.received().substr(mark);
    if (i <= 2) {
      EXPECT_EQ(reply.find(told), std::string::npos) << reply;
      EXPECT_FALSE(b.waitFrame("PC11^1402" + std::to_string(i) + ".0^" + call + "^", kWait, bm).empty());
      EXPECT_TRUE(ub.waitFor(call, kWait, um));
    } else {
      EXPECT_NE(reply.find(told), std::string::npos) << reply;
    }
  }
  // A later spot from the link is not stored either, nor shown.
  b.sendSpot(14030.0, "Q0DXL", "from the link", "Q0REM", "Q0NDB");
  size_t mark = ua.mark();
  ua.sendLine("sh/time");
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait, mark));
  b.pump(200);
  std::string seen = ub.received().substr(um);
  for (const char* call : {"Q0DXC", "Q0DXD", "Q0DXE", "Q0DXL"}) {
    EXPECT_EQ(seen.find(call), std::string::npos) << call << " was shown: " << seen;
    EXPECT_TRUE(framesWith(b, bm, call).empty()) << call << " was relayed";
  }
  EXPECT_EQ(node->readFile("system\\bin\\dx.bin").size(), static_cast<size_t>(kOld + 2) * kDxRecord);
  std::string console = node->output().substr(cm);
  EXPECT_EQ(count(console, "*** DX spots cannot be stored (system"), 1u) << console;
  std::string debug = node->readFile("logs\\debug");
  EXPECT_EQ(count(debug, "dx.bin: append failed"), 1u) << debug;
  EXPECT_EQ(count(debug, "FILE_IO_ERROR"), 1u) << debug;
}

// A link's spots arrive in one piece while dx.bin can take two more
// records: they are written together, the file keeps whole records only
// (the two that fit), the log hears of it once, and the node goes on from
// what the file holds: the stored spots are still recognised as repeats,
// and a later spot from the link is neither stored nor shown.
TEST(FullDisk, ALinksSpotsWrittenTogetherKeepWholeRecordsWhenTheDiskFills) {
  constexpr int kOld = kFullDiskRecords;
  int port = 0;
  ClassicPeer b({.call = "Q0NDB", .login = {.password = "pwb"}});
  auto node = nodeWithRoomFor(2, port, b);
  ASSERT_TRUE(node);
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait));
  std::string piece;
  for (int i = 1; i <= 6; ++i) {
    std::string call = std::string("Q0DX") + static_cast<char>('A' + i - 1);
    piece += ClassicPeer::frameLine(ClassicPeer::spotText(14020.0 + i, call, "batch", "Q0REM", "Q0NDB"), 99);
  }
  size_t um = ua.mark();
  ASSERT_TRUE(b.sendRaw(piece));
  ASSERT_TRUE(node->waitFileContains("logs\\debug", "dx.bin: append failed", kWait));
  std::string dx = node->readFile("system\\bin\\dx.bin");
  ASSERT_EQ(dx.size(), static_cast<size_t>(kOld + 2) * kDxRecord) << "whole records only";
  EXPECT_NE(dx.find("Q0DXA"), std::string::npos);
  EXPECT_NE(dx.find("Q0DXB"), std::string::npos);
  // The first two again: repeats of what is stored, not shown twice.
  std::string again = ClassicPeer::frameLine(ClassicPeer::spotText(14021.0, "Q0DXA", "batch", "Q0REM", "Q0NDB"), 99) +
                      ClassicPeer::frameLine(ClassicPeer::spotText(14030.0, "Q0DXL", "later", "Q0REM", "Q0NDB"), 99);
  ASSERT_TRUE(b.sendRaw(again));
  size_t mark = ua.mark();
  ua.sendLine("sh/time");
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait, mark));
  b.pump(200);
  std::string seen = ua.received().substr(um);
  size_t first = seen.find("Q0DXA");
  ASSERT_NE(first, std::string::npos) << seen;
  EXPECT_EQ(seen.find("Q0DXA", first + 1), std::string::npos) << "shown twice: " << seen;
  EXPECT_EQ(seen.find("Q0DXL"), std::string::npos) << "not stored, but shown: " << seen;
  EXPECT_EQ(node->readFile("system\\bin\\dx.bin").size(), static_cast<size_t>(kOld + 2) * kDxRecord);
  std::string debug = node->readFile("logs\\debug");
  EXPECT_EQ(count(debug, "dx.bin: append failed"), 1u) << debug;
}

// A message whose text the disk cannot take: its writer is told that it
// was not stored (not "cancelled"), nothing is left of it, and the debug
// log, which fills up as well, keeps whole lines only.
TEST(FullDisk, AMessageThatCannotBeStoredSaysSoAndTheLogKeepsWholeLines) {
  constexpr long long kLimit = 20000;
  NodeOptions options;
  options.fileSizeLimit = kLimit;
  int port = 0;
  auto node = startNode(port, "SET/LOG_LEVEL debug=5\n", options);  // the traffic fills logs\debug
  ASSERT_TRUE(node);
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  size_t mark = ua.mark();
  ua.sendLine("sp Q0USB");
  ASSERT_TRUE(ua.waitFor("\r\n", kWait, mark));
  ua.sendLine("a long one");
  std::string text;
  for (int i = 0; i < 120; ++i) text += std::string(200, static_cast<char>('a' + i % 26)) + "\r\n";
  mark = ua.mark();
  ua.send(text);
  ASSERT_TRUE(ua.waitFor("*** This node cannot store that now, so it was not sent.", kWait, mark))
      << ua.received().substr(mark, 400);
  EXPECT_EQ(ua.received().find("cancelled", mark), std::string::npos);
  mark = ua.mark();
  ua.sendLine("/ex");
  ua.sendLine("l");
  ASSERT_TRUE(ua.waitFor("No new messages.", kWait, mark)) << ua.received().substr(mark);
  for (const auto& entry : std::filesystem::directory_iterator(node->dir() + "/mail"))
    EXPECT_EQ(entry.path().extension(), "") << "left in mail/: " << entry.path();
  std::string debug = node->readFile("logs\\debug");
  ASSERT_FALSE(debug.empty());
  EXPECT_LE(debug.size(), static_cast<size_t>(kLimit));
  EXPECT_EQ(debug.back(), '\n') << "no cut line at the end: ..." << debug.substr(debug.size() - 80);
}

TEST(FullDisk, APartialLastRecordIsTrimmedAtStart) {
  NodeOptions options;
  options.files.push_back({"system\\bin\\dx.bin", zeroRecords(3) + "PARTIAL"});
  int port = 0;
  auto node = startNode(port, {}, options);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->readFile("system\\bin\\dx.bin").size(), 3u * kDxRecord);
  EXPECT_TRUE(node->waitFileContains("logs\\debug", "partial last record (7 bytes) removed, 3 whole records kept",
                                     kWait));
  TcpClient ua;
  ASSERT_TRUE(TEST_telnetLogin(ua, port, "Q0USA", "pua", kWait));
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait)) << "the welcome ends with the prompt";
  size_t mark = ua.mark();
  ua.sendLine("dx 14025 Q0DXA after trim");
  ASSERT_TRUE(ua.waitFor(" >\r\n", kWait, mark));
  std::string dx = node->readFile("system\\bin\\dx.bin");
  ASSERT_EQ(dx.size(), 4u * kDxRecord);
  EXPECT_NE(dx.substr(3 * kDxRecord).find("Q0DXA"), std::string::npos);
}

}  // namespace
