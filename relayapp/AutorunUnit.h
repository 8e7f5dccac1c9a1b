#pragma once
// Start with Windows: the program's entry in the machine-wide Run key
// (HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run). Writing it needs
// administrator rights; every failure is silent (false or empty).

#include <string>

class TAutorun {
public:
  TAutorun() = delete;

  // Sets the value AppName to the program's full file name in double quotes, creating the key
  // when it is missing. Quoted, a path with blanks cannot be taken for a shorter program path.
  static void AddEntryToRegistry(const std::wstring& AppName) noexcept;
  static void RemoveEntryFromRegistry(const std::wstring& AppName) noexcept;
  // The value AppName exists (whatever it holds).
  static bool IsAutoRun(const std::wstring& AppName) noexcept;
  // The value AppName as it is stored; empty when absent.
  static std::wstring GetAutoRunPath(const std::wstring& AppName) noexcept;
};
