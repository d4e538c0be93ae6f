// MD5 and MD2 against the test suites of RFC 1321 and RFC 1319.
#include <gtest/gtest.h>

#include "platform/digest.h"

namespace {

struct Vector {
  const char* input;
  const char* md5;
  const char* md2;
};

const Vector kVectors[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "8350E5A3E24C153DF2275C9F80692773"},
    {"a", "0CC175B9C0F1B6A831C399E269772661", "32EC01EC4A6DAC72C0AB96FB34C0B5D1"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "DA853B0D3F88D99B30283A69E6DED6BB"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", "AB4F496BFB2A530B219FF33031FE06B0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B", "4E8DDFF3650292AB5A4108C3AA47940B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F",
     "DA33DEF2A42DF13975352846C30338CD"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A", "D5976F79D83D3A0DC9806C3C66F3EFD8"},
};

TEST(Digests, PublishedTestSuites) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(DIGEST_md5Hex(v.input), v.md5) << '"' << v.input << '"';
    EXPECT_EQ(DIGEST_md2Hex(v.input), v.md2) << '"' << v.input << '"';
  }
}

TEST(Digests, BinaryInputAndRawBytes) {
  std::string withNul("a\0b", 3);
  EXPECT_NE(DIGEST_md5Hex(withNul), DIGEST_md5Hex("a"));
  Digest16 d{};
  ASSERT_TRUE(DIGEST_md5("abc", d));
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[15], 0x72);
}

}  // namespace
