// Link configuration in-process: script\<call>.cfg into the rows, zone
// filter and keep-alive of a channel; the rules of script\<call>.lf; the
// records of system\bin\hops.bin; the safe script file names; the texts
// connect scripts send.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/filter.h"
#include "core/blocks.h"
#include "core/channel.h"
#include "core/nodes.h"
#include "protocol/link.h"
#include "protocol/linkcfg.h"
#include "protocol/script.h"
#include "tests/support/workdir.h"
#include "transport/buffers.h"

namespace {

constexpr int LINK = 3;    // the link whose files are read
constexpr int OTHER = 5;   // another link (a frame's source)

class LinkConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    CHAN_init();
    BUFFERS_init();
    USERS_init();
    NODES_init();
    NODES_setLocal("Q0NDA");
    for (int c = 0; c < CHAN_COUNT; ++c) LINK_reset(c);
    LINK_lfilter = false;
    dir_.write("system\\bin\\.keep", "");
    CHAN_kind[LINK] = KIND_NODE;
    CHAN_call[LINK] = "Q0NDB";
    CHAN_kind[OTHER] = KIND_NODE;
    CHAN_call[OTHER] = "Q0NDC";
  }
  void TearDown() override {
    LINK_lfilter = false;
    CHAN_init();
    BUFFERS_init();
    NODES_init();
  }
  std::string console() {
    std::string all, piece;
    while (BUFFERS_getOutput(CHAN_CONSOLE, piece, BUFFERS_OUT) > 0) all += piece;
    return all;
  }
  const LinkRow& in() const { return LINK_in[LINK]; }
  const LinkRow& out() const { return LINK_out[LINK]; }

  TempWorkDir dir_{false};
};

std::string syntaxError(const std::string& path, int line, const std::string& text) {
  return "*** Syntax error in config file '" + path + "' in line " + std::to_string(line) + " :\n-> " + text + "\n";
}

struct CfgCase {
  const char* name;
  const char* file;
  std::function<void(const LinkRow& in, const LinkRow& out)> check;
  const char* errorLine = nullptr;  // the line reported as a syntax error (line 1 unless `errorAt`)
  int errorAt = 1;
};

TEST_F(LinkConfig, ConfigFileLinesSetTheRows) {
  const CfgCase cases[] = {
      {"dx 0 under [in] refuses spots but still sends them", "[in]\ndx 0\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(i[11], 0);
         EXPECT_EQ(o[11], 99);
       }},
      {"a type before any header is outgoing", "node 0\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(o[19], 0);
         EXPECT_EQ(o[21], 0);
         EXPECT_EQ(i[19], 99);
       }},
      {"[out] after [in] switches back", "[in]\ntalk 3\n[out]\nwwv off\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(i[10], 3);
         EXPECT_EQ(o[10], 99);
         EXPECT_EQ(o[23], 0);
         EXPECT_EQ(i[23], 99);
       }},
      {"conf is conference", "conf 5\n",
       [](const LinkRow&, const LinkRow& o) {
         EXPECT_EQ(o[13], 5);
         EXPECT_EQ(o[14], 5);
         EXPECT_EQ(o[15], 5);
       }},
      {"con is too short", "con 5\n", [](const LinkRow&, const LinkRow& o) { EXPECT_EQ(o[13], 99); }, "con 5"},
      {"abbreviations and several indexes", "a 7\nrcomm 2\ndata 1\nmail 4\nus 9\n",
       [](const LinkRow&, const LinkRow& o) {
         EXPECT_EQ(o[12], 7);
         for (int t : {34, 35, 84, 85}) EXPECT_EQ(o[static_cast<size_t>(t)], 2) << t;
         for (int t : {44, 45, 46, 47, 48}) EXPECT_EQ(o[static_cast<size_t>(t)], 1) << t;
         for (int t : {28, 29, 32, 40}) EXPECT_EQ(o[static_cast<size_t>(t)], 4) << t;
       },
       "us 9", 5},
      {"upper case and comments", "# a comment\nDX 4\n  \n",
       [](const LinkRow&, const LinkRow& o) { EXPECT_EQ(o[11], 4); }},
      {"on is 100 and options go to both rows", "riveror on\nasuser 1\nenh 1\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(i[LINK_RIVEROR], 100);
         EXPECT_EQ(o[LINK_RIVEROR], 100);
         EXPECT_EQ(i[LINK_ASUSER], 1);
         EXPECT_EQ(o[LINK_ENHANCED], 1);
       }},
      {"mrdx 3 asks for three spots", "mrdx 3\nmrw 2\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(i[LINK_MRDX], 3);
         EXPECT_EQ(i[LINK_MRWWV], 2);
         EXPECT_EQ(o[LINK_MRDX], 0);
       }},
      {"mrdx 12 is refused", "mrdx 12\n", [](const LinkRow& i, const LinkRow&) { EXPECT_EQ(i[LINK_MRDX], 0); },
       "mrdx 12"},
      {"values outside 0..100 change nothing and say nothing", "dx 101\ndx\ntalk -1\nbogus\n",
       [](const LinkRow&, const LinkRow& o) {
         EXPECT_EQ(o[11], 99);
         EXPECT_EQ(o[10], 99);
       }},
      {"an unknown keyword with a value", "bogus 5\n", [](const LinkRow&, const LinkRow&) {}, "bogus 5"},
      {"external: only this node and the neighbour itself", "external on\n[in]\nnode 0\n",
       [](const LinkRow& i, const LinkRow& o) {
         EXPECT_EQ(i[LINK_EXTERNAL], 100);
         EXPECT_EQ(i[19], 1);
         EXPECT_EQ(o[19], 0);
         for (int t : {21, 16, 17, 24}) {
           EXPECT_EQ(i[static_cast<size_t>(t)], 0) << t;
           EXPECT_EQ(o[static_cast<size_t>(t)], 0) << t;
         }
         EXPECT_EQ(o[11], 99);
       }},
  };
  for (const CfgCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("script\\Q0NDB.cfg", c.file);
    console();
    LINK_readConfig(LINK, "Q0NDB-2");
    c.check(in(), out());
    std::string shown = console();
    if (c.errorLine)
      EXPECT_EQ(shown, syntaxError("script\\Q0NDB.CFG", c.errorAt, c.errorLine));
    else
      EXPECT_EQ(shown, "");
  }
}

TEST_F(LinkConfig, ReadingAgainStartsFromTheDefaults) {
  dir_.write("script\\Q0NDB.cfg", "[in]\nfilter 14 15\n[out]\ndx 0\ntimeout 300 60\nriveror on\n");
  LINK_readConfig(LINK, "Q0NDB");
  EXPECT_EQ(out()[11], 0);
  EXPECT_EQ(CHAN_pingEvery[LINK], 300);
  EXPECT_EQ(CHAN_linkTimeout[LINK], 360);
  EXPECT_EQ(FILTER_zones[LINK][0] & 1, 1);
  EXPECT_EQ(FILTER_zones[LINK][14] & 1, 1);
  EXPECT_EQ(FILTER_zones[LINK][13] & 1, 0);

  dir_.write("script\\Q0NDB.cfg", "timeout 99999999999 99999999999\n");
  LINK_readConfig(LINK, "Q0NDB");
  EXPECT_GT(CHAN_linkTimeout[LINK], CHAN_pingEvery[LINK]);
  EXPECT_GE(CHAN_pingEvery[LINK], 1);

  dir_.write("script\\Q0NDB.cfg", "timeout 0 60\n");
  LINK_readConfig(LINK, "Q0NDB");
  EXPECT_EQ(out()[11], 99);
  EXPECT_EQ(in()[LINK_RIVEROR], 0);
  EXPECT_EQ(CHAN_pingEvery[LINK], -1);
  EXPECT_EQ(CHAN_linkTimeout[LINK], -1);
  EXPECT_EQ(FILTER_zones[LINK][0], 0);
  EXPECT_EQ(console(), syntaxError("script\\Q0NDB.CFG", 1, "timeout 0 60"));

  // No file: every type accepted and sent, no options.
  LINK_readConfig(OTHER, "Q0NDC");
  for (int t = 10; t <= 51; ++t) EXPECT_EQ(LINK_out[OTHER][static_cast<size_t>(t)], 99) << t;
  for (int t : {73, 84, 85}) EXPECT_EQ(LINK_in[OTHER][static_cast<size_t>(t)], 99) << t;
  for (int o : {3, 5, 6, 7, 8, 9}) EXPECT_EQ(LINK_in[OTHER][static_cast<size_t>(o)], 0) << o;
}

TEST(LinkScriptPath, OnlyCallsignsNameFiles) {
  EXPECT_EQ(LINK_scriptPath("q0ndb", ".FWD"), "script\\Q0NDB.FWD");
  EXPECT_EQ(LINK_scriptPath("Q0NDB-2", ".cfg"), "script\\Q0NDB-2.cfg");
  for (const char* bad : {"", "..", "../Q0NDB", "..\\SYSTEM\\PASSWD", "/ETC/PASSWD", "C:Q0NDB", "Q0NDB/P",
                          "Q0NDB.X", "Q0ABCDEFGH", "ABC"})
    EXPECT_EQ(LINK_scriptPath(bad, ".cfg"), "") << bad;
}

// ---- .lf rules

struct LfCase {
  const char* name;
  std::string origin;
  int source;
  int type;
  int incoming;
  int expected;
};

TEST_F(LinkConfig, FilterRulesByOriginAndByNeighbour) {
  dir_.write("script\\q0ndb.lf",
             "# rules for Q0NDB\n"
             "[OUT]\n"
             "DX 5 K1*\n"
             "* 7 Q0XA:Q0XB\n"
             "wwv off Q0XB\n"
             "[IN]\n"
             "A 2 Q0*\n"
             "ANNOUNCEMENT 4 Q0YY\n"
             "[REJECT]\n"
             "Q0NDC 3 2 1\n"
             "Q0N* 9 9 9 9\n");
  const LfCase cases[] = {
      {"[OUT] rule by origin prefix", "K1ABC", 0, 11, 0, 5},
      {"prefix rule only for its type", "K1ABC", 0, 12, 0, -1},
      {"no rule for other origins", "Q0ZZZ", 0, 11, 0, -1},
      {"[OUT] rules are not incoming ones", "K1ABC", 0, 11, 1, -1},
      {"* covers every type, exact pattern", "Q0XA", 0, 16, 0, 7},
      {"a pattern without * must be equal", "Q0XAB", 0, 16, 0, -1},
      {"the last applicable line wins", "Q0XB", 0, 23, 0, 0},
      {"an abbreviated announcement rule", "Q0ABC", 0, 12, 1, 2},
      {"later lines override", "Q0YY", 0, 12, 1, 4},
      {"no origin, no [IN] / [OUT] rule", "", 0, 11, 0, -1},
      {"[REJECT]: DX column for the named neighbour", "K1ABC", OTHER, 11, 0, 3},
      {"[REJECT]: announcement column", "Q0ZZZ", OTHER, 12, 0, 2},
      {"[REJECT]: WWV column", "Q0ZZZ", OTHER, 23, 0, 1},
      {"[REJECT]: a missing WCY column is 0", "Q0ZZZ", OTHER, 73, 0, 0},
      {"[REJECT]: every other type is not sent", "Q0ZZZ", OTHER, 16, 0, 0},
      {"[REJECT] is outgoing only", "Q0ZZZ", OTHER, 11, 1, -1},
      {"[REJECT] needs a link as source", "K1ABC", 0, 11, 0, 5},
  };
  for (const LfCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LINK_filterHops(LINK, c.origin, c.source, c.type, c.incoming), c.expected);
  }
  EXPECT_EQ(console(), "");

  // The neighbour is the first node of the link's row when it has one.
  NODES_add(LINK, "Q0NDX", 5454, 0);
  EXPECT_EQ(LINK_filterHops(LINK, "K1ABC", 0, 11, 0), -1);  // no q0ndx.lf
}

TEST_F(LinkConfig, FilterRulesLimitTheHopsOnlyWhileSwitchedOn) {
  dir_.write("script\\q0ndb.lf", "[OUT]\nDX 5 Q0NDA\n");
  EXPECT_EQ(LINK_hops(LINK, "Q0NDA", 0, 11, 0, 100), 99);
  LINK_lfilter = true;
  EXPECT_EQ(LINK_hops(LINK, "Q0NDA", 0, 11, 0, 100), 5);
  EXPECT_EQ(LINK_hops(LINK, "Q0NDA", 0, 11, 0, 4), 3);  // the frame's own count still counts
  EXPECT_EQ(LINK_hops(LINK, "Q0NDZ", 0, 11, 0, 100), 99);
  // A negative count is no count: nothing is sent, and it is not "no rule".
  dir_.write("script\\q0ndb.lf", "[OUT]\nDX -1 Q0NDA\n[IN]\n* -5 Q0NDA\n");
  EXPECT_EQ(LINK_filterHops(LINK, "Q0NDA", 0, 11, 0), 0);
  EXPECT_EQ(LINK_hops(LINK, "Q0NDA", 0, 11, 0, 100), 0);
  EXPECT_EQ(LINK_hops(LINK, "Q0NDA", LINK, 12, 1, 100), 0);
}

TEST_F(LinkConfig, FilterFileErrorsAreToldOncePerVersionOfTheFile) {
  const std::string file = "[OUT]\nDX x Q0A\nZZ 5 Q0A\nDX 5 Q0A Q0B\n[SIDE]\nDX 1 Q0A\n[REJECT]\nQ0A 1 2\n";
  dir_.write("script\\q0ndb.lf", file);
  EXPECT_EQ(LINK_filterHops(LINK, "Q0A", 0, 11, 0), -1);  // no valid rule: the [SIDE] line belongs nowhere
  const std::string path = "script\\q0ndb.lf";
  EXPECT_EQ(console(), syntaxError(path, 2, "DX x Q0A") + syntaxError(path, 3, "ZZ 5 Q0A") +
                           syntaxError(path, 4, "DX 5 Q0A Q0B") + syntaxError(path, 5, "[SIDE]") +
                           syntaxError(path, 8, "Q0A 1 2"));
  LINK_filterHops(LINK, "Q0A", 0, 11, 0);
  EXPECT_EQ(console(), "");
  dir_.write("script\\q0ndb.lf", file + "[OUT]\nDX 6 Q0A\n# changed\n");
  EXPECT_EQ(LINK_filterHops(LINK, "Q0A", 0, 11, 0), 6);
  EXPECT_NE(console().find("DX x Q0A"), std::string::npos);
}

TEST(LinkPatterns, ListsOfCallsAndPrefixes) {
  EXPECT_TRUE(LINK_patternMatch("Q0ABC", "Q0ABC"));
  EXPECT_FALSE(LINK_patternMatch("Q0ABC", "Q0ABCD"));
  EXPECT_TRUE(LINK_patternMatch("K1*:Q0ABC", "Q0ABC"));
  EXPECT_TRUE(LINK_patternMatch("K1*:Q0ABC", "K1XYZ"));
  EXPECT_TRUE(LINK_patternMatch("*", "ANY1"));
  EXPECT_FALSE(LINK_patternMatch("K1*", "K"));
  EXPECT_FALSE(LINK_patternMatch("", "Q0ABC"));
  EXPECT_FALSE(LINK_patternMatch("::", "Q0ABC"));
}

// ---- hops.bin

std::string record(const std::string& call, int users, int nodes, int count) {
  std::string r(24, '\0');
  for (size_t i = 0; i < call.size(); ++i) r[i] = call[i];
  auto put = [&](size_t at, int v) {
    for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  put(12, users);
  put(16, nodes);
  put(20, count);
  return r;
}

TEST_F(LinkConfig, HopsRecordsAndTheirUserCountRule) {
  HOPS_updateHops("Q0NDB", 98, 19);  // new record: node-frame count
  HOPS_updateHops("q0ndc", 97, 16);  // new record: user-frame count, upper case
  HOPS_updateHops("Q0NDA", 50, 19);  // this node itself: not recorded
  EXPECT_EQ(dir_.read("system\\bin\\hops.bin"), record("Q0NDB", 100, 98, 100) + record("Q0NDC", 97, 100, 100));

  HOPS_updateHops("Q0NDB", 60, 50);  // the user-count hops always change
  HOPS_updateHops("Q0NDB", 70, 16);  // above the user-count hops: kept
  HOPS_updateHops("Q0NDB", 55, 21);  // at most the user-count hops: taken
  HOPS_updateHops("Q0NDB", 60, 17);
  EXPECT_EQ(dir_.read("system\\bin\\hops.bin"), record("Q0NDB", 60, 55, 60) + record("Q0NDC", 97, 100, 100));

  HopsRecord r;
  ASSERT_EQ(HOPS_get("q0ndc", 0, r), 1);
  EXPECT_EQ(r.users, 97);
  ASSERT_EQ(HOPS_get("", 1, r), 1);
  EXPECT_EQ(r.call, "Q0NDC");
  EXPECT_EQ(HOPS_get("", 2, r), 0);
  EXPECT_EQ(HOPS_get("Q0NDZ", 0, r), 0);
}

}  // namespace

// ---- Texts sent by connect scripts

namespace {

TEST(ScriptStepText, EscapesAndTheClosingQuote) {
  struct Case {
    const char* line;
    std::string text;
    bool lineEnd;
  };
  const Case cases[] = {
      {"Q0NDA", "Q0NDA", true},
      {"c q0ndb\\r", "c q0ndb\r", true},
      {"ATZ\"", "ATZ", false},
      {"say \\\"hi\\\" \\\\ end", "say \"hi\" \\ end", true},
      {"\\a\\b\\f\\n\\t\\v", "\a\b\f\n\t\v", true},
      {"\\x41\\x4a\\x4Bz\\xg", "AJKzxg", true},
      {"\\101\\60\\0x", std::string("A0\0x", 4), true},
      {"tail\\", "tail\\", true},
      {"\"", "", false},
  };
  for (const Case& c : cases) {
    bool lineEnd = !c.lineEnd;
    EXPECT_EQ(SCRIPT_stepText(c.line, lineEnd), c.text) << c.line;
    EXPECT_EQ(lineEnd, c.lineEnd) << c.line;
  }
}

}  // namespace
