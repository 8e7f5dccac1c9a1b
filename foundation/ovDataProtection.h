#pragma once
// Secrets sealed with the Windows data-protection API, so settings never hold them in clear.

#include <windows.h>

#include <string>
#include <vector>

// Who can open a sealed secret: the user who sealed it, or any account of this machine (for
// secrets shared with a service that runs under another account).
enum class TProtectionScope { User, Machine };

// Seals Text; false when the system refuses.
bool ProtectText(const std::wstring& Text, const wchar_t* Description, TProtectionScope Scope,
                 std::vector<BYTE>& Sealed);
// Opens what ProtectText sealed; false (Text untouched) when it cannot be opened here.
bool UnprotectText(const std::vector<BYTE>& Sealed, std::wstring& Text);
// Overwrites the characters before emptying the text.
void SecureClear(std::wstring& Text);
