// Writes archives with TZipWriter for zip_writer_test.py, which reads them
// back with Python's zipfile and unzip.
//   zip_writer_probe basic <archive> <source folder>
//   zip_writer_probe large <archive> <entry bytes>
//   zip_writer_probe many <archive> <entry count>
// Prints "size: N" (the archive size) on success, "failed: text" otherwise.

#include "foundation/ovStringTools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ovZipWriter.h"

namespace {

int Failed(const TZipWriter& Zip, const char* Step) {
  std::printf("failed: %s: %s\n", Step, WideToCodePage(Zip.LastError(), CP_ACP).c_str());
  return 1;
}

// A long text of repeated lines: compresses fast, checks itself by CRC.
class TGeneratedSource : public TZipSource {
public:
  explicit TGeneratedSource(uint64_t Size) : FRemaining(Size) {
    for (size_t i = 0; i < sizeof(FPattern); ++i) FPattern[i] = Line[i % Period];
  }
  bool Read(void* Buffer, uint32_t Size, uint32_t& BytesRead, std::wstring&) override {
    // Keep the pattern's phase across reads.
    BytesRead = static_cast<uint32_t>(
        std::min<uint64_t>(std::min<uint64_t>(Size, sizeof(FPattern) - Period), FRemaining));
    std::memcpy(Buffer, FPattern + FPhase, BytesRead);
    FPhase = (FPhase + BytesRead) % Period;
    FRemaining -= BytesRead;
    return true;
  }

private:
  static constexpr char Line[] = "0123456789 generated log line for a large entry\r\n";
  static constexpr size_t Period = sizeof(Line) - 1;
  char FPattern[1024 * 1024 + Period];
  size_t FPhase = 0;
  uint64_t FRemaining;
};

// Yields some bytes, then fails: the archive must forget the entry.
class TBrokenSource : public TZipSource {
public:
  bool Read(void* Buffer, uint32_t Size, uint32_t& BytesRead, std::wstring& Error) override {
    if (FCalls++ > 0) {
      Error = L"source broke";
      return false;
    }
    BytesRead = std::min<uint32_t>(Size, 100000);
    std::memset(Buffer, 'x', BytesRead);
    return true;
  }

private:
  int FCalls = 0;
};

int Basic(const std::wstring& Archive, const std::wstring& Folder) {
  TZipWriter Zip;
  if (!Zip.Open(Archive)) return Failed(Zip, "open");
  Zip.SetComment("Tamsolin logs");
  // ANSI bytes as the collector writes them (code page 1252: e with acute accent).
  if (!Zip.AddData(std::string("Line one\r\nCaf\xE9\r\n"), L"Info.txt")) return Failed(Zip, "info");
  if (!Zip.AddFile(Folder + L"\\plain.log", L"C\\ProgramData\\Kestrane\\plain.log"))
    return Failed(Zip, "plain");
  if (!Zip.AddFile(Folder + L"\\empty.ini", L"\\C\\ProgramData\\empty.ini"))
    return Failed(Zip, "empty");
  // A missing file and a source that breaks half-way leave no trace.
  if (Zip.AddFile(Folder + L"\\missing.log", L"C\\missing.log"))
    return Failed(Zip, "missing file was added");
  std::printf("missing: %s\n", WideToCodePage(Zip.LastError(), CP_ACP).c_str());
  TBrokenSource Broken;
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  if (Zip.AddSource(Broken, L"C\\broken.log", Now)) return Failed(Zip, "broken source was added");
  std::printf("broken: %s\n", WideToCodePage(Zip.LastError(), CP_ACP).c_str());
  // A file another program keeps open for writing, added through a shared handle.
  const std::wstring Locked = Folder + L"\\locked.log";
  HANDLE Writer = CreateFileW(Locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE Reader = CreateFileW(Locked.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (Writer == INVALID_HANDLE_VALUE || Reader == INVALID_HANDLE_VALUE)
    return Failed(Zip, "locked open");
  if (Zip.AddFile(Locked, L"C\\locked.log")) return Failed(Zip, "locked file was added by name");
  if (!Zip.AddFileHandle(Reader, L"C\\locked.log")) return Failed(Zip, "locked");
  CloseHandle(Reader);
  CloseHandle(Writer);
  if (!Zip.AddFile(Folder + L"\\random.dat", L"C\\Data\\random.dat")) return Failed(Zip, "random");
  if (!Zip.AddFile(Folder + L"\\unicode.log", L"C\\\x00DCml\x00E4ut \x6587\\unicode.log"))
    return Failed(Zip, "unicode");
  if (!Zip.Close()) return Failed(Zip, "close");
  std::printf("entries: %d\n", Zip.EntryCount());
  std::printf("size: %llu\n", static_cast<unsigned long long>(Zip.ArchiveSize()));
  return 0;
}

int Large(const std::wstring& Archive, uint64_t Bytes) {
  TZipWriter Zip;
  if (!Zip.Open(Archive)) return Failed(Zip, "open");
  Zip.SetComment("large");
  if (!Zip.AddData("before\r\n", L"before.txt")) return Failed(Zip, "before");
  TGeneratedSource Source(Bytes);
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  if (!Zip.AddSource(Source, L"big\\generated.log", Now)) return Failed(Zip, "large");
  if (!Zip.AddData("after\r\n", L"after.txt")) return Failed(Zip, "after");
  if (!Zip.Close()) return Failed(Zip, "close");
  std::printf("size: %llu\n", static_cast<unsigned long long>(Zip.ArchiveSize()));
  return 0;
}

int Many(const std::wstring& Archive, int Count) {
  TZipWriter Zip;
  if (!Zip.Open(Archive)) return Failed(Zip, "open");
  for (int i = 0; i < Count; ++i)
    if (!Zip.AddData(std::to_string(i), L"n\\" + std::to_wstring(i) + L".txt"))
      return Failed(Zip, "entry");
  if (!Zip.Close()) return Failed(Zip, "close");
  std::printf("entries: %d\n", Zip.EntryCount());
  std::printf("size: %llu\n", static_cast<unsigned long long>(Zip.ArchiveSize()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: zip_writer_probe basic|large|many <archive> <argument>\n");
    return 2;
  }
  const std::string Mode = argv[1];
  const std::wstring Archive = CodePageToWide(argv[2], CP_ACP);
  if (Mode == "basic") return Basic(Archive, CodePageToWide(argv[3], CP_ACP));
  if (Mode == "large") return Large(Archive, std::strtoull(argv[3], nullptr, 10));
  if (Mode == "many") return Many(Archive, std::atoi(argv[3]));
  return 2;
}
