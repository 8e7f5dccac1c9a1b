/*
 * Checks the autorun helpers against the Run key. Adding an entry stores this program's full path
 * in quotes, and removing one that is already gone does nothing. A value written by hand counts as
 * an entry whatever its type: text is read back as stored, and a non-text value reads as an empty
 * path. The fixture deletes the test value before and after each test, so a failed run leaves no
 * entry behind.
 */
#include "relayapp/AutorunUnit.h"

#include "foundation/ovHandles.h"
#include "foundation/ovTools.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Value name used only by these tests, so no other autorun entry is read or deleted.
constexpr wchar_t TestValue[] = L"AutorunUnitTest";
// Relative to HKEY_LOCAL_MACHINE in the second test, which writes there directly; running it needs
// rights to that hive.
constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class AutorunTest : public ::testing::Test {
protected:
  // Removing in SetUp too means the first checks start from no entry even if an earlier run
  // stopped before its TearDown.
  void SetUp() override { TAutorun::RemoveEntryFromRegistry(TestValue); }
  void TearDown() override { TAutorun::RemoveEntryFromRegistry(TestValue); }
};

TEST_F(AutorunTest, TheEntryIsThisProgramInQuotesAndGoesAgain) {
  EXPECT_FALSE(TAutorun::IsAutoRun(TestValue));
  EXPECT_EQ(TAutorun::GetAutoRunPath(TestValue), L"");

  TAutorun::AddEntryToRegistry(TestValue);
  EXPECT_TRUE(TAutorun::IsAutoRun(TestValue));
  EXPECT_EQ(TAutorun::GetAutoRunPath(TestValue), L"\"" + GetModuleFullName() + L"\"");

  TAutorun::RemoveEntryFromRegistry(TestValue);
  EXPECT_FALSE(TAutorun::IsAutoRun(TestValue));
  EXPECT_EQ(TAutorun::GetAutoRunPath(TestValue), L"");
  TAutorun::RemoveEntryFromRegistry(TestValue);  // a value that is not there: nothing happens
}

TEST_F(AutorunTest, AnyValueCountsAsAnEntryAndIsReadAsStored) {
  TRegKey Key;
  // KEY_SET_VALUE is the only right needed, since the test only writes with RegSetValueExW.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            Key.Receive(), nullptr),
            ERROR_SUCCESS);
  // Written by hand without a closing zero: read back without running past it.
  const wchar_t Path[] = {L'C', L':', L'\\', L'x', L'.', L'e', L'x', L'e'};
  // sizeof(Path) is 16 bytes, eight wide characters with no terminating zero.
  ASSERT_EQ(RegSetValueExW(Key.Get(), TestValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(Path),
                           sizeof(Path)),
            ERROR_SUCCESS);
  EXPECT_TRUE(TAutorun::IsAutoRun(TestValue));
  EXPECT_EQ(TAutorun::GetAutoRunPath(TestValue), L"C:\\x.exe");

  const DWORD Number = 7;
  // Overwrites the same value with a REG_DWORD: the entry still exists, so IsAutoRun stays true
  // even though no path can be read.
  ASSERT_EQ(RegSetValueExW(Key.Get(), TestValue, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&Number), sizeof(Number)),
            ERROR_SUCCESS);
  EXPECT_TRUE(TAutorun::IsAutoRun(TestValue));
  EXPECT_EQ(TAutorun::GetAutoRunPath(TestValue), L"");  // no text
}

}  // namespace
