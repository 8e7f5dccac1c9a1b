/*
 * Checks that version resources are read from prepared DLLs into TVERSION_INFO, and checks the
 * text built from such a record. It also checks the program's and the system's own version
 * records, each returned by reference. Filled seeds every text field and several numbers with
 * stale values. This shows that a successful read overwrites them and a failed read resets them
 * all.
 */
#include "foundation/ovVersionInfo.h"

#include <gtest/gtest.h>

#include "support/WinePath.h"

#include <string>

namespace {

const std::wstring kVersionedDir = WinePath(OV_VERSIONED_DIR);

// The stale values differ from both the defaults and the DLLs' real values, so a field left
// untouched would show.
TVERSION_INFO Filled() {
  TVERSION_INFO info;
  info.IsValid = true;
  info.Major = 9;
  info.Release = 9;
  info.PrivateBuild = true;
  info.Copyrights = L"old";
  info.ProductName = L"old";
  info.VersionStr = L"9.0";
  return info;
}

void ExpectCleared(const TVERSION_INFO& Info) {
  EXPECT_FALSE(Info.IsValid);
  // A sum of 0 stands in for all four numbers being zero.
  EXPECT_EQ(Info.Major + Info.Minor + Info.Release + Info.Build, 0);
  EXPECT_FALSE(Info.PrivateBuild);
  EXPECT_TRUE(Info.Copyrights.empty());
  EXPECT_TRUE(Info.ProductName.empty());
  EXPECT_TRUE(Info.VersionStr.empty());
}

TEST(ReadFileVersionInfo, ReadsAReleaseVersion) {
  TVERSION_INFO info = Filled();
  ASSERT_TRUE(ReadFileVersionInfo(kVersionedDir + L"\\ovver_release.dll", info));
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.Major, 4);
  EXPECT_EQ(info.Minor, 5);
  EXPECT_EQ(info.Release, 2);
  EXPECT_EQ(info.Build, 1234);
  EXPECT_FALSE(info.PrivateBuild);
  EXPECT_EQ(info.Copyrights, L"Copyright (c) Kestrane");
  EXPECT_EQ(info.ProductName, L"Tamsolin");
  EXPECT_EQ(info.VersionStr, L"4.5");
  // The text is "Major.Minor build Build"; Release is left out and, being nonzero here, adds no
  // suffix.
  EXPECT_EQ(GetVersionText(info), L"4.5 build 1234");
}

TEST(ReadFileVersionInfo, ReadsABetaVersion) {
  TVERSION_INFO info;
  ASSERT_TRUE(ReadFileVersionInfo(kVersionedDir + L"\\ovver_beta.dll", info));
  EXPECT_EQ(info.Release, 0);
  // The beta mark follows the given file's release, not the program's own.
  EXPECT_EQ(GetVersionText(info), L"1.2 build 345 beta");
  EXPECT_EQ(L"v" + GetVersionText(info), L"v1.2 build 345 beta");
}

TEST(ReadFileVersionInfo, ReadsThePrivateBuildFlag) {
  TVERSION_INFO info;
  ASSERT_TRUE(ReadFileVersionInfo(kVersionedDir + L"\\ovver_private.dll", info));
  EXPECT_TRUE(info.PrivateBuild);
  EXPECT_EQ(info.VersionStr, L"3.0");
  // The private-build flag is read but changes nothing in the text.
  EXPECT_EQ(GetVersionText(info), L"3.0 build 9");
}

TEST(ReadFileVersionInfo, FailsAndClearsWithoutAResource) {
  TVERSION_INFO info = Filled();
  // A missing file and, below, a file with no version resource both return false and reset every
  // field.
  EXPECT_FALSE(ReadFileVersionInfo(kVersionedDir + L"\\missing.dll", info));
  ExpectCleared(info);

  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring plain = std::wstring(temp) + L"ovVersionInfo_plain.txt";
  HANDLE file = CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "no resource", 11, &written, nullptr);
  CloseHandle(file);
  info = Filled();
  EXPECT_FALSE(ReadFileVersionInfo(plain, info));
  ExpectCleared(info);
  DeleteFileW(plain.c_str());
}

TEST(GetVersionText, MarksReleaseZeroAsBeta) {
  TVERSION_INFO info;
  // A default record renders as "0.0 build 0 beta", since its Release is 0.
  EXPECT_EQ(GetVersionText(info), L"0.0 build 0 beta");
  info.Major = 65535;
  info.Minor = 10;
  info.Release = 1;
  info.Build = 65535;
  // The largest 16-bit values pass through unchanged, and Release 1 drops the beta suffix.
  EXPECT_EQ(GetVersionText(info), L"65535.10 build 65535");
}

TEST(AppVersionInfo, HoldsTheProgramsOwnVersion) {
  const TVERSION_INFO& info = AppVersionInfo();
  ASSERT_TRUE(info.IsValid);
  EXPECT_EQ(info.Major, OV_PROJECT_MAJOR);
  EXPECT_EQ(info.Minor, OV_PROJECT_MINOR);
  EXPECT_EQ(info.Release, OV_PROJECT_RELEASE);
  EXPECT_EQ(info.Build, OV_PROJECT_BUILD);
  // The same object comes back on every call, not a fresh copy.
  EXPECT_EQ(&AppVersionInfo(), &info);
  EXPECT_EQ(GetAppVersionText(L"v"), L"v" + GetVersionText(info));
  // The expected text is rebuilt from the build macros, so it follows the same beta rule as
  // GetVersionText.
  EXPECT_EQ(GetAppVersionText(L""), std::to_wstring(OV_PROJECT_MAJOR) + L"." +
                                        std::to_wstring(OV_PROJECT_MINOR) + L" build " +
                                        std::to_wstring(OV_PROJECT_BUILD) +
                                        (OV_PROJECT_RELEASE == 0 ? L" beta" : L""));
}

TEST(OSVersionInfo, HoldsTheExtendedRecord) {
  const OSVERSIONINFOEXW& os = OSVersionInfo();
  // The size field shows the extended record was requested, not the basic one.
  EXPECT_EQ(os.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
  EXPECT_GE(os.dwMajorVersion, 5u);
  EXPECT_EQ(os.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(os.wProductType, VER_NT_WORKSTATION);
}

}  // namespace
