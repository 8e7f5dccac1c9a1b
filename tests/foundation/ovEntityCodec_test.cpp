/*
 * Checks the global entity table built at start-up and the decoding of named and numeric character
 * references. Each entry's data pointer holds its character code as an integer.
 */
#include "foundation/ovEntityCodec.h"

#include <gtest/gtest.h>

TEST(EntityTable, HoldsAllEntriesEachInASlotOfItsOwn) {
  ASSERT_NE(EntityTable, nullptr);
  EXPECT_EQ(EntityTable->Size(), 4797u);
  // 253 entries are spread over 4797 slots with no two in one slot.
  EXPECT_EQ(EntityTable->BucketCount(), 253);
  EXPECT_EQ(EntityTable->Collisions(), 0);
  EXPECT_TRUE(EntityTable->CaseSensitive());
  struct {
    const wchar_t* Name;
    uintptr_t Code;
  } const Samples[] = {{L"apos", 39},   {L"nbsp", 160}, {L"yuml", 255},   {L"fnof", 402},
                       {L"Omega", 937}, {L"piv", 982},  {L"diams", 9830}, {L"quot", 34},
                       {L"euro", 8364}, {L"Yuml", 376}, {L"sigmaf", 962}, {L"image", 8465}};
  for (const auto& Sample : Samples)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(EntityTable->Lookup(std::wstring(Sample.Name))->Data()),
              Sample.Code)
        << Sample.Name;
  // Running the set-up again must leave the entry count unchanged.
  InitEntityTable();  // a second start-up adds nothing
  EXPECT_EQ(EntityTable->BucketCount(), 253);
}

// Numeric references read decimal, x, X, 0x or $ hexadecimal, with leading spaces or a sign
// allowed. Only the low 16 bits are kept: 128512 is 0x1F600, giving U+F600, and -2147483583 is
// 0x80000041, giving 'A'. Values outside 32 bits, more than 8 hex digits or a bad digit leave the
// reference as it is. An '&' that starts no match stays literal, and the scan goes on at the next
// character.
TEST(DecodeEntities, Table) {
  struct {
    const wchar_t* In;
    const wchar_t* Out;
  } const Cases[] = {
      {L"a &lt; b", L"a < b"},
      {L"&euro;5", L"\u20ac5"},
      {L"it&apos;s", L"it's"},
      {L"&amp;amp;", L"&amp;"},                // produced text is not scanned again
      {L"&Amp; &nosuch;", L"&Amp; &nosuch;"},  // case matters; unknown stays
      {L"&;", L"&;"},
      {L"&#65;&#x41;&#X41;&#0x41;&#$41;", L"AAAAA"},
      {L"&# 65;&#+66;", L"AB"},
      {L"&#-1;", L"\uffff"},
      {L"&#128512;", L"\uf600"},  // low 16 bits only
      {L"&#;&#x;&#0x;&#12a;&#x12G;", L"&#;&#x;&#0x;&#12a;&#x12G;"},
      {L"&#2147483648;&#-2147483649;", L"&#2147483648;&#-2147483649;"},
      {L"&#x123456789;", L"&#x123456789;"},  // more than 8 hex digits
      {L"&#xFFFFFFFF;&#-2147483583;", L"\uffffA"},
      {L"fish & chips", L"fish & chips"},
      {L"a&b&c;", L"a&b&c;"},
      {L"a&b&lt;", L"a&b<"},
      {L"ends&", L"ends&"},
      {L"x&y&&", L"x&y&&"},
      {L"&&lt;", L"&<"},
      {L"&lt", L"&lt"},
      {L"&l t;", L"&l t;"},
      {L"", L""},
      {L"plain", L"plain"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(DecodeEntities(std::wstring(Case.In)), std::wstring(Case.Out)) << Case.In;
}
