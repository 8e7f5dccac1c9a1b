#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Cuts the text before a separator off S and returns it. With Pos < 1 the first
// Separator in S decides the cut; without one (or with an empty separator) the whole
// of S is the token and S becomes empty. Leading separators are not skipped.
std::wstring CutBeforeSeparator(std::wstring& S, const std::wstring& Separator, int Pos = 0);

// Cuts the token after the last character of S that occurs in Separators; S keeps the
// text before that character. Without one the token is the whole S and S becomes empty.
std::wstring CutAfterLastSeparator(std::wstring& S, const std::wstring& Separators);

// Text in an 8-bit code page (CP_ACP, 1252, CP_UTF8, ...) and back; characters the code
// page lacks become its default character, invalid bytes U+FFFD.
std::string WideToCodePage(std::wstring_view Text, unsigned CodePage);
std::wstring CodePageToWide(std::string_view Bytes, unsigned CodePage);
std::string WideToUtf8(std::wstring_view Text);
std::wstring Utf8ToWide(std::string_view Bytes);

// Text from a peer made fit for one line of a log or of a protocol: every control character
// (C0, DEL, C1; CR and LF above all) becomes a blank, so it can neither end the line early nor
// forge a further one.
std::wstring LineSafeText(std::wstring Text);

// Appends Value as exactly Width decimal digits (at most 8), zeros in front.
void AppendZeroPadded(std::wstring& Text, unsigned Value, int Width);

// 0..15 for a hex digit of either case, -1 for any other character.
int HexDigitValue(wchar_t C);

// Forms TryStrToInt accepts beyond an optional sign and decimal digits.
enum TIntegerForm : unsigned {
  ifDecimal = 0,
  ifLeadingSpaces = 1,  // blanks before the sign
  // "$", "x", "X" or "0x" before hex digits; all the type's bits may be set, so "$FFFFFFFF" is -1
  // as a 32-bit value.
  ifHex = 2,
  // Hex digits alone, with the bits rule of ifHex: no blanks, sign or prefix (the other forms
  // are then ignored). For values stored as hex without a prefix.
  ifHexDigits = 4,
};

// The one integer reader: false (Value untouched) for anything but the whole Text in one of
// the accepted forms within the type's range. The 8-bit forms read protocol and runtime texts.
bool TryStrToInt(std::wstring_view Text, int32_t& Value, unsigned Forms = ifDecimal);
bool TryStrToInt64(std::wstring_view Text, int64_t& Value, unsigned Forms = ifDecimal);
bool TryStrToInt(std::string_view Text, int32_t& Value, unsigned Forms = ifDecimal);
