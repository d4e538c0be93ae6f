// PURGE on the console: the progress texts, the answers to wrong
// arguments, SHOW/DX following the purged file at once, and a node killed
// in the middle of purging a large file, which must leave the file whole.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "refdata/packtime.h"
#include "store/spots_records.h"
#include "tests/support/harness.h"
#include "tests/support/spot_fixtures.h"

namespace {

const char* const kOldDate = " 1-Jan-2020";

NodeOptions options(const std::string& dx) {
  return NodeOptions{.config = "SET/CALL Q0NDA\n", .files = {{"system\\bin\\dx.bin", dx}}};
}

TEST(Purge, ConsoleTextsAndTheWindowsFollowAtOnce) {
  std::string today = TEST_dxRecord("Q0NEW", TOOLS_date()), old = TEST_dxRecord("Q0OLD", kOldDate);
  NodeProcess node(options(old + today));
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(node.waitOutput("SET/CALL"));
  size_t mark = node.mark();
  node.console("sh/dx");
  ASSERT_TRUE(node.waitOutput("Q0OLD", 5000, mark)) << node.output().substr(mark);

  mark = node.mark();
  node.console("purge/dx 1");
  ASSERT_TRUE(node.waitOutput("PURG/DX 1\nPurging DX database in progress ...\nCreating dx.old\nDone\n"
                              "Complete : 1 spots left, 1 deleted.\n",
                              5000, mark))
      << node.output().substr(mark);
  EXPECT_EQ(node.readFile("system\\bin\\dx.bin"), today);
  EXPECT_EQ(node.readFile("system\\bin\\dx.old"), old + today);
  mark = node.mark();
  node.console("sh/dx");
  node.console("purge/ann 5");
  ASSERT_TRUE(node.waitOutput("PURG/ANNOUNCE 5\n", 5000, mark));
  EXPECT_NE(node.output().find("Q0NEW", mark), std::string::npos);
  EXPECT_EQ(node.output().find("Q0OLD", mark), std::string::npos) << "SHOW/DX follows the purge";
  EXPECT_TRUE(node.waitOutput("Fatal error : aborted\n", 5000, mark)) << "no announce.bin";

  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"purge/dx 0", "*** Invalid argument: 0"},
      {"purge/dx -3", "*** Invalid argument: -3"},
      {"purge/dx 1 2", "*** Wrong number of arguments for PURGE/DX."},
      {"purge/announce", "*** Unknown command: PURGE/ANNOUNCE."},
      {"purge/mail", "PURG/MAIL d=30 b=30\nPurging mail database in progress ...\n"},
      {"purge/mail b=7 p=3", "PURG/MAIL d=3 b=7\n"},
      {"purge/mail d=3 d=4", "*** Invalid argument: d=4. Example: PURG/MAIL d=30 b=30"},
      {"purge/mail x=3", "*** Invalid argument: x=3. Example: PURG/MAIL d=30 b=30"},
      {"purge/bid", "PURG/BID 120\nPurging BID database in progress ...\n"},
      {"purge/bid 10", "PURG/BID 10\n"},
      {"purge/w", "*** Unknown command: PURGE/W."},
  };
  for (const Case& c : cases) {
    mark = node.mark();
    node.console(c.line);
    EXPECT_TRUE(node.waitOutput(c.answer, 5000, mark)) << c.line << ": " << node.output().substr(mark);
  }
  EXPECT_EQ(node.readFile("system\\bin\\dx.bin"), today);
}

// The node is killed at several moments of a purge of 200,000 spots; each
// time dx.bin is either the whole file as it was or the whole purged file.
// (The delays only choose the moment of the kill; nothing waits on them
// for a result.)
TEST(Purge, KilledDuringAPurgeLeavesTheFileWhole) {
  std::string old = TEST_dxRecord("Q0OLD", kOldDate), today = TEST_dxRecord("Q0NEW", TOOLS_date());
  std::string file, purged;
  for (int i = 0; i < 100000; ++i) {
    file += old;
    file += today;
    purged += today;
  }
  for (int delayMs : {0, 30, 80, 150, 300}) {
    SCOPED_TRACE(delayMs);
    NodeProcess node(options(file));
    ASSERT_TRUE(node.start());
    ASSERT_TRUE(node.waitOutput("SET/CALL"));
    node.console("purge/dx 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    node.signal(SIGKILL);
    node.waitExit();
    std::string after = node.readFile("system\\bin\\dx.bin");
    EXPECT_TRUE(after == file || after == purged) << "dx.bin has " << after.size() << " bytes";
    std::string copy = node.readFile("system\\bin\\dx.old");
    EXPECT_TRUE(copy.empty() || copy == file) << "dx.old has " << copy.size() << " bytes";
  }
}

}  // namespace
