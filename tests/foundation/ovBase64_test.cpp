#include "foundation/ovBase64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// RFC 4648, section 10.
const struct {
  const char* Plain;
  const char* Encoded;
} kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesTheRfcVectors) {
  for (const auto& v : kVectors)
    EXPECT_EQ(EncodeBase64(std::string(v.Plain)), v.Encoded) << v.Plain;
}

TEST(Base64, DecodesTheRfcVectors) {
  for (const auto& v : kVectors)
    EXPECT_EQ(DecodeBase64(std::string(v.Encoded)), v.Plain) << v.Encoded;
}

TEST(Base64, BufferFormReturnsTheCharacterCount) {
  const unsigned char data[5] = {0xFB, 0xFF, 0x00, 0x3E, 0x80};
  char out[16];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(EncodeBase64(data, out, 5), 8);
  EXPECT_EQ(std::string(out, 9), "+/8APoA=#");
  EXPECT_EQ(EncodeBase64(data, out, 0), 0);
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t len = 0; len <= bytes.size(); len += 37) {
    std::string part = bytes.substr(0, len);
    EXPECT_EQ(DecodeBase64(EncodeBase64(part)), part) << len;
  }
}

TEST(Base64, DecodesTheGroupsAfterAPaddedGroup) {
  EXPECT_EQ(DecodeBase64(std::string("AQ==AgME")), std::string("\x01\x02\x03\x04", 4));
}

TEST(Base64, IgnoresAnIncompleteGroup) {
  EXPECT_EQ(DecodeBase64(std::string("Zm9")), "");
  EXPECT_EQ(DecodeBase64(std::string("Zm9vYm")), "foo");
}

TEST(Base64, CountsCharactersOutsideTheAlphabetAsZero) {
  EXPECT_EQ(DecodeBase64(std::string("A*==")), DecodeBase64(std::string("AA==")));
  EXPECT_EQ(DecodeBase64(std::string("\x80\xff~.")), std::string(3, '\0'));
}

TEST(Base64, NeverWritesBeyondTheGivenBuffer) {
  const char text[] = "Zm9vYmFy";
  unsigned char out[8];
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(DecodeBase64(text, out, 8, 4), 4);
  EXPECT_EQ(std::memcmp(out, "foob", 4), 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 0xEE) << i;

  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(DecodeBase64("Zg==", out, 4, 1), 1);
  EXPECT_EQ(out[0], 'f');
  EXPECT_EQ(out[1], 0xEE);
}

}  // namespace
