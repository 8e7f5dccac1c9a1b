/*
 * Table-driven tests of the helpers in tsLogTools: sanitising file names, turning absolute paths
 * into relative archive names, locale-aware date formatting, reading station and desc arguments,
 * and quoting a folder for a shell command line. Each table pairs an input with the exact expected
 * output, and each failure prints the input.
 */
#include "logcollect/tsLogTools.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// An input and its expected output; the path tests reuse it.
struct TSanitizeCase {
  const wchar_t* Text;
  const wchar_t* Expected;
};

// Runs of spaces, control characters or any of <>:"/\|?* collapse into one space, and such runs at
// either end are dropped, e.g. ":: :: x" gives "x".
TEST(SanitizeFileName, CollapsesForbiddenRunsToOneBlank) {
  const TSanitizeCase cases[] = {
      {L"a  b", L"a b"},
      {L"x/?y", L"x y"},
      {L" lead", L"lead"},
      {L"WXYZ Main: CG 1 Tue Mar 05 24 14_03_09", L"WXYZ Main CG 1 Tue Mar 05 24 14_03_09"},
      {L"a*b", L"a b"},
      {L"a\t\r\nb", L"a b"},
      {L"a\x01\x1f"
       L"b",
       L"a b"},  // every control character is forbidden
      {L"a<>|\"\\b  ", L"a b"},
      {L":: :: x", L"x"},
      {L"\x7f"
       L"ok",
       L"\x7f"
       L"ok"},  // DEL is an ordinary character
  };
  for (const auto& c : cases)
    EXPECT_EQ(SanitizeFileName(c.Text), c.Expected) << "input: " << c.Text;
}

// When nothing is left, the empty string included, ECollectLogError is thrown, and its message
// ends with the original input.
TEST(SanitizeFileName, RaisesWhenNothingIsLeft) {
  for (const wchar_t* text : {L"::", L"", L"  \t*?"}) {
    try {
      SanitizeFileName(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const ECollectLogError& e) {
      EXPECT_EQ(e.Message(),
                std::wstring(L"Resulting FileName was empty Input string was: ") + text);
    }
  }
}

TEST(PathToArchiveName, DriveBecomesFirstFolderAndNeverAbsolute) {
  const TSanitizeCase cases[] = {
      {L"C:\\ProgramData\\Kestrane\\Tamsolin\\Relay\\logs\\a.log",
       L"C\\ProgramData\\Kestrane\\Tamsolin\\Relay\\logs\\a.log"},
      {L"C:a.log", L"C\\a.log"},
      {L"\\\\server\\share\\a.log", L"server\\share\\a.log"},
      {L"\\rooted\\a.log", L"rooted\\a.log"},
      {L"D:\\x:y\\", L"D\\x\\y\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathToArchiveName(c.Text), c.Expected) << "input: " << c.Text;
}

TEST(FormatDateTimeLocale, RuntimeTokensInTheUsersLocale) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  // 2 means Tuesday in SYSTEMTIME, which agrees with the date set above.
  t.wDayOfWeek = 2;  // Tuesday
  t.wHour = 14;
  t.wMinute = 3;
  t.wSecond = 9;
  wchar_t day[32], month[32], dateSep[8], timeSep[8];
  // These indices give Tuesday's and March's short names in the user's locale, so the expected
  // text holds in any locale.
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVDAYNAME2, day, 32);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVMONTHNAME3, month, 32);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, dateSep, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, timeSep, 8);
  const std::wstring d = dateSep, c = timeSep;
  // mmm gives the short month name, mm after hh gives minutes (03) and yy gives 24; spaces and
  // underscores pass through unchanged.
  EXPECT_EQ(FormatDateTimeLocale(L"ddd mmm dd yy hh_mm_ss", t),
            std::wstring(day) + L" " + month + L" 05 24 14_03_09");
  // '/' and ':' in the format stand for the locale's date and time separators, and nn gives
  // minutes.
  EXPECT_EQ(FormatDateTimeLocale(L"yyyy/mm/dd hh:nn:ss", t),
            L"2024" + d + L"03" + d + L"05 14" + c + L"03" + c + L"09");
  EXPECT_EQ(FormatDateTimeLocale(L"hh:mm:ss", t), L"14" + c + L"03" + c + L"09");
  // Compares against the literal English text only when the user's locale uses these names.
  if (std::wstring(day) == L"Tue" && std::wstring(month) == L"Mar") {
    EXPECT_EQ(FormatDateTimeLocale(L"ddd mmm dd yy hh_mm_ss", t), L"Tue Mar 05 24 14_03_09");
  }
}

// The key is read from the second character on, ignoring case, so any first character works (/, -,
// +), while station=a and //station=b do not match. The value is everything after the first '=',
// the last match wins, and the first argument is checked too.
TEST(ReadSiteArguments, SecondCharacterOnLastMatchWins) {
  struct Case {
    std::vector<std::wstring> Args;
    std::wstring Station, Desc;
  } Cases[] = {
      {{L"C:\\x\\tracepack.exe", L"/station=WXYZ", L"-DESC=CG1"}, L"WXYZ", L"CG1"},
      {{L"tracepack.exe", L"-Station=Ab Cd"}, L"Ab Cd", L""},
      {{L"tracepack.exe", L"xstation=a", L"/station=B", L"+station=c"}, L"c", L""},
      {{L"tracepack.exe", L"station=a", L"//station=b", L"/desc", L"desc=x"}, L"", L""},
      {{L"tracepack.exe", L"/station=", L"", L"/", L"/desc=a=b"}, L"", L"a=b"},
      {{L"/station=FromPath"}, L"FromPath", L""},
  };
  for (const Case& C : Cases) {
    std::wstring Station, Desc;
    ReadSiteArguments(C.Args, Station, Desc);
    EXPECT_EQ(Station, C.Station) << C.Args.back();
    EXPECT_EQ(Desc, C.Desc) << C.Args.back();
  }
}

TEST(ShellFolderArgument, OneQuotedArgumentWithoutEscapingBackslash) {
  EXPECT_EQ(ShellFolderArgument(L"C:\\ProgramData\\Kestrane\\Tamsolin\\tsLogTool\\"),
            L"\"C:\\ProgramData\\Kestrane\\Tamsolin\\tsLogTool\"");
  EXPECT_EQ(ShellFolderArgument(L"C:\\Program Files\\Log Tool\\"),
            L"\"C:\\Program Files\\Log Tool\"");
  EXPECT_EQ(ShellFolderArgument(L"C:\\"), L"\"C:\\\"");
  EXPECT_EQ(ShellFolderArgument(L"D:\\logs"), L"\"D:\\logs\"");
  // The way the shell splits a command line gives back the folder as one argument.
  int Count = 0;
  const std::wstring Line =
      L"explorer.exe " + ShellFolderArgument(L"C:\\Program Files\\Log Tool\\");
  // CommandLineToArgvW splits as the shell does; a count of 2 shows the spaces stayed inside the
  // quotes.
  LPWSTR* Args = CommandLineToArgvW(Line.c_str(), &Count);
  ASSERT_EQ(Count, 2);
  EXPECT_STREQ(Args[1], L"C:\\Program Files\\Log Tool");
  // The array comes back as one allocation that is freed with LocalFree.
  LocalFree(Args);
}
