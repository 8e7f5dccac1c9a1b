/*
 * Builds the list of folders the collector packs. ScanForApps walks the 32-bit view of the
 * machine's uninstall entries and adds each entry that has an Inno Setup app path as text and
 * whose publisher contains the maker's name, then appends the product's common data folder.
 * CheckForMiniDump then appends the Windows minidump folder when it exists. The registry helpers
 * tell a missing value apart from a text value and from a value of any other type, so a missing
 * name or version passes as empty while a value of the wrong type drops the entry.
 */
#include "logcollect/tsApps.h"

#include "foundation/ovHandles.h"
#include "foundation/ovTools.h"
#include "logcollect/tsLogTools.h"

#include <windows.h>

namespace {

const wchar_t* const UninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Reads a text value; false when it is missing or not text (such an entry is skipped).
bool ReadText(HKEY key, const wchar_t* name, std::wstring& value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // size is in bytes; one extra zero character ends the text even when the stored value has no
  // terminator, e.g. 10 bytes give a 6-character buffer.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  // Fails, and the entry is skipped, if the value grew between the two calls.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  value.assign(buffer.data());
  return true;
}

enum class TValueState { Missing, Text, Other };

TValueState ReadOptionalText(HKEY key, const wchar_t* name, std::wstring& value) {
  value.clear();
  DWORD type = 0;
  // Missing leaves value empty, so a missing DisplayName or DisplayVersion is added as empty text,
  // while a missing Publisher fails the name test.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    return TValueState::Missing;
  return ReadText(key, name, value) ? TValueState::Text : TValueState::Other;
}

}  // namespace

TtsApplication& TApplications::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw ECollectLogError(L"EListError",
                           L"List index out of bounds (" + std::to_wstring(Index) + L")");
  return *FItems[Index];
}

TtsApplication& TApplications::Add(const std::wstring& Name, const std::wstring& Version,
                                   const std::wstring& Folder) {
  auto item = std::make_unique<TtsApplication>();
  item->FName = Name;
  item->FVersion = Version;
  item->FFolder = Folder;
  FItems.push_back(std::move(item));
  // Each item has its own allocation, so the returned reference stays valid when later calls to
  // Add grow the vector.
  return *FItems.back();
}

void TApplications::ScanForApps() {
  TRegKey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UninstallKey, 0, KEY_READ | KEY_WOW64_32KEY,
                    root.Receive()) != ERROR_SUCCESS)
    return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset on every pass because RegEnumKeyExW overwrites it with the length it returned.
    DWORD nameLength = 256;
    LONG rc =
        RegEnumKeyExW(root.Get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // no valid key name is that long
    // ERROR_NO_MORE_ITEMS, like any other failure, ends the scan.
    if (rc != ERROR_SUCCESS) break;
    TRegKey entry;
    std::wstring path = std::wstring(UninstallKey) + L"\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                      entry.Receive()) != ERROR_SUCCESS)
      continue;
    std::wstring folder, publisher, displayName, displayVersion;
    // A value of an unexpected type skips this one entry, not the whole scan.
    if (ReadOptionalText(entry.Get(), L"Inno Setup: App Path", folder) == TValueState::Text &&
        ReadOptionalText(entry.Get(), L"Publisher", publisher) != TValueState::Other &&
        publisher.find(L"Kestrane") != std::wstring::npos &&
        ReadOptionalText(entry.Get(), L"DisplayName", displayName) != TValueState::Other &&
        ReadOptionalText(entry.Get(), L"DisplayVersion", displayVersion) != TValueState::Other) {
      Add(displayName, displayVersion, folder);
    }
  }
  Add(L"Common Tamsolin Folder", L"", GetProductDataPath());
}

void TApplications::CheckForMiniDump() {
  std::wstring folder = ExpandEnvVars(L"%SystemRoot%\\Minidump");
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    Add(L"Windows Minidump", L"", folder);
}

std::wstring ExpandEnvVars(const std::wstring& Text) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length =
      ExpandEnvironmentStringsW(Text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // The return value counts the terminating zero; 0 means failure and a value above the buffer
  // size means the buffer was too small, and in both cases the text comes back unexpanded.
  if (length == 0 || length > buffer.size()) return Text;
  return std::wstring(buffer.data());
}
