/*
 * Pins the exact text that the XML value writers produce and the input that the readers accept or
 * refuse. The covered values are floats, integers, hex, colours, GUIDs, dates and UTF-8 text.
 * Writers and readers are tested separately and in round trips. One test switches the C runtime
 * and thread locale to a decimal comma to show neither side changes. Date parses fixed
 * day-month-year text into an anchor value and fails the current test if the parser refuses it.
 */
#include "foundation/ovXMLBase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cmath>
#include <limits>

namespace {

TDateTime Date(const wchar_t* Text) {
  TDateTime V = 0;
  // On a refused parse the test is marked failed, and 0 is returned so the caller can continue.
  EXPECT_TRUE(XMLTryStrToDateTime(Text, V)) << Text;
  return V;
}

// The general form keeps up to 15 significant digits. It uses plain notation from 0.0001 up to
// just below 1E15 and an exponent outside that range. Negative zero prints as "0". The 15-digit
// limit hides the error in 0.1 + 0.2, which prints as "0.3". NaN and the infinities are spelled
// out.
TEST(XMLValueForms, GeneralFloat) {
  const struct {
    long double Value;
    const wchar_t* Text;
  } Cases[] = {
      {0, L"0"},
      {-0.0, L"0"},
      {0.5, L"0.5"},
      {100, L"100"},
      {-42.5, L"-42.5"},
      {0.0001, L"0.0001"},
      {0.00012345, L"0.00012345"},
      {1.0 / 3.0, L"0.333333333333333"},
      {1E-5, L"1E-5"},
      {-1.5E-7, L"-1.5E-7"},
      {1E15, L"1E15"},
      {1E20, L"1E20"},
      {1E100, L"1E100"},
      {999999999999999.0, L"999999999999999"},
      {999999999999999.9, L"1E15"},  // the plain range is judged after rounding
      {0.1 + 0.2, L"0.3"},
      {123456789012345678.0, L"1.23456789012346E17"},
      {std::numeric_limits<double>::quiet_NaN(), L"NAN"},
      {std::numeric_limits<double>::infinity(), L"INF"},
      {-std::numeric_limits<double>::infinity(), L"-INF"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(XMLFloatToStr(C.Value), C.Text) << static_cast<double>(C.Value);
}

// Fixed form rounds to the given number of decimals, with exact halves going to the even
// neighbour. A tiny negative that rounds to zero loses its sign. Values too large for fixed form,
// such as 1E20, fall back to the general form.
TEST(XMLValueForms, FixedFloat) {
  const struct {
    long double Value;
    int Digits;
    const wchar_t* Text;
  } Cases[] = {
      {2.5, 3, L"2.500"},
      {0.1, 2, L"0.10"},
      {0, 0, L"0"},
      {0, 2, L"0.00"},
      {123.456, 0, L"123"},
      {-1.5, 1, L"-1.5"},
      {-0.001, 2, L"0.00"},
      {0.125, 2, L"0.12"},  // an exact half goes to the even neighbour
      {0.375, 2, L"0.38"},
      {1E20, 2, L"1E20"},
      {2.5, -3, L"2"},
      {123456789.123456789L, 18,
       L"123456789.123456789000000000"},  // 18 significant digits, then zeros
      {std::numeric_limits<double>::quiet_NaN(), 2, L"NAN"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(XMLFloatToStrF(C.Value, C.Digits), C.Text) << static_cast<double>(C.Value);
}

TEST(XMLValueForms, IntegersHexColourGuid) {
  EXPECT_EQ(XMLBoolToStr(true), L"1");
  EXPECT_EQ(XMLBoolToStr(false), L"0");
  EXPECT_EQ(XMLIntToStr(-42), L"-42");
  EXPECT_EQ(XMLIntToStr(0), L"0");
  EXPECT_EQ(XMLIntToStr(std::numeric_limits<int64_t>::min()), L"-9223372036854775808");
  EXPECT_EQ(XMLUIntToStr(4294967295u), L"4294967295");
  // Hex is uppercase without leading zeros.
  EXPECT_EQ(XMLHexToStr(255), L"FF");
  EXPECT_EQ(XMLHexToStr(static_cast<uint32_t>(-1)), L"FFFFFFFF");
  EXPECT_EQ(XMLHexToStr(0), L"0");
  EXPECT_EQ(XMLHexToStr(4096), L"1000");
  EXPECT_EQ(XMLHex64ToStr(-1), L"FFFFFFFFFFFFFFFF");
  // Only the low three bytes are used, lowest first. For 0x00FF8000 the bytes from the bottom are
  // 00, 80 and FF, giving "0080FF".
  EXPECT_EQ(XMLColorToStr(0x12345678), L"785634");  // top byte ignored, red first
  EXPECT_EQ(XMLColorToStr(0x00FF8000), L"0080FF");
  const GUID G{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(XMLGUIDToStr(G), L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  GUID Back{};
  // The writer emits uppercase, but the reader also accepts lowercase hex.
  ASSERT_TRUE(XMLTryStrToGUID(L"{01234567-89ab-cdef-0123-456789abcdef}", Back));
  EXPECT_TRUE(IsEqualGUID(Back, G));
}

// Each input breaks one rule: braces missing or unclosed, wrong length, surrounding spaces, a sign
// or non-hex character, hyphens out of place, or a name instead of a GUID.
TEST(XMLValueForms, StrictGuidParser) {
  GUID G{};
  for (const wchar_t* Bad :
       {L"01234567-89AB-CDEF-0123-456789ABCDEF", L"{01234567-89AB-CDEF-0123-456789ABCDE}",
        L" {01234567-89AB-CDEF-0123-456789ABCDEF}", L"{01234567-89AB-CDEF-0123-456789ABCDEF} ",
        L"{01234567-89AB-CDEF+0123-456789ABCDEF}", L"{0123456G-89AB-CDEF-0123-456789ABCDEF}",
        L"{0123456789AB-CDEF-0123-456789ABCDEF--}", L"", L"{}", L"Microsoft.XMLDOM",
        L"{01234567-89AB-CDEF-0123-456789ABCDEF"})
    EXPECT_FALSE(XMLTryStrToGUID(Bad, G)) << Bad;
}

TEST(XMLValueForms, DateTime) {
  // Day 0 is 30-12-1899, and 1.75 is one day later at 18:00.
  EXPECT_EQ(XMLDateTimeToStr(0), L"30-12-1899 00:00:00");
  EXPECT_EQ(XMLDateTimeToStr(1.75), L"31-12-1899 18:00:00");
  // The whole part -1 gives the day before day 0. The time comes from the fraction's absolute
  // value, 0.25, which gives 06:00.
  EXPECT_EQ(XMLDateTimeToStr(-1.25), L"29-12-1899 06:00:00");  // time from the absolute fraction
  // -0.5 has whole part 0, so the day stays 30-12-1899, and the absolute fraction 0.5 gives 12:00.
  EXPECT_EQ(XMLDateTimeToStr(-0.5), L"30-12-1899 12:00:00");
  const TDateTime Eve = Date(L"24-12-2025");
  EXPECT_EQ(XMLDateTimeToStr(Eve + (13 * 3600 + 5 * 60 + 9) / 86400.0), L"24-12-2025 13:05:09");
  // 86399.9996 seconds rounds to 86400.000 at milliseconds, which rolls into the next day.
  EXPECT_EQ(XMLDateTimeToStr(Eve + 86399.9996 / 86400.0),
            L"25-12-2025 00:00:00");  // rounds into the next day
  // 86399.9994 rounds to 86399.999, and the milliseconds are then simply cut off.
  EXPECT_EQ(XMLDateTimeToStr(Eve + 86399.9994 / 86400.0),
            L"24-12-2025 23:59:59");  // milliseconds dropped
  // 9.5004 seconds shows as 00:00:09, because the half second is dropped, not rounded up.
  EXPECT_EQ(XMLDateTimeToStr(Eve + 9.5004 / 86400.0), L"24-12-2025 00:00:09");
  EXPECT_EQ(XMLDateTimeToStr(Date(L"01-01-0001")), L"01-01-0001 00:00:00");
  EXPECT_EQ(XMLDateTimeToStr(Date(L"31-12-9999 23:59:59")), L"31-12-9999 23:59:59");
  EXPECT_EQ(XMLDateTimeToStr(Date(L"29-02-2024 07:08:09")), L"29-02-2024 07:08:09");
  EXPECT_EQ(XMLDateTimeToStr(std::nan("")), XMLInvalidDateTime);
  // NaN and out-of-range values give XMLInvalidDateTime, and the reader refuses that text in turn.
  EXPECT_EQ(XMLDateTimeToStr(1E10), XMLInvalidDateTime);
  TDateTime Unused;
  EXPECT_FALSE(XMLTryStrToDateTime(XMLInvalidDateTime, Unused));
}

// Every second of a day, built the way callers build times, must show that very second.
TEST(XMLValueForms, DateTimeNeverOneSecondEarly) {
  const TDateTime Day = Date(L"15-06-2026");
  int Wrong = 0;
  for (int S = 0; S < 86400; ++S) {
    // S / 86400.0 can fall just below the exact second in binary, so cutting off the fraction
    // without first rounding to milliseconds would show one second less.
    const TDateTime V = Day + S / 86400.0;
    wchar_t Expected[32];
    swprintf(Expected, 32, L"15-06-2026 %02d:%02d:%02d", S / 3600, S / 60 % 60, S % 60);
    if (XMLDateTimeToStr(V) != Expected) ++Wrong;
  }
  EXPECT_EQ(Wrong, 0);
}

TEST(XMLValueForms, ISODateTime) {
  const TDateTime V = Date(L"24-12-2025 13:05:09") + 0.25 / 86400.0;
  // The ISO form keeps the milliseconds and ends in Z when asked for UTC.
  EXPECT_EQ(XMLISODateTimeToStr(V, true), L"2025-12-24T13:05:09.250Z");
  EXPECT_EQ(XMLISODateTimeToStrOffset(V, 0), L"2025-12-24T13:05:09.250Z");
  EXPECT_EQ(XMLISODateTimeToStrOffset(V, 60), L"2025-12-24T13:05:09.250+01:00");
  // The offset is in minutes: -330 becomes -05:30, and 60 becomes +01:00.
  EXPECT_EQ(XMLISODateTimeToStrOffset(V, -330), L"2025-12-24T13:05:09.250-05:30");
  const std::wstring Local = XMLISODateTimeToStr(V, false);
  // Only the first 23 characters are pinned; what follows the milliseconds in the local form is
  // not fixed by this test.
  EXPECT_EQ(Local.substr(0, 23), L"2025-12-24T13:05:09.250");
}

// The accepted hex prefixes are x, X, 0x, 0X and $. Leading spaces are allowed, but not a tab or
// trailing spaces. A sign may come before $ but not after it. Hex wraps into 32 bits, so $FFFFFFFF
// is -1 and $80000000 is INT32_MIN. Leading zeros do not count toward the width. Decimal overflow
// is refused, as are hex values over eight significant digits.
TEST(XMLValueForms, IntegerRule) {
  const struct {
    const wchar_t* Text;
    bool Ok;
    int32_t Value;
  } Cases32[] = {
      {L"65", true, 65},
      {L"x41", true, 65},
      {L"X41", true, 65},
      {L"0x41", true, 65},
      {L"0X41", true, 65},
      {L"$41", true, 65},
      {L"  12", true, 12},
      {L"+5", true, 5},
      {L"-1", true, -1},
      {L"-$10", true, -16},
      {L"$FFFFFFFF", true, -1},
      {L"$80000000", true, INT32_MIN},
      {L"$000000001", true, 1},
      {L"2147483647", true, INT32_MAX},
      {L"-2147483648", true, INT32_MIN},
      {L"2147483648", false, 0},
      {L"$100000000", false, 0},
      {L"12 ", false, 0},
      {L"", false, 0},
      {L"x", false, 0},
      {L"0x", false, 0},
      {L"1a", false, 0},
      {L"FF", false, 0},
      {L"\t12", false, 0},
      {L"- 1", false, 0},
      {L"$-1", false, 0},
  };
  for (const auto& C : Cases32) {
    int32_t V = 0;
    EXPECT_EQ(XMLTryStrToInt(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  int64_t V64 = 0;
  EXPECT_TRUE(XMLTryStrToInt64(L"9223372036854775807", V64));
  EXPECT_EQ(V64, INT64_MAX);
  EXPECT_TRUE(XMLTryStrToInt64(L"-9223372036854775808", V64));
  EXPECT_EQ(V64, INT64_MIN);
  EXPECT_FALSE(XMLTryStrToInt64(L"9223372036854775808", V64));
  EXPECT_TRUE(XMLTryStrToInt64(L"$FFFFFFFFFFFFFFFF", V64));
  EXPECT_EQ(V64, -1);
  // The 64-bit reader wraps at 64 bits, so the same text that gives -1 for 32 bits gives
  // 4294967295 here.
  EXPECT_TRUE(XMLTryStrToInt64(L"$FFFFFFFF", V64));
  EXPECT_EQ(V64, 0xFFFFFFFFLL);
  EXPECT_FALSE(XMLTryStrToInt64(L"$10000000000000000", V64));
}

// Unlike the integer reader, the float reader allows spaces on both ends and bare ".5" or "5.". It
// refuses a comma, an incomplete exponent and overflow. It also refuses the NAN and INF words that
// the writer emits.
TEST(XMLValueForms, FloatReader) {
  const struct {
    const wchar_t* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {L"0.5", true, 0.5},   {L" 0.5 ", true, 0.5},    {L"1E-5", true, 1E-5},
      {L"1e15", true, 1E15}, {L"-0", true, 0},         {L".5", true, 0.5},
      {L"5.", true, 5},      {L"+2.25E+2", true, 225}, {L"0.3", true, 0.3},
      {L"1,5", false, 0},    {L"NAN", false, 0},       {L"INF", false, 0},
      {L"-INF", false, 0},   {L"1E", false, 0},        {L"", false, 0},
      {L"abc", false, 0},    {L"1E99999", false, 0},   {L".", false, 0},
      {L"1 2", false, 0},
  };
  for (const auto& C : Cases) {
    long double V = 0;
    EXPECT_EQ(XMLTryStrToFloat(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(static_cast<double>(V), C.Value) << C.Text;
    }
  }
  // What the writer writes, the reader reads back.
  for (long double V : {0.1L, 1.0L / 3, 1E-5L, 123456.789L, -2.5E-300L}) {
    long double Back = 0;
    ASSERT_TRUE(XMLTryStrToFloat(XMLFloatToStr(V), Back));
    EXPECT_EQ(XMLFloatToStr(Back), XMLFloatToStr(V));
  }
}

// Inputs up to about 22500 characters must still round correctly to the nearest long double. Next
// to 2⁶⁴ neighbours are 2 apart, so 2⁶⁴ + 1 is an exact half and goes to even 2⁶⁴. A trailing 1
// after 20000 zeros tips it up to 2⁶⁴ + 2. 2⁶⁴ + 3 goes to even 2⁶⁴ + 4.
TEST(XMLValueForms, FloatReaderRoundsCorrectlyAtAnyLength) {
  const std::wstring Zeros20000(20000, L'0');
  const std::wstring Zeros22500(22500, L'0');
  const long double Two64 = 18446744073709551616.0L;
  const struct {
    std::wstring Text;
    long double Value;
  } Cases[] = {
      // Long digit strings once read as 50 and 5E+2501.
      {L"0.5" + Zeros20000, 0.5L},
      {L"0.5" + Zeros22500, 0.5L},
      {L"0." + Zeros20000 + L"5E20000", 0.5L},
      {L"5" + Zeros20000 + L"E-20001", 0.5L},
      {L"0.1", 0.1L},
      {L"123456.789", 123456.789L},
      // Exactly halfway between two neighbours goes to the even one; anything more goes up,
      // however far back it comes.
      {L"18446744073709551617", Two64},
      {L"18446744073709551617." + Zeros20000 + L"1", Two64 + 2},
      {L"18446744073709551619", Two64 + 4},
      {L"1.18973149535723176502E+4932", std::numeric_limits<long double>::max()},
      {L"3.6451995318824746025E-4951", std::numeric_limits<long double>::denorm_min()},
      {L"1E-5000", 0.0L},
  };
  for (const auto& C : Cases) {
    long double V = -1;
    ASSERT_TRUE(XMLTryStrToFloat(C.Text, V)) << C.Text.substr(0, 40);
    EXPECT_EQ(V, C.Value) << C.Text.substr(0, 40);
  }
  long double V = 0;
  // Values above the largest long double are refused, while 1E-5000 above underflows to 0 and is
  // accepted.
  EXPECT_FALSE(XMLTryStrToFloat(L"1.2E4932", V));
  EXPECT_FALSE(XMLTryStrToFloat(L"1" + Zeros20000 + L"E4000", V));
}

// Date, time and seconds are each optional, single-digit day and month are accepted, and
// fractional seconds are read but dropped on output. Impossible days, two-digit years, slashes,
// hour 24, minute 60, a T separator, month 13 and day 0 are refused.
TEST(XMLValueForms, DateTimeReader) {
  TDateTime V = 0;
  EXPECT_TRUE(XMLTryStrToDateTime(L"29-12-1899 06:00:00", V));
  EXPECT_DOUBLE_EQ(V, -1.25);
  EXPECT_TRUE(XMLTryStrToDateTime(L"31-12-1899 18:00", V));
  EXPECT_DOUBLE_EQ(V, 1.75);
  EXPECT_TRUE(XMLTryStrToDateTime(L"6:00", V));
  EXPECT_DOUBLE_EQ(V, 0.25);
  EXPECT_TRUE(XMLTryStrToDateTime(L"1-1-2000 00:00:00.5", V));
  EXPECT_EQ(XMLDateTimeToStr(V), L"01-01-2000 00:00:00");
  for (const wchar_t* Bad :
       {L"31-02-2025", L"24-12-25", L"24/12/2025", L"24-12-2025 24:00:00", L"24-12-2025 12:60", L"",
        L"x", L"24-12-2025T13:05:09", L"13-13-2025", L"00-01-2025"})
    EXPECT_FALSE(XMLTryStrToDateTime(Bad, V)) << Bad;
}

// A C runtime locale with a decimal comma changes nothing in either direction.
TEST(XMLValueForms, IndependentOfLocale) {
  const char* Old = setlocale(LC_ALL, nullptr);
  // The name is copied because setlocale may overwrite the buffer it returned on the next call.
  const std::string Saved = Old ? Old : "C";
  // Runtimes spell locale names differently, so three spellings are tried in turn.
  const bool Switched = setlocale(LC_ALL, "German_Germany.1252") || setlocale(LC_ALL, "de-DE") ||
                        setlocale(LC_ALL, "de_DE");
  const LCID OldThread = GetThreadLocale();
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
  if (Switched) {
    EXPECT_STREQ(localeconv()->decimal_point, ",");
  } else {
    std::printf("no decimal-comma C locale available; thread locale switched only\n");
  }
  EXPECT_EQ(XMLFloatToStr(0.5), L"0.5");
  EXPECT_EQ(XMLFloatToStr(1.5E-7), L"1.5E-7");
  EXPECT_EQ(XMLFloatToStrF(2.5, 3), L"2.500");
  long double V = 0;
  EXPECT_TRUE(XMLTryStrToFloat(L"0.5", V));
  EXPECT_EQ(V, 0.5L);
  EXPECT_FALSE(XMLTryStrToFloat(L"0,5", V));
  EXPECT_EQ(XMLDateTimeToStr(1.75), L"31-12-1899 18:00:00");
  TDateTime D = 0;
  EXPECT_TRUE(XMLTryStrToDateTime(L"31-12-1899 18:00:00", D));
  EXPECT_DOUBLE_EQ(D, 1.75);
  // Both locales are restored so later tests run under the original settings.
  SetThreadLocale(OldThread);
  setlocale(LC_ALL, Saved.c_str());
}

TEST(XMLValueForms, TextConversions) {
  const std::wstring Mixed = L"a\u00E9\u20AC\U0001F600z";
  const std::string Utf8 = XMLWideToUTF8(Mixed);
  // Characters outside the basic plane must come out as one four-byte sequence, not two encoded
  // surrogates.
  EXPECT_EQ(Utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(XMLUTF8ToWide(Utf8), Mixed);
  EXPECT_EQ(XMLWideToUTF8(std::wstring(1, wchar_t(0xD800)) + L"x"),
            "\xEF\xBF\xBDx");  // lone surrogate
  // Malformed input is replaced by the replacement character, not dropped or passed through.
  EXPECT_EQ(XMLUTF8ToWide(std::string("a\xFF\xC3")), L"a\uFFFD\uFFFD");
  EXPECT_EQ(XMLUTF8ToWide(std::string("\xC0\xAF")), L"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(XMLUTF8ToWide(std::string("\xED\xA0\x80")),
            L"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(XMLTrim(std::wstring(L" \t x \r\n")), L"x");
  // The narrow trim also removes control characters such as 0x01, not only spaces.
  EXPECT_EQ(XMLTrim(std::string("\x01 y ")), "y");
}

}  // namespace
