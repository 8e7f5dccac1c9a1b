#include "foundation/ovStringTools.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace {

struct CutCase {
  const wchar_t* Text;
  const wchar_t* Separator;
  int Pos;
  const wchar_t* Token;
  const wchar_t* Rest;
};

TEST(CutBeforeSeparator, CutsTheTextBeforeTheSeparator) {
  const CutCase cases[] = {
      {L",a", L",", 0, L"", L"a"},  // leading separator is not skipped
      {L"a,b,c", L",", 0, L"a", L"b,c"},
      {L"abc", L",", 0, L"abc", L""},  // no separator: all of it
      {L"", L",", 0, L"", L""},
      {L"key=val=x", L"=", 0, L"key", L"val=x"},
      {L"a;;b", L";;", 0, L"a", L"b"},  // several characters match as a whole
      {L"a;b", L";;", 0, L"a;b", L""},
      {L"abcdef", L",", 3, L"ab", L"def"},  // a given position is taken as it is
      {L"abc", L"", 0, L"abc", L""},        // empty separator: all of it
      {L"ab", L",", 10, L"ab", L""},        // a position past the end cuts everything
  };
  for (const CutCase& c : cases) {
    std::wstring s = c.Text;
    EXPECT_EQ(CutBeforeSeparator(s, c.Separator, c.Pos), c.Token) << c.Text << " / " << c.Separator;
    EXPECT_EQ(s, c.Rest) << c.Text << " / " << c.Separator;
  }
}

TEST(CutBeforeSeparator, CuttingUntilEmptyEndsWithAnEmptySeparator) {
  std::wstring s = L"x;y";
  int cuts = 0;
  while (!s.empty() && cuts < 10) {
    CutBeforeSeparator(s, L"");
    ++cuts;
  }
  EXPECT_EQ(cuts, 1);
}

TEST(CutBeforeSeparator, CutsFieldsInTurn) {
  std::wstring s = L"WXYZ;CG1;;";
  EXPECT_EQ(CutBeforeSeparator(s, L";"), L"WXYZ");
  EXPECT_EQ(CutBeforeSeparator(s, L";"), L"CG1");
  EXPECT_EQ(CutBeforeSeparator(s, L";"), L"");
  EXPECT_EQ(s, L"");
}

TEST(CutAfterLastSeparator, TokenAfterTheLastSeparatorOfTheSet) {
  struct {
    const wchar_t *S, *Separators, *Token, *Rest;
  } cases[] = {
      {L"C:\\Apps\\tracepackcli.exe", L"\\", L"tracepackcli.exe", L"C:\\Apps"},
      {L"a/b\\c", L"\\/", L"c", L"a/b"},
      {L"plain", L"\\", L"plain", L""},
      {L"ends\\", L"\\", L"", L"ends"},
      {L"", L"\\", L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring s = c.S;
    EXPECT_EQ(CutAfterLastSeparator(s, c.Separators), c.Token) << c.S;
    EXPECT_EQ(s, c.Rest) << c.S;
  }
}

TEST(CodePages, ConvertBothWays) {
  const struct {
    const wchar_t* Text;
    unsigned CodePage;
    const char* Bytes;
  } cases[] = {
      {L"plain 7-bit", 1252, "plain 7-bit"},
      {L"", CP_UTF8, ""},
      {L"\u00C0\u00F8", 1252, "\xC0\xF8"},
      {L"\u20AC5", 1252,
       "\x80"
       "5"},
      {L"caf\u00E9 \u20AC", CP_UTF8, "caf\xC3\xA9 \xE2\x82\xAC"},
      {L"\U0001F600", CP_UTF8, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToCodePage(c.Text, c.CodePage), c.Bytes) << c.CodePage;
    EXPECT_EQ(CodePageToWide(c.Bytes, c.CodePage), c.Text) << c.CodePage;
  }
  EXPECT_EQ(WideToUtf8(L"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(Utf8ToWide("\xC3\xA9"), L"\u00E9");
}

TEST(CodePages, MissingAndInvalidCharacters) {
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(WideToCodePage(L"a\u0416b", 1252), "a?b");
  // Bytes that are no UTF-8 become U+FFFD; the text around them stays.
  std::wstring decoded = Utf8ToWide(
      "a\xFF"
      "b");
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0], L'a');
  EXPECT_EQ(decoded[1], 0xFFFD);
  EXPECT_EQ(decoded[2], L'b');
}

TEST(LineSafeText, EveryControlCharacterBecomesABlank) {
  EXPECT_EQ(LineSafeText(L"a\r\nb\tc\x01\x1F\x7F\x85\x9F" L"d"), L"a  b c     d");
  // Printable text, Latin-1 letters and the blank itself stay as they are.
  EXPECT_EQ(LineSafeText(L" \x20\x7E\xA0\xE9\u20AC\\"), L" \x20\x7E\xA0\xE9\u20AC\\");
  EXPECT_EQ(LineSafeText(L""), L"");
}

// The hex and spaces forms of XML values are tested with XMLTryStrToInt; here the plain form
// of the parser, the command line, the registry and protocol texts, and bare hex digits.
TEST(TryStrToInt, PlainFormIsSignAndDecimalDigitsOnly) {
  const struct {
    const wchar_t* Text;
    unsigned Forms;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {L"42", ifDecimal, true, 42},
      {L"+7", ifDecimal, true, 7},
      {L"+05", ifDecimal, true, 5},  // a printed exponent
      {L"-2147483648", ifDecimal, true, INT32_MIN},
      {L"2147483648", ifDecimal, false, 0},
      {L"", ifDecimal, false, 0},
      {L"-", ifDecimal, false, 0},
      {L"12x", ifDecimal, false, 0},
      {L" 5", ifDecimal, false, 0},
      {L"$1F", ifDecimal, false, 0},
      {L"0x10", ifDecimal, false, 0},
      {L" 5", ifLeadingSpaces, true, 5},
      {L"$1F", ifLeadingSpaces, false, 0},
      // Hex digits alone, as hex values are stored.
      {L"1f", ifHexDigits, true, 31},
      {L"FFFFFFFF", ifHexDigits, true, -1},
      {L"000000001", ifHexDigits, true, 1},
      {L"100000000", ifHexDigits, false, 0},
      {L"$1F", ifHexDigits, false, 0},
      {L"0x1F", ifHexDigits, false, 0},
      {L"-1F", ifHexDigits, false, 0},
      {L" 1F", ifHexDigits | ifLeadingSpaces, false, 0},
      {L"", ifHexDigits, false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(TryStrToInt(c.Text, value, c.Forms), c.Ok) << c.Text;
    EXPECT_EQ(value, c.Ok ? c.Value : -99) << c.Text;
    // The 8-bit form reads the same text the same way.
    std::string narrow;
    for (const wchar_t* w = c.Text; *w; ++w) narrow += static_cast<char>(*w);
    int32_t narrowValue = -99;
    EXPECT_EQ(TryStrToInt(std::string_view(narrow), narrowValue, c.Forms), c.Ok) << c.Text;
    EXPECT_EQ(narrowValue, value) << c.Text;
  }
}

}  // namespace
