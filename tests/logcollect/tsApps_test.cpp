/*
 * Checks TApplications against the registry and the file system. A fixture writes six uninstall
 * entries under the 32-bit registry view of HKEY_LOCAL_MACHINE before each test and deletes them
 * afterwards. The scan test keeps only results whose name starts with the fixture's prefix, so
 * programs really installed on the machine do not change the expected list. Other tests cover
 * index checking in Items and the Minidump entry, which is added only when its folder exists.
 */
#include "foundation/ovTools.h"
#include "logcollect/tsApps.h"
#include "logcollect/tsLogTools.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Path relative to HKEY_LOCAL_MACHINE; each entry's key name is appended directly, so the trailing
// backslash is required.
const wchar_t* const Uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// One uninstall entry to create; the six entries vary the publisher's case, whether the app-path
// value exists and the publisher's registry type, so each filter in the scan meets a case it must
// reject.
struct TEntry {
  const wchar_t* Key;
  const wchar_t* Publisher;  // nullptr: no value
  const wchar_t* AppPath;    // nullptr: no value
  bool PublisherAsNumber;    // a value of an unexpected type
};

// Writes a REG_SZ value whose byte count includes the terminating null, e.g. "4.5" gives (3 + 1) *
// 2 = 8 bytes; the registry call's result is not checked.
void SetText(HKEY key, const wchar_t* name, const wchar_t* value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

class ScanForAppsTest : public ::testing::Test {
protected:
  const TEntry Entries[6] = {
      {L"zzTest Relay_is1", L"Kestrane Ltd", L"C:\\Apps\\Relay", false},
      {L"zzTest Other_is1", L"Other Corp", L"C:\\Apps\\Other", false},
      {L"zzTest Lower_is1", L"kestrane ltd", L"C:\\Apps\\Lower", false},
      {L"zzTest NoInno", L"Kestrane Ltd", nullptr, false},
      {L"zzTest BadType_is1", L"Kestrane Ltd", L"C:\\Apps\\Bad", true},
      {L"zzTest Gateway_is1", L"Kestrane Ltd", L"C:\\Apps\\Gateway\\", false},
  };

  void SetUp() override {
    for (const auto& e : Entries) {
      HKEY key;
      std::wstring path = std::wstring(Uninstall) + e.Key;
      // KEY_WOW64_32KEY places the entry in the 32-bit view, the one the scan test expects to
      // search.
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      if (e.AppPath) SetText(key, L"Inno Setup: App Path", e.AppPath);
      // A numeric Publisher is written instead of any text, giving the BadType entry a value of
      // the wrong type.
      if (e.PublisherAsNumber) {
        DWORD number = 7;
        RegSetValueExW(key, L"Publisher", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
      } else if (e.Publisher) {
        SetText(key, L"Publisher", e.Publisher);
      }
      // Every entry gets a display name carrying the prefix the scan test filters on, and the same
      // version.
      SetText(key, L"DisplayName", (std::wstring(L"Name of ") + e.Key).c_str());
      SetText(key, L"DisplayVersion", L"4.5");
      RegCloseKey(key);
    }
  }

  void TearDown() override {
    for (const auto& e : Entries) {
      std::wstring path = std::wstring(Uninstall) + e.Key;
      // Must use the same view flag as creation, otherwise the key in the other view would be
      // targeted and the entry would be left behind.
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
    }
  }
};

}  // namespace

TEST_F(ScanForAppsTest, FindsTheMakersInnoSetupProgramsInThe32BitView) {
  TApplications apps;
  apps.ScanForApps();
  std::vector<std::wstring> found;
  for (int i = 0; i < apps.Count(); ++i)
    if (apps.Items(i).FName.rfind(L"Name of zzTest", 0) == 0)
      found.push_back(apps.Items(i).FFolder);
  // Publisher is matched case-sensitively; entries without the Inno path or with an odd value are
  // skipped.
  EXPECT_EQ(found, (std::vector<std::wstring>{L"C:\\Apps\\Gateway\\", L"C:\\Apps\\Relay"}));
  // At least the two matching fixture entries plus the common folder entry.
  ASSERT_GE(apps.Count(), 3);
  const TtsApplication& last = apps.Items(apps.Count() - 1);
  EXPECT_EQ(last.FName, L"Common Tamsolin Folder");
  EXPECT_EQ(last.FVersion, L"");
  // The common folder entry comes last, with an empty version and the product data path as its
  // folder.
  EXPECT_EQ(last.FFolder, GetProductDataPath());
  for (int i = 0; i < apps.Count(); ++i)
    if (apps.Items(i).FFolder == L"C:\\Apps\\Relay") {
      EXPECT_EQ(apps.Items(i).FVersion, L"4.5");
      EXPECT_EQ(apps.Items(i).FName, L"Name of zzTest Relay_is1");
    }
}

TEST(TApplications, IndexOutOfRangeRaises) {
  TApplications apps;
  apps.Add(L"a", L"", L"C:\\a");
  EXPECT_EQ(apps.Items(0).FName, L"a");
  // Indices above Count() - 1 and negative ones both throw rather than returning a default item.
  EXPECT_THROW(apps.Items(1), ECollectLogError);
  EXPECT_THROW(apps.Items(-1), ECollectLogError);
}

TEST(TApplications, MinidumpFolderOnlyWhenItExists) {
  // The two asserts make sure %SystemRoot% was expanded before anything is created or removed.
  std::wstring folder = ExpandEnvVars(L"%SystemRoot%\\Minidump");
  ASSERT_NE(folder.find(L"\\Minidump"), std::wstring::npos);
  ASSERT_EQ(folder.find(L'%'), std::wstring::npos);
  // RemoveDirectoryW removes only an empty directory, and its result is not checked.
  RemoveDirectoryW(folder.c_str());
  {
    TApplications apps;
    apps.CheckForMiniDump();
    EXPECT_EQ(apps.Count(), 0);
  }
  // Once the folder exists, exactly one entry is added, holding the expanded path.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  TApplications apps;
  apps.CheckForMiniDump();
  ASSERT_EQ(apps.Count(), 1);
  EXPECT_EQ(apps.Items(0).FName, L"Windows Minidump");
  EXPECT_EQ(apps.Items(0).FFolder, folder);
  RemoveDirectoryW(folder.c_str());
}
