// Run-length coding of 32-bit words: the run forms, the size bound and a round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/ovRLE.h"

namespace {

std::vector<uint8_t> Words(std::initializer_list<std::pair<uint32_t, int>> Runs) {
  std::vector<uint8_t> Bytes;
  for (const auto& [Word, Count] : Runs)
    for (int i = 0; i < Count; ++i) {
      const auto* P = reinterpret_cast<const uint8_t*>(&Word);
      Bytes.insert(Bytes.end(), P, P + 4);
    }
  return Bytes;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& In) {
  std::vector<uint8_t> Out(RLEMaxSize(In.size()));
  size_t Len = 0;
  RLEEncode(In.data(), Out.data(), In.size(), Len);
  EXPECT_LE(Len, Out.size());
  Out.resize(Len);
  return Out;
}

}  // namespace

TEST(RLE, RunForms) {
  const uint32_t W = 0xA1B2C3D4;
  const std::vector<uint8_t> WordBytes = Words({{W, 1}});
  auto WithWord = [&](std::initializer_list<uint8_t> Head, std::vector<uint8_t> Tail) {
    std::vector<uint8_t> R(Head);
    R.insert(R.end(), Tail.begin(), Tail.end());
    return R;
  };
  // Five equal words: one repeat run.
  EXPECT_EQ(Encode(Words({{W, 5}})), WithWord({0x84}, WordBytes));
  // 129 equal words: a repeat run of 128 and a literal run of one.
  std::vector<uint8_t> Expected = WithWord({0xFF}, WordBytes);
  Expected.push_back(0x00);
  Expected.insert(Expected.end(), WordBytes.begin(), WordBytes.end());
  EXPECT_EQ(Encode(Words({{W, 129}})), Expected);
  EXPECT_EQ(Expected.size(), 10u);
  // Seven bytes: one word, the last three bytes ignored.
  std::vector<uint8_t> Seven = WordBytes;
  Seven.insert(Seven.end(), {1, 2, 3});
  EXPECT_EQ(Encode(Seven), WithWord({0x00}, WordBytes));
  // A literal run stops where two equal words begin.
  std::vector<uint8_t> Mixed = WithWord({0x01}, Words({{1, 1}, {2, 1}}));
  Mixed.push_back(0x81);
  const std::vector<uint8_t> Three = Words({{3, 1}});
  Mixed.insert(Mixed.end(), Three.begin(), Three.end());
  EXPECT_EQ(Encode(Words({{1, 1}, {2, 1}, {3, 2}})), Mixed);
  EXPECT_EQ(Encode({}), std::vector<uint8_t>{});
}

TEST(RLE, RandomInputRoundTripsWithinTheBound) {
  std::mt19937 Random(1234);
  for (int Round = 0; Round < 200; ++Round) {
    // Few distinct values make runs; lengths include remainders of 1 to 3 bytes.
    const size_t Len = Random() % 3000;
    const uint32_t Distinct = 1 + Random() % (Round % 2 ? 3 : 1000);
    std::vector<uint8_t> In;
    while (In.size() < Len) {
      const uint32_t Word = Random() % Distinct;
      const size_t Repeat = Random() % 4 == 0 ? Random() % 300 : 1;
      for (size_t i = 0; i < Repeat && In.size() < Len; ++i)
        for (int b = 0; b < 4 && In.size() < Len; ++b) In.push_back(uint8_t(Word >> (8 * b)));
    }
    const std::vector<uint8_t> Coded = Encode(In);
    ASSERT_LE(Coded.size(), RLEMaxSize(In.size()));
    std::vector<uint8_t> Back;
    ASSERT_TRUE(RLEDecode(Coded.data(), Coded.size(), Back));
    In.resize(In.size() / 4 * 4);
    ASSERT_EQ(Back, In) << "round " << Round;
  }
}

TEST(RLE, DecoderTakesEveryHeaderAndRefusesCutRuns) {
  const std::vector<uint8_t> OneWordRepeat = {0x80, 9, 8, 7, 6};
  std::vector<uint8_t> Out;
  ASSERT_TRUE(RLEDecode(OneWordRepeat.data(), OneWordRepeat.size(), Out));
  EXPECT_EQ(Out, (std::vector<uint8_t>{9, 8, 7, 6}));

  for (const std::vector<uint8_t>& Cut :
       {std::vector<uint8_t>{0x85, 1, 2}, std::vector<uint8_t>{0x01, 1, 2, 3, 4, 5}}) {
    Out.clear();
    EXPECT_FALSE(RLEDecode(Cut.data(), Cut.size(), Out));
  }
}
