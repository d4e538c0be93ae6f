// The sysop's own commands end to end: external programs of extcmd\ and
// syscmd\ (their arguments, failures, the time limit, and the node serving
// other stations meanwhile), login command files, and the message of the
// day typed at the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/link_bridge.h"

namespace {

constexpr const char* kPrompt = "Z >\r\n";

class SysopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = NodeProcess::freePort();
    node_ = std::make_unique<NodeProcess>(NodeOptions{
        .config = "SET/CALL Q0NDA\nSET/PORT inet:" + std::to_string(port_) + "\nSET/EXTCMD_TIMEOUT 2\n",
        .files = {{"system\\passwd.dat", "Q0ABC Secret\nQ0XYZ Other\n"},
                  {"extcmd\\args.bat", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"},
                  {"extcmd\\fail.bat", "echo partial\nexit 3\n"},
                  {"extcmd\\slow.bat", "echo started\nsleep 30\necho never\n"},
                  {"extcmd\\sh\\xyz", "#!/bin/sh\necho \"xyz $1\"\n"},
                  {"extcmd\\broken", "not a program\n"},
                  {"syscmd\\secret.bat", "echo for the sysop\n"}}});
    ASSERT_TRUE(node_->start());
    ASSERT_TRUE(node_->waitOutput("SET/EXTCMD_TIMEOUT : 2 s\n"));
    std::filesystem::permissions(node_->dir() + "/extcmd/sh/xyz", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
  bool login(TcpClient& c, const std::string& call, const std::string& password) {
    return TEST_telnetLogin(c, port_, call, password) && c.waitFor(kPrompt, 5000, c.received().find("Logon Ok"));
  }
  // A command and its reply up to the prompt that ends it.
  std::string command(TcpClient& c, const std::string& line, int timeoutMs = 5000) {
    size_t mark = c.mark();
    c.sendLine(line);
    if (!c.waitFor(kPrompt, timeoutMs, mark)) return "(no prompt) " + c.received().substr(mark);
    std::string reply = c.received().substr(mark);
    size_t start = reply.rfind("\r\n", reply.size() - 3);
    return start == std::string::npos ? std::string() : reply.substr(0, start + 2);
  }

  int port_ = 0;
  std::unique_ptr<NodeProcess> node_;
};

TEST_F(SysopFiles, ProgramsGetTheTypedWordsUnchangedAsArguments) {
  TcpClient user;
  ASSERT_TRUE(login(user, "Q0ABC", "Secret")) << user.received();
  EXPECT_EQ(command(user, "args a;b \"c d\" $(touch${IFS}pwned) `id` |y >out"),
            "[a;b]\r\n[c d]\r\n[$(touch${IFS}pwned)]\r\n[`id`]\r\n[|y]\r\n[>out]\r\n");
  EXPECT_FALSE(std::filesystem::exists(node_->dir() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(node_->dir() + "/out"));
  // SH/XYZ runs xyz in the folder sh, a program without extension here.
  EXPECT_EQ(command(user, "SH/XYZ hello there"), "xyz hello\r\n");
  // No output file is left in tmp\.
  for (const auto& entry : std::filesystem::directory_iterator(node_->dir() + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("ext")) << entry.path();
}

TEST_F(SysopFiles, FailuresAreSaid) {
  TcpClient user;
  ASSERT_TRUE(login(user, "Q0ABC", "Secret")) << user.received();
  EXPECT_EQ(command(user, "fail"), "partial\r\n*** fail ended with exit code 3.\r\n");
  EXPECT_EQ(command(user, "broken"), "*** Error : unable to run broken.\r\n");
}

TEST_F(SysopFiles, ALongProgramIsEndedAndTheNodeServesOthersMeanwhile) {
  TcpClient user, other;
  ASSERT_TRUE(login(user, "Q0ABC", "Secret")) << user.received();
  ASSERT_TRUE(login(other, "Q0XYZ", "Other")) << other.received();
  size_t mark = user.mark();
  user.sendLine("slow");
  ASSERT_TRUE(user.waitFor("started\r\n", 5000, mark));
  user.sendLine("set/name Typed Ahead");  // waits for the program
  // The other station is answered while the program runs.
  EXPECT_EQ(command(other, "set/name Other"), "Your name is now Other.\r\n");
  EXPECT_EQ(user.received().find("Typed Ahead", mark), std::string::npos);

  ASSERT_TRUE(user.waitFor("*** Error : slow ran longer than 2 s and was ended.\r\n", 8000, mark)) << user.received();
  ASSERT_TRUE(user.waitFor("Your name is now Typed Ahead.\r\n", 5000, mark)) << user.received();
  std::string got = user.received().substr(mark);
  EXPECT_EQ(got.find("never"), std::string::npos);
  EXPECT_LT(got.find("was ended"), got.find("Typed Ahead"));
}

TEST_F(SysopFiles, SyscmdProgramsAreForTheConsoleOnly) {
  TcpClient user;
  ASSERT_TRUE(login(user, "Q0ABC", "Secret")) << user.received();
  EXPECT_EQ(command(user, "secret"), "*** Unknown command: SECRET. Type HELP for the list of commands.\r\n");
  size_t mark = node_->mark();
  node_->console("secret");
  EXPECT_TRUE(node_->waitOutput("for the sysop\n", 5000, mark));
}

TEST_F(SysopFiles, LoginCommandFilesRunAtLogin) {
  node_->writeFile("users\\q0abc.cmd", "set/name From File\n");
  node_->writeFile("users\\default.cmd", "set/qth Default Place\n");
  TcpClient own, other;
  ASSERT_TRUE(login(own, "Q0ABC", "Secret"));
  EXPECT_TRUE(own.waitFor("Your name is now From File.\r\n")) << own.received();
  ASSERT_TRUE(login(other, "Q0XYZ", "Other"));
  EXPECT_TRUE(other.waitFor("Your QTH is now Default Place.\r\n")) << other.received();

  // SET/USERCMD types a new file; it runs at the next login.
  size_t mark = other.mark();
  other.sendLine("set/usercmd");
  other.sendLine("set/name Typed Name");
  EXPECT_EQ(command(other, "/ex").find("(no prompt)"), std::string::npos);
  EXPECT_NE(node_->readFile("users\\q0xyz.cmd").find("set/name Typed Name"), std::string::npos);
  other.close();
  TcpClient again;
  ASSERT_TRUE(login(again, "Q0XYZ", "Other"));
  EXPECT_TRUE(again.waitFor("Your name is now Typed Name.\r\n")) << again.received();
  (void)mark;
}

TEST_F(SysopFiles, MessageOfTheDayTypedAtTheConsoleGreetsTheNextLogin) {
  size_t mark = node_->mark();
  node_->console("set/motd");
  node_->console("Welcome to the test node.");
  node_->console("Second line.");
  node_->console("/exit");
  ASSERT_TRUE(node_->waitFileContains("language\\English.mot", "Second line."));
  std::string motd = node_->readFile("language\\English.mot");
  EXPECT_NE(motd.find("Welcome to the test node."), std::string::npos) << motd;
  TcpClient user;
  ASSERT_TRUE(login(user, "Q0ABC", "Secret"));
  EXPECT_NE(user.received().find("Welcome to the test node.\r\nSecond line.\r\n"), std::string::npos)
      << user.received();
  (void)mark;
}

}  // namespace
