// The monitoring settings in the registry: the service port and the sealed login secret.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ovHandles.h"
#include "net/tsMonitorCommon.h"
#include "net/tsMonitorPrivateUtils.h"

namespace {

// Opened under HKEY_LOCAL_MACHINE in the 32-bit registry view, so SetUp fails without the right to
// create this key.
const wchar_t* const KeyPath = L"Software\\Kestrane\\tsMonitor";

class MonitorRegistry : public ::testing::Test {
protected:
  // Both values are deleted in SetUp and TearDown, so each test starts and ends with neither.
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, FKey.Receive(), nullptr),
              ERROR_SUCCESS);
    Clear();
  }
  void TearDown() override { Clear(); }
  void Clear() {
    RegDeleteValueW(FKey.Get(), L"ServerPort");
    RegDeleteValueW(FKey.Get(), L"LoginSecret");
  }
  void SetText(const std::wstring& Text) {
    // The size includes the terminating null.
    RegSetValueExW(FKey.Get(), L"ServerPort", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(Text.c_str()),
                   static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)));
  }
  // The first query only learns the size; the second fills the buffer.
  std::vector<BYTE> Raw(const wchar_t* Name, DWORD& Type) {
    DWORD Size = 0;
    RegQueryValueExW(FKey.Get(), Name, nullptr, &Type, nullptr, &Size);
    std::vector<BYTE> Bytes(Size);
    RegQueryValueExW(FKey.Get(), Name, nullptr, &Type, Bytes.data(), &Size);
    return Bytes;
  }
  TRegKey FKey;
};

}  // namespace

// A missing or non-numeric value returns false and leaves Port untouched. Only text is accepted,
// so a REG_DWORD is not read. The reader does not range-check: "99999" returns true, and
// GetMonitorPort then falls back to 9875.
TEST_F(MonitorRegistry, ServerPortValue) {
  int Port = -1;
  EXPECT_FALSE(GetMonitorServerPortFromRegistry(Port));
  SetText(L"7123");
  EXPECT_TRUE(GetMonitorServerPortFromRegistry(Port));
  EXPECT_EQ(Port, 7123);
  EXPECT_EQ(GetMonitorPort({}, [](int& P) { return GetMonitorServerPortFromRegistry(P); }), 7123);
  EXPECT_EQ(GetMonitorPort({L"MONITORPORT:7000"},
                           [](int& P) { return GetMonitorServerPortFromRegistry(P); }),
            7000);
  SetText(L"port");
  Port = -1;
  EXPECT_FALSE(GetMonitorServerPortFromRegistry(Port));
  EXPECT_EQ(Port, -1);
  SetText(L"99999");
  EXPECT_TRUE(GetMonitorServerPortFromRegistry(Port));
  EXPECT_EQ(GetMonitorPort({}, [](int& P) { return GetMonitorServerPortFromRegistry(P); }), 9875);
  const DWORD Number = 7000;
  RegSetValueExW(FKey.Get(), L"ServerPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Number),
                 sizeof(Number));
  EXPECT_FALSE(GetMonitorServerPortFromRegistry(Port));
}

// The secret is stored as REG_BINARY, and the UTF-16 bytes of the plain text appear nowhere in it.
// Reading it back gives the plain text. A garbled value, or an empty secret after setting one,
// makes the reader return the built-in secret.
TEST_F(MonitorRegistry, LoginSecretIsSealedAndFallsBackToTheBuiltInOne) {
  const std::wstring BuiltIn = GetMonitorLoginSecret();
  EXPECT_EQ(BuiltIn, L"Kst4Mon!");

  ASSERT_TRUE(SetMonitorLoginSecret(L"site-secret-42"));
  DWORD Type = 0;
  const std::vector<BYTE> Stored = Raw(L"LoginSecret", Type);
  EXPECT_EQ(Type, static_cast<DWORD>(REG_BINARY));
  const std::wstring Clear = L"site-secret-42";
  const auto* ClearBytes = reinterpret_cast<const BYTE*>(Clear.data());
  EXPECT_EQ(std::search(Stored.begin(), Stored.end(), ClearBytes,
                        ClearBytes + Clear.size() * sizeof(wchar_t)),
            Stored.end());
  EXPECT_EQ(GetMonitorLoginSecret(), L"site-secret-42");

  // A value that is not sealed, or garbled, is not taken as the secret.
  const BYTE Garbage[] = {1, 2, 3, 4, 5};
  RegSetValueExW(FKey.Get(), L"LoginSecret", 0, REG_BINARY, Garbage, sizeof(Garbage));
  EXPECT_EQ(GetMonitorLoginSecret(), BuiltIn);

  ASSERT_TRUE(SetMonitorLoginSecret(L"again"));
  ASSERT_TRUE(SetMonitorLoginSecret(L""));
  EXPECT_EQ(GetMonitorLoginSecret(), BuiltIn);
}
