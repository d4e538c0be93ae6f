#include <gtest/gtest.h>

#include "core/log.h"
#include "refdata/bands.h"
#include "platform/fs.h"
#include "refdata/filewatch.h"
#include "tests/support/workdir.h"

namespace {

TEST(Bands, FrequencyToBand) {
  struct Case {
    int64_t tenthsKHz;
    int32_t band;
  };
  const Case cases[] = {
      {140250, BAND_20M},   {73000, BAND_40M},      {73001, 0},           {69999, 0},
      {70000, BAND_40M},    {1370, BAND_2KM},       {720, BAND_2KM},      {1000, 0},
      {18000, BAND_160M},   {20000, BAND_160M},     {35000, BAND_80M},    {100000, BAND_30M},
      {101501, 0},          {180700, BAND_17M},     {210000, BAND_15M},   {249000, BAND_12M},
      {297000, BAND_10M},   {500900, BAND_6M},      {701000, BAND_4M},    {1443000, BAND_2M},
      {2220000, BAND_135CM}, {4321740, BAND_70CM},  {9030000, BAND_34CM}, {12960000, BAND_23CM},
      {23200000, BAND_13CM}, {34000000, BAND_9CM},  {57600000, BAND_5CM}, {101000000, BAND_3CM},
      {241000000, BAND_1CM}, {471000000, BAND_6MM}, {472000001, 0},       {0, 0},
      {-140250, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DX_getBand(c.tenthsKHz), c.band) << c.tenthsKHz;
}

TEST(Bands, TextToBand) {
  struct Case {
    const char* text;
    int32_t band;
  };
  const Case cases[] = {
      {"20m", BAND_20M},   {"70cm", BAND_70CM}, {"2m", BAND_2M},     {"14", BAND_20M},
      {"14.1", 0},         {"33cm", 0},         {"2km", BAND_2KM},   {"160m", BAND_160M},
      {"135cm", BAND_135CM}, {"6mm", BAND_6MM}, {"1.35m", BAND_135CM}, {"0.7m", BAND_70CM},
      {"20M", BAND_20M},   {"70CM", BAND_70CM}, {"50", BAND_6M},     {"144", BAND_2M},
      {"7", BAND_40M},     {"1", 0},            {"", 0},             {"m", 0},
      {"20", 0},           {"20x", 0},          {"20 m", 0},         {"-20m", 0},
      {"20mm", 0},         {"1.355m", 0},       {"2.m", BAND_2M},    {"99999999999999999999", 0},
      {"99999999999999999999m", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TOOLS_bandOf(c.text), c.band) << c.text;
}

TEST(Bands, NamesOfBits) {
  const char* names[BAND_NAMES] = {"2km",  "160m", "80m",  "40m",  "30m", "20m", "17m", "15m",  "12m",
                                   "10m",  "6m",   "4m",   "2m",   "135cm", "70cm", "34cm", "23cm", "13cm",
                                   "9cm",  "5cm",  "3cm",  "1cm",  "6mm", "SSB", "CW",  "RTTY"};
  for (int i = 0; i < BAND_NAMES; ++i) {
    EXPECT_EQ(TOOLS_bandName(int32_t(1) << i), names[i]);
    // Every band's own name leads back to its bit.
    if (i < 23) {
      EXPECT_EQ(TOOLS_bandOf(names[i]), int32_t(1) << i) << names[i];
    }
  }
  EXPECT_EQ(TOOLS_bandName(BAND_20M | BAND_40M), "20m");  // the highest bit
  EXPECT_EQ(TOOLS_bandName(BAND_2M | MODE_CW), "CW");
  EXPECT_EQ(TOOLS_bandName(0), "");
  EXPECT_EQ(TOOLS_bandName(0x4000000), "");
}

TEST(Bands, FilterTextGroupsTheBits) {
  EXPECT_EQ(TOOLS_showFilterText(0), "\nVLF  : \nHF   : \nVHF  : \nUHF  : \nSHF  : \nMODE : \n");
  EXPECT_EQ(TOOLS_showFilterText(BAND_2KM | BAND_160M | BAND_20M | BAND_10M | BAND_2M | BAND_23CM | BAND_6MM |
                                 MODE_CW | MODE_RTTY),
            "\nVLF  : 2km   \nHF   : 160m  20m   10m   \nVHF  : 2m    \nUHF  : 23cm  \nSHF  : 6mm   "
            "\nMODE : CW    RTTY  \n");
  std::string all = TOOLS_showFilterText(BAND_ALL | MODE_ALL);
  EXPECT_NE(all.find("\nVHF  : 6m    4m    2m    135cm \n"), std::string::npos) << all;
  EXPECT_NE(all.find("\nMODE : SSB   CW    RTTY  \n"), std::string::npos) << all;
}

class ModeTableTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = FILEWATCH_setInterval(0); }
  void TearDown() override { FILEWATCH_setInterval(previous_); }
  TempWorkDir dir_{false};
  int previous_ = 0;
};

TEST_F(ModeTableTest, SectionsRangesAndTheFirstMatch) {
  dir_.write("system\\mode.dat",
             "# comment line\n"
             "  #indented comment\n"
             "100-200 before every section: all modes\n"
             "[cw]\n"
             "1800-1840\n"
             "\n"
             "1810.5-1815 never reached: inside the range above\n"
             "  [SSB]   \n"
             "1810-1900 the CW range above comes first\n"
             "3600-3800\r\n"
             "nonsense\n"
             "[RTTY]\n"
             "14070.5-14099.9 the upper end is a whole number\n");
  struct Case {
    double kHz;
    int32_t mode;
  };
  const Case cases[] = {
      {150, MODE_ALL},          {1820.5, MODE_CW},    {1800, MODE_CW},        {1840, MODE_CW},
      {1840.5, MODE_SSB},       {1850, MODE_SSB},     {3700, MODE_SSB},       {3800, MODE_SSB},
      {14070.5, MODE_RTTY},     {14070.4, MODE_ALL},  {14099, MODE_RTTY},     {14099.5, MODE_ALL},
      {7000, MODE_ALL},
  };
  for (const Case& c : cases) EXPECT_EQ(TOOLS_getMode(c.kHz), c.mode) << c.kHz;
}

TEST_F(ModeTableTest, TheTableFollowsTheFileOnDisk) {
  dir_.write("system\\mode.dat", "[CW]\n1800-1840\n");
  EXPECT_EQ(TOOLS_getMode(1820.5), MODE_CW);
  EXPECT_EQ(TOOLS_getMode(1850), MODE_ALL);
  dir_.write("system\\mode.dat", "[SSB]\n1800-1900\n");
  EXPECT_EQ(TOOLS_getMode(1820.5), MODE_SSB);
  EXPECT_EQ(TOOLS_getMode(1850), MODE_SSB);

  // No file: every mode, and every look-up logs the failed open.
  FS_remove("system\\mode.dat");
  int level = LOG_debugLevel(1);
  EXPECT_EQ(TOOLS_getMode(1820.5), MODE_ALL);
  EXPECT_EQ(TOOLS_getMode(1820.5), MODE_ALL);
  LOG_debugLevel(level);
  std::string logs = dir_.readText("logs\\debug");
  size_t first = logs.find("FILE_IO_ERROR: fopen in TOOLS_getMode: ");
  ASSERT_NE(first, std::string::npos) << logs;
  EXPECT_NE(logs.find("fopen in TOOLS_getMode", first + 1), std::string::npos) << logs;

  dir_.write("system\\mode.dat", "[RTTY]\n1800-1840\n");
  EXPECT_EQ(TOOLS_getMode(1820.5), MODE_RTTY);
}

TEST_F(ModeTableTest, ShippedTableMatchesTheBandPlans) {
  TempWorkDir shipped;
  struct Case {
    double kHz;
    int32_t mode;
  };
  const Case cases[] = {
      {1825, MODE_CW},     {1840, MODE_RTTY},   {1850, MODE_SSB},     {3505, MODE_CW},      {3573, MODE_RTTY},
      {3750, MODE_SSB},    {7010, MODE_CW},     {7074, MODE_RTTY},    {7150, MODE_SSB},     {10110, MODE_CW},
      {10136, MODE_RTTY},  {14025, MODE_CW},    {14074, MODE_RTTY},   {14080, MODE_RTTY},   {14100, MODE_CW},
      {14195, MODE_SSB},   {18075, MODE_CW},    {18100, MODE_RTTY},   {18130, MODE_SSB},    {21025, MODE_CW},
      {21074, MODE_RTTY},  {21300, MODE_SSB},   {24895, MODE_CW},     {24915.5, MODE_RTTY}, {24950, MODE_SSB},
      {28020, MODE_CW},    {28074, MODE_RTTY},  {28200, MODE_CW},     {28500, MODE_SSB},    {29600, MODE_ALL},
      {50090, MODE_CW},    {50150, MODE_SSB},   {50313, MODE_RTTY},   {144050, MODE_CW},    {144174, MODE_RTTY},
      {144300, MODE_SSB},  {145500, MODE_ALL},  {432200, MODE_SSB},   {1296200, MODE_SSB},  {137.5, MODE_CW},
      {5357, MODE_SSB},    {10489550, MODE_ALL},
  };
  for (const Case& c : cases) EXPECT_EQ(TOOLS_getMode(c.kHz), c.mode) << c.kHz;
}

}  // namespace
