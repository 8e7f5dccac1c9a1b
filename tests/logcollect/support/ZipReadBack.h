#pragma once
// Reads an archive back for the tests: the central directory and the entries' bytes.

#include <cstdint>
#include <string>
#include <vector>

struct TZipEntryInfo {
  std::string Name;  // as stored (UTF-8)
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t Size = 0;
  uint64_t HeaderOffset = 0;
};

class TZipReadBack {
public:
  explicit TZipReadBack(const std::wstring& FileName);
  bool Valid() const { return FValid; }
  const std::vector<TZipEntryInfo>& Entries() const { return FEntries; }
  const std::string& Comment() const { return FComment; }
  const TZipEntryInfo* Find(const std::string& Name) const;
  // Inflated bytes of an entry; its CRC is checked too (empty and Ok false on mismatch).
  std::string Extract(const TZipEntryInfo& Entry, bool& Ok) const;

private:
  std::string FData;
  std::vector<TZipEntryInfo> FEntries;
  std::string FComment;
  bool FValid = false;
};
