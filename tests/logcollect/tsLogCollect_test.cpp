/*
 * Exercises TCollectLog end to end: settings live under a per-user registry key that each test
 * clears, and a fake NTP server or a UDP port with no reply drives the clock-offset text.
 * CollectLogs is checked for the archive name, the log messages, the progress values and the
 * contents read back from the zip. The fixture makes a scratch folder in the temp directory, named
 * with the process id, and removes it with the shell's recursive delete. MakeCollector routes the
 * log and progress callbacks into FLog and FProgress. Initialize is what reads the registry and
 * queries the time server, so tests that must see neither build the collector without it.
 */
#include "foundation/ovStringTools.h"
#include "foundation/ovTools.h"
#include "logcollect/tsLogCollect.h"
#include "logcollect/tsLogTools.h"
#include "logcollect/tsRegIniFile.h"
#include "support/FakeTimeServer.h"
#include "support/ZipReadBack.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <set>

namespace {

// Per-user key where TCollectLog and TRegIniFile keep their settings; SetUp and TearDown delete
// the whole tree, so each test starts from the defaults.
const wchar_t* const Key = L"Software\\Kestrane\\tsLogTool";

// Two passes: the first call, with no buffer, returns the byte count, and the second fills exactly
// that many bytes. The length is passed explicitly, so no terminating null is written, and an
// empty input gives an empty string.
std::string Utf8(const std::wstring& Text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The name an entry gets in the archive ("/" is the archive's separator).
std::string EntryOf(const std::wstring& Path) {
  // PathToArchiveName keeps backslashes; they become '/' to match the names read back from the
  // zip, e.g. C:\x\a.log becomes C/x/a.log.
  std::string name = Utf8(PathToArchiveName(Path));
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Creates or truncates Path and writes Text as raw bytes, with no encoding step and no terminator.
void WriteFileText(const std::wstring& Path, const std::string& Text) {
  HANDLE h = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  CloseHandle(h);
}

// Snapshot of the tmp* names in the temp folder, used to show that CollectLogs leaves no temporary
// copy behind; if nothing matches, an empty set comes back.
std::set<std::wstring> TempFiles() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((std::wstring(folder) + L"tmp*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

void DeleteTree(const std::wstring& Folder) {
  // SHFileOperationW takes a list ended by two nulls; the added L'\0' and the string's own
  // terminator make that pair.
  std::wstring from = Folder + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // FOF_NO_UI deletes without confirmation, progress or error dialogs; a missing folder only
  // yields an error code, which is ignored.
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

class CollectLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, Key);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps concurrent runs apart. The trailing backslash lets tests append names
    // directly, and it is cut off before each DeleteTree call.
    FRoot = std::wstring(temp) + L"collect test " + std::to_wstring(GetCurrentProcessId()) + L"\\";
    // Clears anything left by an earlier run with the same process id before the folder is
    // recreated.
    DeleteTree(FRoot.substr(0, FRoot.size() - 1));
    CreateDirectoryW(FRoot.c_str(), nullptr);
  }
  void TearDown() override {
    DeleteTree(FRoot.substr(0, FRoot.size() - 1));
    RegDeleteTreeW(HKEY_CURRENT_USER, Key);
  }

  // Stores the time server under info/ntp; Initialize reads it, so this must come before
  // MakeCollector.
  void SetNtp(const std::wstring& Host) { TRegIniFile(Key).WriteString(L"info", L"ntp", Host); }

  // The callbacks capture this, so the collector must not outlive the fixture.
  std::unique_ptr<TCollectLog> MakeCollector(bool Initialize = true) {
    auto collector = std::make_unique<TCollectLog>(
        [this](TCollectLog*, const std::wstring& msg) { FLog.push_back(msg); },
        [this](TCollectLog*, int progress) { FProgress.push_back(progress); });
    if (Initialize) collector->Initialize();
    return collector;
  }

  bool Logged(const std::wstring& Line) const {
    return std::find(FLog.begin(), FLog.end(), Line) != FLog.end();
  }

  std::wstring FRoot;
  std::vector<std::wstring> FLog;
  std::vector<int> FProgress;
};

}  // namespace

// Both signs must print 3725: the text holds the absolute distance with the fraction cut off,
// whereas rounding would give 3726 for 3725.6.
TEST_F(CollectLogTest, ClockOffsetIsTheTruncatedDistanceEitherWay) {
  for (double offset : {3725.6, -3725.6}) {
    TFakeTimeServer server(offset);
    SetNtp(server.HostAndPort());
    FLog.clear();
    auto collector = MakeCollector();
    // Initialize performs exactly one query against the configured server.
    EXPECT_EQ(server.Requests.load(), 1);
    const std::wstring& lines = collector->TimeOffsetStr();
    EXPECT_EQ(lines.rfind(L"Machine Time: ", 0), 0u) << lines;
    EXPECT_NE(lines.find(L"\r\nActual Time: "), std::wstring::npos) << lines;
    // The part after the last CRLF is the offset line.
    EXPECT_EQ(lines.substr(lines.rfind(L"\r\n") + 2), L"TimeOffset: 3725 seconds.") << lines;
    ASSERT_FALSE(FLog.empty());
    // The first message reports the retrieved time, formatted as hh:mm:ss from InternetTime.
    EXPECT_EQ(FLog[0], L"Retrieved actual time from NTP: " +
                           FormatDateTimeLocale(L"hh:mm:ss", collector->InternetTime()));
    collector.reset();
  }
}

// Construction alone neither reads the registry nor queries the time server, and the setters
// change only memory; only WriteSettings stores values back.
TEST_F(CollectLogTest, OnlyInitializeAndWriteSettingsTouchRegistryAndTimeServer) {
  TFakeTimeServer server(1.5);
  SetNtp(server.HostAndPort());
  TRegIniFile(Key).WriteString(L"info", L"station", L"KEPT");
  {
    auto collector = MakeCollector(false);
    EXPECT_EQ(server.Requests.load(), 0);
    // Without Initialize, the stored station KEPT is not loaded.
    EXPECT_EQ(collector->Station(), L"");
    collector->SetStation(L"DROPPED");
  }
  // Destroying the collector does not save DROPPED.
  EXPECT_EQ(TRegIniFile(Key).ReadString(L"info", L"station", L""), L"KEPT");
  {
    auto collector = MakeCollector(false);
    collector->Initialize();
    EXPECT_EQ(server.Requests.load(), 1);
    EXPECT_EQ(collector->Station(), L"KEPT");
    collector->SetStation(L"NEW");
  }
  EXPECT_EQ(TRegIniFile(Key).ReadString(L"info", L"station", L""), L"KEPT")
      << "without WriteSettings nothing is stored";
}

// SetNTPHost queries only when the host changes: repeating the current host, whether it came from
// the registry or from an earlier call, leaves the request count as it is.
TEST_F(CollectLogTest, SameTimeServerTwiceQueriesOnce) {
  TFakeTimeServer first(10.5), second(20.5);
  SetNtp(first.HostAndPort());
  auto collector = MakeCollector();
  EXPECT_EQ(first.Requests.load(), 1);
  collector->SetNTPHost(first.HostAndPort());
  EXPECT_EQ(first.Requests.load(), 1);
  collector->SetNTPHost(second.HostAndPort());
  EXPECT_EQ(second.Requests.load(), 1);
  // 20.5 seconds truncates to 20, which shows the offset now comes from the second server.
  EXPECT_NE(collector->TimeOffsetStr().find(L"TimeOffset: 20 seconds."), std::wstring::npos);
  collector->SetNTPHost(second.HostAndPort());
  EXPECT_EQ(second.Requests.load(), 1);
}

TEST_F(CollectLogTest, SettingsRoundTripThroughTheRegistry) {
  // SilentUdpPort gives no NTP reply, so Initialize logs a failure instead of reaching a real
  // server.
  SetNtp(L"127.0.0.1:" + std::to_wstring(SilentUdpPort()));
  {
    auto collector = MakeCollector();
    // Defaults on an empty key: port 21, proxy off, empty station.
    EXPECT_EQ(collector->ProxyPort(), 21);
    EXPECT_FALSE(collector->Proxy());
    EXPECT_EQ(collector->Station(), L"");
    collector->SetStation(L"WXYZ");
    collector->SetDesc(L"CG 1");
    collector->SetContact(L"Ann");
    collector->SetEmail(L"ann@example.com");
    collector->SetPhone(L"555");
    collector->SetProxy(true);
    collector->SetProxyHost(L"proxy.example.com");
    collector->SetProxyPort(2121);
    // Comments and issue time are set before WriteSettings yet come back empty, so they are not
    // stored.
    collector->SetComments(L"never stored");
    collector->SetIssueTime(L"never stored");
    collector->WriteSettings();
  }
  auto collector = MakeCollector();
  EXPECT_EQ(collector->Station(), L"WXYZ");
  EXPECT_EQ(collector->Desc(), L"CG 1");
  EXPECT_EQ(collector->Contact(), L"Ann");
  EXPECT_EQ(collector->Email(), L"ann@example.com");
  EXPECT_EQ(collector->Phone(), L"555");
  EXPECT_TRUE(collector->Proxy());
  EXPECT_EQ(collector->ProxyHost(), L"proxy.example.com");
  EXPECT_EQ(collector->ProxyPort(), 2121);
  EXPECT_EQ(collector->Comments(), L"");
  EXPECT_EQ(collector->IssueTime(), L"");
}

// WriteProtectedString stores REG_BINARY bytes that contain neither the UTF-16 nor the 8-bit form
// of the password, while ReadProtectedString returns the original text.
TEST_F(CollectLogTest, ProtectedPasswordIsNeverStoredInClear) {
  TRegIniFile ini(Key);
  ini.WriteProtectedString(L"info", L"ftppassword", L"sitepass");
  EXPECT_EQ(ini.ReadProtectedString(L"info", L"ftppassword", L"default"), L"sitepass");
  HKEY key;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(Key) + L"\\info").c_str(), 0, KEY_READ, &key),
      ERROR_SUCCESS);
  // A value larger than 4096 bytes would make the query fail with ERROR_MORE_DATA, and the assert
  // would stop the test.
  BYTE raw[4096];
  DWORD size = sizeof(raw), type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"ftppassword", nullptr, &type, raw, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::string bytes(reinterpret_cast<char*>(raw), size);
  const std::wstring clear = L"sitepass";
  // UTF-16 form of the clear text: 8 characters, 16 bytes.
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(clear.data()), clear.size() * 2)),
            std::string::npos);
  EXPECT_EQ(bytes.find("sitepass"), std::string::npos);
}

// Station and description are both required: if either is empty, CollectLogs returns false, logs
// nothing and leaves ZipName empty. ZipfileSize is -1 while no archive exists.
TEST_F(CollectLogTest, WithoutSiteDataNothingIsWritten) {
  SetNtp(L"127.0.0.1:" + std::to_wstring(SilentUdpPort()));
  auto collector = MakeCollector();
  EXPECT_EQ(collector->ZipfileSize(), -1);
  for (auto [station, desc] : {std::pair{L"", L"CG"}, std::pair{L"WXYZ", L""}}) {
    collector->SetStation(station);
    collector->SetDesc(desc);
    FLog.clear();
    EXPECT_FALSE(collector->CollectLogs());
    EXPECT_TRUE(FLog.empty());
    EXPECT_EQ(collector->ZipName(), L"");
  }
}

// Builds an application folder with files that must be included or skipped by name. One log is
// kept open for writing, as a running program does, and a second application points at a folder
// that does not exist. The archive is then read back entry by entry.
TEST_F(CollectLogTest, ArchiveHoldsSiteInfoFilteredFilesLockedCopiesAndInfoOfMissingFolders) {
  SetNtp(L"127.0.0.1:" + std::to_wstring(SilentUdpPort()));
  const std::wstring app = FRoot + L"App\\";
  CreateDirectoryW(app.c_str(), nullptr);
  CreateDirectoryW((app + L"sub").c_str(), nullptr);
  CreateDirectoryW((app + L"sub2").c_str(), nullptr);
  // Expected per name: .log, .ARLOG, .ini, .DMP and .xml files are kept; notes.txt and log.log.bak
  // are left out; unins000 in lower case is left out as .dat and as .log, while Unins000.dat is
  // kept.
  struct {
    const wchar_t* Name;
    bool Collected;
  } files[] = {
      {L"a.log", true},          {L"notes.txt", false},         {L"trace.ARLOG", true},
      {L"settings.ini", true},   {L"sub\\unins000.dat", false}, {L"sub2\\Unins000.dat", true},
      {L"sub\\crash.DMP", true}, {L"unins000.log", false},      {L"log.log.bak", false},
      {L"locked.log", true},     {L"caf\x00e9.xml", true},
  };
  // Each file's content names the file, so an entry's bytes show which file it came from.
  for (const auto& f : files) WriteFileText(app + f.Name, "content of " + Utf8(f.Name));
  // A writer that keeps its log open, as a running program does.
  HANDLE writer = CreateFileW((app + L"locked.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Appends after the original content, so the archive must hold the text as it is while the
  // writer is still open.
  SetFilePointer(writer, 0, nullptr, FILE_END);
  DWORD written = 0;
  // 9 is the byte length of " and more".
  WriteFile(writer, " and more", 9, &written, nullptr);

  auto collector = MakeCollector();
  // The silent port leaves the offset text empty and logs a failure message.
  EXPECT_TRUE(collector->TimeOffsetStr().empty());
  EXPECT_TRUE(Logged(L"Failed connecting to NTP Server."));
  collector->SetStation(L"WXYZ");
  collector->SetDesc(L"Main: CG 1");
  collector->SetContact(L"Ren\x00e9");
  collector->SetIssueTime(L"noon");
  collector->SetComments(L"a;b");
  // Entries added here are collected along with whatever Apps() already holds.
  collector->Apps().Add(L"Test App", L"1.2", app);
  collector->Apps().Add(L"Gone App", L"9", FRoot + L"Gone");
  const std::set<std::wstring> tempBefore = TempFiles();
  FLog.clear();

  // Succeeds while the writer handle is still open; locked.log is then expected in the archive and
  // no new tmp* file remains afterwards.
  ASSERT_TRUE(collector->CollectLogs());
  CloseHandle(writer);
  EXPECT_EQ(TempFiles(), tempBefore);  // the temporary copy is gone
  const std::wstring zipName = collector->ZipName();
  // The archive name starts with LogFolder, then the station and the sanitised description (the
  // colon in "Main: CG 1" is dropped), then a space, and it ends in .zip.
  EXPECT_EQ(zipName.rfind(collector->LogFolder() + L"WXYZ Main CG 1 ", 0), 0u) << zipName;
  EXPECT_EQ(zipName.substr(zipName.size() - 4), L".zip");
  ASSERT_FALSE(FLog.empty());
  EXPECT_EQ(FLog.front(), L"Saving archive in " + zipName);
  // The message before the final one is an empty line.
  EXPECT_EQ(FLog[FLog.size() - 2], L"");
  EXPECT_EQ(FLog.back(), L"Finished collecting logs!");
  ASSERT_FALSE(FProgress.empty());
  // Progress ends with -1; every earlier value is non-decreasing and at most 30 per application.
  EXPECT_EQ(FProgress.back(), -1);
  EXPECT_TRUE(std::is_sorted(FProgress.begin(), FProgress.end() - 1));
  EXPECT_LE(FProgress[FProgress.size() - 2], collector->Apps().Count() * 30);

  TZipReadBack zip(zipName);
  ASSERT_TRUE(zip.Valid());
  EXPECT_EQ(zip.Comment(), "Tamsolin logs");
  EXPECT_GT(collector->ZipfileSize(), 0);
  ASSERT_FALSE(zip.Entries().empty());
  EXPECT_EQ(zip.Entries()[0].Name, "Info.txt");
  for (const auto& e : zip.Entries()) {
    // In the zip format, method 8 is deflate and flag bit 0x0800 marks UTF-8 names, which the
    // non-ASCII xml name relies on.
    EXPECT_EQ(e.Method, 8) << e.Name;
    EXPECT_TRUE(e.Flags & 0x0800) << e.Name;
  }

  bool ok = false;
  std::string info = zip.Extract(zip.Entries()[0], ok);
  ASSERT_TRUE(ok);
  // Site info is written in the ANSI code page, so the contact is compared as CP_ACP bytes. Email
  // and Phone still get their lines when empty, and the text ends with a blank line.
  const std::string tail = "Machine Description: Main: CG 1\r\nStation: WXYZ\r\nContact: " +
                           WideToCodePage(L"Ren\x00e9", CP_ACP) +
                           "\r\nEmail: \r\nPhone: \r\nComments: a;b\r\nTime of Issue: noon\r\n\r\n";
  ASSERT_GE(info.size(), tail.size());
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
  // The site Info.txt opens with the collection-time line and holds the host name and IP lines.
  EXPECT_EQ(info.rfind("Tamsolin log collected at: ", 0), 0u);
  EXPECT_NE(info.find("\r\nHostName: " + WideToCodePage(collector->HostName(), CP_ACP) +
                      "\r\nIP: " + WideToCodePage(collector->IP(), CP_ACP) + "\r\n"),
            std::string::npos);

  // The application's "Info.txt" comes first, then its files in walk order.
  const auto& entries = zip.Entries();
  // Index of the entry with this name, or -1 if there is none.
  auto position = [&](const std::string& name) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].Name == name) return static_cast<int>(i);
    return -1;
  };
  const int appInfo = position(EntryOf(app + L"Info.txt"));
  // Must be above 0 because the site Info.txt is entry 0.
  ASSERT_GT(appInfo, 0);
  const TZipEntryInfo* appInfoEntry = zip.Find(EntryOf(app + L"Info.txt"));
  EXPECT_EQ(zip.Extract(*appInfoEntry, ok), "Application: Test App\r\nVersion: 1.2\r\n");
  int previous = appInfo;
  // Each collected file must come directly after the previous one, so the top folder's files come
  // before those in its subfolders.
  for (const wchar_t* name : {L"a.log", L"caf\x00e9.xml", L"locked.log", L"settings.ini",
                              L"trace.ARLOG", L"sub\\crash.DMP", L"sub2\\Unins000.dat"}) {
    int at = position(EntryOf(app + name));
    EXPECT_EQ(at, previous + 1) << Utf8(name);
    previous = at;
    // Each added file is announced with its full source path.
    EXPECT_TRUE(Logged(L"Adding " + app + name + L" to archive."));
  }
  for (const auto& f : files)
    EXPECT_EQ(zip.Find(EntryOf(app + f.Name)) != nullptr, f.Collected) << Utf8(f.Name);
  const TZipEntryInfo* locked = zip.Find(EntryOf(app + L"locked.log"));
  ASSERT_NE(locked, nullptr);
  // The stored copy includes the text appended through the open handle.
  EXPECT_EQ(zip.Extract(*locked, ok), "content of locked.log and more");
  EXPECT_TRUE(ok);

  // A folder that no longer exists gives its "Info.txt" only.
  const std::string gone = EntryOf(FRoot + L"Gone\\");
  // Counts the entries under the missing folder's archive prefix; only its Info.txt should be
  // there.
  int goneEntries = 0;
  for (const auto& e : entries)
    if (e.Name.rfind(gone, 0) == 0) ++goneEntries;
  EXPECT_EQ(goneEntries, 1);
  ASSERT_NE(zip.Find(gone + "Info.txt"), nullptr);
  EXPECT_EQ(zip.Extract(*zip.Find(gone + "Info.txt"), ok),
            "Application: Gone App\r\nVersion: 9\r\n");
  // Once the file is deleted, ZipfileSize reports -1 again, so it reflects the file on disk at
  // each call.
  DeleteFileW(zipName.c_str());
  EXPECT_EQ(collector->ZipfileSize(), -1);
}

// Three files in one new folder: the test expects progress for this application to step through
// base+10, base+20 and base+30, one step per file.
TEST_F(CollectLogTest, ProgressRunsThirtyPerApplication) {
  SetNtp(L"127.0.0.1:" + std::to_wstring(SilentUdpPort()));
  auto collector = MakeCollector();
  collector->SetStation(L"S");
  collector->SetDesc(L"D");
  const int before = collector->Apps().Count();
  const std::wstring app = FRoot + L"P\\";
  CreateDirectoryW(app.c_str(), nullptr);
  for (int i = 0; i < 3; ++i) WriteFileText(app + L"f" + std::to_wstring(i) + L".log", "x");
  collector->Apps().Add(L"P", L"", app);
  FProgress.clear();
  ASSERT_TRUE(collector->CollectLogs());
  // Values above base belong to the new application, since earlier applications stay at or below
  // 30 each.
  const int base = before * 30;
  std::vector<int> mine;
  for (int p : FProgress)
    if (p > base) mine.push_back(p);
  EXPECT_EQ(mine, (std::vector<int>{base + 10, base + 20, base + 30}));
  EXPECT_EQ(FProgress.back(), -1);
  DeleteFileW(collector->ZipName().c_str());
}

// UploadProgressMax equals the archive size while that fits an int. For 3 GiB + 5 = 3221225477
// bytes it is the size shifted right by one, 1610612738, which is below INT_MAX (2147483647).
TEST_F(CollectLogTest, UploadProgressMaxFitsAnIntegerBarForArchivesOver2GiB) {
  SetNtp(L"127.0.0.1:" + std::to_wstring(SilentUdpPort()));
  auto collector = MakeCollector();
  EXPECT_EQ(collector->UploadProgressMax(), 0);  // no archive yet
  collector->SetStation(L"S");
  collector->SetDesc(L"D");
  ASSERT_TRUE(collector->CollectLogs());
  EXPECT_EQ(collector->UploadProgressMax(), collector->ZipfileSize());
  // Grown to 3 GiB and a little (sparse: no disk space is taken).
  const int64_t Size = (int64_t(3) << 30) + 5;
  {
    HANDLE h = CreateFileW(collector->ZipName().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER End;
    End.QuadPart = Size;
    EXPECT_TRUE(SetFilePointerEx(h, End, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
  }
  // ZipfileSize is 64-bit, so a size above 2 GiB comes back whole.
  ASSERT_EQ(collector->ZipfileSize(), Size);
  EXPECT_EQ(collector->UploadProgressMax(), static_cast<int>(Size >> 1));
  DeleteFileW(collector->ZipName().c_str());
}
