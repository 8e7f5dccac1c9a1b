/*
 * Token cutting on wide strings, conversion between UTF-16 and 8-bit code pages through the Win32
 * calls with a shortcut for 7-bit text, line-safe peer text, zero-padded digits, and one integer
 * parser shared by the 32- and 64-bit readers for wide and 8-bit text.
 */
#include "foundation/ovStringTools.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>

// Pos is the 1-based position of the separator: the token is the Pos-1 characters before it, and
// the separator goes with it. Example: S = "ab;cd" with ";" finds index 2, so Pos = 3, the token
// is "ab" and S becomes "cd".
std::wstring CutBeforeSeparator(std::wstring& S, const std::wstring& Separator, int Pos) {
  if (Pos < 1 && !Separator.empty()) {
    size_t found = S.find(Separator);
    Pos = found == std::wstring::npos ? 0 : static_cast<int>(found) + 1;
  }
  if (Pos < 1) {
    std::wstring token;
    token.swap(S);
    return token;
  }
  // Both lengths are clipped to S, so a given Pos beyond the end takes all of S as the token and
  // leaves S empty.
  std::wstring token = S.substr(0, std::min(S.size(), static_cast<size_t>(Pos - 1)));
  S.erase(0, std::min(S.size(), static_cast<size_t>(Pos - 1) + Separator.size()));
  return token;
}

std::wstring CutAfterLastSeparator(std::wstring& S, const std::wstring& Separators) {
  size_t at = Separators.empty() ? std::wstring::npos : S.find_last_of(Separators);
  if (at == std::wstring::npos) {
    // A moved-from string is valid but unspecified, so clear is what makes S empty.
    std::wstring token = std::move(S);
    S.clear();
    return token;
  }
  // Example: S = "a/b.c" with separators "/." finds index 3; the token is "c" and S keeps "a/b".
  std::wstring token = S.substr(at + 1);
  S.erase(at);
  return token;
}

namespace {

// Every ANSI code page and UTF-8 keep 7-bit text as it is, and most text is just that.
template <class TChar>
bool IsAscii(std::basic_string_view<TChar> Text) {
  for (TChar c : Text)
    if (static_cast<std::make_unsigned_t<TChar>>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string WideToCodePage(std::wstring_view Text, unsigned CodePage) {
  if (IsAscii(Text)) return std::string(Text.begin(), Text.end());
  const int Length = WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()),
                                         nullptr, 0, nullptr, nullptr);
  // The first call only measures. Length 0, from empty text or failure, gives an empty result
  // without a second call.
  std::string Result(static_cast<size_t>(std::max(Length, 0)), '\0');
  if (Length > 0)
    WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), Result.data(),
                        Length, nullptr, nullptr);
  return Result;
}

std::wstring CodePageToWide(std::string_view Bytes, unsigned CodePage) {
  if (IsAscii(Bytes)) return std::wstring(Bytes.begin(), Bytes.end());
  const int Length =
      MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
  std::wstring Result(static_cast<size_t>(std::max(Length, 0)), L'\0');
  if (Length > 0)
    MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), Result.data(),
                        Length);
  return Result;
}

std::string WideToUtf8(std::wstring_view Text) { return WideToCodePage(Text, CP_UTF8); }

std::wstring Utf8ToWide(std::string_view Bytes) { return CodePageToWide(Bytes, CP_UTF8); }

std::wstring LineSafeText(std::wstring Text) {
  for (wchar_t& C : Text)
    if (C < 0x20 || (C >= 0x7F && C <= 0x9F)) C = L' ';
  return Text;
}

void AppendZeroPadded(std::wstring& Text, unsigned Value, int Width) {
  wchar_t Digits[8];
  // Fills from the last digit back and drops digits above Width: 42 with Width 4 gives "0042",
  // 12345 with Width 3 gives "345".
  for (int I = Width - 1; I >= 0; --I) {
    Digits[I] = static_cast<wchar_t>(L'0' + Value % 10);
    Value /= 10;
  }
  Text.append(Digits, static_cast<size_t>(Width));
}

int HexDigitValue(wchar_t C) {
  if (C >= L'0' && C <= L'9') return C - L'0';
  if (C >= L'A' && C <= L'F') return C - L'A' + 10;
  if (C >= L'a' && C <= L'f') return C - L'a' + 10;
  return -1;
}

namespace {

// Bits is 32 or 64; Result holds the two's-complement bits of the value.
template <class Char>
bool ParseInteger(std::basic_string_view<Char> S, int Bits, unsigned Forms, uint64_t& Result) {
  size_t I = 0;
  const size_t N = S.size();
  bool Negative = false;
  // With ifHexDigits the blank, sign and prefix steps are skipped, so the digits must start at
  // index 0.
  bool Hex = (Forms & ifHexDigits) != 0;
  if (!Hex) {
    if (Forms & ifLeadingSpaces)
      while (I < N && S[I] == Char(' ')) ++I;
    if (I < N && (S[I] == Char('+') || S[I] == Char('-'))) Negative = S[I++] == Char('-');
    if (Forms & ifHex) {
      if (I < N && (S[I] == Char('$') || S[I] == Char('x') || S[I] == Char('X'))) {
        Hex = true;
        ++I;
      } else if (I + 1 < N && S[I] == Char('0') &&
                 (S[I + 1] == Char('x') || S[I + 1] == Char('X'))) {
        Hex = true;
        I += 2;
      }
    }
  }
  // Empty text, or text that is only blanks, a sign or a prefix, has no digits and fails.
  if (I >= N) return false;
  uint64_t Value = 0;
  if (Hex) {
    const int MaxDigits = Bits / 4;
    int Significant = 0;
    for (; I < N; ++I) {
      const int H = HexDigitValue(static_cast<wchar_t>(S[I]));
      if (H < 0) return false;
      // Leading zeros are not counted, so "00000000FF" is accepted for 32 bits while "1FFFFFFFF"
      // has nine significant digits and fails.
      if (Significant > 0 || H != 0) ++Significant;
      if (Significant > MaxDigits) return false;
      Value = Value << 4 | static_cast<uint64_t>(H);
    }
    // Sign-extends the 32-bit pattern, so "$FFFFFFFF" gives the bits of -1. A '-' before hex then
    // negates that value.
    if (Bits == 32)
      Value = static_cast<uint64_t>(
          static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(Value))));
  } else {
    // Negative values may reach one further than positive ones: for 32 bits Limit is 2147483648
    // with '-' and 2147483647 without.
    const uint64_t Limit = (uint64_t(1) << (Bits - 1)) - (Negative ? 0 : 1);
    for (; I < N; ++I) {
      if (S[I] < Char('0') || S[I] > Char('9')) return false;
      const uint64_t D = static_cast<uint64_t>(S[I] - Char('0'));
      // Checks Value * 10 + D <= Limit without overflow. For "2147483648", Value is 214748364
      // before the last digit and (2147483647 - 8) / 10 = 214748363, so it fails; with '-' the
      // bound is 214748364 and it passes.
      if (Value > (Limit - D) / 10) return false;
      Value = Value * 10 + D;
    }
  }
  Result = Negative ? uint64_t(0) - Value : Value;
  return true;
}

template <class Char>
bool ParseInt32(std::basic_string_view<Char> Text, int32_t& Value, unsigned Forms) {
  uint64_t R;
  if (!ParseInteger(Text, 32, Forms, R)) return false;
  Value = static_cast<int32_t>(static_cast<uint32_t>(R));
  return true;
}

}  // namespace

bool TryStrToInt(std::wstring_view Text, int32_t& Value, unsigned Forms) {
  return ParseInt32(Text, Value, Forms);
}

bool TryStrToInt(std::string_view Text, int32_t& Value, unsigned Forms) {
  return ParseInt32(Text, Value, Forms);
}

bool TryStrToInt64(std::wstring_view Text, int64_t& Value, unsigned Forms) {
  uint64_t R;
  if (!ParseInteger(Text, 64, Forms, R)) return false;
  Value = static_cast<int64_t>(R);
  return true;
}
