// Database data files and their index, and the remote-command permission
// file, as pure text: key hashes, index records, what a look-up shows with
// and without the index, and the standing rcmd.dat gives a caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/remote.h"
#include "refdata/database.h"

namespace {

using Lines = std::vector<std::string>;

const std::string DATA =
    "#pre\nAbout %s:\n&&\n"
    "#post\n-- end of %s --\n&&\n"
    "Q0ABC\nOperator Abe\nQSL via bureau\n&&\n"
    "#nf\nNothing on %s.\n&&\n"
    "#lis\nQ0ABC Q0DUP\n&&\n"
    "q0dup\nfirst text\n&&\n"
    "Q0DUP\nsecond text\n&&\n";

TEST(DatabaseIndex, KeyHashWeighsEvenCharactersBy256) {
  EXPECT_EQ(DATABASE_hash("ab"), 97 * 256 + 98);
  EXPECT_EQ(DATABASE_hash("AB"), DATABASE_hash("ab"));
  EXPECT_EQ(DATABASE_hash("\xE9"), -23 * 256);  // characters are signed bytes
  EXPECT_EQ(DATABASE_hash("zzz"), static_cast<int16_t>(122 * 256 + 122 + 122 * 256));
}

// An entry of 300 bytes before the next one: an extra record of hash 0 and
// step 255, then the next entry's record with step 45.
TEST(DatabaseIndex, LongEntryIsSpreadOverExtraRecords) {
  std::string first = "q0one\n" + std::string(290, 'x') + "\n&&\n";
  ASSERT_EQ(first.size(), 300u);
  std::string data = first + "q0two\nshort\n&&\n";
  std::string index = DATABASE_buildIndex(data);
  ASSERT_EQ(index.size(), 12u);
  auto record = [&](size_t i) { return index.substr(i * 4, 4); };
  int16_t one = DATABASE_hash("q0one"), two = DATABASE_hash("q0two");
  EXPECT_EQ(record(0), std::string({static_cast<char>(one & 0xFF), static_cast<char>((one >> 8) & 0xFF), 0, 0}));
  EXPECT_EQ(record(1), std::string("\0\0\xFF\0", 4));
  EXPECT_EQ(record(2), std::string({static_cast<char>(two & 0xFF), static_cast<char>((two >> 8) & 0xFF), 45, 0}));
  bool found = false;
  EXPECT_EQ(DATABASE_lookupText(data, index, "Q0TWO", true, found), (Lines{"short"}));
  EXPECT_TRUE(found);
}

struct LookupCase {
  const char* name;
  const char* key;
  bool withNf;
  Lines shown;
  bool found;
};

class DatabaseLookup : public ::testing::TestWithParam<bool> {};

TEST_P(DatabaseLookup, ShowsWhatAPlainScanShows) {
  const bool indexed = GetParam();
  std::string index = indexed ? DATABASE_buildIndex(DATA) : std::string();
  const LookupCase cases[] = {
      {"found, with texts before and after", "q0abc", true,
       {"About Q0ABC:", "Operator Abe", "QSL via bureau", "-- end of Q0ABC --"}, true},
      {"missing key", "q0xyz", true, {"Nothing on Q0XYZ."}, false},
      {"missing key, next database set", "q0xyz", false, {}, false},
      {"listing", "", true, {"Q0ABC Q0DUP"}, true},
      {"the last of two equal keys", "Q0DUP", true, {"About Q0DUP:", "second text", "-- end of Q0DUP --"}, true},
      {"a special key is no entry", "#", true, {"Nothing on #."}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = !c.found;
    EXPECT_EQ(DATABASE_lookupText(DATA, index, c.key, c.withNf, found), c.shown);
    EXPECT_EQ(found, c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(Index, DatabaseLookup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithIndex" : "Scan"; });

TEST(DatabaseLookup, ListingFallsBackToCallbookText) {
  bool found = false;
  EXPECT_EQ(DATABASE_lookupText("#cal\ncallbook of %s\n&&\n", {}, "", true, found), (Lines{"callbook of "}));
  EXPECT_EQ(DATABASE_lookupText("k\nx\n&&\n", {}, "", true, found), (Lines{}));
  // CR LF line ends and a last entry without "&&".
  EXPECT_EQ(DATABASE_lookupText("k1\r\none\r\n&&\r\nk2\r\ntwo\r\n", {}, "K2", true, found), (Lines{"two"}));
}

// ---- rcmd.dat

struct StandingCase {
  const char* name;
  const char* file;
  const char* caller;
  RcmdStanding standing;
  size_t errors;
};

TEST(RcmdStanding, FirstMatchingLineDecides) {
  const StandingCase cases[] = {
      {"sysop by prefix", "SYSOP K1*\n", "K1ABC", RcmdStanding::Sysop, 0},
      {"no match", "SYSOP K1*\n", "K2ABC", RcmdStanding::None, 0},
      {"abbreviated, any case", "s k1abc\nd *\n", "K1ABC", RcmdStanding::Sysop, 0},
      {"first line wins", "deny K1ABC\nsysop K1*\n", "K1ABC", RcmdStanding::Deny, 0},
      {"user", "Us Q0A*:Q0B*\n", "Q0BCD", RcmdStanding::User, 0},
      {"comments and empty lines", "# SYSOP K1ABC\n\n   \nUSER K1ABC\n", "K1ABC", RcmdStanding::User, 0},
      {"one word", "SYSOP\nUSER K1ABC\n", "K1ABC", RcmdStanding::User, 1},
      {"unknown level on a match", "BOSS K1ABC\nDENY K1ABC\n", "K1ABC", RcmdStanding::Deny, 1},
      {"unknown level, no match", "BOSS K2ABC\n", "K1ABC", RcmdStanding::None, 0},
      {"longer than the word", "SYSOPS K1ABC\n", "K1ABC", RcmdStanding::None, 1},
      {"no file text", "", "K1ABC", RcmdStanding::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RcmdSyntaxError> errors;
    EXPECT_EQ(RCMD_standing(c.file, c.caller, &errors), c.standing);
    EXPECT_EQ(errors.size(), c.errors);
  }
}

}  // namespace
