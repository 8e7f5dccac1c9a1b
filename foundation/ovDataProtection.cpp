/*
 * Seals and opens wide-character secrets with CryptProtectData and CryptUnprotectData, never
 * showing a prompt, and wipes the plaintext copies it makes.
 */
#include "foundation/ovDataProtection.h"

#include <wincrypt.h>

#include "foundation/ovHandles.h"

bool ProtectText(const std::wstring& Text, const wchar_t* Description, TProtectionScope Scope,
                 std::vector<BYTE>& Sealed) {
  // A copy, because the blob takes a non-const pointer; it is wiped whether or not sealing
  // succeeds.
  std::wstring plain = Text;
  DATA_BLOB in{static_cast<DWORD>(plain.size() * sizeof(wchar_t)),
               reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
  if (Scope == TProtectionScope::Machine) flags |= CRYPTPROTECT_LOCAL_MACHINE;
  const BOOL ok = CryptProtectData(&in, Description, nullptr, nullptr, nullptr, flags, &out);
  SecureClear(plain);
  if (!ok) return false;
  // Frees the system-allocated output with LocalFree when the function returns.
  TLocalMemory owner(out.pbData);
  Sealed.assign(out.pbData, out.pbData + out.cbData);
  return true;
}

bool UnprotectText(const std::vector<BYTE>& Sealed, std::wstring& Text) {
  std::vector<BYTE> copy = Sealed;
  DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  TLocalMemory owner(out.pbData);
  Text.assign(reinterpret_cast<const wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
  // The plaintext is zeroed before the owner frees it; an odd byte count loses its last byte.
  SecureZeroMemory(out.pbData, out.cbData);
  return true;
}

void SecureClear(std::wstring& Text) {
  if (!Text.empty()) SecureZeroMemory(Text.data(), Text.size() * sizeof(wchar_t));
  Text.clear();
}
