/*
 * Converts bytes to and from standard Base64 text. The raw-buffer forms do the work; the
 * std::string overloads size a buffer to the largest possible output and trim it to the count
 * returned. Encoding packs three bytes into four six-bit indices, and decoding reverses this one
 * group at a time.
 */
#include "foundation/ovBase64.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t SixBits(char C) {
  if (C >= 'A' && C <= 'Z') return static_cast<uint32_t>(C - 'A');
  if (C >= 'a' && C <= 'z') return static_cast<uint32_t>(C - 'a' + 26);
  if (C >= '0' && C <= '9') return static_cast<uint32_t>(C - '0' + 52);
  if (C == '+') return 62;
  if (C == '/') return 63;
  return 0;
}

}  // namespace

size_t EncodeBase64(const void* Data, char* Buf, size_t Len) {
  if (Len == 0) return 0;
  const auto* in = static_cast<const unsigned char*>(Data);
  char* out = Buf;
  size_t i = 0;
  // Testing Len - i rather than i + 3 cannot overflow, as i never passes Len.
  for (; Len - i >= 3; i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  const size_t rest = Len - i;
  if (rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return static_cast<size_t>(out - Buf);
}

std::string EncodeBase64(const std::string& Data) {
  if (Data.empty()) return std::string();
  std::string out((Data.size() + 2) / 3 * 4, '\0');
  out.resize(EncodeBase64(Data.data(), out.data(), Data.size()));
  return out;
}

size_t DecodeBase64(const char* Text, void* Buf, size_t Len, size_t BufSize) {
  if (Len < 4 || BufSize == 0) return 0;
  auto* out = static_cast<unsigned char*>(Buf);
  size_t written = 0;
  for (size_t g = 0; Len - g >= 4; g += 4) {
    const char* c = Text + g;
    uint32_t v =
        (SixBits(c[0]) << 18) | (SixBits(c[1]) << 12) | (SixBits(c[2]) << 6) | SixBits(c[3]);
    // Padding sets the group's byte count: "xy==" yields 1 byte, "xyz=" yields 2, and any other
    // group yields 3.
    int count = c[2] == '=' ? 1 : (c[3] == '=' ? 2 : 3);
    const unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
    for (int k = 0; k < count; ++k) {
      if (written == BufSize) return written;
      out[written++] = bytes[k];
    }
  }
  return written;
}

std::string DecodeBase64(const std::string& Text) {
  if (Text.size() < 4) return std::string();
  // Each group yields at most 3 bytes, so this size is enough; trailing characters beyond the last
  // whole group are ignored.
  std::string out(Text.size() / 4 * 3, '\0');
  out.resize(DecodeBase64(Text.data(), out.data(), Text.size(), out.size()));
  return out;
}
