// The lines users see for spots, reports, announcements, talk and
// conference, and the CQ-zone filter.
#include <gtest/gtest.h>

#include <string>

#include "commands/filter.h"
#include "commands/settings.h"
#include "core/strfmt.h"
#include "protocol/relay.h"
#include "refdata/dxcc.h"
#include "refdata/filewatch.h"
#include "store/user_record.h"
#include "core/nodes.h"
#include "platform/clock.h"
#include "protocol/link.h"
#include "refdata/nodetime.h"
#include "tests/support/workdir.h"

namespace {

// Loggers read a spot line by column: the DX call from column 26, the
// comment from 39, the time at 70 and "Z" at 74, whatever the spotter, the
// frequency and the comment.
struct DxLineCase {
  const char* spotter;
  int64_t frequency;  // tenths of a kHz
  const char* dxCall;
  std::string comment;
  const char* shownSpotter;  // what of the spotter the line shows
  const char* shownComment;
};

TEST(RelayLines, DxLineKeepsItsColumns) {
  const std::string thirty(30, 'c'), longer = std::string(30, 'd') + "overflow", cutLonger(30, 'd');
  const DxLineCase cases[] = {
      {"Q0A", 18000, "Q0XYZ", "", "Q0A:", ""},
      {"Q0ABC", 140255, "Q0XYZ", "cq cq", "Q0ABC:", "cq cq"},
      {"Q0ABCDEF", 1443000, "Q0XYZ/P", thirty, "Q0ABCDEF:", thirty.c_str()},
      {"Q0ABCDEFG", 12960000, "Q0XYZ", longer, "Q0ABCDEFG:", cutLonger.c_str()},
      {"Q0ABCDEFG", 103680000, "Q0XYZ", "10 GHz", "Q0ABCDEF:", "10 GHz"},
      {"Q0ABCDEFG", 18000, "VP2E/Q0ABCDE", "", "Q0ABCDEFG:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spotter) + " " + std::to_string(c.frequency));
    std::string line = PROTOCOL_dxLine(c.spotter, c.frequency, c.dxCall, c.comment, "0905");
    ASSERT_EQ(line.size(), 78u) << line;
    EXPECT_EQ(line.substr(0, 6), "DX de ");
    EXPECT_EQ(line.substr(6, std::string(c.shownSpotter).size()), c.shownSpotter);
    std::string freq = STR_printf("%lld.%lld", static_cast<long long>(c.frequency / 10),
                                  static_cast<long long>(c.frequency % 10));
    EXPECT_EQ(line.substr(25 - freq.size(), freq.size()), freq) << "frequency ends at column 24";
    EXPECT_EQ(line[25], ' ');
    EXPECT_EQ(line.substr(26, std::string(c.dxCall).size()), c.dxCall);
    EXPECT_EQ(line.substr(39, 30).find_last_not_of(' ') + 1, std::string(c.shownComment).size());
    EXPECT_EQ(line.substr(39, std::string(c.shownComment).size()), c.shownComment);
    EXPECT_EQ(line.substr(69), " 0905Z\a\a\n");
  }
  // The whole line of a common spot, as the format has always made it.
  EXPECT_EQ(PROTOCOL_dxLine("Q0ABC", 140255, "Q0XYZ", "up 2", "1234"),
            "DX de Q0ABC:      14025.5 Q0XYZ        up 2                           1234Z\a\a\n");
  // A DX call longer than its 12 columns takes room from the comment, never
  // from the time.
  std::string longCall = PROTOCOL_dxLine("Q0ABC", 140255, "Q0ABCDEF/Q0XY", "comment", "1234");
  EXPECT_EQ(longCall.substr(26, 22), "Q0ABCDEF/Q0XY comment ");
  EXPECT_EQ(longCall.substr(70, 5), "1234Z");
}

TEST(RelayLines, OtherLinesAreByteExact) {
  EXPECT_EQ(PROTOCOL_wwvLine("Q0ABC", 150, 8, 2, "quiet", "0900"),
            "WWV de Q0ABC:  SFI=150 A=8 K=2 quiet                          0900Z\a\a\n");
  EXPECT_EQ(PROTOCOL_wcyLine("Q0ABC", 3, 2, 12, 95, 145, "qui", "act", "no"),
            "WCY de Q0ABC:    K=3 ExpK=2 A=12  R=95  SFI=145 SA=qui GMF=act Au=no\a\a\n");
  EXPECT_EQ(PROTOCOL_announceLine("SYSOP", "Q0ABC", "node restarts"), "SYSOP de Q0ABC: node restarts\a\n");
  EXPECT_EQ(PROTOCOL_talkLine("Q0XYZ", "Q0ABC", "1234", "hello", true), "Q0XYZ de Q0ABC: <1234Z> hello\a\n");
  EXPECT_EQ(PROTOCOL_talkLine("Q0XYZ", "Q0ABC", "1234", "hello", false), "Q0XYZ de Q0ABC: <1234Z> hello \n");
  EXPECT_EQ(PROTOCOL_conferenceLine("Q0ABC", "hi all"), "de Q0ABC: hi all\n");
  const struct {
    int flags;
    const char* label;
  } labels[] = {{ANN_ALL, "ALL"},
                {ANN_LOCAL, "LOCAL"},
                {ANN_SYSOP, "SYSOP"},
                {ANN_CLUSTER, "CLUSTER"},
                {ANN_ALL | ANN_SYSOP, "ALL"},
                {ANN_LOCAL | ANN_SYSOP, "LOCAL"},
                {ANN_SYSOP | ANN_WEATHER, "SYSOP"}};
  for (const auto& l : labels) EXPECT_STREQ(PROTOCOL_announceLabel(l.flags), l.label) << l.flags;
}

// ---- The CQ-zone filter.

class ZoneFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& row : FILTER_zones) row.fill(0);
    SETTINGS_setZoneFilter(true);
  }
  void TearDown() override {
    SETTINGS_setZoneFilter(false);
    for (auto& row : FILTER_zones) row.fill(0);
  }
};

struct ZoneCase {
  const char* name;
  int kind;            // FILTER_USER, FILTER_INCOMING, FILTER_OUTGOING; -1: none
  const char* list;
  int direction;
  const char* allowed;  // zones 1..80 that pass, as "first-last" runs
};

// Which of the zones 1..80 pass, written as runs ("14-20 33").
std::string passing(int channel, int direction) {
  std::string out;
  int z = 1;
  while (z <= FILTER_MAX_ZONE) {
    if (!FILTER_zoneOk(channel, direction, z)) {
      ++z;
      continue;
    }
    int first = z;
    while (z + 1 <= FILTER_MAX_ZONE && FILTER_zoneOk(channel, direction, z + 1)) ++z;
    if (!out.empty()) out += ' ';
    out += first == z ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(z);
    ++z;
  }
  return out;
}

TEST_F(ZoneFilter, ListsOfZonesAndContinents) {
  const ZoneCase cases[] = {
      {"no filter", -1, "", FILTER_USER, "1-80"},
      {"continent", FILTER_USER, "EU", FILTER_USER, "14-20"},
      {"continents and zones, any case", FILTER_USER, "na Af 80", FILTER_USER, "1-8 33-39 80"},
      {"a bad token stops the list", FILTER_USER, "3 xx 5", FILTER_USER, "3"},
      {"-1 is skipped", FILTER_USER, "-1 4", FILTER_USER, "4"},
      {"zero is no zone", FILTER_USER, "0 4", FILTER_USER, ""},
      {"81 is no zone", FILTER_USER, "81 4", FILTER_USER, ""},
      {"empty user list: nothing passes", FILTER_USER, "", FILTER_USER, ""},
      {"incoming filter", FILTER_INCOMING, "sa", FILTER_INCOMING, "9-13"},
      {"incoming filter leaves outgoing open", FILTER_INCOMING, "sa", FILTER_OUTGOING, "1-80"},
      {"outgoing filter", FILTER_OUTGOING, "oc 40", FILTER_OUTGOING, "27-32 40"},
      {"outgoing filter leaves incoming open", FILTER_OUTGOING, "oc", FILTER_INCOMING, "1-80"},
      {"a user's row never filters a link", FILTER_USER, "eu", FILTER_OUTGOING, "1-80"},
      {"a link's row never filters a user", FILTER_INCOMING, "eu", FILTER_USER, "1-80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILTER_clear(5);
    if (c.kind >= 0) FILTER_set(5, c.kind, c.list);
    EXPECT_EQ(passing(5, c.direction), c.allowed);
    EXPECT_EQ(passing(6, c.direction), "1-80") << "another channel's row is untouched";
  }
}

TEST_F(ZoneFilter, BothDirectionsOfALinkAndTheSwitches) {
  FILTER_set(7, FILTER_INCOMING, "eu");
  FILTER_set(7, FILTER_OUTGOING, "na");
  EXPECT_EQ(passing(7, FILTER_INCOMING), "14-20");
  EXPECT_EQ(passing(7, FILTER_OUTGOING), "1-8");
  FILTER_set(7, FILTER_INCOMING, "as");  // a new incoming list replaces only its own direction
  EXPECT_EQ(passing(7, FILTER_INCOMING), "21-26");
  EXPECT_EQ(passing(7, FILTER_OUTGOING), "1-8");
  EXPECT_TRUE(FILTER_zoneOk(7, FILTER_INCOMING, -1)) << "no zone always passes";
  FILTER_set(CHAN_CONSOLE, FILTER_USER, "eu");
  EXPECT_TRUE(FILTER_zoneOk(CHAN_CONSOLE, FILTER_USER, 5)) << "the console sees everything";
  EXPECT_TRUE(FILTER_zoneOk(CHAN_RCMD_BASE + 7, FILTER_USER, 5));
  SETTINGS_setZoneFilter(false);
  EXPECT_EQ(passing(7, FILTER_INCOMING), "1-80") << "SET/PFILTER off";

  // The user's regions of the record.
  SETTINGS_setZoneFilter(true);
  FILTER_rebuild(8, USER_REGION_EU | USER_REGION_AF);
  EXPECT_EQ(passing(8, FILTER_USER), "14-20 33-39");
  FILTER_rebuild(8, 0);
  EXPECT_EQ(passing(8, FILTER_USER), "1-80");
}

TEST_F(ZoneFilter, ZoneOfACallsignFromTheCountryFile) {
  TempWorkDir dir(false);
  auto header = [](const char* name, int cq, const char* prefix) {
    return STR_printf("%-26s%-5s%-5s%-5s%-9s%-10s%-9s%s:", (std::string(name) + ":").c_str(),
                      STR_printf("%02d:", cq).c_str(), "01:", "EU:", " 50.00:", "  -10.00:", "  -1.0:", prefix);
  };
  dir.write("database\\cty.dat", header("Alpha", 14, "Q0") + "\n    Q0,Q2(5);\n" + header("Bravo", 33, "Q1") +
                                     "\n    Q1;\n");
  int previous = FILEWATCH_setInterval(0);
  DXCC_reset();
  EXPECT_EQ(FILTER_zoneOf("Q0ABC"), 14);
  EXPECT_EQ(FILTER_zoneOf("Q2ABC"), 5) << "a prefix's own zone";
  EXPECT_EQ(FILTER_zoneOf("Q1ABC-2"), 33);
  EXPECT_EQ(FILTER_zoneOf("Q9ABC"), -1) << "not found";
  EXPECT_EQ(FILTER_zoneOf(""), -1);
  SETTINGS_setZoneFilter(false);
  EXPECT_EQ(FILTER_zoneOf("Q0ABC"), -1) << "filter off";
  FILEWATCH_setInterval(previous);
  DXCC_reset();
}

// Links with the asuser option send the lines users see; a spot line
// becomes a PC11 frame with today's date and this node as origin.
TEST(RelayLines, UserStyleSpotLinesBecomeFrames) {
  ManualClock clock(CLOCK_fromUtc(CivilTime{2026, 12, 14, 9, 5, 0}));
  CLOCK_setSource(&clock);
  TIME_setTzOffset(0);
  CHAN_init();
  NODES_init();
  NODES_setLocal("Q0NDA");
  LINK_reset(4);
  const struct {
    std::string line;
    std::string frame;
  } cases[] = {
      {"DX de Q0abc:     7010.0  Q0DX         cq                             0435Z\a\a",
       "PC11^7010.0^Q0DX^14-Dec-2026^0435Z^cq^Q0ABC^Q0NDA^H99^~"},
      {"DX de Q0ABC: 14025.0 Q0DX 0435Z", "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^ ^Q0ABC^Q0NDA^H99^~"},
      {"DX de Q0ABC 14025.0 Q0DX big pileup   0435Z7", "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^big pileup^Q0ABC^Q0NDA^H99^~"},
      {"DX de Q0ABC: 14025.0 Q0DX up^2 0435Z", "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^up 2^Q0ABC^Q0NDA^H99^~"},
      {"To ALL de Q0ABC: hello", "To ALL de Q0ABC: hello"},
      {"DX de Q0ABC: 14025.0 Q0DX " + std::string(240, 'x') + " 0435Z",
       "DX de Q0ABC: 14025.0 Q0DX " + std::string(240, 'x') + " 0435Z"},  // 256 characters or more: left alone
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    PROTOCOL_dxLineToPc11(4, line);
    EXPECT_EQ(line, c.frame);
  }
  CLOCK_setSource(nullptr);
}

}  // namespace
