/*
 * Checks the string, path, byte, file-stream and module-path helpers from ovTools.h, using fixed
 * cases and the live system. Table-driven tests run each row through a helper and print the input
 * when a check fails. The file and module tests create files in the temp folder and load copies of
 * the prepared DLLs from kVersionedDir. They then delete what they made. Module-path checks expect
 * the long folder name, and several tests skip themselves when the file system or loader lacks the
 * feature they need.
 */
#include "foundation/ovTools.h"

#include <gtest/gtest.h>

#include "support/WinePath.h"
#include <shlobj.h>

#include <cstring>
#include <string>

namespace {

// Folder holding the prepared DLLs; every module test appends a backslash and a file name to it.
const std::wstring kVersionedDir = WinePath(OV_VERSIONED_DIR);

// With Add true the character is appended only when it is missing, and an empty string stays
// empty. With Add false every trailing copy is stripped, so "x//" becomes "x" and "///" becomes
// empty. A copy in the middle, as in "a/b", is kept.
TEST(SetTrailingChar, AddsOrStripsTheCharacter) {
  const struct {
    const wchar_t* Text;
    bool Add;
    wchar_t Ch;
    const wchar_t* Result;
  } cases[] = {
      {L"C:\\Data", true, L'\\', L"C:\\Data\\"},
      {L"C:\\Data\\", true, L'\\', L"C:\\Data\\"},
      {L"", true, L'\\', L""},
      {L"x//", false, L'/', L"x"},
      {L"a\\\\", false, L'\\', L"a"},
      {L"///", false, L'/', L""},
      {L"", false, L'/', L""},
      {L"a/b", false, L'/', L"a/b"},
  };
  // The table has no index, so streaming Text and Add into the message identifies the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(SetTrailingChar(c.Text, c.Add, c.Ch), c.Result) << c.Text << " " << c.Add;
}

// FetchToken takes the string by reference: it returns the token and leaves only the rest in the
// string. With Pos 0 it skips leading separators and then cuts at the next one. A nonzero Pos is a
// 1-based cut point whose separator is dropped. For example, "ab;c" with Pos 2 returns "a", drops
// the 'b' and leaves ";c".
TEST(FetchToken, CutsTokens) {
  const struct {
    const wchar_t* Text;
    const wchar_t* Separator;
    int Pos;
    const wchar_t* Token;
    const wchar_t* Rest;
  } cases[] = {
      {L";;a;b", L";", 0, L"a", L"b"},  // leading separators are skipped
      {L"b", L";", 0, L"b", L""},
      {L"abc", L";", 0, L"abc", L""},  // no separator: all of it
      {L"", L";", 0, L"", L""},
      {L";;;", L";", 0, L"", L""},
      {L"a::b::c", L"::", 0, L"a", L"b::c"},  // several characters match as a whole
      {L"::::a", L"::", 0, L"a", L""},
      {L"a:b", L"::", 0, L"a:b", L""},
      {L"a\\\\b", L"\\", 0, L"a", L"\\b"},
      {L"ab;c", L";", 2, L"a", L";c"},  // a given position is taken as it is
      {L";a", L";", 1, L"", L"a"},
      {L"ab", L";", 10, L"ab", L""},  // a position past the end cuts everything
      {L"abc", L"", 0, L"abc", L""},  // empty separator: all of it
  };
  for (const auto& c : cases) {
    // Each row gets a fresh copy because FetchToken shortens the string it is given.
    std::wstring s = c.Text;
    EXPECT_EQ(FetchToken(s, c.Separator, c.Pos), c.Token)
        << c.Text << " / " << c.Separator << " / " << c.Pos;
    EXPECT_EQ(s, c.Rest) << c.Text << " / " << c.Separator << " / " << c.Pos;
  }
}

// Repeated calls walk through the fields, and each call consumes its separator so the next call
// starts on the following field.
TEST(FetchToken, CutsFieldsInTurnUntilEmpty) {
  std::wstring s = L";;a;b";
  EXPECT_EQ(FetchToken(s, L";"), L"a");
  EXPECT_EQ(FetchToken(s, L";"), L"b");
  EXPECT_EQ(s, L"");

  // A GLP line: empty fields vanish, the terminator leaves one empty field.
  s = L"W\\\\a\\b\\\\";
  EXPECT_EQ(FetchToken(s, L"\\"), L"W");
  EXPECT_EQ(FetchToken(s, L"\\"), L"a");
  EXPECT_EQ(FetchToken(s, L"\\"), L"b");
  // After "b" only one backslash is left; it is skipped as a leading separator, so the fourth call
  // returns an empty token and empties s.
  EXPECT_EQ(FetchToken(s, L"\\"), L"");
  EXPECT_EQ(s, L"");
}

// An empty separator takes the whole rest in one cut; the cap of 10 keeps the loop finite if s
// were never emptied.
TEST(FetchToken, EndsWithAnEmptySeparator) {
  std::wstring s = L"x;y";
  int cuts = 0;
  while (!s.empty() && cuts < 10) {
    FetchToken(s, L"");
    ++cuts;
  }
  EXPECT_EQ(cuts, 1);
}

// The result is the text after the last occurrence: the whole text when the character is absent,
// and empty when it is the final character.
TEST(Tools, ExtractAfterLastChar) {
  EXPECT_EQ(ExtractAfterLastChar(L"MONITORPORT:9875", L':'), L"9875");
  EXPECT_EQ(ExtractAfterLastChar(L"9875", L':'), L"9875");
  EXPECT_EQ(ExtractAfterLastChar(L"a:b:", L':'), L"");
}

// The results show 1-based positions with 0 for "not found". In "a.b.c" the dots are at 2 and 4. A
// search from 3 finds 4, and a search from 2 finds the dot at 2 itself. Start 0, a start after the
// last dot, a start past the end and an empty string all give 0.
TEST(Tools, PosCharFrom) {
  EXPECT_EQ(PosCharFrom(L"a.b.c", L'.', 3), 4);
  EXPECT_EQ(PosCharFrom(L"a.b.c", L'.', 2), 2);
  EXPECT_EQ(PosCharFrom(L"a.b.c", L'.', 0), 0);
  EXPECT_EQ(PosCharFrom(L"a.b.c", L'.', 6), 0);
  EXPECT_EQ(PosCharFrom(L"a.b.c", L'.', 5), 0);
  EXPECT_EQ(PosCharFrom(L"", L'.', 1), 0);
}

TEST(Tools, IsNullGUID) {
  GUID guid = {};
  EXPECT_TRUE(IsNullGUID(guid));
  // A single nonzero byte at the very end is enough to make the GUID non-null.
  guid.Data4[7] = 1;
  EXPECT_FALSE(IsNullGUID(guid));
}

// Each case expects the result as if the source were read in full before anything is written, even
// when the regions overlap.
TEST(ReverseBytes, ReversesIntoSeparateAndOverlappingBuffers) {
  // Only 6 bytes are written, so the terminator at index 6 keeps EXPECT_STREQ valid.
  char dest[7] = "......";
  ReverseBytes("abcdef", dest, 6);
  EXPECT_STREQ(dest, "fedcba");

  char same[] = "abcdef";
  ReverseBytes(same, same, 6);
  EXPECT_STREQ(same, "fedcba");

  char forward[] = "123456";
  ReverseBytes(forward, forward + 1, 4);  // destination starts inside the source
  // Source "1234" is reversed to "4321" and written from index 1, leaving the outer '1' and '6'
  // untouched.
  EXPECT_STREQ(forward, "143216");

  char backward[] = "123456";
  ReverseBytes(backward + 2, backward, 4);  // source starts inside the destination
  // Source "3456" is reversed to "6543" and written from index 0; the last two characters stay
  // "56".
  EXPECT_STREQ(backward, "654356");
}

TEST(SafeCreateFileStream, ReportsFailureWithoutTouchingTheStream) {
  std::unique_ptr<TFileStream> stream;
  // The folder does not exist, so the open fails; the helper must return false and leave the
  // pointer null.
  EXPECT_FALSE(SafeCreateFileStream(kVersionedDir + L"\\no such folder\\x.log", fmCreate, stream));
  EXPECT_EQ(stream, nullptr);
}

TEST(SafeCreateFileStream, CreatesWritesAndSharesForReading) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring name = std::wstring(temp) + L"ovTools_stream_test.log";
  // The result is ignored; the point is that fmCreate starts without a leftover file.
  DeleteFileW(name.c_str());
  {
    std::unique_ptr<TFileStream> stream;
    ASSERT_TRUE(SafeCreateFileStream(name, fmCreate | fmShareDenyWrite, stream));
    EXPECT_EQ(stream->Write("hello", 5), 5u);
    EXPECT_EQ(stream->GetSize(), 5);

    // Others may read but not write while it is open.
    std::unique_ptr<TFileStream> reader;
    // The reader succeeds because the first stream denied only writing, and the reader itself
    // shares everything.
    ASSERT_TRUE(SafeCreateFileStream(name, fmOpenRead | fmShareDenyNone, reader));
    char text[8] = {};
    EXPECT_EQ(reader->Read(text, sizeof(text)), 5u);
    EXPECT_STREQ(text, "hello");
    std::unique_ptr<TFileStream> writer;
    // Asking for write access conflicts with the first stream's fmShareDenyWrite, so this open
    // fails.
    EXPECT_FALSE(SafeCreateFileStream(name, fmOpenReadWrite | fmShareDenyNone, writer));
  }
  // Both earlier streams are closed by the end of the block, so the file can be reopened for
  // writing.
  std::unique_ptr<TFileStream> stream;
  ASSERT_TRUE(SafeCreateFileStream(name, fmOpenReadWrite | fmShareDenyWrite, stream));
  EXPECT_EQ(stream->Seek(0, FILE_END), 5);
  EXPECT_EQ(stream->Write("!", 1), 1u);
  // The file holds "hello!" (6 bytes) here; SetSize(3) truncates it, and the position, which was
  // 6, is pulled back to 3.
  EXPECT_TRUE(stream->SetSize(3));
  EXPECT_EQ(stream->GetSize(), 3);
  EXPECT_EQ(stream->GetPosition(), 3);
  // The handle must be closed before DeleteFileW can remove the file.
  stream.reset();
  EXPECT_TRUE(DeleteFileW(name.c_str()));
}

TEST(GetProductDataPath, LiesBelowTheCommonApplicationData) {
  wchar_t common[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
  // The expected path is the shell's common application data folder with exactly one backslash,
  // then the fixed two-level subfolder, ending in a backslash.
  std::wstring expected = SetTrailingChar(common, true, L'\\') + L"Kestrane\\Tamsolin\\";
  std::wstring path = GetProductDataPath();
  EXPECT_EQ(path, expected);
  ASSERT_GE(path.size(), 3u);
  // Characters 1 and 2 being ":\" means the path starts with a drive letter, such as C:\.
  EXPECT_EQ(path.substr(1, 2), L":\\");
}

// Loads a DLL in the constructor and frees it in the destructor, so a failed ASSERT still releases
// the module.
class LoadedModule {
public:
  explicit LoadedModule(const std::wstring& Path) : FModule(LoadLibraryW(Path.c_str())) {}
  ~LoadedModule() {
    if (FModule) FreeLibrary(FModule);
  }
  HMODULE get() const { return FModule; }

private:
  // Null when LoadLibraryW failed; the destructor and every test check for that before using it.
  HMODULE FModule;
};

TEST(ModulePaths, OfAModuleInAFolderWithALongName) {
  LoadedModule module(kVersionedDir + L"\\ovver_release.dll");
  ASSERT_NE(module.get(), nullptr);
  EXPECT_EQ(GetModuleFileNameOnly(module.get()), L"ovver_release.dll");
  // GetModulePath keeps the trailing backslash, while GetModuleFolderName gives only the last
  // folder, also with a trailing backslash.
  EXPECT_EQ(GetModulePath(module.get()), kVersionedDir + L"\\");
  EXPECT_EQ(GetModuleFolderName(module.get()), L"Versioned Module Folder\\");
}

TEST(ModulePaths, OfTheOwnProgram) {
  // Called without a module handle, the helpers describe the test executable itself.
  std::wstring path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), L'\\');
  EXPECT_EQ(GetModuleFileNameOnly(), L"ovTools_test.exe");
  EXPECT_EQ(path + GetModuleFileNameOnly(), GetModuleFullName());
}

TEST(ModulePaths, FolderNameIsLongWhenLoadedByItsShortName) {
  wchar_t short_dir[MAX_PATH];
  DWORD n = GetShortPathNameW(kVersionedDir.c_str(), short_dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  // A return of MAX_PATH or more would give the required size instead of a filled buffer, so it
  // must stay below that.
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  std::wstring short_folder = ExtractAfterLastChar(short_dir, L'\\');
  // If the last part of the short path equals the long name, the volume makes no 8.3 names and
  // there is nothing to test.
  if (short_folder == L"Versioned Module Folder")
    GTEST_SKIP() << "no 8.3 names on this file system";
  LoadedModule module(std::wstring(short_dir) + L"\\ovver_beta.dll");
  ASSERT_NE(module.get(), nullptr);
  EXPECT_EQ(GetModuleFolderName(module.get()), L"Versioned Module Folder\\");
}

TEST(ModulePaths, FolderNameOfAModuleInADriveRootIsEmpty) {
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
  // The first three characters of the Windows directory, such as "C:\", give a drive root to copy
  // the DLL into.
  std::wstring root_copy = std::wstring(windows, 3) + L"ovTools_root_test.dll";
  if (!CopyFileW((kVersionedDir + L"\\ovver_release.dll").c_str(), root_copy.c_str(), FALSE)) {
    GTEST_SKIP() << "the drive root is not writable";
  }
  {
    LoadedModule module(root_copy);
    ASSERT_NE(module.get(), nullptr);
    EXPECT_EQ(GetModulePath(module.get()), std::wstring(windows, 3));
    // A module sitting directly in the root has no folder of its own, so the folder name is empty.
    EXPECT_EQ(GetModuleFolderName(module.get()), L"");
  }
  DeleteFileW(root_copy.c_str());
}

TEST(ModulePaths, NamesLongerThanMaxPathAreNotCut) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  // The "\\?\" prefix lets CreateDirectoryW go past MAX_PATH. The six steps below each add 52
  // characters, 312 in all, which is over 260 on their own.
  std::wstring folder = L"\\\\?\\" + std::wstring(temp) + L"ovTools_long";
  // Results are not checked, so folders that already exist do not stop the test.
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring step = L"\\a_rather_long_folder_name_to_pass_the_classic_limit";
  for (int i = 0; i < 6; ++i) {
    folder += step;
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  folder += L"\\Deepest Folder";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring file = folder + L"\\ovver_release.dll";
  ASSERT_TRUE(CopyFileW((kVersionedDir + L"\\ovver_release.dll").c_str(), file.c_str(), FALSE));
  {
    LoadedModule module(file);
    // Some loaders refuse such long paths, so the test skips rather than fails.
    if (module.get() == nullptr) GTEST_SKIP() << "modules cannot be loaded from long paths here";
    std::wstring full = GetModuleFullName(module.get());
    // A full name longer than MAX_PATH shows the helper did not truncate the result to a fixed
    // buffer.
    EXPECT_GT(full.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(GetModuleFileNameOnly(module.get()), L"ovver_release.dll");
    EXPECT_EQ(GetModuleFolderName(module.get()), L"Deepest Folder\\");
  }
  DeleteFileW(file.c_str());
}

TEST(ModulePaths, FolderNameFallsBackToThePathWhenItCannotBeMadeLong) {
  // A module whose folder was renamed after loading: its recorded path no longer
  // exists, so the long form cannot be found and the path is taken as it is.
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"ovTools Renamed Folder";
  const std::wstring moved = folder + L" moved";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring file = folder + L"\\ovver_release.dll";
  ASSERT_TRUE(CopyFileW((kVersionedDir + L"\\ovver_release.dll").c_str(), file.c_str(), FALSE));
  {
    LoadedModule module(file);
    ASSERT_NE(module.get(), nullptr);
    // Renaming the folder of a loaded DLL is not allowed everywhere; the test skips when it fails.
    if (!MoveFileW(folder.c_str(), moved.c_str()))
      GTEST_SKIP() << "the folder of a loaded module cannot be renamed";
    wchar_t buffer[MAX_PATH];
    // A result of 0 confirms that the module's recorded path no longer resolves to a long form.
    EXPECT_EQ(GetLongPathNameW(GetModuleFullName(module.get()).c_str(), buffer, MAX_PATH), 0u);
    // The old folder name comes back, taken from the recorded path as it stands.
    EXPECT_EQ(GetModuleFolderName(module.get()), L"ovTools Renamed Folder\\");
  }
  DeleteFileW((moved + L"\\ovver_release.dll").c_str());
  RemoveDirectoryW(moved.c_str());
}

TEST(GetFileSize64, SizeFromDirectorySearch) {
  wchar_t folder[MAX_PATH], file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"sz", 0, file);
  HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  LARGE_INTEGER at;
  // 5 × 1024³ + 7 = 5368709127, which is above 2³² = 4294967296, so the high part of the size must
  // be read.
  at.QuadPart = 5LL * 1024 * 1024 * 1024 + 7;  // beyond 32 bits, sparse enough for any disk
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  // Starting at -1 means a true result that never wrote the size still fails the check below.
  int64_t size = -1;
  EXPECT_TRUE(GetFileSize64(file, size));
  EXPECT_EQ(size, at.QuadPart);
  DeleteFileW(file);
  // Once the file is gone, the helper reports failure.
  EXPECT_FALSE(GetFileSize64(file, size));
}

TEST(GetDnsHostName, MatchesTheComputersName) {
  wchar_t name[256];
  DWORD size = 256;
  // The expected value is the DNS host name from the system, not the NetBIOS name.
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, name, &size));
  EXPECT_EQ(GetDnsHostName(), name);
  EXPECT_FALSE(GetDnsHostName().empty());
}

}  // namespace
