/*
 * Win32 file and system helpers. TFileStream maps the fm mode bits to CreateFileW access, sharing
 * and disposition, throws when the open fails, and moves data in chunks that fit a DWORD. Module
 * paths come from GetModuleFileNameW with a growing buffer, the folder name from the long path
 * form with share and drive roots excluded, and the product data path from the common
 * application-data folder. Token cutting, trailing-character handling, byte reversal and
 * membership, size and host-name queries complete the set.
 */
#include "foundation/ovTools.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

const wchar_t kProductSubPath[] = L"Kestrane\\Tamsolin\\";

DWORD ShareFlags(uint32_t Mode) {
  // Bits 0x00F0 select sharing. fmShareCompat, fmShareDenyNone and any other value share both
  // ways; fmCreate leaves these bits zero.
  switch (Mode & 0x00F0) {
    case fmShareExclusive:
      return 0;
    case fmShareDenyWrite:
      return FILE_SHARE_READ;
    case fmShareDenyRead:
      return FILE_SHARE_WRITE;
    default:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// The long form of Path; the path as it is when it cannot be converted.
std::wstring LongPathOf(const std::wstring& Path) {
  // GetLongPathNameW returns the length without the terminator on success, or the needed size
  // including it when the buffer is short. In that case the buffer grows to n + 1 and the call
  // repeats; 0 means failure.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetLongPathNameW(Path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Path;
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

// Drive ("C:") or share ("\\server\share") root of a folder path without its trailing "\".
bool IsRootFolder(const std::wstring& Folder) {
  std::wstring f = Folder;
  if (f.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    f = L"\\\\" + f.substr(8);
  } else if (f.rfind(L"\\\\?\\", 0) == 0) {
    f = f.substr(4);
  }
  if (f.size() == 2 && f[1] == L':') return true;
  if (f.rfind(L"\\\\", 0) == 0) {
    // \\server\share has exactly one separator after the server name.
    size_t server_end = f.find(L'\\', 2);
    return server_end != std::wstring::npos && f.find(L'\\', server_end + 1) == std::wstring::npos;
  }
  return f.empty();
}

}  // namespace

TFileStream::TFileStream(const std::wstring& FileName, uint32_t Mode) : FFileName(FileName) {
  DWORD access;
  DWORD disposition = OPEN_EXISTING;
  // fmCreate sets eight bits and is tested as a whole. Otherwise the low two bits choose access,
  // and 0 or 3 means read.
  if ((Mode & fmCreate) == fmCreate) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    switch (Mode & 0x0003) {
      case fmOpenWrite:
        access = GENERIC_WRITE;
        break;
      case fmOpenReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
      default:
        access = GENERIC_READ;
        break;
    }
  }
  FHandle.Reset(CreateFileW(FileName.c_str(), access, ShareFlags(Mode), nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!FHandle) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot open file");
  }
}

TFileStream::~TFileStream() = default;

size_t TFileStream::Read(void* Buffer, size_t Count) {
  size_t total = 0;
  auto* p = static_cast<char*>(Buffer);
  while (total < Count) {
    // ReadFile takes a DWORD count, so larger requests go in 1 GiB pieces. The loop stops early at
    // end of file (done 0) or on error and returns the short count.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(Count - total, 0x40000000));
    DWORD done = 0;
    if (!ReadFile(FHandle.Get(), p + total, chunk, &done, nullptr) || done == 0) break;
    total += done;
  }
  return total;
}

size_t TFileStream::Write(const void* Buffer, size_t Count) {
  size_t total = 0;
  const auto* p = static_cast<const char*>(Buffer);
  while (total < Count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(Count - total, 0x40000000));
    DWORD done = 0;
    if (!WriteFile(FHandle.Get(), p + total, chunk, &done, nullptr) || done == 0) break;
    total += done;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t Offset, DWORD Origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = Offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(FHandle.Get(), distance, &position, Origin)) return -1;
  return position.QuadPart;
}

int64_t TFileStream::GetPosition() { return Seek(0, FILE_CURRENT); }

void TFileStream::SetPosition(int64_t Value) { Seek(Value, FILE_BEGIN); }

int64_t TFileStream::GetSize() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FHandle.Get(), &size)) return -1;
  return size.QuadPart;
}

bool TFileStream::SetSize(int64_t Value) {
  // Example: at position 100, SetSize(40) truncates and leaves the position at 40; at position 10
  // it stays at 10.
  int64_t position = GetPosition();
  if (Seek(Value, FILE_BEGIN) < 0) return false;
  bool ok = SetEndOfFile(FHandle.Get()) != FALSE;
  Seek(std::min(position, Value), FILE_BEGIN);
  return ok;
}

bool TFileStream::Flush() { return FlushFileBuffers(FHandle.Get()) != FALSE; }

// Examples: "C:\Apps" with Add gives "C:\Apps\"; "a\\\" without Add gives "a"; a text made only of
// Ch becomes empty.
std::wstring SetTrailingChar(const std::wstring& Text, bool Add, wchar_t Ch) {
  if (Text.empty()) return Text;
  if (Add) return Text.back() == Ch ? Text : Text + Ch;
  size_t end = Text.find_last_not_of(Ch);
  return end == std::wstring::npos ? std::wstring() : Text.substr(0, end + 1);
}

std::wstring GetModuleFullName(HMODULE Module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(Module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    // A full buffer means the name may have been cut: try again with a larger one.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::wstring(buffer.data(), n);
    // The size doubles from MAX_PATH (260, 520, ...) until the name fits or the buffer holds at
    // least 32768 characters.
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring GetModuleFileNameOnly(HMODULE Module) {
  return ExtractAfterLastChar(GetModuleFullName(Module), L'\\');
}

std::wstring GetModulePath(HMODULE Module) {
  std::wstring name = GetModuleFullName(Module);
  size_t slash = name.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

// Example: C:\Apps\Relay\relay.exe gives folder "C:\Apps\Relay", then "Relay", then "Relay\". The
// long form turns short 8.3 names into full ones first.
std::wstring GetModuleFolderName(HMODULE Module) {
  std::wstring name = GetModuleFullName(Module);
  if (name.empty()) return name;
  std::wstring path = LongPathOf(name);
  size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = path.substr(0, slash);
  // A program in a drive or share root has no folder of its own.
  if (IsRootFolder(folder)) return std::wstring();
  return SetTrailingChar(ExtractAfterLastChar(folder, L'\\'), true, L'\\');
}

std::wstring GetProductDataPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  std::wstring common;
  if (SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE)) common = buffer;
  if (common.empty()) {
    // The usual place of the common application data on the Windows drive.
    wchar_t windows[MAX_PATH + 1] = {};
    // GetWindowsDirectoryW returns the needed size when the buffer is short, so n <= MAX_PATH
    // confirms the text is complete. Its first three characters ("X:\") become the root only for a
    // drive path.
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring root = (n >= 3 && n <= MAX_PATH && windows[1] == L':') ? std::wstring(windows, 3)
                                                                        : std::wstring(L"C:\\");
    common = root + L"ProgramData";
  }
  return SetTrailingChar(common, true, L'\\') + kProductSubPath;
}

std::wstring IIF(bool Cond, const std::wstring& A, const std::wstring& B) { return Cond ? A : B; }

std::wstring FetchToken(std::wstring& S, const std::wstring& Separator, int Pos) {
  if (Pos <= 0) {
    // An empty separator matches nowhere: the whole text is the token.
    if (!Separator.empty()) {
      // Unlike CutBeforeSeparator, leading separators are dropped first. Example: S = ";;ab;cd"
      // becomes "ab;cd", found is 2, Pos is 3, the token is "ab" and S is left with "cd".
      size_t start = 0;
      while (S.compare(start, Separator.size(), Separator) == 0) start += Separator.size();
      S.erase(0, start);
      size_t found = S.find(Separator);
      Pos = found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
    }
  }
  if (Pos <= 0) {
    std::wstring token;
    token.swap(S);
    return token;
  }
  std::wstring token = S.substr(0, static_cast<size_t>(Pos - 1));
  S.erase(0, std::min(S.size(), static_cast<size_t>(Pos - 1) + Separator.size()));
  return token;
}

std::wstring ExtractAfterLastChar(const std::wstring& Text, wchar_t Ch) {
  size_t found = Text.rfind(Ch);
  return found == std::wstring::npos ? Text : Text.substr(found + 1);
}

bool SafeCreateFileStream(const std::wstring& FileName, uint32_t Mode,
                          std::unique_ptr<TFileStream>& Stream) {
  try {
    // Stream is assigned only after construction succeeds, so on any exception it keeps its old
    // value.
    Stream = std::make_unique<TFileStream>(FileName, Mode);
    return true;
  } catch (...) {
    return false;
  }
}

bool IsNullGUID(const GUID& Guid) {
  static const GUID null_guid = {};
  return std::memcmp(&Guid, &null_guid, sizeof(GUID)) == 0;
}

int PosCharFrom(const std::wstring& Text, wchar_t Ch, int From) {
  // From may equal the length, which searches only the last character. Example: "a,b,c", ',', 3
  // searches from index 2, finds index 3 and returns 4.
  if (From < 1 || static_cast<size_t>(From) > Text.size()) return 0;
  size_t found = Text.find(Ch, static_cast<size_t>(From - 1));
  return found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  // The SID is freed before returning; when the check itself fails, the result is false.
  bool ok = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
  FreeSid(administrators);
  return ok && member;
}

void ReverseBytes(const void* Source, void* Dest, size_t Len) {
  if (Len == 0) return;
  const auto* src = static_cast<const unsigned char*>(Source);
  auto* dst = static_cast<unsigned char*>(Dest);
  auto srcAddress = reinterpret_cast<uintptr_t>(src);
  auto dstAddress = reinterpret_cast<uintptr_t>(dst);
  // Disjoint ranges are reversed directly. Any overlap, including Source == Dest for an in-place
  // reverse, goes through a copy, so bytes 1 2 3 4 become 4 3 2 1.
  if (dstAddress + Len <= srcAddress || srcAddress + Len <= dstAddress) {
    std::reverse_copy(src, src + Len, dst);
    return;
  }
  // Overlapping buffers: work from a copy of the source.
  std::vector<unsigned char> copy(src, src + Len);
  std::reverse_copy(copy.begin(), copy.end(), dst);
}

bool GetFileSize64(const std::wstring& FileName, int64_t& Size) {
  WIN32_FIND_DATAW data;
  // The search handle is held only by a temporary for this condition. With wildcards the first
  // match decides.
  if (!TFindHandle(FindFirstFileW(FileName.c_str(), &data))) return false;
  Size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

std::wstring GetDnsHostName() {
  wchar_t buffer[256];
  DWORD size = 256;
  // size enters as the buffer capacity in characters and returns the length without the
  // terminator.
  if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return L"";
  return std::wstring(buffer, size);
}
