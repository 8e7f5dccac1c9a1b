/*
 * Manages the program's value in the machine-wide Run registry key: it creates it, deletes it,
 * tests for it and reads it back. Each call opens the key on its own and closes it through TRegKey
 * when it returns. All four are noexcept, so any failure, including an allocation exception, ends
 * as no effect, false or an empty string.
 */
#include "relayapp/AutorunUnit.h"

#include "foundation/ovHandles.h"
#include "foundation/ovTools.h"

#include <windows.h>

#include <vector>

namespace {

constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TRegKey OpenRunKey(REGSAM Access) {
  TRegKey Key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RunKey, 0, Access, Key.Receive()) != ERROR_SUCCESS)
    Key.Reset();
  return Key;
}

}  // namespace

void TAutorun::AddEntryToRegistry(const std::wstring& AppName) noexcept {
  try {
    TRegKey Key;
    // Unlike OpenRunKey this creates the key when it is missing; reading and removing only open an
    // existing one.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, RunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, Key.Receive(), nullptr) != ERROR_SUCCESS)
      return;
    const std::wstring Command = L"\"" + GetModuleFullName() + L"\"";
    // The byte count includes the terminating zero, as REG_SZ data expects.
    RegSetValueExW(Key.Get(), AppName.c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(Command.c_str()),
                   static_cast<DWORD>((Command.size() + 1) * sizeof(wchar_t)));
  } catch (...) {
    // No memory for the command: the entry stays as it was, as when the key is refused.
  }
}

void TAutorun::RemoveEntryFromRegistry(const std::wstring& AppName) noexcept {
  const TRegKey Key = OpenRunKey(KEY_SET_VALUE);
  if (Key.Get()) RegDeleteValueW(Key.Get(), AppName.c_str());
}

bool TAutorun::IsAutoRun(const std::wstring& AppName) noexcept {
  const TRegKey Key = OpenRunKey(KEY_READ);
  return Key.Get() && RegQueryValueExW(Key.Get(), AppName.c_str(), nullptr, nullptr, nullptr,
                                       nullptr) == ERROR_SUCCESS;
}

std::wstring TAutorun::GetAutoRunPath(const std::wstring& AppName) noexcept {
  try {
    const TRegKey Key = OpenRunKey(KEY_READ);
    if (!Key.Get()) return {};
    DWORD Type = 0, Size = 0;
    // The first query passes no buffer and only learns the type and byte size of the value.
    if (RegQueryValueExW(Key.Get(), AppName.c_str(), nullptr, &Type, nullptr, &Size) !=
            ERROR_SUCCESS ||
        (Type != REG_SZ && Type != REG_EXPAND_SZ))
      return {};
    // One character more than asked for: a stored text need not end in a zero.
    std::vector<wchar_t> Buffer(Size / sizeof(wchar_t) + 1, L'\0');
    // Example: a 10-byte value gives 6 elements, and the call may fill only the first 5, so the
    // sixth always ends the string.
    Size = static_cast<DWORD>((Buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(Key.Get(), AppName.c_str(), nullptr, &Type,
                         reinterpret_cast<BYTE*>(Buffer.data()), &Size) != ERROR_SUCCESS)
      return {};
    return std::wstring(Buffer.data());
  } catch (...) {
    return {};
  }
}
