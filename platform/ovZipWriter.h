#pragma once

// ZIP archive writer on zlib. Entries are deflated while they are read, in
// fixed-size chunks, so memory stays flat whatever the size of the input.
// Every entry carries the UTF-8 name flag; ZIP64 records are written when an
// entry or the archive passes the 4 GiB limits of the classic format.
//
// Entry names: "\" is stored as "/" (the ZIP separator) and leading
// separators are dropped, so no entry name is absolute.
//
// Failures return false and leave the text in LastError(). A failed addition
// leaves the archive as it was before the call (the entry is simply missing).

#include "foundation/ovHandles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What an entry's bytes come from when they are neither a file nor memory.
class TZipSource {
public:
  virtual ~TZipSource() = default;
  // Fills Buffer with up to Size bytes; BytesRead 0 means the end.
  // False means the source failed (the text goes to the archive's LastError).
  virtual bool Read(void* Buffer, uint32_t Size, uint32_t& BytesRead, std::wstring& Error) = 0;
};

class TZipWriter {
public:
  TZipWriter();
  ~TZipWriter();  // closes an open archive (writes its directory)

  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Creates (or replaces) the archive file and opens it for writing.
  bool Open(const std::wstring& FileName);

  // Archive comment, 8-bit text; written when the archive is closed.
  void SetComment(const std::string& Comment);
  const std::string& Comment() const { return FComment; }

  // Adds a file from disk; it is opened for reading with writes denied to
  // others. The entry gets the file's last-write time.
  bool AddFile(const std::wstring& FileName, const std::wstring& EntryName);

  // Adds what an open file handle yields from its current position to its
  // end (a file shared with a writer, for example). The caller keeps the handle.
  bool AddFileHandle(HANDLE File, const std::wstring& EntryName);

  // Adds 8-bit bytes from memory (an "Info.txt" text, for example), stamped
  // with the current time.
  bool AddData(const std::string& Data, const std::wstring& EntryName);

  // Adds whatever a source yields until its end, stamped with ModifiedUtc.
  bool AddSource(TZipSource& Source, const std::wstring& EntryName, const FILETIME& ModifiedUtc);

  // Writes the central directory and the comment and closes the file.
  bool Close();

  bool IsOpen() const { return FFile.Valid(); }
  int EntryCount() const { return static_cast<int>(FEntries.size()); }
  // Bytes written so far; after Close the size of the finished archive.
  uint64_t ArchiveSize() const { return FSize; }
  const std::wstring& LastError() const { return FLastError; }

private:
  struct TEntry {
    std::string Name;  // UTF-8
    uint32_t Crc = 0;
    uint64_t CompressedSize = 0;
    uint64_t Size = 0;
    uint64_t HeaderOffset = 0;
    uint16_t DosTime = 0;
    uint16_t DosDate = 0;
    uint32_t UnixTime = 0;
  };

  struct TCompressor;

  bool AddEntry(TZipSource& Source, const std::wstring& EntryName, const FILETIME& ModifiedUtc,
                int64_t SizeHint);
  static void SetTimes(TEntry& Entry, const FILETIME& ModifiedUtc);
  bool Deflate(TZipSource& Source, TEntry& Entry);
  bool WriteBytes(const void* Data, size_t Size);
  bool Flush();
  bool Seek(uint64_t Offset);
  bool WriteAt(uint64_t Offset, const std::string& Data);
  bool Rewind(uint64_t Offset);
  bool Fail(const std::wstring& Message);
  bool FailWin32(const std::wstring& What);

  TFileHandle FFile;
  std::wstring FFileName;
  std::string FComment;
  uint64_t FSize = 0;    // bytes written, including those still in FPending
  std::string FPending;  // written but not yet on disk: small entries go out in one piece
  std::unique_ptr<TCompressor> FCompressor;
  std::vector<TEntry> FEntries;
  std::wstring FLastError;
};
