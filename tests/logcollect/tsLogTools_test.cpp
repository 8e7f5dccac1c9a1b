#include "logcollect/tsLogTools.h"

#include <gtest/gtest.h>

#include <windows.h>

struct TSanitizeCase {
  const wchar_t* Text;
  const wchar_t* Expected;
};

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
  t.wDayOfWeek = 2;  // Tuesday
  t.wHour = 14;
  t.wMinute = 3;
  t.wSecond = 9;
  wchar_t day[32], month[32], dateSep[8], timeSep[8];
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVDAYNAME2, day, 32);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVMONTHNAME3, month, 32);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, dateSep, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, timeSep, 8);
  const std::wstring d = dateSep, c = timeSep;
  EXPECT_EQ(FormatDateTimeLocale(L"ddd mmm dd yy hh_mm_ss", t),
            std::wstring(day) + L" " + month + L" 05 24 14_03_09");
  EXPECT_EQ(FormatDateTimeLocale(L"yyyy/mm/dd hh:nn:ss", t),
            L"2024" + d + L"03" + d + L"05 14" + c + L"03" + c + L"09");
  EXPECT_EQ(FormatDateTimeLocale(L"hh:mm:ss", t), L"14" + c + L"03" + c + L"09");
  if (std::wstring(day) == L"Tue" && std::wstring(month) == L"Mar") {
    EXPECT_EQ(FormatDateTimeLocale(L"ddd mmm dd yy hh_mm_ss", t), L"Tue Mar 05 24 14_03_09");
  }
}
