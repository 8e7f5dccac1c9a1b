/*
 * Computes MD5 digests in three stages that share one context: MD5Init sets the state, MD5Update
 * runs MD5Transform on each full 64-byte block and buffers the rest, and MD5Final pads, appends
 * the bit count and writes 16 digest bytes. The context carries the chaining words, the 64-bit bit
 * count and the partial block between calls, so the order must be Init, any number of Updates,
 * then Final. MD5DigestHex and both MD5String forms run that whole sequence over one buffer and
 * return the result as hexadecimal text.
 */
#include "foundation/ovHash.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const size_t kUpdateBufferSize = 16384;

// N must stay within 1..31 so neither shift reaches 32; every kShift entry does.
inline uint32_t RotateLeft(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

// The four round functions; MD5Transform uses each for 16 consecutive steps.
inline uint32_t F(uint32_t X, uint32_t Y, uint32_t Z) { return (X & Y) | (~X & Z); }
inline uint32_t G(uint32_t X, uint32_t Y, uint32_t Z) { return (X & Z) | (Y & ~Z); }
inline uint32_t H(uint32_t X, uint32_t Y, uint32_t Z) { return X ^ Y ^ Z; }
inline uint32_t I(uint32_t X, uint32_t Y, uint32_t Z) { return Y ^ (X | ~Z); }

// Per-step shift amounts and sine constants of RFC 1321.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

// Zeroing first clears the bit count and any buffered bytes, so a reused context starts empty.
void MD5Init(TMD5Context& Context) {
  std::memset(&Context, 0, sizeof(Context));
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xEFCDAB89;
  Context.State[2] = 0x98BADCFE;
  Context.State[3] = 0x10325476;
}

// Reads the block as 16 little-endian words and runs 64 steps in four rounds of 16, then adds the
// result into State. Each round picks its own message word: step 20 uses word (5*20+1)%16 = 5, and
// step 40 uses (3*40+5)%16 = 13.
void MD5Transform(uint32_t State[4], const uint8_t Block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t(Block[i * 4]) | (uint32_t(Block[i * 4 + 1]) << 8) |
           (uint32_t(Block[i * 4 + 2]) << 16) | (uint32_t(Block[i * 4 + 3]) << 24);
  }
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t f;
    int k;
    switch (step / 16) {
      case 0:
        f = F(b, c, d);
        k = step;
        break;
      case 1:
        f = G(b, c, d);
        k = (5 * step + 1) % 16;
        break;
      case 2:
        f = H(b, c, d);
        k = (3 * step + 5) % 16;
        break;
      default:
        f = I(b, c, d);
        k = (7 * step) % 16;
        break;
    }
    uint32_t next = b + RotateLeft(a + f + kSine[step] + x[k], kShift[step]);
    // Rotates the working words so that the new value becomes b and the old a drops out.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  // Clears the decoded message words from the stack.
  SecureZeroMemory(x, sizeof(x));
}

void MD5Update(TMD5Context& Context, const void* Data, size_t Len) {
  const auto* input = static_cast<const uint8_t*>(Data);
  // These are the bytes already waiting in Buffer (bit count / 8, modulo 64). They are read before
  // the count advances.
  size_t index = (Context.Count[0] >> 3) & 0x3F;
  // The bit count is kept as 64 bits in two halves and wraps modulo 2^64.
  uint64_t bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + uint64_t(Len) * 8;
  Context.Count[0] = static_cast<uint32_t>(bits);
  Context.Count[1] = static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  size_t part = 64 - index;
  // Example: with 60 bytes waiting and Len 10, part is 4. Those 4 bytes complete the block, no
  // whole block follows, and the other 6 bytes start the next buffer. When Len is below part, all
  // of it is simply buffered.
  if (Len >= part) {
    std::memcpy(Context.Buffer + index, input, part);
    MD5Transform(Context.State, Context.Buffer);
    // Whole blocks are hashed straight from the input, without going through Buffer.
    for (i = part; i + 64 <= Len; i += 64) MD5Transform(Context.State, input + i);
    index = 0;
  }
  std::memcpy(Context.Buffer + index, input + i, Len - i);
}

void MD5Final(uint8_t Digest[16], TMD5Context& Context) {
  uint8_t length[8];
  // Captures the bit count as 8 little-endian bytes before the padding changes it.
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(Context.Count[0] >> (8 * i));
    length[i + 4] = static_cast<uint8_t>(Context.Count[1] >> (8 * i));
  }
  static const uint8_t padding[64] = {0x80};
  size_t index = (Context.Count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64 so that the 8 length bytes end a block. With 10 bytes waiting the pad is
  // 46; with 60 waiting it is 60, giving two blocks.
  size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(Context, padding, pad);
  MD5Update(Context, length, 8);
  for (int i = 0; i < 4; ++i) {
    // Each state word is written out little-endian.
    for (int j = 0; j < 4; ++j)
      Digest[i * 4 + j] = static_cast<uint8_t>(Context.State[i] >> (8 * j));
  }
  // The context is wiped, so it needs MD5Init before any further use.
  SecureZeroMemory(&Context, sizeof(Context));
}

void MD5UpdateBuffer(TMD5Context& Context, const void* Data, size_t Len) {
  // An empty input allocates nothing.
  if (Len == 0) return;
  auto buffer = std::make_unique<uint8_t[]>(kUpdateBufferSize);
  const auto* input = static_cast<const uint8_t*>(Data);
  while (Len > 0) {
    size_t piece = std::min(Len, kUpdateBufferSize);
    std::memcpy(buffer.get(), input, piece);
    MD5Update(Context, buffer.get(), piece);
    input += piece;
    Len -= piece;
  }
}

// Each digest byte becomes two upper-case digits, high nibble first, for 32 characters in all.
std::wstring MD5DigestHex(const void* Data, size_t Len) {
  TMD5Context context;
  MD5Init(context);
  MD5UpdateBuffer(context, Data, Len);
  uint8_t digest[16];
  MD5Final(digest, context);
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(32);
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

std::wstring MD5String(const std::wstring& Text) {
  // An empty text gives an empty string, not the digest of zero bytes.
  if (Text.empty()) return std::wstring();
  // Hashes the characters' in-memory bytes, two per wchar_t on Windows.
  return MD5DigestHex(Text.data(), Text.size() * sizeof(wchar_t));
}

std::wstring MD5String(const std::string& Text) {
  if (Text.empty()) return std::wstring();
  return MD5DigestHex(Text.data(), Text.size());
}
