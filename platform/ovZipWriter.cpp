/*
 * Builds a ZIP archive on disk one entry at a time, deflating each entry in fixed-size chunks as
 * its source is read. Each entry goes through AddEntry, which writes a local header with zeroed
 * CRC and sizes, streams the compressed data through WriteBytes, and then patches the header in
 * place with WriteAt. Output collects in FPending until a chunk's worth is pending, so a small
 * entry's header is usually patched in memory without a seek. A failed entry is cut off again with
 * Rewind. Close appends the central directory from the recorded FEntries, adds ZIP64 end records
 * when counts or offsets overflow, and releases the file.
 */
#include "platform/ovZipWriter.h"

#include "foundation/ovStringTools.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint16_t FlagUtf8Names = 0x0800;
constexpr uint16_t MethodDeflate = 8;
constexpr uint16_t VersionClassic = 20;
constexpr uint16_t VersionZip64 = 45;
constexpr uint16_t ExtraZip64 = 0x0001;
constexpr uint16_t ExtraUnixTime = 0x5455;
// Sentinel stored in a 32-bit size or offset field when the real value lives in a ZIP64 extra
// field; Clamp32 produces it for any value at or above it.
constexpr uint32_t Max32 = 0xFFFFFFFF;
constexpr uint16_t Max16 = 0xFFFF;
// Deflate can make incompressible data slightly larger; an entry whose input
// comes this close to 4 GiB gets ZIP64 sizes in its local header from the start.
constexpr uint64_t Zip64LocalThreshold = 0xFF000000;
// Size of the read buffer, the deflate output buffer and the FPending threshold that triggers a
// Flush.
constexpr uint32_t ChunkSize = 512 * 1024;
// Central directory records are collected in memory and handed to WriteBytes whenever this much
// has built up, so a large directory never sits in memory all at once.
constexpr size_t DirectoryFlushSize = 1024 * 1024;

// Little-endian, as ZIP requires; Put32 and Put64 are built from two halves of the next smaller
// width.
void Put16(std::string& Out, uint16_t Value) {
  Out.push_back(static_cast<char>(Value & 0xFF));
  Out.push_back(static_cast<char>(Value >> 8));
}

void Put32(std::string& Out, uint32_t Value) {
  Put16(Out, static_cast<uint16_t>(Value & 0xFFFF));
  Put16(Out, static_cast<uint16_t>(Value >> 16));
}

void Put64(std::string& Out, uint64_t Value) {
  Put32(Out, static_cast<uint32_t>(Value & Max32));
  Put32(Out, static_cast<uint32_t>(Value >> 32));
}

// Values at or above Max32 become Max32, which tells readers to look in the ZIP64 extra field.
uint32_t Clamp32(uint64_t Value) { return Value >= Max32 ? Max32 : static_cast<uint32_t>(Value); }

std::wstring SystemMessage(DWORD Code) {
  wchar_t* Buffer = nullptr;
  // FormatMessageW allocates the buffer itself; Length is 0 when there is no text for Code, and
  // the numeric fallback below is used instead.
  DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
  const TLocalMemory BufferMemory(Buffer);
  std::wstring Text =
      Length ? std::wstring(Buffer, Length) : L"System error " + std::to_wstring(Code);
  // System message texts end in a line break, which would break up the composed error line.
  while (!Text.empty() && (Text.back() == L'\n' || Text.back() == L'\r' || Text.back() == L' '))
    Text.pop_back();
  return Text;
}

// The ZIP separator is "/" and names are relative.
std::string ArchiveEntryName(const std::wstring& EntryName) {
  // Example: "\\logs\\a.txt" becomes "logs/a.txt". A name made only of separators yields an empty
  // string, which AddEntry rejects.
  std::wstring Name = EntryName;
  std::replace(Name.begin(), Name.end(), L'\\', L'/');
  size_t First = Name.find_first_not_of(L'/');
  return WideToUtf8(First == std::wstring::npos ? std::wstring() : Name.substr(First));
}

FILETIME UtcNow() {
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  return Now;
}

// Reads a file handle up to the size it had when the entry began, so a file
// that keeps growing while it is packed still gives one consistent entry.
class THandleSource : public TZipSource {
public:
  THandleSource(HANDLE File, uint64_t Remaining) : FFile(File), FRemaining(Remaining) {}
  bool Read(void* Buffer, uint32_t Size, uint32_t& BytesRead, std::wstring& Error) override {
    BytesRead = 0;
    // Never asks for more than the size recorded when the entry began, so bytes appended later are
    // left out.
    DWORD Wanted = static_cast<DWORD>(std::min<uint64_t>(Size, FRemaining));
    if (Wanted == 0) return true;
    DWORD Got = 0;
    if (!ReadFile(FFile, Buffer, Wanted, &Got, nullptr)) {
      Error = L"Reading failed: " + SystemMessage(GetLastError());
      return false;
    }
    FRemaining -= Got;
    // A zero-byte read before the expected end means the file got shorter; clearing the count
    // makes the next call report the end instead of retrying.
    if (Got == 0) FRemaining = 0;  // shrank meanwhile
    BytesRead = Got;
    return true;
  }

private:
  HANDLE FFile;
  uint64_t FRemaining;
};

// Holds a reference to the caller's string, so it is only usable while AddData is running.
class TMemorySource : public TZipSource {
public:
  explicit TMemorySource(const std::string& Data) : FData(Data) {}
  bool Read(void* Buffer, uint32_t Size, uint32_t& BytesRead, std::wstring&) override {
    // Once FPosition reaches the end this yields 0, which Deflate takes as the end of input.
    BytesRead = static_cast<uint32_t>(std::min<size_t>(Size, FData.size() - FPosition));
    std::copy_n(FData.data() + FPosition, BytesRead, static_cast<char*>(Buffer));
    FPosition += BytesRead;
    return true;
  }

private:
  const std::string& FData;
  size_t FPosition = 0;
};

}  // namespace

// One compressor and its buffers serve every entry of an archive.
struct TZipWriter::TCompressor {
  z_stream Stream{};
  // False when deflateInit2 failed; Deflate checks it before each entry and reports the failure
  // instead of compressing.
  bool Ready = false;
  std::unique_ptr<unsigned char[]> In{new unsigned char[ChunkSize]};
  std::unique_ptr<unsigned char[]> Out{new unsigned char[ChunkSize]};
  TCompressor() {
    // Negative window bits give raw deflate data without the zlib header and trailer, which is the
    // form ZIP method 8 stores.
    Ready = deflateInit2(&Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~TCompressor() {
    if (Ready) deflateEnd(&Stream);
  }
};

TZipWriter::TZipWriter() = default;

TZipWriter::~TZipWriter() {
  // The result is lost here; callers who need to know whether the directory was written call Close
  // themselves.
  if (IsOpen()) Close();
}

bool TZipWriter::Fail(const std::wstring& Message) {
  FLastError = Message;
  return false;
}

bool TZipWriter::FailWin32(const std::wstring& What) {
  return Fail(What + L": " + SystemMessage(GetLastError()));
}

bool TZipWriter::Open(const std::wstring& FileName) {
  if (IsOpen()) return Fail(L"The archive " + FFileName + L" is still open.");
  // CREATE_ALWAYS truncates an existing file, and a share mode of 0 keeps others out while the
  // archive is being written.
  FFile.Reset(CreateFileW(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!FFile) return FailWin32(L"Cannot create " + FileName);
  FFileName = FileName;
  // Resets the per-archive state, so the same writer can build another archive after Close. The
  // compressor is kept and reused.
  FSize = 0;
  FPending.clear();
  FEntries.clear();
  FLastError.clear();
  return true;
}

void TZipWriter::SetComment(const std::string& Comment) { FComment = Comment.substr(0, Max16); }

bool TZipWriter::WriteBytes(const void* Data, size_t Size) {
  FPending.append(static_cast<const char*>(Data), Size);
  FSize += Size;
  // Only flushes once at least ChunkSize bytes are pending; smaller writes just accumulate.
  return FPending.size() < ChunkSize || Flush();
}

bool TZipWriter::Flush() {
  const char* Next = FPending.data();
  size_t Left = FPending.size();
  while (Left > 0) {
    // Each WriteFile call gets at most 1 GiB, which keeps a part within the range of a DWORD
    // count.
    DWORD Part = static_cast<DWORD>(std::min<size_t>(Left, 0x40000000));
    DWORD Written = 0;
    if (!WriteFile(FFile.Get(), Next, Part, &Written, nullptr) || Written != Part)
      return FailWin32(L"Writing " + FFileName + L" failed");
    Next += Written;
    Left -= Written;
  }
  FPending.clear();
  return true;
}

// Cuts the archive back to Offset: what a failed entry had written is gone.
bool TZipWriter::Rewind(uint64_t Offset) {
  // FSize counts pending bytes too, so this is the file offset where FPending begins, which equals
  // what is on disk.
  const uint64_t PendingStart = FSize - FPending.size();
  if (Offset >= PendingStart) {
    // Example: FSize 1,000,000 with 200,000 pending gives PendingStart 800,000; rewinding to
    // 900,000 keeps the first 100,000 pending bytes.
    FPending.resize(static_cast<size_t>(Offset - PendingStart));
  } else {
    FPending.clear();
    // The target lies in bytes already on disk, so the pending bytes go and the file is truncated
    // at Offset, leaving the file pointer there for the next Flush.
    if (!Seek(Offset) || !SetEndOfFile(FFile.Get())) return false;
  }
  FSize = Offset;
  return true;
}

bool TZipWriter::AddFile(const std::wstring& FileName, const std::wstring& EntryName) {
  if (!IsOpen()) return Fail(L"No archive is open.");
  const TFileHandle File(CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!File) return FailWin32(L"Cannot open " + FileName);
  LARGE_INTEGER Size{};
  FILETIME Modified{};
  bool Ok =
      GetFileSizeEx(File.Get(), &Size) && GetFileTime(File.Get(), nullptr, nullptr, &Modified);
  if (!Ok) {
    FailWin32(L"Cannot read the size and time of " + FileName);
  } else {
    // The size read here bounds the source, so a file that grows during packing still matches the
    // sizes stored for it.
    THandleSource Source(File.Get(), static_cast<uint64_t>(Size.QuadPart));
    Ok = AddEntry(Source, EntryName, Modified, Size.QuadPart);
  }
  return Ok;
}

bool TZipWriter::AddFileHandle(HANDLE File, const std::wstring& EntryName) {
  if (!IsOpen()) return Fail(L"No archive is open.");
  LARGE_INTEGER Size{}, Position{}, Zero{};
  FILETIME Modified{};
  if (!GetFileSizeEx(File, &Size) || !SetFilePointerEx(File, Zero, &Position, FILE_CURRENT))
    return FailWin32(L"Cannot read the size of the file for " + EntryName);
  if (!GetFileTime(File, nullptr, nullptr, &Modified)) Modified = UtcNow();
  // A handle positioned past the end yields an empty entry instead of a negative size.
  int64_t Remaining = std::max<int64_t>(0, Size.QuadPart - Position.QuadPart);
  THandleSource Source(File, static_cast<uint64_t>(Remaining));
  return AddEntry(Source, EntryName, Modified, Remaining);
}

bool TZipWriter::AddData(const std::string& Data, const std::wstring& EntryName) {
  if (!IsOpen()) return Fail(L"No archive is open.");
  TMemorySource Source(Data);
  return AddEntry(Source, EntryName, UtcNow(), static_cast<int64_t>(Data.size()));
}

bool TZipWriter::AddSource(TZipSource& Source, const std::wstring& EntryName,
                           const FILETIME& ModifiedUtc) {
  if (!IsOpen()) return Fail(L"No archive is open.");
  // A hint of -1 means the size is unknown, which makes AddEntry reserve ZIP64 slots in the local
  // header.
  return AddEntry(Source, EntryName, ModifiedUtc, -1);
}

bool TZipWriter::AddEntry(TZipSource& Source, const std::wstring& EntryName,
                          const FILETIME& ModifiedUtc, int64_t SizeHint) {
  TEntry Entry;
  Entry.Name = ArchiveEntryName(EntryName);
  if (Entry.Name.empty()) return Fail(L"The entry name \"" + EntryName + L"\" is empty.");
  if (Entry.Name.size() > Max16) return Fail(L"The entry name \"" + EntryName + L"\" is too long.");
  SetTimes(Entry, ModifiedUtc);
  // FSize is the offset where this header starts; Rewind uses it on failure and the central
  // directory stores it.
  Entry.HeaderOffset = FSize;
  // Sizes that may pass 4 GiB need their ZIP64 slots in the local header now.
  const bool LocalZip64 = SizeHint < 0 || static_cast<uint64_t>(SizeHint) >= Zip64LocalThreshold;

  std::string Header;
  Put32(Header, LocalHeaderSignature);
  Put16(Header, LocalZip64 ? VersionZip64 : VersionClassic);
  Put16(Header, FlagUtf8Names);
  Put16(Header, MethodDeflate);
  Put16(Header, Entry.DosTime);
  Put16(Header, Entry.DosDate);
  Put32(Header, 0);  // CRC, sizes: filled in once the data is written
  Put32(Header, LocalZip64 ? Max32 : 0);
  Put32(Header, LocalZip64 ? Max32 : 0);
  Put16(Header, static_cast<uint16_t>(Entry.Name.size()));
  // The extra fields take 20 bytes for ZIP64 (4-byte tag and length plus two 8-byte sizes) and 9
  // for the time field (4 plus a flag byte and a 32-bit time).
  Put16(Header, static_cast<uint16_t>((LocalZip64 ? 20 : 0) + 9));
  Header += Entry.Name;
  // The 4 bytes skip the ZIP64 field's tag and length, so this is the offset of its first 8-byte
  // size counted from the header start.
  const size_t Zip64SlotOffset = Header.size() + 4;
  if (LocalZip64) {
    Put16(Header, ExtraZip64);
    Put16(Header, 16);
    Put64(Header, 0);
    Put64(Header, 0);
  }
  Put16(Header, ExtraUnixTime);
  Put16(Header, 5);
  Header.push_back(1);  // modification time present
  Put32(Header, Entry.UnixTime);

  bool Ok = WriteBytes(Header.data(), Header.size()) && Deflate(Source, Entry);
  // Without ZIP64 slots the local header has only 32-bit sizes; an entry that ended up at or past
  // Max32 cannot be described there, so it is dropped.
  if (Ok && !LocalZip64 && (Entry.Size >= Max32 || Entry.CompressedSize >= Max32))
    Ok = Fail(L"The entry " + EntryName + L" grew past 4 GiB while it was read.");
  if (Ok) {
    // Back to the header for the CRC and the sizes, then on to the end again.
    std::string Sizes;
    Put32(Sizes, Entry.Crc);
    if (!LocalZip64) {
      Put32(Sizes, static_cast<uint32_t>(Entry.CompressedSize));
      Put32(Sizes, static_cast<uint32_t>(Entry.Size));
    }
    std::string Slots;
    Put64(Slots, Entry.Size);
    Put64(Slots, Entry.CompressedSize);
    // The CRC sits 14 bytes into the local header, after the 4-byte signature and the five 16-bit
    // fields; the 32-bit sizes follow it, unless they hold Max32 because ZIP64 is used.
    Ok = WriteAt(Entry.HeaderOffset + 14, Sizes) &&
         (!LocalZip64 || WriteAt(Entry.HeaderOffset + Zip64SlotOffset, Slots));
  }
  if (!Ok) {
    // Failing entries leave no bytes behind and never reach FEntries, so the directory written by
    // Close lists only complete entries.
    Rewind(Entry.HeaderOffset);
    return false;
  }
  FEntries.push_back(std::move(Entry));
  return true;
}

void TZipWriter::SetTimes(TEntry& Entry, const FILETIME& ModifiedUtc) {
  ULARGE_INTEGER Ticks;
  Ticks.LowPart = ModifiedUtc.dwLowDateTime;
  Ticks.HighPart = ModifiedUtc.dwHighDateTime;
  constexpr uint64_t UnixEpoch = 116444736000000000ULL;
  const uint64_t Seconds =
      Ticks.QuadPart > UnixEpoch ? (Ticks.QuadPart - UnixEpoch) / 10000000ULL : 0;
  Entry.UnixTime = static_cast<uint32_t>(std::min<uint64_t>(Seconds, Max32));
  // The DOS fields hold local time, from 1980 on.
  SYSTEMTIME Utc{}, Local{};
  if (!FileTimeToSystemTime(&ModifiedUtc, &Utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &Utc, &Local) || Local.wYear < 1980) {
    // A time that cannot be converted, or a local year before 1980, falls back to 1980-01-01
    // 00:00:00, the earliest date DOS fields can hold.
    Local = SYSTEMTIME{};
    Local.wYear = 1980;
    Local.wMonth = 1;
    Local.wDay = 1;
  }
  // DOS time keeps seconds in 2-second steps: 14:30:45 packs as (14 << 11) | (30 << 5) | 22.
  Entry.DosTime =
      static_cast<uint16_t>((Local.wHour << 11) | (Local.wMinute << 5) | (Local.wSecond / 2));
  // The year field has 7 bits counting from 1980, so years after 2107 are stored as 2107.
  Entry.DosDate = static_cast<uint16_t>(((std::min<int>(Local.wYear, 2107) - 1980) << 9) |
                                        (Local.wMonth << 5) | Local.wDay);
}

bool TZipWriter::Deflate(TZipSource& Source, TEntry& Entry) {
  if (!FCompressor) FCompressor = std::make_unique<TCompressor>();
  // deflateReset clears the state the previous entry left in the shared stream.
  if (!FCompressor->Ready || deflateReset(&FCompressor->Stream) != Z_OK)
    return Fail(L"The compressor could not be started.");
  unsigned char* In = FCompressor->In.get();
  unsigned char* Out = FCompressor->Out.get();
  z_stream& Stream = FCompressor->Stream;
  uLong Crc = crc32(0, nullptr, 0);
  int Flush = Z_NO_FLUSH;
  do {
    uint32_t Got = 0;
    std::wstring Error;
    if (!Source.Read(In, ChunkSize, Got, Error)) return Fail(Error);
    Crc = crc32(Crc, In, Got);
    Entry.Size += Got;
    // A read of 0 bytes is the end of the source; passing Z_FINISH then makes deflate emit the
    // rest of its data.
    Flush = Got == 0 ? Z_FINISH : Z_NO_FLUSH;
    Stream.next_in = In;
    Stream.avail_in = Got;
    do {
      Stream.next_out = Out;
      Stream.avail_out = ChunkSize;
      if (deflate(&Stream, Flush) == Z_STREAM_ERROR) return Fail(L"The compressor failed.");
      const uint32_t Have = ChunkSize - Stream.avail_out;
      if (Have && !WriteBytes(Out, Have)) return false;
      Entry.CompressedSize += Have;
    } while (Stream.avail_out == 0);
  } while (Flush != Z_FINISH);
  Entry.Crc = static_cast<uint32_t>(Crc);
  return true;
}

bool TZipWriter::Seek(uint64_t Offset) {
  LARGE_INTEGER Position;
  Position.QuadPart = static_cast<LONGLONG>(Offset);
  return SetFilePointerEx(FFile.Get(), Position, nullptr, FILE_BEGIN) != 0;
}

// Overwrites bytes already written: in FPending when they are still there, else on disk.
bool TZipWriter::WriteAt(uint64_t Offset, const std::string& Data) {
  const uint64_t PendingStart = FSize - FPending.size();
  // Assumes the patched bytes start in FPending, which holds for headers that have not been
  // flushed yet.
  if (Offset >= PendingStart) {
    FPending.replace(static_cast<size_t>(Offset - PendingStart), Data.size(), Data);
    return true;
  }
  DWORD Written = 0;
  LARGE_INTEGER End;
  // The file pointer has to be put back at the end of the flushed data, because Flush writes
  // wherever the pointer is.
  End.QuadPart = static_cast<LONGLONG>(PendingStart);
  if (Seek(Offset) &&
      WriteFile(FFile.Get(), Data.data(), static_cast<DWORD>(Data.size()), &Written, nullptr) &&
      Written == Data.size() && SetFilePointerEx(FFile.Get(), End, nullptr, FILE_BEGIN))
    return true;
  return FailWin32(L"Writing " + FFileName + L" failed");
}

bool TZipWriter::Close() {
  if (!IsOpen()) return Fail(L"No archive is open.");
  const uint64_t DirectoryOffset = FSize;
  std::string Block;
  bool Ok = true;
  for (const TEntry& Entry : FEntries) {
    std::string Zip64;
    // The ZIP64 extra field carries only the values that overflow, in this order: size, compressed
    // size, header offset.
    if (Entry.Size >= Max32) Put64(Zip64, Entry.Size);
    if (Entry.CompressedSize >= Max32) Put64(Zip64, Entry.CompressedSize);
    if (Entry.HeaderOffset >= Max32) Put64(Zip64, Entry.HeaderOffset);
    const bool IsZip64 = !Zip64.empty();
    Put32(Block, CentralHeaderSignature);
    // Version made by: host 0, version 4.5, whatever the entry needs.
    Put16(Block, VersionZip64);  // made by: MS-DOS host, format 4.5
    Put16(Block, IsZip64 ? VersionZip64 : VersionClassic);
    Put16(Block, FlagUtf8Names);
    Put16(Block, MethodDeflate);
    Put16(Block, Entry.DosTime);
    Put16(Block, Entry.DosDate);
    Put32(Block, Entry.Crc);
    Put32(Block, Clamp32(Entry.CompressedSize));
    Put32(Block, Clamp32(Entry.Size));
    Put16(Block, static_cast<uint16_t>(Entry.Name.size()));
    // The ZIP64 field adds a 4-byte tag and length plus its values; the time field adds 9 bytes as
    // in the local header.
    Put16(Block, static_cast<uint16_t>((IsZip64 ? 4 + Zip64.size() : 0) + 9));
    Put16(Block, 0);  // comment
    Put16(Block, 0);  // disk
    Put16(Block, 0);  // internal attributes
    Put32(Block, FILE_ATTRIBUTE_ARCHIVE);
    Put32(Block, Clamp32(Entry.HeaderOffset));
    Block += Entry.Name;
    if (IsZip64) {
      Put16(Block, ExtraZip64);
      Put16(Block, static_cast<uint16_t>(Zip64.size()));
      Block += Zip64;
    }
    Put16(Block, ExtraUnixTime);
    Put16(Block, 5);
    Block.push_back(1);
    Put32(Block, Entry.UnixTime);
    if (Block.size() >= DirectoryFlushSize) {
      Ok = Ok && WriteBytes(Block.data(), Block.size());
      Block.clear();
    }
  }
  const uint64_t Count = FEntries.size();
  // Parts of Block already went out through WriteBytes and were counted in FSize, so FSize plus
  // what is left in Block, minus the start offset, gives the full directory size.
  const uint64_t DirectorySize = FSize + Block.size() - DirectoryOffset;
  // A count of 0xFFFF or any offset or size at or above Max32 would not fit, or would read as the
  // "see ZIP64" marker, in the classic end record.
  if (Count >= Max16 || DirectoryOffset >= Max32 || DirectorySize >= Max32) {
    // The ZIP64 end record comes straight after the directory; the locator that follows it points
    // back to it.
    const uint64_t Zip64EndOffset = DirectoryOffset + DirectorySize;
    Put32(Block, Zip64EndSignature);
    Put64(Block, 44);  // size of the rest of this record
    Put16(Block, VersionZip64);
    Put16(Block, VersionZip64);
    Put32(Block, 0);
    Put32(Block, 0);
    Put64(Block, Count);
    Put64(Block, Count);
    Put64(Block, DirectorySize);
    Put64(Block, DirectoryOffset);
    Put32(Block, Zip64LocatorSignature);
    Put32(Block, 0);
    Put64(Block, Zip64EndOffset);
    Put32(Block, 1);
  }
  Put32(Block, EndSignature);
  Put16(Block, 0);
  Put16(Block, 0);
  // Counts are clamped; with 0xFFFF or more entries the ZIP64 end record above holds the real
  // values.
  Put16(Block, static_cast<uint16_t>(std::min<uint64_t>(Count, Max16)));
  Put16(Block, static_cast<uint16_t>(std::min<uint64_t>(Count, Max16)));
  Put32(Block, Clamp32(DirectorySize));
  Put32(Block, Clamp32(DirectoryOffset));
  Put16(Block, static_cast<uint16_t>(FComment.size()));
  Block += FComment;
  Ok = Ok && WriteBytes(Block.data(), Block.size()) && Flush();
  FPending.clear();
  // Closed by hand: a failing close can lose written data, so it is reported.
  if (!CloseHandle(FFile.Release()) && Ok) Ok = FailWin32(L"Closing " + FFileName + L" failed");
  return Ok;
}
