// The node program as a sysop starts and stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "tests/support/harness.h"

namespace {

std::string lastLine(const std::string& text) {
  if (text.empty()) return {};
  size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(Startup, StartedLineReachesBothEventLogs) {
  NodeProcess node;
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitOutput("Starting Orvex...\n"));
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "STATUS: Orvex started\n"));
  ASSERT_TRUE(node.waitFileContains("logs\\debug", "STATUS: Orvex started\n"));
  std::regex line(R"(^\d{8} \d{6} STATUS: Orvex started\n)");
  EXPECT_TRUE(std::regex_search(node.readFile("logs\\messages"), line)) << node.readFile("logs\\messages");
  EXPECT_TRUE(std::regex_search(node.readFile("logs\\debug"), line));
}

class Termination : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(Termination, SignalEndsTheNodeInOrderWithAFinalStatusLine) {
  auto [sig, name] = GetParam();
  NodeProcess node;
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "Orvex started"));
  node.signal(sig);
  EXPECT_EQ(node.waitExit(), 0);
  std::string expected = std::string("STATUS: ") + name + " : Orvex terminated normally.";
  EXPECT_NE(lastLine(node.readFile("logs\\messages")).find(expected), std::string::npos)
      << node.readFile("logs\\messages");
  EXPECT_NE(lastLine(node.readFile("logs\\debug")).find(expected), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         ::testing::Values(std::make_pair(SIGTERM, "SIGTERM"), std::make_pair(SIGINT, "SIGINT")));

TEST(Startup, EndOfStandardInputIsNotAnExit) {
  NodeProcess node;
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "Orvex started"));
  node.closeStdin();
  node.signal(SIGTERM);  // had end of input ended it, this line would be missing
  EXPECT_EQ(node.waitExit(), 0);
  EXPECT_NE(lastLine(node.readFile("logs\\messages")).find("SIGTERM : Orvex terminated normally."), std::string::npos);
}

TEST(Startup, SecondNodeInTheSameDirectoryRefusesToRun) {
  NodeProcess node;
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "Orvex started"));
  std::string err;
  EXPECT_EQ(node.runAnother({}, &err), 0);
  EXPECT_EQ(err, "Orvex already active\n");
  EXPECT_TRUE(node.running());
}

// With -i the second copy is not refused: here it goes on until it finds the
// remote console port of the first taken, and ends with code 10.
TEST(Startup, SecondNodeWithDashIRunsInTheSameDirectory) {
  NodeProcess node;
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "Orvex started"));
  std::string err;
  EXPECT_EQ(node.runAnother({"-i", "-p" + std::to_string(node.consolePort())}, &err), 10);
  EXPECT_EQ(err.find("already active"), std::string::npos) << err;
  EXPECT_NE(node.readFile("logs\\messages").find("Can't init FBBSRV"), std::string::npos);
  EXPECT_TRUE(node.running());
}

TEST(Startup, MissingConfigurationFileIsNoError) {
  NodeProcess node(NodeOptions{.keepConfig = true, .emptyDir = true});
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitFileContains("logs\\messages", "Orvex started"));
  node.signal(SIGTERM);
  EXPECT_EQ(node.waitExit(), 0);
}

}  // namespace
