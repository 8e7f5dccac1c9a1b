/*
 * Tests the threaded log writer TovLogFile and its free helpers through a fake environment that
 * fixes the clock, the time separator and file creation times. Each test opens a writer, logs, and
 * calls StopAndWait before reading the file bytes. This makes every queued entry reach disk before
 * the check. The fixture gives each test its own temporary folder and deletes the registry keys of
 * every base name it opened, because the writer reads and creates its level and component values
 * there. Filtering, rotation, pruning, retrying after a failed open, the live cache and the
 * process-wide log are all checked through file contents and registry values.
 */
#include "foundation/ovLogFile.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// Builds a SYSTEMTIME field by field. The day of week is left 0, so only functions that ignore it
// can rely on these values.
SYSTEMTIME MakeTime(int Day, int Month, int Year, int Hour = 0, int Minute = 0, int Second = 0,
                    int Ms = 0) {
  SYSTEMTIME T{};
  T.wDay = static_cast<WORD>(Day);
  T.wMonth = static_cast<WORD>(Month);
  T.wYear = static_cast<WORD>(Year);
  T.wHour = static_cast<WORD>(Hour);
  T.wMinute = static_cast<WORD>(Minute);
  T.wSecond = static_cast<WORD>(Second);
  T.wMilliseconds = static_cast<WORD>(Ms);
  return T;
}

// A settable clock and separator; creation times for pruning come from a table.
class TTestEnvironment : public TLogEnvironment {
public:
  explicit TTestEnvironment(SYSTEMTIME Time, wchar_t Sep = L':') : FTime(Time), FSep(Sep) {}
  // Now is guarded because the writer thread reads the clock while the test thread may call
  // SetTime.
  SYSTEMTIME Now() override {
    std::lock_guard<std::mutex> Guard(FLock);
    return FTime;
  }
  wchar_t TimeSeparator() override { return FSep; }
  // Takes the real directory listing and replaces each creation time from CreationTimes, so
  // pruning order depends only on the table.
  std::vector<TFileItem> ListFiles(const std::wstring& Path, const std::wstring& Mask) override {
    std::vector<TFileItem> Items = TLogEnvironment::ListFiles(Path, Mask);
    std::lock_guard<std::mutex> Guard(FLock);
    for (TFileItem& Item : Items) {
      auto It = CreationTimes.find(Item.FileName);
      // A name missing from the table gets ~0ull, the largest uint64_t value. Every tabled time is
      // therefore smaller than it.
      Item.FileTime = It == CreationTimes.end() ? ~0ull : It->second;
    }
    return Items;
  }
  void SetTime(SYSTEMTIME Time) {
    std::lock_guard<std::mutex> Guard(FLock);
    FTime = Time;
  }
  // Filled by tests before a writer opens. It is read under FLock, but tests write it without the
  // lock while no writer runs.
  std::map<std::wstring, uint64_t> CreationTimes;

private:
  std::mutex FLock;
  SYSTEMTIME FTime;
  wchar_t FSep;
};

// Converts to the ANSI code page, which is how the expected header line is built. Entry lines are
// compared as UTF-8. With length -1 the first call counts the terminator, so the string gets Len -
// 1 characters.
std::string Ansi(const std::wstring& Text) {
  int Len = WideCharToMultiByte(CP_ACP, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Len - 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, Text.c_str(), -1, Out.data(), Len, nullptr, nullptr);
  return Out;
}

// Deletes a folder tree depth first and removes each folder after its contents. Results are not
// checked, so a missing folder does nothing.
void RemoveTree(const std::wstring& Folder) {
  WIN32_FIND_DATAW Data;
  HANDLE Find = FindFirstFileW((Folder + L"\\*").c_str(), &Data);
  if (Find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring Name = Data.cFileName;
      if (Name == L"." || Name == L"..") continue;
      std::wstring Full = Folder + L"\\" + Name;
      if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(Full);
      else
        DeleteFileW(Full.c_str());
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
  }
  RemoveDirectoryW(Folder.c_str());
}

class LogFileTest : public ::testing::Test {
protected:
  // The folder name joins the temp path, process id, suite and test name, with '/' replaced, and
  // keeps a trailing backslash so Folder + Name forms a path. Leftovers from an earlier run are
  // removed first.
  void SetUp() override {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "_" + Info->name();
    for (char& C : Name)
      if (C == '/') C = '_';
    Folder = std::wstring(Temp) + L"ovlog_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::wstring(Name.begin(), Name.end()) + L"\\";
    RemoveTree(SetTrailingChar(Folder, false, L'\\'));
  }
  void TearDown() override {
    RemoveTree(SetTrailingChar(Folder, false, L'\\'));
    for (const std::wstring& Base : Bases)
      RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\Kestrane\\" + Base).c_str());
  }

  // Records the base for registry cleanup and waits for the writer to start, so the first Log call
  // reaches a running thread.
  std::unique_ptr<TovLogFile> Open(const std::wstring& Base, TLogRotation Rotation,
                                   std::shared_ptr<TLogEnvironment> Env, int64_t MaxFiles = 0,
                                   int64_t MaxSize = 0) {
    Bases.push_back(Base);
    auto Log = MakeThread<TovLogFile>(Folder, Base, L"v1.2 build 3", Rotation, MaxFiles, MaxSize,
                                      L"LogFile", Env);
    Log->WaitForStart();
    return Log;
  }

  // Shares write access so a file still held by a writer can be read. A missing file yields an
  // empty string.
  std::string Read(const std::wstring& Name) {
    std::string Bytes;
    HANDLE File =
        CreateFileW((Folder + Name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (File == INVALID_HANDLE_VALUE) return Bytes;
    char Buf[4096];
    DWORD Done = 0;
    while (ReadFile(File, Buf, sizeof(Buf), &Done, nullptr) && Done) Bytes.append(Buf, Done);
    CloseHandle(File);
    return Bytes;
  }
  bool Exists(const std::wstring& Name) {
    return GetFileAttributesW((Folder + Name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Creates only the last folder level and truncates any existing file.
  void Write(const std::wstring& Name, const std::string& Bytes) {
    CreateDirectoryW(Folder.c_str(), nullptr);
    HANDLE File =
        CreateFileW((Folder + Name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD Done = 0;
    WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Done, nullptr);
    CloseHandle(File);
  }
  void SetRegistry(const std::wstring& Base, const wchar_t* Value, DWORD Type, const void* Data,
                   DWORD Size) {
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"SOFTWARE\\Kestrane\\" + Base).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &Key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(Key, Value, 0, Type, static_cast<const BYTE*>(Data), Size);
    RegCloseKey(Key);
  }
  void SetDword(const std::wstring& Base, const wchar_t* Value, DWORD Data) {
    SetRegistry(Base, Value, REG_DWORD, &Data, sizeof(Data));
  }
  // True only when the value exists and has type REG_DWORD. A text value of the same name counts
  // as absent.
  bool GetDword(const std::wstring& Base, const wchar_t* Value, DWORD& Data) {
    DWORD Size = sizeof(Data), Type = 0;
    return RegGetValueW(HKEY_CURRENT_USER, (L"SOFTWARE\\Kestrane\\" + Base).c_str(), Value,
                        RRF_RT_ANY, &Type, &Data, &Size) == ERROR_SUCCESS &&
           Type == REG_DWORD;
  }

  std::wstring Folder;
  std::vector<std::wstring> Bases;
};

// The default clock is 12 Dec 2026 09:05:03.042. Its milliseconds appear as .042 in entry lines
// but not in the header.
const SYSTEMTIME Dec12 = MakeTime(12, 12, 2026, 9, 5, 3, 42);

// Registry keys of their own for each test process.
std::wstring Unique(const std::wstring& Base) {
  return Base + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

TEST(LogFormat, TimeFormsAndIsoWeeks) {
  // The third argument adds milliseconds. The date is always day-month-two-digit year with '-',
  // and only the time uses the given separator.
  EXPECT_EQ(FormatLogTime(Dec12, L':', true), L"12-12-26 09:05:03.042");
  EXPECT_EQ(FormatLogTime(MakeTime(1, 2, 2003, 23, 59, 59, 999), L'.', false),
            L"01-02-03 23.59.59");
  struct {
    SYSTEMTIME Date;
    int Week;
  } Cases[] = {
      {MakeTime(30, 12, 2024), 1}, {MakeTime(1, 1, 2027), 53},   {MakeTime(29, 12, 2025), 1},
      {MakeTime(1, 1, 2021), 53},  {MakeTime(31, 12, 2026), 53}, {MakeTime(4, 1, 2026), 1},
      {MakeTime(5, 1, 2026), 2},   {MakeTime(28, 12, 2020), 53}, {MakeTime(1, 1, 2024), 1}};
  // Weeks follow ISO 8601. For example, 30 Dec 2024 falls in week 1 and 1 Jan 2027 in week 53.
  for (const auto& C : Cases)
    EXPECT_EQ(IsoWeekOfDate(C.Date), C.Week)
        << C.Date.wDay << "-" << C.Date.wMonth << "-" << C.Date.wYear;
}

TEST_F(LogFileTest, FirstDailyEntryCreatesFileWithHeaderAndUtf8Line) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(L"Relay", lrDaily, Env);
  // Non-ASCII text is written as UTF-8 bytes, while the header goes through the ANSI code page. An
  // entry with the boolean false is still on disk after StopAndWait.
  Log->Log(L"Gr\u00FC\u00DFe \u20AC", true, ilInfo, 0);
  Log->Log(L"careful", false, ilWarning, 0);
  Log->StopAndWait();
  EXPECT_EQ(Read(L"Relay-12-12-2026.log"),
            Ansi(L"*** Relay v1.2 build 3 started @ 12-12-26 09:05:03") + "\r\n" +
                "12-12-26 09:05:03.042: [ Info      ] Gr\xC3\xBC\xC3\x9F"
                "e \xE2\x82\xAC\r\n"
                "12-12-26 09:05:03.042: [ Warning   ] careful\r\n");
}

TEST_F(LogFileTest, TimeSeparatorOfTheLocaleIsUsed) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12, L'.');
  auto Log = Open(L"Relay", lrNone, Env);
  Log->Log(L"x", true, ilEmergency, 0);
  Log->StopAndWait();
  EXPECT_EQ(Read(L"Relay.log"),
            "*** Relay v1.2 build 3 started @ 12-12-26 09.05.03\r\n"
            "12-12-26 09.05.03.042: [ Emergency ] x\r\n");
}

// An existing non-empty file is appended to without a header. An existing empty file gets the
// header as if it were new.
TEST_F(LogFileTest, HeaderOnlyForEmptyFiles) {
  Write(L"Relay-12-12-2026.log", "old\r\n");
  Write(L"Other-12-12-2026.log", "");
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(L"Relay", lrDaily, Env);
  Log->Log(L"more", true, ilInfo, 0);
  Log->StopAndWait();
  EXPECT_EQ(Read(L"Relay-12-12-2026.log"), "old\r\n12-12-26 09:05:03.042: [ Info      ] more\r\n");

  auto Other = Open(L"Other", lrDaily, Env);
  Other->Log(L"first", true, ilInfo, 0);
  Other->StopAndWait();
  EXPECT_EQ(Read(L"Other-12-12-2026.log"),
            "*** Other v1.2 build 3 started @ 12-12-26 09:05:03\r\n"
            "12-12-26 09:05:03.042: [ Info      ] first\r\n");
}

// Each block follows its entry line between start and end markers. The true flag base64-encodes,
// so "abcd" becomes "YWJjZA==". A lines block ends each line with CRLF and adds one empty line
// before the end marker.
TEST_F(LogFileTest, StreamAndLinesBlocks) {
  Write(L"Relay.log", "h\r\n");
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(L"Relay", lrNone, Env);
  Log->Log(L"raw", std::string_view("abc"), false, ilInfo, 0);
  Log->Log(L"b64", std::string_view("abcd"), true, ilInfo, 0);
  Log->Log(L"lines", std::vector<std::wstring>{L"one", L"two"}, ilInfo, 0);
  Log->StopAndWait();
  EXPECT_EQ(
      Read(L"Relay.log"),
      "h\r\n"
      "12-12-26 09:05:03.042: [ Info      ] raw\r\n[OBJECT START]\r\nabc\r\n[OBJECT END]\r\n"
      "12-12-26 09:05:03.042: [ Info      ] b64\r\n[OBJECT START]\r\nYWJjZA==\r\n[OBJECT END]\r\n"
      "12-12-26 09:05:03.042: [ Info      ] lines\r\n[OBJECT START]\r\none\r\ntwo\r\n\r\n"
      "[OBJECT END]\r\n");
}

// The folder is cleared for each case, so Exists sees only that case's file. Weekly names use the
// calendar year of the entry: 30 Dec 2024 is ISO week 1 but still gives Relay-1-2024, and 1 Jan
// 2027 gives Relay-53-2027.
TEST_F(LogFileTest, RotationNamesFollowTheEntryTime) {
  struct {
    TLogRotation Rotation;
    SYSTEMTIME Time;
    const wchar_t* File;
  } Cases[] = {{lrDaily, MakeTime(12, 12, 2026), L"Relay-12-12-2026.log"},
               {lrDaily, MakeTime(12, 12, 2026, 23, 59, 59, 999), L"Relay-12-12-2026.log"},
               {lrWeekly, MakeTime(30, 12, 2024), L"Relay-1-2024.log"},
               {lrWeekly, MakeTime(1, 1, 2027), L"Relay-53-2027.log"},
               {lrWeekly, MakeTime(9, 3, 2026), L"Relay-11-2026.log"},
               {lrMonthly, MakeTime(31, 12, 2026), L"Relay-2026-12.log"},
               {lrNone, MakeTime(31, 12, 2026), L"Relay.log"}};
  for (const auto& C : Cases) {
    RemoveTree(SetTrailingChar(Folder, false, L'\\'));
    auto Env = std::make_shared<TTestEnvironment>(C.Time);
    auto Log = Open(L"Relay", C.Rotation, Env);
    Log->Log(L"x", true, ilInfo, 0);
    Log->StopAndWait();
    EXPECT_TRUE(Exists(C.File)) << std::string(C.File, C.File + wcslen(C.File));
  }
}

TEST_F(LogFileTest, DailyFileChangesWithTheDate) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(L"Relay", lrDaily, Env);
  Log->Log(L"a", true, ilInfo, 0);
  // The clock moves past midnight between two entries, so the second entry goes to a new daily
  // file.
  Env->SetTime(MakeTime(13, 12, 2026, 0, 0, 1));
  Log->Log(L"b", true, ilInfo, 0);
  Log->StopAndWait();
  // Files begun later still carry the time the log was opened.
  EXPECT_EQ(Read(L"Relay-13-12-2026.log"),
            "*** Relay v1.2 build 3 started @ 12-12-26 09:05:03\r\n"
            "13-12-26 00:00:01.000: [ Info      ] b\r\n");
}

// With a 1000-byte limit and 25 lines of roughly 100 bytes, about 2500 bytes spread over
// Relay.log, Relay_1 and Relay_2. The write that passes the limit stays in its file, so each full
// file ends a little over 1000 bytes.
TEST_F(LogFileTest, SizeRotationNumbersFilesAndContinuesAfterRestart) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  const std::wstring Text(60, L'x');  // about 100 bytes a line
  {
    auto Log = Open(L"Relay", lrSize, Env, 0, 1000);
    for (int I = 0; I < 25; ++I) Log->Log(Text, true, ilInfo, 0);
    Log->StopAndWait();
  }
  const std::string Main = Read(L"Relay.log"), First = Read(L"Relay_1.log"),
                    Second = Read(L"Relay_2.log");
  EXPECT_GT(Main.size(), 1000u);
  EXPECT_LT(Main.size(), 1120u);  // left right after the write that passed the limit
  EXPECT_GT(First.size(), 1000u);
  EXPECT_FALSE(Second.empty());
  EXPECT_FALSE(Exists(L"Relay_3.log"));
  EXPECT_EQ(Main.rfind("***", 0), 0u);
  EXPECT_EQ(First.rfind("***", 0), 0u);
  {
    // After a restart the writer starts Relay_3 instead of appending to Relay_2, which must stay
    // byte for byte the same.
    auto Log = Open(L"Relay", lrSize, Env, 0, 1000);
    Log->Log(L"after restart", true, ilInfo, 0);
    Log->StopAndWait();
  }
  EXPECT_NE(Read(L"Relay_3.log").find("after restart"), std::string::npos);
  EXPECT_EQ(Read(L"Relay_2.log"), Second);
}

TEST_F(LogFileTest, SizeRotationWithoutLimitKeepsOneFile) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  Write(L"Relay.log", std::string(5000, 'o'));
  // A MaxSize of 0 turns size rotation off, even when the existing file is already 5000 bytes.
  auto Log = Open(L"Relay", lrSize, Env, 0, 0);
  for (int I = 0; I < 20; ++I) Log->Log(L"entry", true, ilInfo, 0);
  Log->StopAndWait();
  EXPECT_FALSE(Exists(L"Relay_1.log"));
  EXPECT_GT(Read(L"Relay.log").size(), 5000u);
}

TEST_F(LogFileTest, PruningKeepsTheNewestAndNeverTheOpenFile) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  // 31 older files of several base names, then a new file for the day: 32 in all.
  for (int I = 0; I < 31; ++I) {
    std::wstring Name = (I % 2 ? L"Other-" : L"Relay-") + std::to_wstring(I) + L".log";
    Write(Name, "x\r\n");
    Env->CreationTimes[Name] = 1000 + static_cast<uint64_t>(I);
  }
  Write(L"notes.txt", "kept\r\n");
  {
    // With a limit of 31, the day's new file makes 32 logs. The oldest, Relay-0 at time 1000, is
    // removed. Other-1 at 1001 stays, so pruning counts every base name, and notes.txt is never
    // touched.
    auto Log = Open(L"Relay", lrDaily, Env, 31);
    Log->Log(L"a", true, ilInfo, 0);
    Log->StopAndWait();
  }
  EXPECT_FALSE(Exists(L"Relay-0.log"));
  EXPECT_TRUE(Exists(L"Other-1.log"));
  EXPECT_TRUE(Exists(L"Relay-12-12-2026.log"));
  EXPECT_TRUE(Exists(L"notes.txt"));

  // The day's file is now the oldest of 32: it stays open and the next oldest goes.
  Write(L"Relay-new.log", "x\r\n");
  Env->CreationTimes[L"Relay-12-12-2026.log"] = 1;
  Env->CreationTimes[L"Relay-new.log"] = 5000;
  {
    // Adding Relay-new makes 32 again: 30 old files, the day's file and Relay-new. The day's file
    // now has the lowest time, 1, but it is open and so skipped. Other-1 at 1001 is removed and
    // Relay-2 at 1002 stays.
    auto Log = Open(L"Relay", lrDaily, Env, 31);
    Log->Log(L"b", true, ilInfo, 0);
    Log->StopAndWait();
  }
  EXPECT_TRUE(Exists(L"Relay-12-12-2026.log"));
  EXPECT_FALSE(Exists(L"Other-1.log"));
  EXPECT_TRUE(Exists(L"Relay-2.log"));
}

// Level 6 is Info and 7 is Debug, as the registry tests show. In these cases an entry with a mask
// that shares a bit with the configured mask is written even above the level: mask 4 and entry
// mask 6 let a Notice through at level 3. Levels 9 and 256 let Debug through.
TEST_F(LogFileTest, LevelAndMaskFilter) {
  struct {
    DWORD Level, Mask;
    TInfoLevel EntryLevel;
    uint32_t EntryMask;
    bool Written;
  } Cases[] = {{6, 0, ilInfo, 0, true},   {6, 0, ilDebug, 0, false}, {6, 1, ilDebug, 1, true},
               {6, 1, ilDebug, 2, false}, {3, 0, ilInfo, 0, false},  {3, 0, ilError, 0, true},
               {3, 4, ilNotice, 6, true}, {0, 0, ilAlert, 0, false}, {0, 0, ilEmergency, 0, true},
               {9, 0, ilDebug, 0, true},  {256, 0, ilDebug, 0, true}};
  int Index = 0;
  for (const auto& C : Cases) {
    RemoveTree(SetTrailingChar(Folder, false, L'\\'));
    // Each case gets its own registry key, so values from one case cannot leak into the next.
    const std::wstring Base = Unique(L"FilterCase") + L"_" + std::to_wstring(Index++);
    SetDword(Base, L"LogLevelInfoLevel", C.Level);
    SetDword(Base, L"LogLevelComponents", C.Mask);
    auto Env = std::make_shared<TTestEnvironment>(Dec12);
    auto Log = Open(Base, lrNone, Env);
    Log->Log(L"probe", true, C.EntryLevel, C.EntryMask);
    // The Emergency entry is written at every level, so the file exists even when the probe is
    // filtered.
    Log->Log(L"end", true, ilEmergency, 0);
    Log->StopAndWait();
    EXPECT_EQ(Read(Base + L".log").find("probe") != std::string::npos, C.Written) << Index;
  }
}

TEST_F(LogFileTest, RegistryDefaultsAndWrongTypes) {
  const std::wstring Missing = Unique(L"RegMissing"), Named = Unique(L"RegText");
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  {
    // With no key, the writer uses Info and mask 0 and writes those values back, as the GetDword
    // checks after it confirm.
    auto Log = Open(Missing, lrNone, Env);
    EXPECT_EQ(Log->InfoLevel(), ilInfo);
    EXPECT_EQ(Log->Components(), 0u);
  }
  DWORD Value = 99;
  EXPECT_TRUE(GetDword(Missing, L"LogLevelInfoLevel", Value));
  EXPECT_EQ(Value, 6u);
  EXPECT_TRUE(GetDword(Missing, L"LogLevelComponents", Value));
  EXPECT_EQ(Value, 0u);

  const wchar_t Text[] = L"3";
  // A text value for the level is ignored and the default Info applies, while the DWORD component
  // value 5 is still read.
  SetRegistry(Named, L"LogLevelInfoLevel", REG_SZ, Text, sizeof(Text));
  SetDword(Named, L"LogLevelComponents", 5);
  auto Log = Open(Named, lrNone, Env);
  EXPECT_EQ(Log->InfoLevel(), ilInfo);
  EXPECT_EQ(Log->Components(), 5u);
  // A reload with a wrong type leaves the level in force and keeps the writer alive.
  SetRegistry(Named, L"LogLevelComponents", REG_SZ, Text, sizeof(Text));
  SetDword(Named, L"LogLevelInfoLevel", 2);
  // On reload the text component value leaves 5 in force, the new level 2 gives ilCritical, and
  // the writer keeps logging.
  Log->ReinitLogLevel();
  Log->Log(L"after reload", true, ilCritical, 0);
  Log->StopAndWait();
  EXPECT_EQ(Log->InfoLevel(), ilCritical);
  EXPECT_EQ(Log->Components(), 5u);
  EXPECT_NE(Read(Named + L".log").find("after reload"), std::string::npos);
}

TEST_F(LogFileTest, SetInfoLevelWritesOnlyAnExistingValue) {
  const std::wstring Base = Unique(L"RegSet");
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(Base, lrNone, Env);
  // Level 12 is clamped to ilDebug and stored as 7.
  Log->SetInfoLevel(static_cast<TInfoLevel>(12));
  Log->SetComponents(8);
  DWORD Value = 0;
  EXPECT_EQ(Log->InfoLevel(), ilDebug);
  EXPECT_TRUE(GetDword(Base, L"LogLevelInfoLevel", Value));
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(Log->Components(), 8u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, (L"SOFTWARE\\Kestrane\\" + Base).c_str(),
                     L"LogLevelComponents");
  // With the registry value deleted, SetComponents changes neither the value in memory nor the
  // registry.
  Log->SetComponents(3);
  EXPECT_EQ(Log->Components(), 8u);
  EXPECT_FALSE(GetDword(Base, L"LogLevelComponents", Value));
}

TEST_F(LogFileTest, FailedOpenIsRetried) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  // Folder is pointed through a file named blocker, so the log folder cannot be created until that
  // file is deleted.
  const std::wstring Base = Folder;
  Write(L"blocker", "a file where the log folder should be");
  Folder = Base + L"blocker\\logs\\";
  auto Log = Open(L"Relay", lrNone, Env);
  Log->Log(L"lost", true, ilInfo, 0);
  Sleep(200);
  DeleteFileW((Base + L"blocker").c_str());
  Sleep(1100);
  // The wait of over a second gives the writer time to retry the open after the blocker is gone.
  // The entry logged before that is dropped.
  Log->Log(L"kept", true, ilInfo, 0);
  Log->StopAndWait();
  const std::string Bytes = Read(L"Relay.log");
  // Folder is restored after reading so TearDown removes the whole test folder, not only the
  // nested one.
  Folder = Base;
  EXPECT_EQ(Bytes.find("lost"), std::string::npos);
  EXPECT_NE(Bytes.find("kept"), std::string::npos);
}

TEST_F(LogFileTest, LiveCacheAndOnLogGetTaggedText) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  auto Log = Open(L"Relay", lrNone, Env);
  std::vector<std::wstring> Seen;
  Log->SetLiveCacheCount(2);
  // OnLog gets the level tag and text without the time, and only for entries that pass the filter.
  Log->SetOnLog([&](const SYSTEMTIME&, const std::wstring& Msg) { Seen.push_back(Msg); });
  Log->Log(L"one", true, ilInfo, 0);
  Log->Log(L"two", true, ilError, 0);
  Log->Log(L"three", true, ilDebug, 0);  // filtered out
  Log->Log(L"four", true, ilNotice, 0);
  Log->StopAndWait();
  EXPECT_EQ(Seen, (std::vector<std::wstring>{L"[ Info      ] one", L"[ Error     ] two",
                                             L"[ Notice    ] four"}));
  // The cache is read under its lock. With a count of 2 it holds the two newest written entries,
  // "two" and "four", because "three" was filtered out.
  TLockGuard Guard(Log->CacheLock());
  ASSERT_EQ(Log->LiveCache().size(), 2u);
  EXPECT_EQ(Log->LiveCache()[0].Text, L"[ Error     ] two");
}

TEST_F(LogFileTest, ProcessWideLog) {
  // Logging before InitLogFile is dropped quietly, and GlobalLogFile stays null.
  LogMsg(L"before", ilInfo, 1);
  EXPECT_EQ(GlobalLogFile(), nullptr);
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  Bases.push_back(L"Global");
  ASSERT_TRUE(InitLogFile(Folder, L"Global", L"v9.9 build 1", lrDaily, 31, 0, false, Env));
  TovLogFile* First = GlobalLogFile();
  // A second InitLogFile fails and leaves the first log in place.
  EXPECT_FALSE(InitLogFile(Folder, L"Second", L"v0", lrNone, 0, 0, false));
  EXPECT_EQ(GlobalLogFile(), First);
  for (int I = 0; I < 2000; ++I)
    (I % 2 ? LogMsgNoFlush : LogMsg)(L"entry " + std::to_wstring(I), ilInfo, 1);
  DoneLogFile();
  EXPECT_EQ(GlobalLogFile(), nullptr);
  LogMsg(L"after", ilInfo, 1);
  // Logging and DoneLogFile after the log is done have no effect. The file holds the header plus
  // 2000 entries, 2001 lines.
  DoneLogFile();
  const std::string Bytes = Read(L"Global-12-12-2026.log");
  size_t Lines = 0;
  for (size_t Pos = 0; (Pos = Bytes.find("\r\n", Pos)) != std::string::npos; Pos += 2) ++Lines;
  EXPECT_EQ(Lines, 2001u);
  EXPECT_NE(Bytes.find("entry 1999\r\n"), std::string::npos);
  EXPECT_EQ(Bytes.find("after"), std::string::npos);
  EXPECT_FALSE(Exists(L"Second.log"));
}

// A thread ended by an exception says so in the process-wide log.
class TFailingThread : public TThread {
public:
  TFailingThread() : TThread(false) {}
  // Waiting in the destructor keeps Execute from outliving the object.
  ~TFailingThread() override { WaitFor(); }

protected:
  void Execute() override { throw std::runtime_error("device gone"); }
};

TEST_F(LogFileTest, AThreadEndedByAnExceptionIsLogged) {
  auto Env = std::make_shared<TTestEnvironment>(Dec12);
  Bases.push_back(L"Threads");
  ASSERT_TRUE(InitLogFile(Folder, L"Threads", L"v1", lrDaily, 31, 0, false, Env));
  auto Thread = MakeThread<TFailingThread>();
  Thread->WaitFor();
  DoneLogFile();
  const std::string Bytes = Read(L"Threads-12-12-2026.log");
  // The process-wide log records the thread ID and the exception text.
  EXPECT_NE(Bytes.find("Unhandled exception in thread #" + std::to_string(Thread->ThreadID()) +
                       ": device gone\r\n"),
            std::string::npos);
}
