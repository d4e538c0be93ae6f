// PC frames as pure logic: field splitting, the text envelope of every
// frame type, the hop rule, and the binary field writers and readers.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "protocol/binfields.h"
#include "protocol/link.h"
#include "protocol/protocol.h"

namespace {

std::string fieldsOf(const PcFrame& f) {
  std::string out;
  for (int i = 1; i <= f.count; ++i) out += "[" + std::string(f.field(i)) + "]";
  return out;
}

TEST(FrameSplit, FieldsAndTheUnterminatedRemainder) {
  struct Case {
    const char* line;
    int count;
    const char* fields;
  } cases[] = {
      {"PC11^14025.0^Q0DX^14-Dec-2026^0435Z^cq^Q0ABC^Q0NDA^H30^~", 8,
       "[14025.0][Q0DX][14-Dec-2026][0435Z][cq][Q0ABC][Q0NDA][H30]"},
      // Peers that leave the caret off the hop field.
      {"PC11^14030.0^K1ABC^14-Dec-2026^0435Z^cq test^Q0USR^Q0SPI^H30", 8,
       "[14030.0][K1ABC][14-Dec-2026][0435Z][cq test][Q0USR][Q0SPI][H30]"},
      // Any other unterminated remainder is not a field.
      {"PC17^Q0ABC^Q0NDA", 1, "[Q0ABC]"},
      {"PC11^a^H30~", 1, "[a]"},
      {"PC11^a^H", 1, "[a]"},
      {"PC11^a^H3x", 1, "[a]"},
      {"PC50^Q0NDA^7^H99^", 3, "[Q0NDA][7][H99]"},
      {"PC11^^ ^", 2, "[][ ]"},
      {"PC11", 0, ""},
      {"PC11^", 0, ""},
      {"PC1^a^", 1, "[]"},  // the fields start at the sixth character whatever the type
  };
  for (const Case& c : cases) {
    PcFrame f;
    EXPECT_EQ(PROTOCOL_splitFields(c.line, f), c.count) << c.line;
    EXPECT_EQ(fieldsOf(f), c.fields) << c.line;
    EXPECT_EQ(f.field(f.count + 1), "");
  }
}

TEST(FrameSplit, AtMost128Fields) {
  std::string line = "PC16^";
  for (int i = 1; i <= 129; ++i) line += "f" + std::to_string(i) + "^";
  PcFrame f;
  EXPECT_EQ(PROTOCOL_splitFields(line, f), 128);
  EXPECT_EQ(f.field(128), "f128");
  EXPECT_EQ(f.field(129), "");
  // No room left for an unterminated hop field either.
  PcFrame g;
  EXPECT_EQ(PROTOCOL_splitFields(line.substr(0, line.size() - 5) + "H5", g), 128);
  EXPECT_EQ(g.field(128), "f128");
}

TEST(FrameSplit, LineBreaksInFieldsBecomeBlanks) {
  PcFrame f;
  const std::string line("PC12^Q0ABC^*^he\0llo\n\rthere^ ^Q0NDA^0^H5^~", 41);
  ASSERT_EQ(PROTOCOL_splitFields(line, f), 7);
  EXPECT_EQ(f.field(3), "he llo  there");
  EXPECT_EQ(f.field(4), " ");
}

// The line every frame type gets on a text link: hop field and "~" by type.
TEST(FrameEnvelope, GoldenLinesOfEveryType) {
  struct Case {
    int type;
    const char* tail;
  } cases[] = {
      {10, "~"},     {11, "H5^~"}, {12, "H5^~"}, {13, "H5^"},  {14, "H5^"}, {15, "H5^~"}, {16, "H5^"},
      {17, "H5^"},   {18, "H5^~"}, {19, "H5^"},  {20, "H5^"},  {21, "H5^"}, {22, "H5^"},  {23, "H5^~"},
      {24, "H5^"},   {25, ""},     {26, "~"},    {27, "~"},    {28, "~"},   {29, "~"},    {30, ""},
      {31, ""},      {32, ""},     {33, ""},     {34, "~"},    {35, "~"},   {36, "~"},    {37, "~"},
      {38, "~"},     {39, "H5^"},  {40, ""},     {41, "H5^~"}, {42, ""},    {43, ""},     {44, ""},
      {45, "~"},     {46, ""},     {47, ""},     {48, ""},     {49, "H5^"}, {50, "H5^"},  {51, ""},
      {73, "H5^"},   {84, "~"},    {85, "~"},
  };
  for (const Case& c : cases) {
    std::string frame = "PC" + std::to_string(c.type) + "^x^";
    EXPECT_EQ(PROTOCOL_textLine(c.type, frame, 5), frame + c.tail + "\n") << c.type;
  }
  EXPECT_EQ(PROTOCOL_textLine(11, "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^cq^Q0ABC^Q0NDA^", 99),
            "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^cq^Q0ABC^Q0NDA^H99^~\n");
  EXPECT_EQ(PROTOCOL_textLine(17, "PC17^Q0ABC^Q0NDA^", 4), "PC17^Q0ABC^Q0NDA^H4^\n");
}

TEST(FrameEnvelope, TextFramesFromFields) {
  EXPECT_EQ(PROTOCOL_textFrame(12, {"Q0ABC", "*", "", " ", "Q0NDA", "0"}), "PC12^Q0ABC^*^ ^ ^Q0NDA^0^");
  // A field can carry neither a caret nor a line break.
  EXPECT_EQ(PROTOCOL_textFrame(41, {"Q0ABC", "2", "Home^PC19^1^Q0EVIL\nPC21^x"}),
            "PC41^Q0ABC^2^Home PC19 1 Q0EVIL PC21 x^");
  EXPECT_EQ(PROTOCOL_textFrame(5, {"a"}), "PC05^a^");
  EXPECT_EQ(PROTOCOL_textLine(41, "PC41^Q0ABC^2^Home\r\nPC19^1^Q0EVIL^0^5454^H99^", 7),
            "PC41^Q0ABC^2^Home  PC19^1^Q0EVIL^0^5454^H99^H7^~\n");
}

class HopRule : public ::testing::Test {
 protected:
  void SetUp() override {
    LINK_reset(kLink);
    LINK_lfilter = false;
  }
  void TearDown() override { LINK_reset(kLink); }
  static constexpr int kLink = 4;
};

TEST_F(HopRule, DefaultsAndLimits) {
  struct Case {
    int type, incoming, hops, expected;
  } cases[] = {
      {11, 1, 100, 99}, {11, 0, 100, 99}, {11, 1, 5, 5},  {11, 0, 5, 4},   {11, 0, 1, 0},  {11, 1, 1, 1},
      {11, 1, 0, 0},    {11, 1, 101, 0},  {11, 1, -3, 0}, {10, 0, 100, 99}, {51, 1, 7, 7}, {73, 1, 73, 73},
      {73, 0, 73, 72},  {84, 0, 50, 49},  {85, 1, 99, 99}, {52, 1, 50, 0},  {72, 0, 50, 0}, {86, 1, 50, 0},
      {9, 1, 100, 0},   {300, 1, 50, 0},  {-1, 1, 50, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LINK_hops(kLink, "Q0NDA", 0, c.type, c.incoming, c.hops), c.expected)
        << c.type << " " << c.incoming << " " << c.hops;
}

TEST_F(HopRule, TheLinkRowsLimitEachDirection) {
  LINK_in[kLink][11] = 0;   // no spots accepted from the link
  LINK_out[kLink][12] = 3;  // announcements at most 3 hops on
  EXPECT_EQ(LINK_hops(kLink, {}, kLink, 11, 1, 100), 0);
  EXPECT_EQ(LINK_hops(kLink, {}, 0, 11, 0, 100), 99);
  EXPECT_EQ(LINK_hops(kLink, {}, 0, 12, 0, 100), 3);
  EXPECT_EQ(LINK_hops(kLink, {}, 0, 12, 0, 3), 2);
  EXPECT_EQ(LINK_hops(kLink, {}, kLink, 12, 1, 50), 50);
  // Options read through the rule.
  EXPECT_EQ(LINK_hops(kLink, {}, kLink, LINK_ASUSER, 0, 100), 0);
  LINK_in[kLink][LINK_ASUSER] = LINK_out[kLink][LINK_ASUSER] = 100;
  EXPECT_EQ(LINK_hops(kLink, {}, kLink, LINK_ASUSER, 0, 100), 99);
  EXPECT_EQ(LINK_option(kLink, LINK_ASUSER), 100);
  // Without a filter rule the rows decide also with SET/LFILTER on.
  LINK_lfilter = true;
  EXPECT_EQ(LINK_hops(kLink, "Q0NDA", 0, 12, 0, 100), 3);
  LINK_lfilter = false;
  // Out of the table.
  EXPECT_EQ(LINK_hops(CHAN_COUNT, {}, 0, 11, 0, 100), 0);
  EXPECT_EQ(LINK_hops(-1, {}, 0, 11, 0, 100), 0);
}

TEST_F(HopRule, HopFieldAndHopByte) {
  struct Case {
    const char* field;
    int expected;
  } cases[] = {{"H98", 98}, {"H1", 1}, {"H99", 99}, {"H100", 99}, {"H101", 0}, {"H0", 0},
               {"H", 0},    {"", 0},   {"Hx5", 0},  {"X7", 7},    {"H 12", 12}, {"H-5", 0}};
  for (const Case& c : cases) EXPECT_EQ(LINK_hopField(kLink, {}, c.field, 11), c.expected) << c.field;
  LINK_in[kLink][11] = 10;
  EXPECT_EQ(LINK_hopField(kLink, {}, "H30", 11), 10);
  EXPECT_EQ(LINK_hopByte(kLink, {}, 30, 11), 10);
  EXPECT_EQ(LINK_hopByte(kLink, {}, 255, 11), 0);
  EXPECT_EQ(LINK_hopByte(kLink, {}, 7, 11), 7);
}

TEST(BinaryFields, WritersMakeTheRecord) {
  CluRecord r;
  int at = CLU_header(r, 64);
  EXPECT_EQ(at, 5);
  at = CLU_putStr(r, "Q0NDA", at);
  at = CLU_putWord(r, 0x1234, at);
  at = CLU_putLong(r, 0xA1B2C3D4u, at);
  at = CLU_putByte(r, 0x81, at);
  at = CLU_putStr(r, "a^b\nc", at);
  at = CLU_putStr(r, "", at);
  EXPECT_EQ(at, static_cast<int>(r.size()));
  const std::string golden = std::string("\xFF\xFF\xFF\x40\x63\x05Q0NDA\x12\x34\xA1\xB2\xC3\xD4\x81\x05" "a b c\x00", 25);
  EXPECT_EQ(std::string(r.begin(), r.end()), golden);
  // Strings are cut to 255 bytes.
  CluRecord big;
  CLU_header(big, 66);
  EXPECT_EQ(CLU_putStr(big, std::string(300, 'x'), 5), 5 + 1 + 255);
  EXPECT_EQ(big[5], 255);
}

TEST(BinaryFields, ReaderNeverReadsPastTheRecord) {
  // Hop byte, string "Q0ABC", word, long, byte.
  const uint8_t data[] = {42, 5, 'Q', '0', 'A', 'B', 'C', 0x01, 0x02, 0, 0, 1, 0, 7};
  {
    CluReader r(data, sizeof data);
    std::string s;
    int w = 0, b = 0;
    uint32_t l = 0;
    EXPECT_EQ(r.hop(), 42);
    EXPECT_TRUE(r.getStr(s, 9));
    EXPECT_TRUE(r.getWord(w));
    EXPECT_TRUE(r.getLong(l));
    EXPECT_TRUE(r.getByte(b));
    EXPECT_EQ(s, "Q0ABC");
    EXPECT_EQ(w, 0x0102);
    EXPECT_EQ(l, 256u);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(r.end(), 0);
  }
  {
    CluReader r(data, sizeof data);  // a string over its maximum
    std::string s;
    EXPECT_FALSE(r.getStr(s, 4));
    int b = 0;
    EXPECT_FALSE(r.getByte(b));
    EXPECT_EQ(r.end(), LOG_TOO_LONG);
  }
  {
    CluReader r(data, 5);  // the string runs past the end
    std::string s;
    EXPECT_FALSE(r.getStr(s, 9));
    EXPECT_EQ(r.end(), PC_BAD_LENGTH);
  }
  {
    CluReader r(data, sizeof data);  // fields left over
    std::string s;
    EXPECT_TRUE(r.getStr(s, 0));
    EXPECT_EQ(r.end(), PC_BAD_LENGTH);
  }
  {
    CluReader r(data, 0);  // not even a hop byte
    int b = 0;
    EXPECT_EQ(r.hop(), 0);
    EXPECT_FALSE(r.getByte(b));
    EXPECT_EQ(r.end(), PC_BAD_LENGTH);
  }
  {
    const uint8_t forged[] = {9, 12, 'h', 'i', '\n', 'P', 'C', '2', '1', '^', 'x', '\r', '\0', '^'};
    CluReader r(forged, sizeof forged);
    std::string s;
    EXPECT_TRUE(r.getStr(s, 255));
    EXPECT_EQ(s, "hi PC21 x   ");
    EXPECT_EQ(r.end(), 0);
  }
}

}  // namespace
