/*
 * Small Win32 helpers: a file's size from a directory search, the DNS host name, and splitting a
 * string at its last separator.
 */
#include "logcollect/ovCollectorTools.h"

#include <windows.h>

bool GetFileSize64(const std::wstring &FileName, int64_t &Size) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(FileName.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  // The two 32-bit halves form the size: high 1 and low 16 give 4294967312.
  Size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

std::wstring GetDnsHostName() {
  wchar_t buffer[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return L"";
  return std::wstring(buffer, size);
}

std::wstring CutAfterLastSeparator(std::wstring &S, const std::wstring &Separators) {
  size_t at = Separators.empty() ? std::wstring::npos : S.find_last_of(Separators);
  if (at == std::wstring::npos) {
    std::wstring token = std::move(S);
    S.clear();
    return token;
  }
  // For S "a/b/c" and separator "/" the token is "c" and S keeps "a/b".
  std::wstring token = S.substr(at + 1);
  S.erase(at);
  return token;
}
