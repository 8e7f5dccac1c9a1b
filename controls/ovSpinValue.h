#pragma once
// The value rules of the integer spin edit, free of any window: reading a number from the text,
// keeping it inside the bounds, the optional percent sign and the keys the editor takes.

#include <cstdint>
#include <string>
#include <string_view>

// The integer a text holds: leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$" or "0x". False for anything else (an empty text too). A number
// beyond the 32-bit range saturates at its end.
bool TextToSpinInt(std::wstring_view Text, int32_t& Value);

// Value saturated to the 32-bit range, then inside MinValue..MaxValue (both 0: unbounded; the
// lower bound is tested first).
int32_t ClampSpinValue(int64_t Value, int32_t MinValue, int32_t MaxValue);

// The value of a spin edit's text: one trailing "%" dropped when Percentage is on; a text that
// is no number gives MinValue as it is, a number its clamped value.
int32_t ReadSpinValue(std::wstring_view Text, bool Percentage, int32_t MinValue, int32_t MaxValue);

// The decimal form of the clamped value, with "%" when ShowPercent.
std::wstring SpinValueText(int64_t Value, int32_t MinValue, int32_t MaxValue, bool ShowPercent);

// The text without its one trailing "%", and with one added (empty texts stay empty).
std::wstring WithoutPercentSign(std::wstring Text);
std::wstring WithPercentSign(std::wstring Text);

// Whether a typed character reaches the editor: signs, digits and the decimal separator ".",
// and control characters other than carriage return; with EditorEnabled off only control
// characters other than backspace and carriage return.
bool IsAllowedSpinKey(wchar_t Key, bool EditorEnabled);
