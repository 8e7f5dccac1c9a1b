#include "foundation/ovBase64.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/ovHandles.h"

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
  EXPECT_EQ(EncodeBase64(data, out, 5), 8u);
  EXPECT_EQ(std::string(out, 9), "+/8APoA=#");
  EXPECT_EQ(EncodeBase64(data, out, 0), 0u);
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
  EXPECT_EQ(DecodeBase64(text, out, 8, 4), 4u);
  EXPECT_EQ(std::memcmp(out, "foob", 4), 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 0xEE) << i;

  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(DecodeBase64("Zg==", out, 4, 1), 1u);
  EXPECT_EQ(out[0], 'f');
  EXPECT_EQ(out[1], 0xEE);
}

#ifdef _WIN64
// Gigabytes of address space backed by one 16 MiB section mapped again and again, so sizes
// past 2 and 4 GiB can be run without the memory for them. Every copy shows the same bytes,
// and what is written last at an offset is what every copy holds there.
class TRepeatedView {
public:
  static constexpr size_t Chunk = size_t{16} << 20;

  explicit TRepeatedView(size_t Size)
      : FSection(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    static_cast<DWORD>(Chunk), nullptr)) {
    const size_t count = (Size + Chunk - 1) / Chunk;
    // Another thread may take part of the reserved range between release and mapping: retry.
    for (int attempt = 0; attempt < 8 && FViews.empty() && FSection; ++attempt) {
      void* place = VirtualAlloc(nullptr, count * Chunk, MEM_RESERVE, PAGE_NOACCESS);
      if (!place) return;
      VirtualFree(place, 0, MEM_RELEASE);
      for (size_t i = 0; i < count; ++i) {
        void* view = MapViewOfFileEx(FSection.Get(), FILE_MAP_WRITE, 0, 0, Chunk,
                                     static_cast<char*>(place) + i * Chunk);
        if (!view) {
          Unmap();
          break;
        }
        FViews.push_back(view);
      }
    }
  }
  ~TRepeatedView() { Unmap(); }

  char* Data() const { return FViews.empty() ? nullptr : static_cast<char*>(FViews[0]); }

private:
  void Unmap() {
    for (void* view : FViews) UnmapViewOfFile(view);
    FViews.clear();
  }
  TKernelHandle FSection;
  std::vector<void*> FViews;
};

// 2^31 + 3 bytes once gave no characters, 2^32 + 3 bytes gave 4: one test each, so the two run
// side by side as shards of their own.
void ExpectEncodedSize(size_t Bytes, const char* Tail) {
  const size_t chars = (Bytes + 2) / 3 * 4;
  TRepeatedView zeros(Bytes);
  TRepeatedView text(chars);
  ASSERT_NE(zeros.Data(), nullptr);
  ASSERT_NE(text.Data(), nullptr);
  EXPECT_EQ(EncodeBase64(zeros.Data(), text.Data(), Bytes), chars);
  EXPECT_EQ(std::string(text.Data() + chars - 4, 4), Tail);
}

TEST(Base64, SizeBeyondTheIntRange) { ExpectEncodedSize((size_t{1} << 31) + 3, "AAA="); }

TEST(Base64, SizeBeyondTheUnsignedIntRange) { ExpectEncodedSize((size_t{1} << 32) + 3, "AA=="); }
#endif

}  // namespace
