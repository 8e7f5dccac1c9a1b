// The relay's settings, the element "glp" of the settings file: one descriptor per setting
// drives loading, saving and the range check, and gives the settings dialog its defaults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

class TGLP;

// A setting's value: a number (an enumeration by its ordinal), a flag or a text.
using TSettingValue = std::variant<int32_t, bool, std::wstring>;

// Where a setting's value lives in the relay.
struct TSettingAccess {
  TSettingValue (*Get)(TGLP& GLP);
  void (*Set)(TGLP& GLP, const TSettingValue& Value);
};

// The Max of a number setting that any value fits.
constexpr int32_t NoRange = -1;

struct TSettingDescriptor {
  const wchar_t* Key;
  // Its alternative is the setting's type; also what an unreadable value gives.
  TSettingValue Default;
  // A number outside 0..Max (a hand-edited file) gives Default and a log line.
  int32_t Max;
  TSettingAccess Value;
  // An older key that decides instead of Key when present: "1" gives LegacyOne, any other text
  // LegacyOther. Never saved.
  const wchar_t* LegacyKey = nullptr;
  int32_t LegacyOne = 0;
  int32_t LegacyOther = 0;
};

// Every setting, in the order of the saved file.
std::span<const TSettingDescriptor> GLPSettings();
// The descriptor of Key; throws std::invalid_argument for a key that is none.
const TSettingDescriptor& GLPSetting(std::wstring_view Key);
// The default of the number setting Key.
int32_t GLPSettingDefault(std::wstring_view Key);
