#pragma once
// Registry-backed INI store: a key under HKEY_CURRENT_USER whose sections are subkeys.
// Texts are REG_SZ, numbers and Booleans REG_DWORD; readers accept either form and fall
// back on the default for anything else, so one odd value never stops a collector.

#include <windows.h>

#include <string>
#include <vector>

class TRegIniFile {
public:
  explicit TRegIniFile(std::wstring Path);

  std::wstring ReadString(const std::wstring& Section, const std::wstring& Ident,
                          const std::wstring& Default) const;
  int ReadInteger(const std::wstring& Section, const std::wstring& Ident, int Default) const;
  bool ReadBool(const std::wstring& Section, const std::wstring& Ident, bool Default) const;
  // A secret kept with the Windows data-protection API (REG_BINARY); Default when missing or
  // unreadable.
  std::wstring ReadProtectedString(const std::wstring& Section, const std::wstring& Ident,
                                   const std::wstring& Default) const;

  // Writers raise ECollectLogError when the registry refuses the value.
  void WriteString(const std::wstring& Section, const std::wstring& Ident,
                   const std::wstring& Value);
  void WriteInteger(const std::wstring& Section, const std::wstring& Ident, int Value);
  void WriteBool(const std::wstring& Section, const std::wstring& Ident, bool Value);
  void WriteProtectedString(const std::wstring& Section, const std::wstring& Ident,
                            const std::wstring& Value);

  const std::wstring& Path() const { return FPath; }

private:
  bool ReadRaw(const std::wstring& Section, const std::wstring& Ident, DWORD& Type,
               std::vector<BYTE>& Bytes) const;
  void WriteRaw(const std::wstring& Section, const std::wstring& Ident, DWORD Type,
                const void* Data, DWORD Size);

  std::wstring FPath;
};
