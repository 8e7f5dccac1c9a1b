/*
 * Tests that ScrambleString and ScrambleBuffer give the input back when applied twice, leave the
 * argument string unchanged, agree with each other, keep a fixed output for a fixed input and give
 * the same result from many threads at once.
 */
#include "foundation/ovXORCrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Scrambler, RoundTripsAndChangesEveryByte) {
  std::string text;
  // The value i * 7 wraps when stored as a char, so 1000 bytes cover many different byte values;
  // for example i = 37 gives 259, which is stored as 3.
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7);
  const std::string original = text;
  std::string scrambled = ScrambleString(text);
  EXPECT_EQ(text, original) << "the argument stays unchanged";
  ASSERT_EQ(scrambled.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_NE(scrambled[i], text[i]) << i;
    // Rules out a plain bitwise inversion at each position, not just an unchanged byte.
    EXPECT_NE(static_cast<unsigned char>(scrambled[i] ^ text[i]), 0xFF) << i;
  }
  // Scrambling the scrambled text restores the original, so the same call both hides and reveals.
  EXPECT_EQ(ScrambleString(scrambled), original);
}

TEST(Scrambler, BufferAndStringFormsAgree) {
  std::string text = "secret12";
  std::vector<char> buffer(text.begin(), text.end());
  ScrambleBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ScrambleString(text));
  EXPECT_EQ(ScrambleString(""), "");
}

TEST(Scrambler, KeyStreamIsFixed) {
  // Texts kept scrambled in the programs depend on this exact key stream.
  std::string key = ScrambleString(std::string(8, '\0'));
  const unsigned char expected[8] = {0xAE, 0x53, 0x9A, 0x48, 0x21, 0x2E, 0x63, 0xFC};
  EXPECT_EQ(key, std::string(reinterpret_cast<const char*>(expected), 8));
}

TEST(Scrambler, ThreadsDoNotDisturbEachOther) {
  const std::string text(4096, 'x');
  const std::string expected = ScrambleString(text);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Each thread writes only its own slot of mismatches, so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (ScrambleString(text) != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
