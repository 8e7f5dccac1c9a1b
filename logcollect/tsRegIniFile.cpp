/*
 * Reads and writes named values under HKEY_CURRENT_USER, at the store's path plus a section
 * subkey. Every reader goes through ReadRaw, which opens the key for reading for that one call and
 * reports any missing key or value as false, so the typed readers return the caller's default.
 * Every writer goes through WriteRaw, which creates the key when needed and raises
 * ECollectLogError when the registry refuses.
 */
#include "logcollect/tsRegIniFile.h"

#include "foundation/ovDataProtection.h"
#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "logcollect/tsLogTools.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

std::wstring BytesToText(const std::vector<BYTE>& Bytes) {
  // An odd trailing byte is dropped by the division; c_str() then stops at the first zero, so a
  // text with an embedded zero is cut there.
  std::wstring text(Bytes.size() / sizeof(wchar_t), L'\0');
  memcpy(text.data(), Bytes.data(), text.size() * sizeof(wchar_t));
  // Stored texts end with their terminating zero; keep what comes before it.
  return std::wstring(text.c_str());
}

DWORD BytesToDword(const std::vector<BYTE>& Bytes) {
  DWORD value = 0;
  // At most four bytes are copied: a shorter value fills only the low bytes and an empty one reads
  // as 0.
  memcpy(&value, Bytes.data(), Bytes.size() < sizeof(value) ? Bytes.size() : sizeof(value));
  return value;
}

}  // namespace

TRegIniFile::TRegIniFile(std::wstring Path) : FPath(std::move(Path)) {}

bool TRegIniFile::ReadRaw(const std::wstring& Section, const std::wstring& Ident, DWORD& Type,
                          std::vector<BYTE>& Bytes) const {
  std::wstring keyPath = FPath + L"\\" + Section;
  TRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, key.Receive()) !=
      ERROR_SUCCESS)
    return false;
  // Asked twice, first for the size and then for the data; a value that grew between the two calls
  // fails the second query and reads as missing.
  DWORD size = 0;
  if (RegQueryValueExW(key.Get(), Ident.c_str(), nullptr, &Type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  Bytes.assign(size, 0);
  if (RegQueryValueExW(key.Get(), Ident.c_str(), nullptr, &Type, Bytes.data(), &size) !=
      ERROR_SUCCESS)
    return false;
  // The second query reports the size actually written, which may be smaller than the first.
  Bytes.resize(size);
  return true;
}

void TRegIniFile::WriteRaw(const std::wstring& Section, const std::wstring& Ident, DWORD Type,
                           const void* Data, DWORD Size) {
  std::wstring keyPath = FPath + L"\\" + Section;
  TRegKey key;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            key.Receive(), nullptr);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key.Get(), Ident.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size);
  if (rc != ERROR_SUCCESS)
    throw ECollectLogError(L"ERegistryException", L"Failed to set data for '" + Ident + L"'");
}

std::wstring TRegIniFile::ReadString(const std::wstring& Section, const std::wstring& Ident,
                                     const std::wstring& Default) const {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (!ReadRaw(Section, Ident, type, bytes)) return Default;
  if (type == REG_SZ || type == REG_EXPAND_SZ) return BytesToText(bytes);
  // A DWORD read as text goes through int, so 0xFFFFFFFF reads as -1.
  if (type == REG_DWORD) return std::to_wstring(static_cast<int>(BytesToDword(bytes)));
  return Default;
}

int TRegIniFile::ReadInteger(const std::wstring& Section, const std::wstring& Ident,
                             int Default) const {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (!ReadRaw(Section, Ident, type, bytes)) return Default;
  if (type == REG_DWORD) return static_cast<int>(BytesToDword(bytes));
  int value = Default;
  // A text value counts when it parses as a number, leading blanks allowed; otherwise, or for any
  // other value type, Default is returned.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) &&
      TryStrToInt(BytesToText(bytes), value, ifLeadingSpaces))
    return value;
  return Default;
}

bool TRegIniFile::ReadBool(const std::wstring& Section, const std::wstring& Ident,
                           bool Default) const {
  // Any nonzero number is true, whether stored as a DWORD or as text such as 5.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

std::wstring TRegIniFile::ReadProtectedString(const std::wstring& Section,
                                              const std::wstring& Ident,
                                              const std::wstring& Default) const {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  std::wstring result;
  // Only a REG_BINARY value that unprotects successfully counts; a plain text stored under the
  // same name gives Default.
  if (!ReadRaw(Section, Ident, type, bytes) || type != REG_BINARY || !UnprotectText(bytes, result))
    return Default;
  return result;
}

void TRegIniFile::WriteString(const std::wstring& Section, const std::wstring& Ident,
                              const std::wstring& Value) {
  // The size includes the terminating zero; readers cut at the first zero, so it never shows in a
  // value read back.
  WriteRaw(Section, Ident, REG_SZ, Value.c_str(),
           static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
}

void TRegIniFile::WriteInteger(const std::wstring& Section, const std::wstring& Ident, int Value) {
  // A negative number is stored as its two's complement and reads back unchanged through the int
  // cast in ReadInteger.
  DWORD value = static_cast<DWORD>(Value);
  WriteRaw(Section, Ident, REG_DWORD, &value, sizeof(value));
}

void TRegIniFile::WriteBool(const std::wstring& Section, const std::wstring& Ident, bool Value) {
  WriteInteger(Section, Ident, Value ? 1 : 0);
}

void TRegIniFile::WriteProtectedString(const std::wstring& Section, const std::wstring& Ident,
                                       const std::wstring& Value) {
  std::vector<BYTE> sealed;
  // The sealed bytes, not the text, are stored as REG_BINARY, the only type ReadProtectedString
  // accepts; a failed seal raises before anything is written.
  if (!ProtectText(Value, L"tsLogTool", TProtectionScope::User, sealed))
    throw ECollectLogError(L"ERegistryException", L"Failed to protect data for '" + Ident + L"'");
  WriteRaw(Section, Ident, REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size()));
}
