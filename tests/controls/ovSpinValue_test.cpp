#include "controls/ovSpinValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();

TEST(SpinValue, TextsReadInsideBounds) {
  struct TCase {
    const wchar_t* Text;
    int32_t Expected;
  };
  // Bounds 1..65535: what leaving the edit shows for each typed text.
  const TCase Cases[] = {
      {L"70000", 65535}, {L"abc", 1},       {L"1.5", 1},   {L"", 1},    {L"$10", 16},
      {L"0x1F", 31},     {L"-5", 1},        {L"  42", 42}, {L"42 ", 1}, {L"+7", 7},
      {L"0", 1},         {L"65535", 65535}, {L"-", 1},     {L"$", 1},   {L"0xZ", 1},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ReadSpinValue(Case.Text, false, 1, 65535), Case.Expected) << "text " << Case.Text;
}

TEST(SpinValue, UnboundedValuesStandAndSaturateAtTheIntegerRange) {
  struct TCase {
    const wchar_t* Text;
    int32_t Expected;
  };
  const TCase Cases[] = {
      {L"", 0},
      {L"-123456", -123456},
      {L"2147483647", Int32Max},
      {L"2147483648", Int32Max},
      {L"99999999999999999999", Int32Max},
      {L"-2147483648", Int32Min},
      {L"-99999999999", Int32Min},
      {L"$7FFFFFFF", Int32Max},
      {L"$FFFFFFFFFF", Int32Max},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ReadSpinValue(Case.Text, false, 0, 0), Case.Expected) << "text " << Case.Text;
}

TEST(SpinValue, StepsAreComputedWideAndSaturatedBeforeClamping) {
  // Value + Increment of an unbounded edit at the 32-bit maximum stays there.
  EXPECT_EQ(ClampSpinValue(int64_t{Int32Max} + 1, 0, 0), Int32Max);
  EXPECT_EQ(ClampSpinValue(int64_t{Int32Min} - 1, 0, 0), Int32Min);
  // A drag of many pixels with a large increment.
  EXPECT_EQ(ClampSpinValue(int64_t{5} + int64_t{400} * 100000000, 0, 0), Int32Max);
  EXPECT_EQ(ClampSpinValue(int64_t{Int32Max} + 1, 1, 65535), 65535);
  EXPECT_EQ(ClampSpinValue(int64_t{Int32Min} - 1, 1, 65535), 1);
  EXPECT_EQ(SpinValueText(int64_t{Int32Max} + 10, 0, 0, false), L"2147483647");
  // The lower bound is tested first when the bounds cross.
  EXPECT_EQ(ClampSpinValue(5, 10, 3), 10);
}

TEST(SpinValue, PercentSignComesAndGoesWithoutChangingTheValue) {
  EXPECT_EQ(ReadSpinValue(L"50%", true, 0, 100), 50);
  EXPECT_EQ(ReadSpinValue(L"50%", false, 0, 100), 0);  // no number without Percentage
  EXPECT_EQ(ReadSpinValue(L"50%%", true, 0, 100), 0);  // only one sign is dropped
  EXPECT_EQ(SpinValueText(51, 0, 100, true), L"51%");
  EXPECT_EQ(SpinValueText(150, 0, 100, true), L"100%");
  // Entering takes the sign away, a step shows it again, leaving adds it once.
  std::wstring Text = WithoutPercentSign(L"50%");
  EXPECT_EQ(Text, L"50");
  Text = SpinValueText(int64_t{ReadSpinValue(Text, true, 0, 100)} + 1, 0, 100, true);
  EXPECT_EQ(Text, L"51%");
  EXPECT_EQ(WithPercentSign(Text), L"51%");
  EXPECT_EQ(WithPercentSign(WithoutPercentSign(Text)), L"51%");
  EXPECT_EQ(WithPercentSign(L""), L"");
  EXPECT_EQ(WithoutPercentSign(L""), L"");
}

TEST(SpinValue, AllowedKeys) {
  struct TCase {
    wchar_t Key;
    bool Editor;    // EditorEnabled on
    bool NoEditor;  // EditorEnabled off
  };
  const TCase Cases[] = {
      {L'0', true, false},  {L'9', true, false},    {L'+', true, false},    {L'-', true, false},
      {L'.', true, false},  {L'a', false, false},   {L' ', false, false},   {L',', false, false},
      {L'\b', true, false}, {L'\r', false, false},  {3, true, true},        {22, true, true},
      {24, true, true},     {0x00B2, false, false}, {0x0661, false, false},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(IsAllowedSpinKey(Case.Key, true), Case.Editor) << int(Case.Key);
    EXPECT_EQ(IsAllowedSpinKey(Case.Key, false), Case.NoEditor) << int(Case.Key);
  }
}

}  // namespace
