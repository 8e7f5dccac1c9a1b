/*
 * Checks the MD5 helpers against known digests, the rules for empty input, UTF-16 input and long
 * input. It also checks the Init, Update and Final sequence fed in small pieces, which must match
 * the one-shot digest and leave the context zeroed. The tables hold lowercase hex, and Upper
 * raises it to wide uppercase before each comparison, since the hex functions are compared against
 * uppercase wide text.
 */
#include "foundation/ovHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Upper widens each byte after upper-casing it, so only ASCII hex digits are expected here.
std::wstring Upper(const char* Hex) {
  std::wstring text;
  for (const char* p = Hex; *p; ++p)
    text += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

TEST(MD5, GivesTheRfc1321Suite) {
  const struct {
    const char* Text;
    const char* Digest;
  } suite[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) EXPECT_EQ(MD5String(std::string(v.Text)), Upper(v.Digest)) << v.Text;
  // MD5DigestHex on zero bytes still returns a digest, unlike MD5String on an empty text in the
  // next test.
  EXPECT_EQ(MD5DigestHex("", 0), Upper("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(MD5, EmptyTextsGiveAnEmptyResult) {
  EXPECT_EQ(MD5String(std::string()), L"");
  EXPECT_EQ(MD5String(std::wstring()), L"");
}

TEST(MD5, HashesUtf16TextAsLittleEndianBytes) {
  EXPECT_EQ(MD5String(std::wstring(L"abc")), L"CE1473CF80C6B3FDA8E3DFC006ADC315");
  // Wide text is hashed as its UTF-16 bytes, low byte first, so L"abc" hashes like the six bytes
  // a,0,b,0,c,0.
  EXPECT_EQ(MD5String(std::wstring(L"abc")), MD5DigestHex("a\0b\0c\0", 6));
}

TEST(MD5, HashesInputLongerThanTheCopyBuffer) {
  // 16385 is 16 KiB plus one byte, so the input runs one byte past a 16384-byte boundary.
  EXPECT_EQ(MD5String(std::string(16385, 'a')), L"8D075F723556E776F6F5DCF28E6889A7");
}

TEST(MD5, PiecewiseUpdatesMatchOneDigest) {
  // A million letters "a", fed in pieces that straddle every block boundary.
  const std::string piece(7, 'a');
  TMD5Context context;
  MD5Init(context);
  size_t left = 1000000;
  while (left > 0) {
    // Pieces of 7 bytes never line up with 64-byte MD5 blocks. 1000000 = 142857 × 7 + 1, so the
    // last piece is a single byte.
    size_t n = std::min(left, piece.size());
    MD5Update(context, piece.data(), n);
    left -= n;
  }
  uint8_t digest[16];
  MD5Final(digest, context);
  const uint8_t expected[16] = {0x77, 0x07, 0xd6, 0xae, 0x4e, 0x02, 0x7c, 0x70,
                                0xee, 0xa2, 0xa9, 0x35, 0xc2, 0x29, 0x6f, 0x21};
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);

  TMD5Context zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof(zero)), 0)
      << "the context is wiped after the final step";
}

}  // namespace
