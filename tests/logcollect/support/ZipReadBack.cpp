/*
 * Reads a ZIP archive, including ZIP64 records, back into a list of entries and extracts single
 * entries for tests to check. The constructor reads the whole file into FData and finds the
 * end-of-central-directory record. It then walks the central directory into FEntries and sets
 * FValid only after every header has parsed. Find and Extract work on these in-memory copies.
 */
#include "support/ZipReadBack.h"

#include <windows.h>
#include <zlib.h>

#include <cstring>

namespace {

// These are little-endian readers: U32 joins two U16 values and U64 joins two U32 values.
uint16_t U16(const std::string& D, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(D[At]) | static_cast<uint8_t>(D[At + 1]) << 8);
}
uint32_t U32(const std::string& D, size_t At) {
  return U16(D, At) | static_cast<uint32_t>(U16(D, At + 2)) << 16;
}
uint64_t U64(const std::string& D, size_t At) {
  return U32(D, At) | static_cast<uint64_t>(U32(D, At + 4)) << 32;
}

}  // namespace

TZipReadBack::TZipReadBack(const std::wstring& FileName) {
  HANDLE file = CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  FData.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  bool read = ReadFile(file, FData.data(), static_cast<DWORD>(FData.size()), &got, nullptr) &&
              got == FData.size();
  CloseHandle(file);
  if (!read || FData.size() < 22) return;
  // The record is at least 22 bytes long, so the scan starts there and walks back over any archive
  // comment until it meets the signature.
  size_t eocd = FData.size() - 22;
  while (eocd > 0 && U32(FData, eocd) != 0x06054b50) --eocd;
  if (U32(FData, eocd) != 0x06054b50) return;
  FComment = FData.substr(eocd + 22, U16(FData, eocd + 20));
  uint64_t count = U16(FData, eocd + 10);
  uint64_t dirOffset = U32(FData, eocd + 16);
  // A ZIP64 locator sits 20 bytes before the record. Its offset at +8 leads to the ZIP64 record,
  // whose 64-bit count and directory offset replace the shorter ones.
  if (eocd >= 20 && U32(FData, eocd - 20) == 0x07064b50) {  // ZIP64 locator
    uint64_t record = U64(FData, eocd - 20 + 8);
    count = U64(FData, record + 32);
    dirOffset = U64(FData, record + 48);
  }
  size_t at = static_cast<size_t>(dirOffset);
  for (uint64_t i = 0; i < count; ++i) {
    // Each central header has 46 fixed bytes; a short or mismatched header stops parsing and
    // leaves FValid false.
    if (at + 46 > FData.size() || U32(FData, at) != 0x02014b50) return;
    TZipEntryInfo e;
    e.Flags = U16(FData, at + 8);
    e.Method = U16(FData, at + 10);
    e.Crc = U32(FData, at + 16);
    e.CompressedSize = U32(FData, at + 20);
    e.Size = U32(FData, at + 24);
    size_t nameLength = U16(FData, at + 28), extraLength = U16(FData, at + 30),
           commentLength = U16(FData, at + 32);
    e.HeaderOffset = U32(FData, at + 42);
    e.Name = FData.substr(at + 46, nameLength);
    size_t extra = at + 46 + nameLength, extraEnd = extra + extraLength;
    while (extra + 4 <= extraEnd) {
      uint16_t id = U16(FData, extra), length = U16(FData, extra + 2);
      // The ZIP64 extra field holds values only for fields saturated at 0xFFFFFFFF, in the order
      // size, compressed size, offset. With only CompressedSize saturated, its value is the first
      // eight bytes.
      if (id == 0x0001) {
        size_t p = extra + 4;
        if (e.Size == 0xFFFFFFFF) {
          e.Size = U64(FData, p);
          p += 8;
        }
        if (e.CompressedSize == 0xFFFFFFFF) {
          e.CompressedSize = U64(FData, p);
          p += 8;
        }
        if (e.HeaderOffset == 0xFFFFFFFF) e.HeaderOffset = U64(FData, p);
      }
      extra += 4 + length;
    }
    FEntries.push_back(e);
    at = extraEnd + commentLength;
  }
  FValid = true;
}

// Returns the first entry with that name; the pointer points into FEntries, which nothing changes
// after construction.
const TZipEntryInfo* TZipReadBack::Find(const std::string& Name) const {
  for (const auto& e : FEntries)
    if (e.Name == Name) return &e;
  return nullptr;
}

std::string TZipReadBack::Extract(const TZipEntryInfo& Entry, bool& Ok) const {
  Ok = false;
  size_t local = static_cast<size_t>(Entry.HeaderOffset);
  if (local + 30 > FData.size() || U32(FData, local) != 0x04034b50) return {};
  // The local header's name and extra lengths can differ from the central ones, so the data offset
  // is computed from the local header.
  size_t dataAt = local + 30 + U16(FData, local + 26) + U16(FData, local + 28);
  std::string out;
  if (Entry.Method == 0) {
    out = FData.substr(dataAt, static_cast<size_t>(Entry.Size));
  } else if (Entry.Method == 8) {
    out.resize(static_cast<size_t>(Entry.Size));
    z_stream z{};
    // Negative window bits select raw deflate, which ZIP stores without a zlib header. Z_FINISH
    // inflates in one call into a buffer of exactly Size bytes.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(FData.data() + dataAt));
    z.avail_in = static_cast<uInt>(Entry.CompressedSize);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
  } else {
    return {};
  }
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  Ok = crc == Entry.Crc;
  return Ok ? out : std::string();
}
