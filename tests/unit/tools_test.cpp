#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "core/log.h"
#include "platform/fs.h"
#include "refdata/tools.h"
#include "tests/support/workdir.h"

namespace {

TEST(Callsigns, SsidHelpers) {
  struct Case {
    const char* call;
    const char* stripped;
    int ssid;
  };
  const Case cases[] = {
      {"Q0ABC", "Q0ABC", 0},     {"Q0ABC-7", "Q0ABC", 7},   {"Q0ABC-15", "Q0ABC", 15},
      {"Q0ABC-", "Q0ABC", 0},    {"Q0ABC-X", "Q0ABC", 0},   {"Q0ABC-2-3", "Q0ABC", 2},
      {"-4", "", 4},             {"", "", 0},               {"Q0ABC/P-1", "Q0ABC/P", 1},
      {"Q0ABC- 9", "Q0ABC", 9},  {"Q0ABC-99999999999", "Q0ABC", INT_MAX},
  };
  for (const auto& c : cases) {
    std::string s = c.call;
    TOOLS_stripSsid(s);
    EXPECT_EQ(s, c.stripped) << c.call;
    EXPECT_EQ(TOOLS_ssid(c.call), c.ssid) << c.call;
  }
  std::string call = "Q0ABC";
  TOOLS_addSsid(call, 12);
  EXPECT_EQ(call, "Q0ABC-12");
}

TEST(Callsigns, Syntax) {
  struct Case {
    const char* text;
    int valid;
  };
  const Case cases[] = {
      {"Q0ABC", 1},      {"Q0ABC-2", 1},    {"Q0ABC/P", 1},   {"EA8/Q0ABC", 1}, {"123456789", 1},
      {"Q0ABCDE-9", 1},  {"Q0ABCDE-10", 0}, {"q0abc", 0},     {"Q0abc", 0},     {"QABC", 0},
      {"", 0},           {"Q0 ABC", 0},     {"Q0ABC.", 0},    {"Q0\xC4" "BC", 0}, {"Q0AB\x01", 0},
      {"/-/1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TOOLS_isCallsign(c.text), c.valid) << c.text;
  EXPECT_EQ(TOOLS_isCallsign(std::string("Q0\0ABC", 6)), 0);
}

TEST(Text, InPlaceHelpers) {
  struct Case {
    std::function<void(std::string&)> op;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {[](std::string& s) { TOOLS_truncate(s, 3); }, "Q0ABC", "Q0A"},
      {[](std::string& s) { TOOLS_truncate(s, 9); }, "Q0ABC", "Q0ABC"},
      {[](std::string& s) { TOOLS_truncate(s, 0); }, "Q0ABC", ""},
      {TOOLS_stripBell, "\aDX\a de\a\a", "DX de"},
      {TOOLS_stripLf, "a\r\nb\n\n", "a\rb"},
      {TOOLS_stripCrLf, "a\r\nb\n\rc\r", "abc"},
      {TOOLS_lfToCr, "a\nb\r\n", "a\rb\r\r"},
      {TOOLS_toSlash, "system\\bin\\dx.bin", "system/bin/dx.bin"},
      {TOOLS_toBackslash, "system/bin/dx.bin", "system\\bin\\dx.bin"},
      {TOOLS_upper, "q0abc-2 \xe4z", "Q0ABC-2 \xe4Z"},
      {TOOLS_lower, "USERS\\Q0ABC.CMD \xC4", "users\\q0abc.cmd \xC4"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    c.op(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(Text, ControlBytesBecomeBlanks) {
  // Escape sequences, backspace, DEL, a lone line feed that would start a
  // forged line, a bell, a tab: all blanks; printable text and bytes from
  // 0x80 on stay as they are.
  EXPECT_EQ(TOOLS_blankControls(std::string("a\x1b[2Jb\bc\x7F d\nDX de Q0XYZ:\a\t\r\0e\xC3\xA9", 31)),
            "a [2Jb c  d DX de Q0XYZ:    e\xC3\xA9");
  EXPECT_EQ(TOOLS_blankControls(""), "");
}

TEST(Text, NormalizeKeepsPrintableBytesOnly) {
  EXPECT_EQ(TOOLS_normalize(std::string("CQ  de\tQ0ABC\r\n\a~\x7F\x80\xFF!\0x", 23)), "CQdeQ0ABC~!x");
  EXPECT_EQ(TOOLS_normalize(""), "");
}

TEST(Text, AtoiReadsLikeTheCLibrary) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"42", 42},        {"  -17x", -17},   {"+8", 8},          {"", 0},
      {"x12", 0},        {"\t\n 5", 5},     {"- 5", 0},         {"0012", 12},
      {"2147483647", INT_MAX},              {"-2147483648", INT_MIN},
      {"99999999999999999999", INT_MAX},    {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(TOOLS_atoi(c.text), c.value) << c.text;
}

class FileTools : public ::testing::Test {
 protected:
  void SetUp() override { savedLevel_ = LOG_debugLevel(1); }
  void TearDown() override { LOG_debugLevel(savedLevel_); }
  std::string debugLog() const { return dir_.readText("logs\\debug"); }
  TempWorkDir dir_{false};
  int savedLevel_ = 0;
};

TEST_F(FileTools, BackupPaths) {
  EXPECT_EQ(TOOLS_bakPath("system\\bin\\queue.bin"), "system\\bin\\queue.bak");
  EXPECT_EQ(TOOLS_bakPath("system\\passwd.dat"), "system\\passwd.bak");
  EXPECT_EQ(TOOLS_bakPath("mail\\m.1.txt"), "mail\\m.bak");
  EXPECT_EQ(TOOLS_bakPath("script\\q0nda"), "script\\q0nda.bak");
  // Only the file name's dot counts.
  EXPECT_EQ(TOOLS_bakPath("old.v2\\notes"), "old.v2\\notes.bak");
  EXPECT_EQ(TOOLS_bakPath("old.v2/notes.txt"), "old.v2/notes.bak");
}

TEST_F(FileTools, MakeBakCopiesByteForByte) {
  std::string data("\x00\x01\r\n\x1A\xFF" "binary", 12);
  dir_.write("system\\bin\\queue.bin", data);
  dir_.write("system\\bin\\queue.bak", "older backup that is longer than the data");
  EXPECT_EQ(TOOLS_makeBak("system\\bin\\queue.bin"), 1);
  EXPECT_EQ(dir_.read("system\\bin\\queue.bak"), data);
  EXPECT_EQ(dir_.read("system\\bin\\queue.bin"), data);
  EXPECT_FALSE(FS_exists("system\\bin\\queue.bak.new"));
  // Backing up the backup itself leaves it intact.
  EXPECT_EQ(TOOLS_makeBak("system\\bin\\queue.bak"), 1);
  EXPECT_EQ(dir_.read("system\\bin\\queue.bak"), data);
}

TEST_F(FileTools, MakeBakFailuresAreLogged) {
  EXPECT_EQ(TOOLS_makeBak("system\\bin\\missing.bin"), 0);
  EXPECT_NE(debugLog().find("FILE_IO_ERROR: fopen in TOOLS_makeBak (fOrg): "), std::string::npos) << debugLog();
  dir_.write("system\\bin\\queue.bin", "x");
  FS_mkdirs("system\\bin\\queue.bak.new");  // the temporary file cannot be created
  EXPECT_EQ(TOOLS_makeBak("system\\bin\\queue.bin"), 0);
  EXPECT_NE(debugLog().find("FILE_IO_ERROR: fopen in MAIL_makeBak (fDest): "), std::string::npos) << debugLog();
  EXPECT_FALSE(FS_exists("system\\bin\\queue.bak"));
}

TEST_F(FileTools, CopyFileAndFileSize) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  dir_.write("tmp\\a.bin", big);
  EXPECT_EQ(TOOLS_fileSize("tmp\\a.bin"), 200000);
  EXPECT_EQ(TOOLS_fileSize("tmp\\none.bin"), 0);
  EXPECT_EQ(TOOLS_copyFile("tmp\\a.bin", "tmp\\b.bin"), 1);
  EXPECT_EQ(dir_.read("tmp\\b.bin"), big);
  // Names are matched without regard to case.
  EXPECT_EQ(TOOLS_fileSize("TMP\\A.BIN"), 200000);
  EXPECT_EQ(TOOLS_copyFile("tmp\\none.bin", "tmp\\c.bin"), 0);
  EXPECT_FALSE(FS_exists("tmp\\c.bin"));
  EXPECT_EQ(TOOLS_copyFile("tmp\\a.bin", "nodir\\c.bin"), 0);
  EXPECT_EQ(TOOLS_fileSize("tmp"), 0);  // a directory has no size
}

}  // namespace
