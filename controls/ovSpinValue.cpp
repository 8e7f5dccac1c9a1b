/*
 * Turns spin-edit text into a bounded 32-bit value and back. TextToSpinInt parses and only
 * saturates, since it clamps with bounds 0 and 0. ReadSpinValue strips a trailing percent sign,
 * parses and clamps to the edit's bounds. SpinValueText clamps before formatting, so a value it
 * shows lies inside the bounds. The percent helpers add or drop a single sign, and
 * IsAllowedSpinKey filters typed characters.
 */
#include "controls/ovSpinValue.h"

#include <limits>

namespace {

constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();

int DigitValue(wchar_t Char, int Base) {
  // 99 is at least every base used here, so a character that is no digit, or a hex letter in base
  // 10, yields -1.
  int Digit = 99;
  if (Char >= L'0' && Char <= L'9') Digit = Char - L'0';
  if (Char >= L'a' && Char <= L'f') Digit = Char - L'a' + 10;
  if (Char >= L'A' && Char <= L'F') Digit = Char - L'A' + 10;
  return Digit < Base ? Digit : -1;
}

}  // namespace

bool TextToSpinInt(std::wstring_view Text, int32_t& Value) {
  size_t At = 0;
  while (At < Text.size() && Text[At] == L' ') ++At;
  bool Negative = false;
  if (At < Text.size() && (Text[At] == L'+' || Text[At] == L'-')) Negative = Text[At++] == L'-';
  int Base = 10;
  if (At < Text.size() && Text[At] == L'$') {
    Base = 16;
    ++At;
  } else if (At + 1 < Text.size() && Text[At] == L'0' &&
             (Text[At + 1] == L'x' || Text[At + 1] == L'X')) {
    Base = 16;
    At += 2;
  }
  if (At == Text.size()) return false;
  // Counted beyond the 32-bit range only as far as saturation needs.
  int64_t Magnitude = 0;
  for (; At < Text.size(); ++At) {
    const int Digit = DigitValue(Text[At], Base);
    if (Digit < 0) return false;
    // Once Magnitude passes 2147483648, further digits are only checked and no longer added. That
    // keeps the int64 far from overflow (at most 2147483648 * 16 + 15), and saturation gives the
    // same result: "-2147483648" reads exactly, while "4294967296" becomes 2147483647.
    if (Magnitude <= Int32Max + 1) Magnitude = Magnitude * Base + Digit;
  }
  Value = ClampSpinValue(Negative ? -Magnitude : Magnitude, 0, 0);
  return true;
}

int32_t ClampSpinValue(int64_t Value, int32_t MinValue, int32_t MaxValue) {
  if (Value < Int32Min) Value = Int32Min;
  if (Value > Int32Max) Value = Int32Max;
  // With MinValue above MaxValue the lower bound wins; with bounds 10 and 5, a value of 7 gives
  // 10.
  if (MinValue == 0 && MaxValue == 0) return static_cast<int32_t>(Value);
  if (Value < MinValue) return MinValue;
  if (Value > MaxValue) return MaxValue;
  return static_cast<int32_t>(Value);
}

int32_t ReadSpinValue(std::wstring_view Text, bool Percentage, int32_t MinValue, int32_t MaxValue) {
  if (Percentage && !Text.empty() && Text.back() == L'%') Text.remove_suffix(1);
  int32_t Number = 0;
  if (!TextToSpinInt(Text, Number)) return MinValue;
  return ClampSpinValue(Number, MinValue, MaxValue);
}

std::wstring SpinValueText(int64_t Value, int32_t MinValue, int32_t MaxValue, bool ShowPercent) {
  std::wstring Text = std::to_wstring(ClampSpinValue(Value, MinValue, MaxValue));
  if (ShowPercent) Text += L'%';
  return Text;
}

std::wstring WithoutPercentSign(std::wstring Text) {
  if (!Text.empty() && Text.back() == L'%') Text.pop_back();
  return Text;
}

std::wstring WithPercentSign(std::wstring Text) {
  if (!Text.empty() && Text.back() != L'%') Text += L'%';
  return Text;
}

bool IsAllowedSpinKey(wchar_t Key, bool EditorEnabled) {
  const bool Number = Key == L'+' || Key == L'-' || Key == L'.' || (Key >= L'0' && Key <= L'9');
  bool Allowed = Number || (Key < 32 && Key != L'\r');
  if (!EditorEnabled && (Key >= 32 || Key == L'\b')) Allowed = false;
  return Allowed;
}
