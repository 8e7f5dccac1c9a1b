#include "foundation/ovXORCrypt.h"

#include <cstdint>

namespace {

// Every program must use this seed: the texts kept scrambled were made with it.
const uint32_t kScramblerSeed = 0x2C6F8E5B;

// Linear congruential generator, local to each call so threads never share its state.
class TScrambleKey {
public:
  explicit TScrambleKey(uint32_t Seed) : FState(Seed) {}
  // A value in 0 .. Range - 1.
  uint32_t Next(uint32_t Range) {
    FState = FState * 0x08088405u + 1u;
    return static_cast<uint32_t>((uint64_t(FState) * Range) >> 32);
  }

private:
  uint32_t FState;
};

}  // namespace

void ScrambleBuffer(void* Buf, size_t Len) {
  TScrambleKey key(kScramblerSeed);
  auto* bytes = static_cast<unsigned char*>(Buf);
  // Key bytes 1 .. 254: never 0 (every byte changes) and never 255.
  for (size_t i = 0; i < Len; ++i) bytes[i] ^= static_cast<unsigned char>(1 + key.Next(254));
}

std::string ScrambleString(const std::string& Text) {
  std::string copy = Text;
  if (!copy.empty()) ScrambleBuffer(copy.data(), copy.size());
  return copy;
}
