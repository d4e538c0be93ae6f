// The password file and the key challenge.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/fs.h"
#include "store/passwd.h"
#include "transport/buffers.h"
#include "transport/switch.h"
#include "tests/support/workdir.h"

namespace {

constexpr int kChan = 5;

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CHAN_init();
    USERS_init();
    BUFFERS_init();
    SWITCH_setNodeCall("Q0NDA");
    oldAccess_ = SWITCH_setTelnetAccess(0);
    CHAN_call[kChan] = "Q0ABC-5";
  }
  void TearDown() override {
    SWITCH_setTelnetAccess(oldAccess_);
    SWITCH_setNodeCall("NOCALL");
    BUFFERS_init();
  }
  void passwd(const std::string& text) const { dir_.write("system\\passwd.dat", text); }
  std::string output() const {
    std::string all, piece;
    while (BUFFERS_getOutput(kChan, piece, BUFFERS_OUT) > 0) all += piece;
    return all;
  }
  std::string key() const { return USERS_blockOf(kChan).challengeKey.str(); }
  int32_t number() const { return USERS_blockOf(kChan).challengeNumber; }

  TempWorkDir dir_{false};
  int oldAccess_ = 0;
};

TEST_F(PasswordTest, LookUpByCallsignWithoutSsidInAnyCase) {
  passwd(
      "Q0AAA firstpw\n"
      "lonelyline\n"  // without blank or tab: skipped, the search goes on
      "\n"
      "q0abc\tTab Pass\r\n"
      "Q0ABC second\n"
      "Q0EMP \n"
      "Q0XYZ-7 sevenpw\n");
  struct Case {
    const char* call;
    int found;
    const char* password;
  };
  const Case cases[] = {
      {"Q0AAA", 1, "firstpw"},  {"Q0ABC", 1, "Tab Pass"}, {"Q0ABC-9", 1, "Tab Pass"},
      {"Q0XYZ", 1, "sevenpw"},  {"Q0XYZ-3", 1, "sevenpw"}, {"Q0EMP", 0, ""},
      {"Q0NONE", 0, ""},        {"LONELYLINE", 0, ""},
  };
  for (const auto& c : cases) {
    std::string pw = "junk";
    EXPECT_EQ(PASSWORD_sendKey(c.call, pw), c.found) << c.call;
    EXPECT_EQ(pw, c.password) << c.call;
  }
  FS_remove("system\\passwd.dat");
  std::string pw;
  EXPECT_EQ(PASSWORD_sendKey("Q0AAA", pw), 0);
  EXPECT_NE(dir_.readText("logs\\debug").find("fopen in PASSWORD_sendKey"), std::string::npos);
}

TEST_F(PasswordTest, ChallengeShowsPositionsAndANumberAndAcceptsEveryValidAnswer) {
  passwd("Q0ABC Secret7\n");
  ASSERT_EQ(PASSWORD_challenge(kChan, "Q0ABC"), 1);
  std::string text = output();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(Q0NDA> (\d+) (\d+) (\d+) (\d+) (\d+) \[(\d{10})\]\n)")))
      << text;
  std::string expectedKey;
  for (int i = 1; i <= 5; ++i) {
    int pos = std::stoi(m[i].str());
    ASSERT_GE(pos, 1);
    ASSERT_LE(pos, 7);
    expectedKey += std::string("Secret7")[static_cast<size_t>(pos - 1)];
  }
  EXPECT_EQ(key(), expectedKey);
  EXPECT_EQ(number(), std::stol(m[6].str()));
  EXPECT_TRUE(BUFFERS_secretInput(kChan)) << "the answer must not be logged";

  std::string digestText = PASSWORD_digestText(number(), "Secret7");
  EXPECT_EQ(digestText, m[6].str() + "Secret7");
  std::string md5 = DIGEST_md5Hex(digestText);
  std::string md2 = DIGEST_md2Hex(digestText);
  std::string md5lower = md5;
  for (char& c : md5lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string wrongCase = expectedKey;
  for (char& c : wrongCase) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
  bool hasLetter = wrongCase != expectedKey;

  struct Case {
    std::string answer;
    int accepted;
  };
  std::vector<Case> cases = {
      {expectedKey, 1}, {md5, 1},  {md5lower, 1}, {md2, 1}, {"Secret7", 0},
      {"", 0},          {md5.substr(0, 31), 0},    {DIGEST_md5Hex("0000000000Secret7"), number() == 0 ? 1 : 0},
  };
  if (hasLetter) cases.push_back({wrongCase, 0});
  for (const auto& c : cases) EXPECT_EQ(PASSWORD_check(kChan, c.answer), c.accepted) << c.answer;
  EXPECT_FALSE(BUFFERS_secretInput(kChan));
}

TEST_F(PasswordTest, ChallengesComeFromTheRandomSourceNotTheClock) {
  passwd("Q0ABC abcdefghijklmnopqrstuvwxyz\n");
  ManualClock frozen(1797242400);
  CLOCK_setSource(&frozen);
  std::set<int32_t> numbers;
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(PASSWORD_challenge(kChan, "Q0ABC"), 1);
    numbers.insert(number());
    keys.insert(key());
    EXPECT_GE(number(), 0);
  }
  CLOCK_setSource(nullptr);
  EXPECT_GT(numbers.size(), 15u);
  EXPECT_GT(keys.size(), 15u);
  EXPECT_EQ(numbers.count(1797242400), 0u);
}

TEST_F(PasswordTest, OneCharacterPasswordAndMissingEntries) {
  passwd("Q0ABC x\nQ0EMP \n");
  ASSERT_EQ(PASSWORD_challenge(kChan, "Q0ABC"), 1);
  EXPECT_EQ(output().substr(0, 17), "Q0NDA> 1 1 1 1 1 ");
  EXPECT_EQ(PASSWORD_check(kChan, "xxxxx"), 1);
  EXPECT_EQ(PASSWORD_challenge(kChan, "Q0NONE"), 0);
  EXPECT_EQ(PASSWORD_challenge(kChan, "Q0EMP"), 0);
  EXPECT_EQ(output(), "");
}

TEST_F(PasswordTest, NoChallengeMeansNoAnswerIsAccepted) {
  passwd("Q0ABC Secret7\n");
  EXPECT_EQ(PASSWORD_check(kChan, ""), 0);
  EXPECT_EQ(PASSWORD_check(kChan, "Secret7"), 0);
}

TEST_F(PasswordTest, DigestOfAGivenChallengeNumber) {
  passwd("Q0ABC Secret7\n");
  std::string answer = DIGEST_md5Hex("0000004711Secret7");
  EXPECT_EQ(PASSWORD_checkDigest("Q0ABC-2", answer, 4711), 1);
  EXPECT_EQ(PASSWORD_checkDigest("Q0ABC", DIGEST_md2Hex("0000004711Secret7"), 4711), 1);
  EXPECT_EQ(PASSWORD_checkDigest("Q0ABC", answer, 4712), 0);
  EXPECT_EQ(PASSWORD_checkDigest("Q0OTHER", answer, 4711), 0);
}

TEST_F(PasswordTest, RegisterReplacesTheEntryAndKeepsTheFilePrivate) {
  EXPECT_EQ(PASSWORD_register("q0abc", "first"), 1);
  EXPECT_EQ(PASSWORD_register("Q0ABC", "Second Word"), 1);
  EXPECT_EQ(PASSWORD_register("Q0DEF", "third"), 1);
  EXPECT_EQ(dir_.readText("system\\passwd.dat"), "Q0ABC Second Word\nQ0DEF third\n");
  EXPECT_EQ(PASSWORD_register("Q0ABC", ""), 0);
  EXPECT_EQ(PASSWORD_register("", "pw"), 0);
  std::string pw;
  EXPECT_EQ(PASSWORD_sendKey("Q0ABC", pw), 1);
  EXPECT_EQ(pw, "Second Word");
#ifndef _WIN32
  namespace fs = std::filesystem;
  for (const char* name : {"system/passwd.dat", "system/passwd.bak"}) {
    auto perms = fs::status(dir_.path() + "/" + name).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << name;
  }
#endif
}

// A line end or another control character in the password (or the
// callsign) would write a second entry: such a registration is refused and
// the file stays as it was.
TEST_F(PasswordTest, RegisterRefusesLineEndsAndControlCharacters) {
  passwd("Q0ABC Secret\n");
  const std::pair<const char*, std::string> refused[] = {
      {"Q0NEW", "pw\nQ0EVIL evil"}, {"Q0NEW", "pw\rQ0EVIL evil"}, {"Q0NEW", "pw\r"},
      {"Q0NEW", std::string("pw\0x", 4)}, {"Q0NEW", "tab\there"}, {"Q0NEW", "esc\x1B[2J"},
      {"Q0NEW\nQ0EVIL", "pw"}, {"Q0NEW Q0EVIL", "pw"},
  };
  for (const auto& [call, password] : refused) {
    EXPECT_EQ(PASSWORD_register(call, password), 0) << call << " / " << password;
    EXPECT_EQ(dir_.readText("system\\passwd.dat"), "Q0ABC Secret\n");
  }
  EXPECT_EQ(PASSWORD_register("Q0NEW", "with blanks ok"), 1);
  EXPECT_EQ(dir_.readText("system\\passwd.dat"), "Q0ABC Secret\nQ0NEW with blanks ok\n");
}

TEST_F(PasswordTest, NoRegisterRemovesEveryEntryOfTheCallAfterABackup) {
  const std::string before = "Q0ABC one\nq0abc two\nQ0ABC-5 five\n\nQ0DEF three\n";
  passwd(before);
  EXPECT_EQ(PASSWORD_noRegister("Q0ABC"), 1);
  EXPECT_EQ(dir_.readText("system\\passwd.dat"), "Q0ABC-5 five\nQ0DEF three\n");
  EXPECT_EQ(dir_.readText("system\\passwd.bak"), before);
  // Not in the file: nothing changes but the backup.
  EXPECT_EQ(PASSWORD_noRegister("Q0ZZZ"), 0);
  EXPECT_EQ(dir_.readText("system\\passwd.dat"), "Q0ABC-5 five\nQ0DEF three\n");
  // No file: no backup replaces anything.
  FS_remove("system\\passwd.dat");
  dir_.write("system\\passwd.bak", "Q0OLD old\n");
  EXPECT_EQ(PASSWORD_noRegister("Q0DEF"), 0);
  EXPECT_FALSE(FS_exists("system\\passwd.dat"));
  EXPECT_EQ(dir_.readText("system\\passwd.bak"), "Q0OLD old\n");
  EXPECT_NE(dir_.readText("logs\\debug").find("fopen in PASSWORD_noRegister (1)"), std::string::npos);
}

TEST_F(PasswordTest, ShowFileListsCallsignsButNeverPasswords) {
  passwd("Q0ABC pwone\nq0abd pwtwo\nQ0XYZ pwthree\nQ0ABE\n");
  EXPECT_EQ(PASSWORD_showFile(kChan, "q0ab"), 1);
  std::string out = output();
  EXPECT_EQ(out, "Q0ABC      \nQ0ABD      \n");
  EXPECT_EQ(PASSWORD_showFile(kChan, ""), 1);
  out = output();
  EXPECT_EQ(out.find("pw"), std::string::npos);
  EXPECT_NE(out.find("Q0XYZ"), std::string::npos);
  EXPECT_EQ(PASSWORD_showFile(kChan, "Q0Z"), 0);
}

TEST_F(PasswordTest, TelnetLookUps) {
  passwd("Q0ABC Secret\nQ0XYZ-7 seven\nnoblank\nQ0EMP \n");
  struct Case {
    const char* call;
    const char* password;
    int ok;
  };
  const Case checks[] = {
      {"Q0ABC", "Secret", 1},  {"Q0ABC", "sEcReT", 1}, {"Q0ABC-5", "SECRET", 1}, {"Q0ABC", "wrong", 0},
      {"Q0XYZ-7", "seven", 1}, {"Q0XYZ", "seven", 0},  {"Q0XYZ-3", "seven", 0}, {"Q0EMP", "", 0},
      {"NOBLANK", "", 0},
  };
  for (const auto& c : checks) EXPECT_EQ(SWITCH_checkPassword(c.call, c.password), c.ok) << c.call;

  // A first connection needs open telnet access and no entry.
  const std::pair<const char*, int> first[] = {
      {"Q0NEW", 1}, {"Q0ABC", 0}, {"q0abc-2", 0}, {"Q0XYZ-7", 0}, {"Q0XYZ", 1}, {"Q0XYZ-1", 1},
  };
  for (const auto& [call, expected] : first) EXPECT_EQ(SWITCH_firstConnection(call), 0) << "closed " << call;
  SWITCH_setTelnetAccess(1);
  for (const auto& [call, expected] : first) EXPECT_EQ(SWITCH_firstConnection(call), expected) << call;
  FS_remove("system\\passwd.dat");
  EXPECT_EQ(SWITCH_firstConnection("Q0NEW"), 0) << "no file: nobody logs in";
  EXPECT_EQ(SWITCH_checkPassword("Q0ABC", "Secret"), 0);
}

}  // namespace
