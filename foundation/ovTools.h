#pragma once

#include "foundation/ovHandles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Small helpers every program links: module paths, the product's data folder,
// token cutting and a file stream that reports failure by result.

// Open modes of TFileStream: one access value combined with one sharing value,
// or fmCreate (create or truncate, read and write) combined with a sharing value.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A file opened through the Win32 file API; the constructor throws std::system_error
// when the file cannot be opened, SafeCreateFileStream turns that into a result.
class TFileStream {
public:
  TFileStream(const std::wstring& FileName, uint32_t Mode);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Bytes actually read or written.
  size_t Read(void* Buffer, size_t Count);
  size_t Write(const void* Buffer, size_t Count);
  // Origin is FILE_BEGIN, FILE_CURRENT or FILE_END; returns the new position.
  int64_t Seek(int64_t Offset, DWORD Origin);
  int64_t GetPosition();
  void SetPosition(int64_t Value);
  int64_t GetSize();
  // Truncates or extends the file; the position moves to the new end when it lay beyond it.
  bool SetSize(int64_t Value);
  bool Flush();
  HANDLE Handle() const { return FHandle.Get(); }
  const std::wstring& FileName() const { return FFileName; }

private:
  TFileHandle FHandle;
  std::wstring FFileName;
};

// With Add: Text with Ch appended unless it already ends with Ch. Without Add: every
// trailing Ch removed. An empty Text stays empty.
std::wstring SetTrailingChar(const std::wstring& Text, bool Add, wchar_t Ch);

// Full file name of a module (nullptr: the program's own file), never truncated.
std::wstring GetModuleFullName(HMODULE Module = nullptr);
// File name of the module without its folder.
std::wstring GetModuleFileNameOnly(HMODULE Module = nullptr);
// Folder of the module with a trailing "\".
std::wstring GetModulePath(HMODULE Module = nullptr);
// Long name of the folder holding the module with a trailing "\" ("Relay\" for
// C:\Apps\Relay\relay.exe); empty for a module in a drive or share root.
std::wstring GetModuleFolderName(HMODULE Module = nullptr);
// The common application-data folder + "Kestrane\Tamsolin\".
std::wstring GetProductDataPath();

std::wstring IIF(bool Cond, const std::wstring& A, const std::wstring& B);

// Cuts the next token off S. With Pos <= 0 leading separators are skipped first and
// Pos becomes the position (1-based) of the next separator. Without a separator (or
// with an empty one) the whole of S is the token and S becomes empty.
std::wstring FetchToken(std::wstring& S, const std::wstring& Separator, int Pos = 0);

// The text after the last Ch; the whole Text when Ch does not occur.
std::wstring ExtractAfterLastChar(const std::wstring& Text, wchar_t Ch);

// Opens FileName with Mode; false (and Stream untouched) when that fails.
bool SafeCreateFileStream(const std::wstring& FileName, uint32_t Mode,
                          std::unique_ptr<TFileStream>& Stream);

bool IsNullGUID(const GUID& Guid);

// 1-based position of the first Ch at or after From; 0 when none or From is out of range.
int PosCharFrom(const std::wstring& Text, wchar_t Ch, int From);

// The process token is a member of the local Administrators group.
bool IsUserAdmin();

// Dest receives the Len bytes of Source, last byte first; the buffers may overlap.
void ReverseBytes(const void* Source, void* Dest, size_t Len);

// Size of the file found by a directory search for FileName (any attributes);
// false when nothing is found.
bool GetFileSize64(const std::wstring& FileName, int64_t& Size);

// The computer's DNS host name; empty on failure.
std::wstring GetDnsHostName();
