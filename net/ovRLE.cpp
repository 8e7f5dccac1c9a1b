#include "net/ovRLE.h"

#include <cstring>

namespace {

constexpr size_t kWord = 4;
constexpr size_t kMaxRun = 128;

bool SameWord(const uint8_t* A, const uint8_t* B) { return std::memcmp(A, B, kWord) == 0; }

}  // namespace

size_t RLEMaxSize(size_t N) { return N + N / 128 + 1; }

void RLEEncode(const void* Src, void* Dst, size_t Len, size_t& OutLen) {
  const auto* in = static_cast<const uint8_t*>(Src);
  auto* out = static_cast<uint8_t*>(Dst);
  const size_t words = Len / kWord;
  size_t at = 0;
  size_t written = 0;
  // Two equal words always start a repeat run; a literal run stops where one would begin,
  // so every literal word costs its 4 bytes plus at most one header per 128 words.
  auto startsRepeat = [&](size_t Index) {
    return Index + 1 < words && SameWord(in + Index * kWord, in + (Index + 1) * kWord);
  };
  while (at < words) {
    if (startsRepeat(at)) {
      size_t run = 2;
      while (run < kMaxRun && at + run < words &&
             SameWord(in + at * kWord, in + (at + run) * kWord))
        ++run;
      out[written++] = static_cast<uint8_t>(0x80 + (run - 1));
      std::memcpy(out + written, in + at * kWord, kWord);
      written += kWord;
      at += run;
    } else {
      size_t run = 1;
      while (run < kMaxRun && at + run < words && !startsRepeat(at + run)) ++run;
      out[written++] = static_cast<uint8_t>(run - 1);
      std::memcpy(out + written, in + at * kWord, run * kWord);
      written += run * kWord;
      at += run;
    }
  }
  OutLen = written;
}

bool RLEDecode(const void* Src, size_t Len, std::vector<uint8_t>& Out) {
  const auto* in = static_cast<const uint8_t*>(Src);
  size_t at = 0;
  while (at < Len) {
    const uint8_t header = in[at++];
    if (header >= 0x80) {
      // 0x80 is a repeat run of one word; the encoder never writes it, but it is well formed.
      if (Len - at < kWord) return false;
      const size_t count = size_t(header - 0x80) + 1;
      for (size_t i = 0; i < count; ++i) Out.insert(Out.end(), in + at, in + at + kWord);
      at += kWord;
    } else {
      const size_t bytes = (size_t(header) + 1) * kWord;
      if (Len - at < bytes) return false;
      Out.insert(Out.end(), in + at, in + at + bytes);
      at += bytes;
    }
  }
  return true;
}
