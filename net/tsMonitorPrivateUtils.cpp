/*
 * Reads and writes the monitoring settings in one HKEY_LOCAL_MACHINE key, always through the
 * 32-bit registry view. ReadValue is the shared query that both getters go through: the port
 * getter turns a string value into a number, and the secret getter unseals a binary value with the
 * data-protection helpers, falling back to a built-in secret that is unscrambled on demand. The
 * setter creates the key when needed and either seals the secret into it or deletes the value.
 */
#include "net/tsMonitorPrivateUtils.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/ovDataProtection.h"
#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXORCrypt.h"

namespace {

const wchar_t* const MonitorKeyPath = L"Software\\Kestrane\\tsMonitor";

// The built-in secret, scrambled.
const char ScrambledDefaultSecret[] = {'\xE5', '\x20', '\xEE', '\x7C',
                                       '\x6C', '\x41', '\x0D', '\xDD'};

// KEY_WOW64_32KEY is added to every access, so 32-bit and 64-bit builds read and write the same
// view of the key.
bool OpenMonitorKey(REGSAM Access, TRegKey& Key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath, 0, Access | KEY_WOW64_32KEY,
                       Key.Receive()) == ERROR_SUCCESS;
}

// The first query passes no buffer and only learns the size; the second fills the buffer. The
// resize keeps only the size the second call reports. Returns false when the key or the value is
// missing.
bool ReadValue(const wchar_t* Name, DWORD& Type, std::vector<BYTE>& Bytes) {
  TRegKey Key;
  if (!OpenMonitorKey(KEY_READ, Key)) return false;
  DWORD Size = 0;
  if (RegQueryValueExW(Key.Get(), Name, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS)
    return false;
  Bytes.assign(Size, 0);
  if (RegQueryValueExW(Key.Get(), Name, nullptr, &Type, Bytes.data(), &Size) != ERROR_SUCCESS)
    return false;
  Bytes.resize(Size);
  return true;
}

// The plain bytes are widened one char per wchar_t, and then the narrow copy is wiped; the wide
// copy that is returned is not wiped.
std::wstring DefaultSecret() {
  std::string Plain =
      ScrambleString(std::string(ScrambledDefaultSecret, sizeof(ScrambledDefaultSecret)));
  std::wstring Wide(Plain.begin(), Plain.end());
  SecureZeroMemory(Plain.data(), Plain.size());
  return Wide;
}

}  // namespace

bool GetMonitorServerPortFromRegistry(int& Port) {
  DWORD Type = 0;
  std::vector<BYTE> Bytes;
  if (!ReadValue(L"ServerPort", Type, Bytes)) return false;
  if (Type != REG_SZ && Type != REG_EXPAND_SZ) return false;
  // The length comes from the byte count, so a value stored without its terminating zero still
  // converts; an odd byte count drops the trailing half character.
  std::wstring Text(Bytes.size() / sizeof(wchar_t), L'\0');
  if (!Text.empty()) memcpy(Text.data(), Bytes.data(), Text.size() * sizeof(wchar_t));
  Text = Text.c_str();  // up to the terminating zero
  int32_t Number;
  // The flags accept leading spaces and hexadecimal. No range check is made here, so any number
  // that reads is returned.
  if (!TryStrToInt(Text, Number, ifLeadingSpaces | ifHex)) return false;
  Port = Number;
  return true;
}

std::wstring GetMonitorLoginSecret() {
  DWORD Type = 0;
  std::vector<BYTE> Sealed;
  std::wstring Secret;
  // A value of another type, one that fails to unseal, or one that unseals to an empty string all
  // count as missing.
  if (ReadValue(L"LoginSecret", Type, Sealed) && Type == REG_BINARY &&
      UnprotectText(Sealed, Secret) && !Secret.empty())
    return Secret;
  return DefaultSecret();
}

bool SetMonitorLoginSecret(const std::wstring& Secret) {
  TRegKey Key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, Key.Receive(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  // Deleting a value that is already absent counts as success, so clearing the secret twice
  // returns true both times.
  if (Secret.empty()) {
    const LONG Rc = RegDeleteValueW(Key.Get(), L"LoginSecret");
    return Rc == ERROR_SUCCESS || Rc == ERROR_FILE_NOT_FOUND;
  }
  std::vector<BYTE> Sealed;
  // Sealed with the machine scope, the same scope the reader's UnprotectText has to open.
  if (!ProtectText(Secret, L"tsMonitor", TProtectionScope::Machine, Sealed)) return false;
  return RegSetValueExW(Key.Get(), L"LoginSecret", 0, REG_BINARY, Sealed.data(),
                        static_cast<DWORD>(Sealed.size())) == ERROR_SUCCESS;
}
