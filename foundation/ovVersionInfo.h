#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The version of one file as its version resource states it.
struct TVERSION_INFO {
  bool IsValid = false;
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;  // 0 marks a beta
  uint16_t Build = 0;
  bool PrivateBuild = false;
  std::wstring Copyrights;
  std::wstring ProductName;
  std::wstring VersionStr;  // Major.Minor
};

// The program's own version record, read once per process (at start-up, or on first
// use when that comes earlier). Cleared when the file has no version resource.
const TVERSION_INFO& AppVersionInfo();

// The operating system's version in the extended layout, filled once per process.
// When only the basic layout is available, the service-pack numbers, suite mask and
// product type are 0.
const OSVERSIONINFOEXW& OSVersionInfo();

// Fills Info from the version resource of FileName; false leaves Info cleared.
bool ReadFileVersionInfo(const std::wstring& FileName, TVERSION_INFO& Info);

// "Major.Minor build Build", with " beta" when Info's release number is 0.
std::wstring GetVersionText(const TVERSION_INFO& Info);

// Prefix + the version text of the program's own file.
std::wstring GetAppVersionText(const std::wstring& Prefix);
