/*
 * Reads Windows version resources and keeps two process-wide records, the program's own file
 * version and the OS version, each in a function-local static filled on the first call. A
 * namespace-scope object calls both getters during static initialization, so the reads happen at
 * start-up and every later call returns the cached reference. ReadFileVersionInfo copies the
 * fixed-info numbers and two strings from the kStringBlock table into a TVERSION_INFO, which
 * GetVersionText formats.
 */
#include "foundation/ovVersionInfo.h"

#include "foundation/ovTools.h"

#include <vector>

namespace {

const wchar_t kStringBlock[] = L"\\StringFileInfo\\040904E4\\";

// Answers an empty string when the entry is missing or empty; otherwise cuts the text at its first
// zero, so a length of 5 for "abcd" plus its terminator gives 4 characters.
std::wstring QueryString(const std::vector<unsigned char>& Data, const wchar_t* Name) {
  std::wstring path = std::wstring(kStringBlock) + Name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(Data.data(), path.c_str(), &value, &length) || value == nullptr ||
      length == 0) {
    return std::wstring();
  }
  // The length counts the terminating zero, when there is one.
  std::wstring text(static_cast<const wchar_t*>(value), length);
  size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

// GetModuleFullName(nullptr) names the running program's file; any exception leaves a default
// record with IsValid false, so nothing escapes static initialization.
TVERSION_INFO ReadOwnVersion() {
  TVERSION_INFO info;
  try {
    ReadFileVersionInfo(GetModuleFullName(nullptr), info);
  } catch (...) {
    info = TVERSION_INFO();
  }
  return info;
}

// The extended request comes first; on failure the record is cleared and given the basic size, so
// the retry fills only the basic fields.
OSVERSIONINFOEXW ReadOSVersion() {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    info = OSVERSIONINFOEXW();
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
  }
  return info;
}

// Reads both records when the program starts, before main runs.
const struct TVersionStartup {
  TVersionStartup() {
    AppVersionInfo();
    OSVersionInfo();
  }
} VersionStartup;

}  // namespace

const TVERSION_INFO& AppVersionInfo() {
  static const TVERSION_INFO info = ReadOwnVersion();
  return info;
}

const OSVERSIONINFOEXW& OSVersionInfo() {
  static const OSVERSIONINFOEXW info = ReadOSVersion();
  return info;
}

bool ReadFileVersionInfo(const std::wstring& FileName, TVERSION_INFO& Info) {
  Info = TVERSION_INFO();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(FileName.c_str(), &handle);
  if (size == 0) return false;
  try {
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(FileName.c_str(), 0, size, data.data())) return false;
    void* root = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", &root, &length) || root == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return false;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
    TVERSION_INFO read;
    // Four 16-bit parts packed in two DWORDs: MS 0x00030002 and LS 0x00010007 give 3.2.1.7.
    read.Major = HIWORD(fixed->dwFileVersionMS);
    read.Minor = LOWORD(fixed->dwFileVersionMS);
    read.Release = HIWORD(fixed->dwFileVersionLS);
    read.Build = LOWORD(fixed->dwFileVersionLS);
    read.PrivateBuild = (fixed->dwFileFlagsMask & VS_FF_PRIVATEBUILD) != 0 &&
                        (fixed->dwFileFlags & VS_FF_PRIVATEBUILD) != 0;
    read.Copyrights = QueryString(data, L"LegalCopyright");
    read.ProductName = QueryString(data, L"ProductName");
    read.VersionStr = std::to_wstring(read.Major) + L"." + std::to_wstring(read.Minor);
    read.IsValid = true;
    // Filled in a local and moved in only when complete, so a throw leaves Info cleared.
    Info = std::move(read);
    return true;
  } catch (...) {
    Info = TVERSION_INFO();
    return false;
  }
}

std::wstring GetVersionText(const TVERSION_INFO& Info) {
  std::wstring text = std::to_wstring(Info.Major) + L"." + std::to_wstring(Info.Minor) +
                      L" build " + std::to_wstring(Info.Build);
  if (Info.Release == 0) text += L" beta";
  return text;
}

std::wstring GetAppVersionText(const std::wstring& Prefix) {
  return Prefix + GetVersionText(AppVersionInfo());
}
