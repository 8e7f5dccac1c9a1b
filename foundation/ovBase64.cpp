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

int EncodeBase64(const void* Data, char* Buf, int Len) {
  if (Len <= 0) return 0;
  const auto* in = static_cast<const unsigned char*>(Data);
  char* out = Buf;
  int i = 0;
  for (; i + 3 <= Len; i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  int rest = Len - i;
  if (rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return static_cast<int>(out - Buf);
}

std::string EncodeBase64(const std::string& Data) {
  if (Data.empty()) return std::string();
  std::string out((Data.size() + 2) / 3 * 4, '\0');
  int n = EncodeBase64(Data.data(), out.data(), static_cast<int>(Data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

int DecodeBase64(const char* Text, void* Buf, int Len, int BufSize) {
  if (Len < 4 || BufSize <= 0) return 0;
  auto* out = static_cast<unsigned char*>(Buf);
  int written = 0;
  for (int g = 0; g + 4 <= Len; g += 4) {
    const char* c = Text + g;
    uint32_t v =
        (SixBits(c[0]) << 18) | (SixBits(c[1]) << 12) | (SixBits(c[2]) << 6) | SixBits(c[3]);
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
  std::string out(Text.size() / 4 * 3, '\0');
  int n = DecodeBase64(Text.data(), out.data(), static_cast<int>(Text.size()),
                       static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
