/*
 * An XML document tree with a streaming parser and a writer, behind the TXMLBase writer interface.
 * The document owns every element through its element list, while each parent holds only
 * non-owning pointers to its children and each child caches its own index. Building operations add
 * elements under the current element, and the parser builds the same tree from bytes or wide
 * characters. Feed is a character state machine whose flags, counters and pending text persist
 * between calls, so input may arrive in pieces of any size; FeedBytes adds byte-order-mark
 * detection and keeps partial byte sequences between pieces. WriteTree serializes without
 * recursion through TXMLTextWriter, which buffers UTF-8 or UTF-16 output. Navigation, bookmarks
 * and backslash paths move the current element, and DeleteElement marks a subtree and frees it in
 * one pass over the list.
 */
#include "foundation/ovXMLUnicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ovBase64.h"
#include "foundation/ovEntityCodec.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovTools.h"

namespace ovXMLUnicode {

namespace {

// ---- Names ----------------------------------------------------------------------------

void CheckName(const std::wstring& Name) {
  // The building operations call this before anything is created, so a rejected name throws
  // EXMLError, reported in UTF-8, and leaves the tree as it was.
  if (!XMLIsValidName(Name)) throw EXMLError("Invalid XML name \"" + XMLWideToUTF8(Name) + "\"");
}

// Only TagEnd trims with this; the other trims in this file cut every character up to 32.
bool IsBlank(wchar_t C) { return C == L' ' || C == L'\t' || C == L'\r' || C == L'\n'; }

// ---- Dates ----------------------------------------------------------------------------

constexpr int64_t DaysFrom1970To1899 = -25569;  // 30-12-1899 counted from 01-01-1970

// Local and UTC by the zone rules in force at that date; unchanged before 1601.
TDateTime LocalToUTC(TDateTime Value) {
  SYSTEMTIME Local, Utc;
  if (DateTimeToSystemTime(Value, Local) && Local.wYear >= 1601 &&
      TzSpecificLocalTimeToSystemTime(nullptr, &Local, &Utc))
    return SystemTimeToDateTime(Utc);
  return Value;
}

// The mirror of LocalToUTC, with the same fallbacks to the unchanged value.
TDateTime UTCToLocal(TDateTime Value) {
  SYSTEMTIME Utc, Local;
  if (DateTimeToSystemTime(Value, Utc) && Utc.wYear >= 1601 &&
      SystemTimeToTzSpecificLocalTime(nullptr, &Utc, &Local))
    return SystemTimeToDateTime(Local);
  return Value;
}

// Reads Count digits at S[Pos]; False when any is not a digit.
bool ReadDigits(const std::wstring& S, size_t& Pos, int Count, int& Value) {
  Value = 0;
  for (int i = 0; i < Count; ++i, ++Pos) {
    if (Pos >= S.size() || S[Pos] < L'0' || S[Pos] > L'9') return false;
    Value = Value * 10 + (S[Pos] - L'0');
  }
  return true;
}

// "yyyy-mm-dd", optionally "T" (or a space) "hh:mm[:ss[.fff]]", optionally "Z" or an offset
// "+hh[:mm]" / "-hhmm". HasZone tells whether the text named its zone.
bool ParseISODateTime(const std::wstring& S, TDateTime& Value, bool& HasZone) {
  size_t Pos = 0;
  int Y, Mo, D, H = 0, Mi = 0, Se = 0;
  double Frac = 0;
  // The date part has a fixed width: the year takes exactly four digits and month and day take two
  // each, so a one-digit month fails.
  if (!ReadDigits(S, Pos, 4, Y) || Pos >= S.size() || S[Pos++] != L'-' ||
      !ReadDigits(S, Pos, 2, Mo) || Pos >= S.size() || S[Pos++] != L'-' ||
      !ReadDigits(S, Pos, 2, D))
    return false;
  // Only a coarse range check here; the days of each month are checked once the whole text has
  // been read.
  if (Mo < 1 || Mo > 12 || D < 1 || D > 31) return false;
  // HasZone is set only after the date has parsed, so callers must not read it when the result is
  // false.
  HasZone = false;
  int64_t OffsetMinutes = 0;
  if (Pos < S.size() && (S[Pos] == L'T' || S[Pos] == L' ')) {
    ++Pos;
    if (!ReadDigits(S, Pos, 2, H) || Pos >= S.size() || S[Pos++] != L':' ||
        !ReadDigits(S, Pos, 2, Mi))
      return false;
    // Seconds are optional, and a fraction is only allowed after seconds, with "." or ",". For
    // example, ":05.250" gives Se 5 and Frac 0.25.
    if (Pos < S.size() && S[Pos] == L':') {
      ++Pos;
      if (!ReadDigits(S, Pos, 2, Se)) return false;
      if (Pos < S.size() && (S[Pos] == L'.' || S[Pos] == L',')) {
        ++Pos;
        double Scale = 0.1;
        const size_t Start = Pos;
        for (; Pos < S.size() && S[Pos] >= L'0' && S[Pos] <= L'9'; ++Pos, Scale /= 10)
          Frac += (S[Pos] - L'0') * Scale;
        // A separator with no digit after it fails the whole text.
        if (Pos == Start) return false;
      }
    }
    // Hour 24 is accepted only as exactly 24:00:00. A seconds value of 60 passes and simply adds
    // 60 seconds in the arithmetic below.
    if (H > 24 || Mi > 59 || Se > 60 || (H == 24 && (Mi || Se || Frac > 0))) return false;
    if (Pos < S.size() && S[Pos] == L'Z') {
      ++Pos;
      HasZone = true;
    } else if (Pos < S.size() && (S[Pos] == L'+' || S[Pos] == L'-')) {
      // The colon is optional, and minutes may be left out only at the end of the text: "+05"
      // gives 300 minutes, while "+05:30" and "+0530" both give 330.
      const bool Negative = S[Pos++] == L'-';
      int Oh, Om = 0;
      if (!ReadDigits(S, Pos, 2, Oh)) return false;
      if (Pos < S.size() && S[Pos] == L':') ++Pos;
      if (Pos < S.size() && !ReadDigits(S, Pos, 2, Om)) return false;
      if (Oh > 23 || Om > 59) return false;
      // The offset is subtracted below to reach UTC. For example, 10:00-08:00 gives OffsetMinutes
      // -480 and seconds (600 + 480) * 60 = 64800, which is 18:00 UTC.
      OffsetMinutes = (Negative ? -1 : 1) * (Oh * 60 + Om);
      HasZone = true;
    }
  }
  // Anything left over fails, including trailing blanks and a zone after a date that has no time.
  if (Pos != S.size()) return false;
  // February is listed with 29 days and the leap rule removes day 29 separately; a year below 1
  // fails as well.
  static const int MonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (D > MonthDays[Mo - 1] || (Mo == 2 && D == 29 && !Leap) || Y < 1) return false;
  // The zone offset can move the time into the day before or after.
  const double Seconds = (H * 60.0 + Mi - static_cast<double>(OffsetMinutes)) * 60.0 + Se + Frac;
  // After the offset, Seconds may be negative or reach a full day or more. For example,
  // 00:30+02:00 gives -5400, DayShift -1 and Time (-5400 + 86400) / 86400 = 0.9375, which is 22:30
  // on the day before.
  const double DayShift = std::floor(Seconds / 86400.0);
  const double Day = static_cast<double>(DaysFromCivil(Y, Mo, D) - DaysFrom1970To1899) + DayShift;
  const double Time = (Seconds - DayShift * 86400.0) / 86400.0;
  // A day before 30-12-1899 carries its time of day as a negative fraction.
  Value = Day < 0 ? Day - Time : Day + Time;
  return true;
}

// ---- UTF-8 ----------------------------------------------------------------------------

// One sequence at P with N bytes available: the bytes it takes, 0 when it is incomplete.
// A byte that does not start a valid sequence takes 1 and gives U+FFFD.
size_t DecodeUTF8(const uint8_t* P, size_t N, uint32_t& Code) {
  // The caller must supply at least one byte (N >= 1).
  const uint8_t B0 = P[0];
  if (B0 < 0x80) {
    Code = B0;
    return 1;
  }
  size_t Len;
  // Lo and Hi bound the second byte only. E0 needs A0 or more, which rejects overlong forms; ED
  // allows at most 9F, which rejects surrogates; F0 needs 90 or more; and F4 allows at most 8F,
  // which keeps code points at or below U+10FFFF. C0, C1 and F5 to FF never start a sequence.
  uint8_t Lo = 0x80, Hi = 0xBF;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Len = 2;
    Code = B0 & 0x1F;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Len = 3;
    Code = B0 & 0x0F;
    if (B0 == 0xE0) Lo = 0xA0;
    if (B0 == 0xED) Hi = 0x9F;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Len = 4;
    Code = B0 & 0x07;
    if (B0 == 0xF0) Lo = 0x90;
    if (B0 == 0xF4) Hi = 0x8F;
  } else {
    Code = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < Len; ++k) {
    // A sequence counts as incomplete only when the bytes run out before any mismatch, so "E2 28"
    // is rejected at once instead of waiting for more bytes.
    if (k >= N) return 0;
    const uint8_t B = P[k];
    // Only the lead byte is consumed, so the offending byte is decoded again as the start of the
    // next sequence. For example, C3 41 gives U+FFFD and then "A".
    if (B < (k == 1 ? Lo : 0x80) || B > (k == 1 ? Hi : 0xBF)) {
      Code = 0xFFFD;
      return 1;
    }
    Code = (Code << 6) | (B & 0x3F);
  }
  return Len;
}

// The number of UTF-16 units FeedBytes collects before handing them to FeedBlock. Out is two units
// longer, because a surrogate pair can be emitted while Len is just below this limit.
constexpr size_t BlockChars = 1024;

}  // namespace

// ---- TXMLText -------------------------------------------------------------------------

std::wstring TXMLText::AsString(const std::wstring& Default) const {
  // Text made only of characters up to 32 counts as absent and gives Default; any other text comes
  // back untrimmed.
  for (const wchar_t C : Value)
    if (C > 32) return Value;
  return Default;
}

// Unlike AsString, only empty text gives Default, and blank text is returned as it is.
std::wstring TXMLText::AsWideString(const std::wstring& Default) const {
  return Value.empty() ? Default : Value;
}

// Applies the blank-as-absent rule of AsString, then narrows the result through the system ANSI
// code page.
std::string TXMLText::AsAnsiString(const std::wstring& Default) const {
  return XMLWideToAnsi(AsString(Default));
}

// The argument is ignored, and empty text gives nullptr. The pointer stays valid only while Value
// is not changed.
const wchar_t* TXMLText::AsPChar(const wchar_t*) const {
  return Value.empty() ? nullptr : Value.c_str();
}

// Trims and stores the trimmed text back into Value, which is why this is not const. The decimal
// form wins over hexadecimal: "10" gives 10, while " 1F " gives 31 through the bare-hexadecimal
// fallback.
int32_t TXMLText::AsInteger(int32_t Default) {
  Value = XMLTrim(Value);
  int32_t Result;
  if (XMLTryIntOrHex(Value, Result)) return Result;
  return Default;
}

// Reads with the 64-bit integer rule and keeps the low 32 bits, so "-1" gives FFFFFFFF and
// "4294967296" gives 0. Unlike TXMLAttribute::AsDWORD, there is no bare-hexadecimal fallback.
uint32_t TXMLText::AsDWORD(uint32_t Default) {
  Value = XMLTrim(Value);
  int64_t Result;
  return XMLTryStrToInt64(Value, Result) ? static_cast<uint32_t>(Result) : Default;
}

// The trimmed text goes through TryStrToInt with ifHexDigits into a signed 32-bit result, which is
// then reinterpreted as unsigned.
uint32_t TXMLText::AsDWORDHex(uint32_t Default) {
  Value = XMLTrim(Value);
  int32_t Result;
  return TryStrToInt(Value, Result, ifHexDigits) ? static_cast<uint32_t>(Result) : Default;
}

// The 64-bit counterpart of AsInteger, with the same trim-and-store step.
int64_t TXMLText::AsInt64(int64_t Default) {
  Value = XMLTrim(Value);
  int64_t Result;
  if (XMLTryIntOrHex64(Value, Result)) return Result;
  return Default;
}

// Only exactly "1" is true, so "true" and " 1" are false. Empty text gives Default, and no
// trimming takes place.
bool TXMLText::AsBool(bool Default) const { return Value.empty() ? Default : Value == L"1"; }

// XMLTryStrToFloat allows blanks around the number; empty or unreadable text gives Default.
long double TXMLText::AsFloat(long double Default) const {
  long double Result;
  return XMLTryStrToFloat(Value, Result) ? Result : Default;
}

TDateTime TXMLText::AsDateTime(TDateTime Default) const {
  TDateTime Result;
  return XMLTryStrToDateTime(Value, Result) ? Result : Default;
}

// Empty text gives Default; otherwise the text is narrowed through the ANSI code page and then
// decoded from Base64.
std::string TXMLText::AsBase64String(const std::string& Default) const {
  if (Value.empty()) return Default;
  return DecodeBase64(XMLWideToAnsi(Value));
}

bool TXMLText::AsGUID(GUID& Guid) const { return XMLTryStrToGUID(Value, Guid); }

// Without a default, a failed read gives a value-initialized GUID.
GUID TXMLText::AsGUID(const GUID* Default) const {
  GUID Result;
  if (XMLTryStrToGUID(Value, Result)) return Result;
  return Default ? *Default : GUID{};
}

// These store the same text forms the writers produce, so AsInteger, AsFloat and AsBool read them
// back.
void TXMLText::Update(int32_t Number) { Value = XMLIntToStr(Number); }
void TXMLText::Update(long double Number) { Value = XMLFloatToStr(Number); }
void TXMLText::Update(bool Flag) { Value = XMLBoolToStr(Flag); }

// ---- TXMLAttribute --------------------------------------------------------------------

std::wstring TXMLAttribute::AsString(const std::wstring& Default) const {
  // Unlike TXMLText::AsString, a blank value is returned as it is; only an empty value gives
  // Default.
  return Value.empty() ? Default : Value;
}

std::wstring TXMLAttribute::AsWideString(const std::wstring& Default) const {
  return AsString(Default);
}

// No trimming here: the integer rule allows leading spaces, but a trailing blank makes the read
// fail, so " 5" gives 5 while "5 " gives Default.
int32_t TXMLAttribute::AsInteger(int32_t Default) const {
  if (Value.empty()) return Default;
  int32_t Result;
  if (XMLTryIntOrHex(Value, Result)) return Result;
  return Default;
}

// Trims and stores the trimmed text back into Value before reading, like TXMLText::AsInt64.
int64_t TXMLAttribute::AsInt64(int64_t Default) {
  Value = XMLTrim(Value);
  int64_t Result;
  if (XMLTryIntOrHex64(Value, Result)) return Result;
  return Default;
}

// Reads with the 64-bit rule, then falls back to bare hexadecimal, and keeps the low 32 bits. For
// example, "FFFFFFFF" fails as decimal and is read as hexadecimal, giving 4294967295; "-1" gives
// the same result.
uint32_t TXMLAttribute::AsDWORD(uint32_t Default) {
  Value = XMLTrim(Value);
  int64_t Result;
  if (XMLTryIntOrHex64(Value, Result)) return static_cast<uint32_t>(Result);
  return Default;
}

// The trimmed text goes through TryStrToInt64 with ifHexDigits, and the result is cut to its low
// 32 bits.
uint32_t TXMLAttribute::AsDWORDHex(uint32_t Default) {
  Value = XMLTrim(Value);
  int64_t Result;
  return TryStrToInt64(Value, Result, ifHexDigits) ? static_cast<uint32_t>(Result) : Default;
}

bool TXMLAttribute::AsBool(bool Default) const { return Value.empty() ? Default : Value == L"1"; }

// The long double result is narrowed to float.
float TXMLAttribute::AsSingle(float Default) const {
  long double Result;
  if (Value.empty() || !XMLTryStrToFloat(Value, Result)) return Default;
  return static_cast<float>(Result);
}

long double TXMLAttribute::AsFloat(long double Default) const {
  long double Result;
  return XMLTryStrToFloat(Value, Result) ? Result : Default;
}

GUID TXMLAttribute::AsGUID(const GUID* DefGUID) const {
  GUID Result;
  if (XMLTryStrToGUID(Value, Result)) return Result;
  return DefGUID ? *DefGUID : GUID{};
}

// Empty or unparsable text gives 0. Text without a zone is taken as local time and converted only
// when UTC is asked for. Text with a zone has already had its offset subtracted, so it is UTC:
// "10:00+02:00" is parsed as 08:00 and is converted to local time unless ReturnUTC is set.
TDateTime TXMLAttribute::AsISODateTime(bool ReturnUTC) const {
  TDateTime Result;
  bool HasZone;
  if (Value.empty() || !ParseISODateTime(Value, Result, HasZone)) return 0;
  if (!HasZone) return ReturnUTC ? LocalToUTC(Result) : Result;
  return ReturnUTC ? Result : UTCToLocal(Result);
}

void TXMLAttribute::Update(int32_t Number) { Value = XMLIntToStr(Number); }
void TXMLAttribute::Update(long double Number) { Value = XMLFloatToStr(Number); }
void TXMLAttribute::Update(bool Flag) { Value = XMLBoolToStr(Flag); }

// ---- TXMLAttributes -------------------------------------------------------------------

TXMLAttribute* TXMLAttributes::Add(const std::wstring& Name, const std::wstring& Value) {
  // Appends without checking for an existing name, so duplicates can exist and Find returns the
  // first of them. Each attribute lives in its own unique_ptr, so the returned pointer survives
  // growth of the vector until that attribute is deleted.
  auto Attrib = std::make_unique<TXMLAttribute>();
  Attrib->Name = Name;
  Attrib->Value = Value;
  FItems.push_back(std::move(Attrib));
  return FItems.back().get();
}

// A linear search with an exact, case-sensitive name comparison.
TXMLAttribute* TXMLAttributes::Find(const std::wstring& Name) const {
  for (const auto& Item : FItems)
    if (Item->Name == Name) return Item.get();
  return nullptr;
}

// Matches by identity. Null or foreign pointers give false; a match is destroyed, so the caller's
// pointer dangles afterwards.
bool TXMLAttributes::Delete(const TXMLAttribute* Attrib) {
  for (auto It = FItems.begin(); It != FItems.end(); ++It)
    if (It->get() == Attrib) {
      FItems.erase(It);
      return true;
    }
  return false;
}

// Uses CompareStringW with the user's locale, so the order can differ between machines, unlike the
// value forms. The sort is stable, so equal names keep their insertion order, and a failed
// comparison (result 0) counts as not less.
void TXMLAttributes::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& A, const auto& B) {
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->Name.c_str(), static_cast<int>(A->Name.size()),
                          B->Name.c_str(), static_cast<int>(B->Name.size())) == CSTR_LESS_THAN;
  });
}

// ---- TXMLElement ----------------------------------------------------------------------

TXMLElement::TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, const std::wstring& ElementName)
    : FOwner(Owner) {
  Name = ElementName;
  // The element is attached as soon as it is constructed, so a parent's children stay in creation
  // order.
  if (Parent) Parent->AppendChild(this);
}

// A new element cannot be an ancestor of anything: no cycle check (which would cost the
// depth of the tree for every element of a deep document).
void TXMLElement::AppendChild(TXMLElement* Element) {
  auto& List = Children();
  List.push_back(Element);
  Element->FParent = this;
  // FIndex must equal the element's position in its parent's list. RemoveElement renumbers the
  // later siblings to keep it that way, and Next depends on it.
  Element->FIndex = static_cast<int32_t>(List.size() - 1);
}

TXMLElement::~TXMLElement() = default;

std::vector<TXMLElement*>& TXMLElement::Children() {
  // The child vector is only created when first needed, so readers must check FElements before
  // using it.
  if (!FElements) FElements = std::make_unique<std::vector<TXMLElement*>>();
  return *FElements;
}

bool TXMLElement::AddElement(TXMLElement* Element) {
  // Refuses null, elements of another document, and this element or any of its ancestors, because
  // moving one of those here would form a cycle.
  if (!Element || Element->FOwner != FOwner) return false;
  for (const TXMLElement* P = this; P; P = P->FParent)
    if (P == Element) return false;
  // The element is detached from its old parent first, which renumbers that parent's children, and
  // is then appended at the end here.
  if (Element->FParent) Element->FParent->RemoveElement(Element);
  AppendChild(Element);
  return true;
}

void TXMLElement::RemoveElement(TXMLElement* Element) {
  // Does nothing unless Element is a child of this element. The removed element is only detached;
  // it stays owned by the document's element list and is not freed.
  if (!FElements || !Element || Element->FParent != this) return;
  auto& List = *FElements;
  const auto It = std::find(List.begin(), List.end(), Element);
  if (It == List.end()) return;
  const size_t At = static_cast<size_t>(It - List.begin());
  List.erase(It);
  // The siblings after the removed one each move up one place, so their FIndex values are reduced
  // to match.
  for (size_t i = At; i < List.size(); ++i) List[i]->FIndex = static_cast<int32_t>(i);
  Element->FParent = nullptr;
  Element->FIndex = -1;
}

// A linear search of the direct children; -1 when Element is not one of them.
int32_t TXMLElement::IndexOf(const TXMLElement* Element) const {
  if (!FElements) return -1;
  const auto It = std::find(FElements->begin(), FElements->end(), Element);
  return It == FElements->end() ? -1 : static_cast<int32_t>(It - FElements->begin());
}

TXMLElement* TXMLElement::GetElement(int32_t Index) const {
  if (!FElements || Index < 0 || Index >= Count()) return nullptr;
  return (*FElements)[static_cast<size_t>(Index)];
}

TXMLElement* TXMLElement::Find(const std::wstring& ElementName, bool Recursive) const {
  if (!FElements) return nullptr;
  // Without Recursive, only direct children are searched and the first with the name wins.
  if (!Recursive) {
    for (TXMLElement* Child : *FElements)
      if (Child->Name == ElementName) return Child;
    return nullptr;
  }
  // Each child is tested, then searched inside, before its next sibling.
  std::vector<std::pair<const TXMLElement*, size_t>> Stack{{this, 0}};
  while (!Stack.empty()) {
    // Next is advanced before any push, because emplace_back can reallocate Stack and invalidate
    // these references. For example, with children A (holding X) and X, a search for X returns A's
    // X before the later sibling.
    auto& [Element, Next] = Stack.back();
    if (Next >= static_cast<size_t>(Element->Count())) {
      Stack.pop_back();
      continue;
    }
    TXMLElement* Child = (*Element->FElements)[Next++];
    if (Child->Name == ElementName) return Child;
    if (Child->Count() > 0) Stack.emplace_back(Child, 0);
  }
  return nullptr;
}

// Counts direct children only.
int32_t TXMLElement::GetElementCountByName(const std::wstring& ElementName) const {
  if (!FElements) return 0;
  return static_cast<int32_t>(
      std::count_if(FElements->begin(), FElements->end(),
                    [&](const TXMLElement* E) { return E->Name == ElementName; }));
}

TXMLAttribute& TXMLElement::Attrib(const std::wstring& AttribName) {
  TXMLAttribute* Found = FAttributes ? FAttributes->Find(AttribName) : nullptr;
  // A missing attribute gives the document's shared placeholder, which is emptied on each miss;
  // writing into it reaches no element.
  return Found ? *Found : FOwner->Placeholder();
}

bool TXMLElement::AttribExists(const std::wstring& AttribName) const {
  return FAttributes && FAttributes->Find(AttribName);
}

TXMLAttribute* TXMLElement::AddAttribute(const std::wstring& AttribName,
                                         const std::wstring& Value) {
  // Always appends, even when the name already exists; AddOrUpdateAttribute is the way to replace
  // a value.
  CheckName(AttribName);
  if (!FAttributes) FAttributes = std::make_unique<TXMLAttributes>();
  return FAttributes->Add(AttribName, Value);
}

TXMLAttribute* TXMLElement::AddOrUpdateAttribute(const std::wstring& AttribName,
                                                 const std::wstring& Value) {
  // Only the first attribute with the name is updated, and its name is not checked again because
  // it is already stored.
  if (TXMLAttribute* Found = FAttributes ? FAttributes->Find(AttribName) : nullptr) {
    Found->Value = Value;
    return Found;
  }
  return AddAttribute(AttribName, Value);
}

void TXMLElement::DeleteAttributeByName(const std::wstring& AttribName) {
  // A missing name passes null to Delete, which then does nothing; with duplicates, only the first
  // is removed.
  if (FAttributes) FAttributes->Delete(FAttributes->Find(AttribName));
}

void TXMLElement::DeleteAttribute(TXMLAttribute* Attrib) {
  if (FAttributes && Attrib) FAttributes->Delete(Attrib);
}

void TXMLElement::Merge(const TXMLElement* Source, bool MergeAttributes) {
  if (!Source) return;
  // Snapshot first: Source may be this element or one of its ancestors.
  using TAttribs = std::vector<std::pair<std::wstring, std::wstring>>;
  // Sections never get attributes copied, even when MergeAttributes is set.
  auto AttribsOf = [MergeAttributes](const TXMLElement* E) {
    TAttribs Result;
    if (MergeAttributes && E->FAttributes && !E->FIsCDATA)
      for (int32_t i = 0; i < E->FAttributes->Count(); ++i) {
        const TXMLAttribute* A = E->FAttributes->GetValue(i);
        Result.emplace_back(A->Name, A->Value);
      }
    return Result;
  };
  struct TCopy {
    std::wstring Name, Text;
    TElementType Type;
    bool CData;
    TAttribs Attribs;
    size_t Parent;  // index into Copies, or Top for this element
  };
  // Top marks a copy whose parent is this element itself rather than another copy.
  const size_t Top = static_cast<size_t>(-1);
  std::vector<TCopy> Copies;
  std::vector<std::pair<const TXMLElement*, size_t>> Stack;  // element, its parent's index
  // Children are pushed in reverse order so they pop in document order. The walk is preorder, so
  // every parent copy sits at a lower index than its children, which Made[From.Parent] relies on.
  auto PushChildren = [&](const TXMLElement* E, size_t At) {
    for (int32_t i = E->Count() - 1; i >= 0; --i)
      Stack.emplace_back((*E->FElements)[static_cast<size_t>(i)], At);
  };
  // Source's own attributes go onto this element; Source's name and text are not copied. For
  // example, merging a with x="1" and children b and c into t gives t x="1", with b and c appended
  // after t's existing children.
  const TAttribs Own = AttribsOf(Source);
  PushChildren(Source, Top);
  while (!Stack.empty()) {
    const auto [E, ParentAt] = Stack.back();
    Stack.pop_back();
    Copies.push_back(
        {E->Name, E->FText.Value, E->ElementType, E->FIsCDATA, AttribsOf(E), ParentAt});
    PushChildren(E, Copies.size() - 1);
  }
  auto AddAll = [](TXMLElement* E, const TAttribs& Attribs) {
    for (const auto& [AttribName, Value] : Attribs) {
      if (!E->FAttributes) E->FAttributes = std::make_unique<TXMLAttributes>();
      E->FAttributes->Add(AttribName, Value);
    }
  };
  AddAll(this, Own);
  std::vector<TXMLElement*> Made(Copies.size());
  for (size_t i = 0; i < Copies.size(); ++i) {
    const TCopy& From = Copies[i];
    TXMLElement* E =
        FOwner->NewElement(From.Parent == Top ? this : Made[From.Parent], From.Name, From.CData);
    E->FText.Value = From.Text;
    E->ElementType = From.Type;
    AddAll(E, From.Attribs);
    Made[i] = E;
  }
}

void TXMLElement::WriteTrailingText(TXMLUnicode& Doc, TXMLTextWriter& Writer) {
  // An element's text is one string. For an element with children, WriteTree writes it after the
  // last child and just before the end tag.
  if (!FText.Value.empty()) Doc.OutputEscaped(Writer, FText.Value);
}

bool TXMLElement::WriteLeafContent(TXMLUnicode& Doc, TXMLTextWriter& Writer) {
  // Returns false when there is no text, so WriteTree closes the tag with "/>".
  if (FText.Value.empty()) return false;
  Doc.OutputText(Writer, L">");
  Doc.OutputEscaped(Writer, FText.Value);
  Doc.OutputText(Writer, L"</");
  Doc.OutputText(Writer, Name);
  Doc.OutputText(Writer, L">");
  return true;
}

// ---- TCDATAElement --------------------------------------------------------------------

TCDATAElement::TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent)
    : TXMLElement(Owner, Parent, L"#CDATA") {
  // FIsCDATA is what the writer, Merge and the parser test to tell sections from elements.
  FIsCDATA = true;
}

namespace {
// The section's text as it stands. An end marker inside it is split over two sections, "]]"
// ending the first and ">" starting the second, as XML writers do; the reader joins them.
void WriteCDATASection(TXMLUnicode& Doc, TXMLTextWriter& Writer, std::wstring_view Text) {
  Doc.OutputText(Writer, L"<![CDATA[");
  size_t From = 0;
  // For example, "a]]>b" is written as "<![CDATA[a]]]]><![CDATA[>b]]>". The parser reads "a]]",
  // sees that it ends in "]]", and appends the next section's ">b" to it.
  for (size_t At = Text.find(L"]]>"); At != std::wstring_view::npos; At = Text.find(L"]]>", From)) {
    Doc.OutputText(Writer, Text.substr(From, At + 2 - From));
    Doc.OutputText(Writer, L"]]><![CDATA[");
    From = At + 2;
  }
  Doc.OutputText(Writer, Text.substr(From));
  Doc.OutputText(Writer, L"]]>");
}
}  // namespace

void TCDATAElement::WriteTrailingText(TXMLUnicode& Doc, TXMLTextWriter& Writer) {
  // An empty section writes nothing here.
  if (!Text().Value.empty()) WriteCDATASection(Doc, Writer, Text().Value);
}

bool TCDATAElement::WriteLeafContent(TXMLUnicode& Doc, TXMLTextWriter& Writer) {
  // Always true, so an empty section is written as "<![CDATA[]]>" rather than "/>".
  WriteCDATASection(Doc, Writer, Text().Value);
  return true;
}

// ---- TElementList ---------------------------------------------------------------------

void TElementList::Add(TXMLElement* Element) {
  // Capacity grows by 500 up to 1000, then by half: 0, 500, 1000, 1500, 2250.
  if (FItems.size() == FItems.capacity()) {
    const size_t Capacity = FItems.capacity();
    FItems.reserve(Capacity <= 1000 ? Capacity + 500 : Capacity + Capacity / 2);
  }
  FItems.push_back(Element);
}

void TElementList::Clear() {
  // The list is the only owner. An element's destructor does not delete its children, so each
  // element is deleted exactly once, here or in FreeDoomed.
  for (TXMLElement* Element : FItems) delete Element;
  FItems.clear();
}

void TElementList::FreeDoomed() {
  // Compacts the list in place and keeps the order of the survivors; each call passes over the
  // whole list once.
  size_t Kept = 0;
  for (TXMLElement* Element : FItems) {
    if (Element->FDoomed)
      delete Element;
    else
      FItems[Kept++] = Element;
  }
  FItems.resize(Kept);
}

// ---- TXMLTextWriter -------------------------------------------------------------------

TXMLTextWriter::TXMLTextWriter(TStream& Stream, TXMLEncoding Encoding)
    : FStream(Stream), FEncoding(Encoding == xeNone ? xeUTF8 : Encoding) {}

// The destructor does not flush; callers must call Flush, as SaveWith does, or the buffered bytes
// are lost.
TXMLTextWriter::~TXMLTextWriter() = default;

void TXMLTextWriter::WritePreamble() {
  static const uint8_t UTF8[] = {0xEF, 0xBB, 0xBF}, LE[] = {0xFF, 0xFE}, BE[] = {0xFE, 0xFF};
  const uint8_t* P = FEncoding == xeUTF8 ? UTF8 : FEncoding == xeUTF16LE ? LE : BE;
  const size_t N = FEncoding == xeUTF8 ? 3 : 2;
  // The mark goes into the buffer like any other text, with a flush first if there is no room for
  // it.
  if (FLen + N > sizeof FBuf) Flush();
  std::memcpy(FBuf + FLen, P, N);
  FLen += N;
}

void TXMLTextWriter::Flush() {
  // Exceptions from WriteBuffer propagate to SaveWith, which reports them.
  if (FLen) FStream.WriteBuffer(FBuf, FLen);
  FLen = 0;
}

void TXMLTextWriter::Put(uint32_t Code) {
  // Four bytes of room are enough for the longest UTF-8 sequence and for a surrogate pair. Code
  // must be a scalar value, which Write guarantees by replacing lone surrogates.
  if (FLen + 4 > sizeof FBuf) Flush();
  uint8_t* P = FBuf + FLen;
  if (FEncoding == xeUTF8) {
    if (Code < 0x80) {
      P[0] = static_cast<uint8_t>(Code);
      FLen += 1;
    } else if (Code < 0x800) {
      P[0] = static_cast<uint8_t>(0xC0 | (Code >> 6));
      P[1] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
      FLen += 2;
    } else if (Code < 0x10000) {
      P[0] = static_cast<uint8_t>(0xE0 | (Code >> 12));
      P[1] = static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F));
      P[2] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
      FLen += 3;
    } else {
      P[0] = static_cast<uint8_t>(0xF0 | (Code >> 18));
      P[1] = static_cast<uint8_t>(0x80 | ((Code >> 12) & 0x3F));
      P[2] = static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F));
      P[3] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
      FLen += 4;
    }
    return;
  }
  // Writes one unit in the chosen byte order. For example, U+1F600 becomes D83D and DE00.
  auto Unit = [&](uint32_t U) {
    const bool LE = FEncoding == xeUTF16LE;
    FBuf[FLen++] = static_cast<uint8_t>(LE ? U & 0xFF : U >> 8);
    FBuf[FLen++] = static_cast<uint8_t>(LE ? U >> 8 : U & 0xFF);
  };
  if (Code < 0x10000) {
    Unit(Code);
  } else {
    Unit(0xD800 + ((Code - 0x10000) >> 10));
    Unit(0xDC00 + ((Code - 0x10000) & 0x3FF));
  }
}

void TXMLTextWriter::Write(std::wstring_view Text) {
  const wchar_t* P = Text.data();
  const wchar_t* const End = P + Text.size();
  while (P < End) {
    if (FEncoding == xeUTF8) {
      // Runs of ASCII go straight into the buffer, four characters at a time where possible.
      const size_t Run = std::min(static_cast<size_t>(End - P), sizeof FBuf - FLen);
      uint8_t* Out = FBuf + FLen;
      size_t k = 0;
      // Four UTF-16 units are read as one 64-bit word. The mask tests bits 7 to 15 of every unit,
      // and the shifts take each unit's low byte, relying on the little-endian layout of Windows.
      for (uint64_t Four; k + 4 <= Run; k += 4) {
        static_assert(sizeof(wchar_t) == 2);
        std::memcpy(&Four, P + k, sizeof Four);
        if (Four & 0xFF80FF80FF80FF80ull) break;
        Out[k] = static_cast<uint8_t>(Four);
        Out[k + 1] = static_cast<uint8_t>(Four >> 16);
        Out[k + 2] = static_cast<uint8_t>(Four >> 32);
        Out[k + 3] = static_cast<uint8_t>(Four >> 48);
      }
      while (k < Run && static_cast<uint16_t>(P[k]) < 0x80) {
        Out[k] = static_cast<uint8_t>(P[k]);
        ++k;
      }
      FLen += k;
      P += k;
      if (P == End) break;
      // k == Run with input left means the buffer is full, so it is flushed. Otherwise a non-ASCII
      // unit stopped the run and goes through the general path below.
      if (k == Run) {
        Flush();
        continue;
      }
    }
    const uint32_t C = static_cast<uint16_t>(*P);
    // A high surrogate followed by a low one is combined into one code point; any other surrogate
    // becomes U+FFFD.
    if (C >= 0xD800 && C <= 0xDBFF && P + 1 < End && static_cast<uint16_t>(P[1]) >= 0xDC00 &&
        static_cast<uint16_t>(P[1]) <= 0xDFFF) {
      Put(0x10000 + ((C - 0xD800) << 10) + (static_cast<uint16_t>(P[1]) - 0xDC00));
      P += 2;
      continue;
    }
    Put(C >= 0xD800 && C <= 0xDFFF ? 0xFFFD : C);
    ++P;
  }
}

// ---- TXMLUnicode: lifecycle -----------------------------------------------------------

TXMLUnicode::TXMLUnicode() = default;

// Every element is freed through the list, because the tree holds only non-owning pointers.
TXMLUnicode::~TXMLUnicode() { FElementList.Clear(); }

// Resets the parser state as well, so the next load starts a new document. FForcedEncoding, the
// byte-order-mark and declaration switches, and FLastError are left as they are.
void TXMLUnicode::Clear() {
  FElementList.Clear();
  FRoot = nullptr;
  FCurrent = nullptr;
  FEOF = false;
  FElementsOpen = 0;
  FDocType = TDocType();
  // The stack keeps its depth; what it referred to is gone.
  std::fill(FBookMarks.begin(), FBookMarks.end(), nullptr);
  FData.clear();
  FInTag = FInQuote = FCheckForCData = FInCData = FCheckForComment = FInComment = false;
  FCheckForDocType = FInDocType = FInDocTypeData = false;
  FCDataCounter = FCommentCounter = FDocTypeCounter = 1;
  FSplitSection = nullptr;
  FDecoding = xeNone;
  FPendingCount = 0;
}

void TXMLUnicode::Assign(TXMLUnicode* Xml) {
  // The copy is made by saving Xml and parsing the saved bytes, so the new elements are distinct
  // objects with the same content.
  if (Xml == this) return;
  Clear();
  if (!Xml) return;
  TMemoryStream Stream;
  Xml->SaveToStream(Stream, true);
  Stream.SetPosition(0);
  // Read the copy in the encoding it was written in, whatever this document would force.
  const TXMLEncoding Saved = FForcedEncoding;
  // Forcing the encoding Xml saved in lets the bytes decode correctly even when no byte order mark
  // was written.
  FForcedEncoding = Xml->FForcedEncoding == xeNone ? xeUTF8 : Xml->FForcedEncoding;
  LoadFromStream(Stream, -1, nullptr);
  FForcedEncoding = Saved;
}

std::wstring TXMLUnicode::LastError() {
  // Returns the last error and empties it, so a second call gives an empty string.
  std::wstring Result;
  Result.swap(FLastError);
  return Result;
}

TXMLAttribute& TXMLUnicode::Placeholder() {
  // Emptied each time it is handed out, so a caller reading a missing attribute never sees what an
  // earlier caller wrote into it.
  FPlaceholder.Name.clear();
  FPlaceholder.Value.clear();
  FPlaceholder.ElementType = etString;
  return FPlaceholder;
}

TXMLText& TXMLUnicode::PlaceholderText() {
  FPlaceholderText.Value.clear();
  return FPlaceholderText;
}

// For a section the name is ignored. The constructor has already attached the element to Parent,
// so if adding it to the list throws, it is detached before being deleted and no parent keeps a
// dangling pointer.
TXMLElement* TXMLUnicode::NewElement(TXMLElement* Parent, const std::wstring& Name, bool CData) {
  TXMLElement* E = CData ? new TCDATAElement(this, Parent) : new TXMLElement(this, Parent, Name);
  try {
    FElementList.Add(E);
  } catch (...) {
    if (Parent) Parent->RemoveElement(E);
    delete E;
    throw;
  }
  return E;
}

// ---- TXMLUnicode: building ------------------------------------------------------------

TXMLElement* TXMLUnicode::CreateAndReturnElement(const std::wstring& Name,
                                                 const std::wstring& Value) {
  CheckName(Name);
  // The new element becomes a child of the current element (with no parent when there is none),
  // becomes current itself and counts as open until CloseElement. The first element created
  // becomes the root.
  TXMLElement* E = NewElement(FCurrent, Name, false);
  E->FText.Value = Value;
  if (!FRoot) FRoot = E;
  FCurrent = E;
  ++FElementsOpen;
  return E;
}

void TXMLUnicode::CreateElement(const std::wstring& Name, const std::wstring& Value) {
  CreateAndReturnElement(Name, Value);
}

TXMLElement* TXMLUnicode::CreateArray(const std::wstring& Name, const std::wstring& Value) {
  TXMLElement* E = CreateAndReturnElement(Name, Value);
  E->ElementType = etArray;
  return E;
}

void TXMLUnicode::CloseElement() {
  // Ignored when nothing is open; otherwise the current element moves to its parent.
  if (FElementsOpen <= 0) return;
  if (FCurrent) FCurrent = FCurrent->FParent;
  --FElementsOpen;
}

TXMLElement* TXMLUnicode::WriteElement(const std::wstring& Name, const std::wstring& Value,
                                       TElementType ElementType) {
  CheckName(Name);
  // Unlike CreateElement, the current element and the open count stay as they were, so a following
  // AddAttrib goes to the current element, not to this one.
  TXMLElement* E = NewElement(FCurrent, Name, false);
  E->FText.Value = Value;
  E->ElementType = ElementType;
  if (!FRoot) FRoot = E;
  return E;
}

void TXMLUnicode::WriteElement(const std::wstring& Name, const std::wstring& Value) {
  WriteElement(Name, Value, etString);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, const std::string& Value) {
  // Narrow text is widened through the system ANSI code page.
  WriteElement(Name, XMLAnsiToWide(Value), etString);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, int32_t Value) {
  WriteElement(Name, XMLIntToStr(Value), etNumber);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, int64_t Value) {
  WriteElement(Name, XMLIntToStr(Value), etNumber);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, uint32_t Value) {
  WriteElement(Name, XMLUIntToStr(Value), etNumber);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, long double Value) {
  WriteElement(Name, XMLFloatToStr(Value), etNumber);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, bool Value) {
  WriteElement(Name, XMLBoolToStr(Value), etBoolean);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, uint16_t Value) {
  WriteElement(Name, XMLUIntToStr(Value), etNumber);
}
void TXMLUnicode::WriteElement(const std::wstring& Name, const GUID& Value) {
  WriteElement(Name, XMLGUIDToStr(Value), etString);
}
// WriteHex stores hexadecimal as etString, while WriteElementHex stores it as etNumber.
void TXMLUnicode::WriteHex(const std::wstring& Name, uint32_t Value) {
  WriteElement(Name, XMLHexToStr(Value), etString);
}
void TXMLUnicode::WriteHex(const std::wstring& Name, int64_t Value) {
  WriteElement(Name, XMLHex64ToStr(Value), etString);
}
void TXMLUnicode::WriteDateTime(const std::wstring& Name, TDateTime Value) {
  WriteElement(Name, XMLDateTimeToStr(Value), etString);
}

void TXMLUnicode::WriteElementHex(const std::wstring& Name, uint32_t Value, int32_t Digits) {
  std::wstring Text = XMLHexToStr(Value);
  // Zeros are only ever added, never cut: a two-digit hexadecimal text with Digits 4 gets two
  // zeros in front, and Digits at or below the text's length leaves it as it is.
  if (Digits > static_cast<int32_t>(Text.size()))
    Text.insert(0, static_cast<size_t>(Digits) - Text.size(), L'0');
  WriteElement(Name, Text, etNumber);
}

void TXMLUnicode::WriteElementBase64(const std::string& Name, const std::string& Value) {
  const std::string Encoded = EncodeBase64(Value);
  // Base64 output is ASCII, so widening it one character at a time is exact; the name is converted
  // through the ANSI code page.
  WriteElement(XMLAnsiToWide(Name), std::wstring(Encoded.begin(), Encoded.end()), etString);
}

TXMLElement* TXMLUnicode::WriteCDATAElement(const std::wstring& Value) {
  // The section becomes a child of the current element without becoming current, and it becomes
  // the root only when the document has none.
  TXMLElement* E = NewElement(FCurrent, std::wstring(), true);
  E->FText.Value = Value;
  if (!FRoot) FRoot = E;
  return E;
}

void TXMLUnicode::AddAttrib(const std::wstring& Name, const std::wstring& Value) {
  // The name is checked even when there is no current element, and in that case the attribute is
  // dropped without any error.
  CheckName(Name);
  if (FCurrent) FCurrent->AddAttribute(Name, Value);
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, bool Value) {
  AddAttrib(Name, XMLBoolToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, int32_t Value) {
  AddAttrib(Name, XMLIntToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, long double Value) {
  AddAttrib(Name, XMLFloatToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, long double Value, int32_t Digits) {
  AddAttrib(Name, XMLFloatToStrF(Value, Digits));
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, int64_t Value) {
  AddAttrib(Name, XMLIntToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::wstring& Name, const GUID& Value) {
  AddAttrib(Name, XMLGUIDToStr(Value));
}
void TXMLUnicode::AddAttribColor(const std::wstring& Name, uint32_t Value) {
  AddAttrib(Name, XMLColorToStr(Value));
}
void TXMLUnicode::AddAttribHex(const std::wstring& Name, int32_t Value) {
  // The value's two's-complement bits are written, so -1 gives the eight-digit form of FFFFFFFF.
  AddAttrib(Name, XMLHexToStr(static_cast<uint32_t>(Value)));
}
void TXMLUnicode::AddAttribISODate(const std::wstring& Name, TDateTime Value, bool IsUTC) {
  // AsISODateTime reads this form back.
  AddAttrib(Name, XMLISODateTimeToStr(Value, IsUTC));
}

void TXMLUnicode::DeleteElement(TXMLElement* Element) {
  // Null, the root and elements of other documents are refused.
  if (!Element || Element == FRoot || Element->FOwner != this) return;
  std::vector<TXMLElement*> Doomed{Element};
  // The subtree is collected breadth-first into Doomed while Doomed is being walked, so indexes
  // are used; iterators would be invalidated when insert reallocates.
  for (size_t i = 0; i < Doomed.size(); ++i) {
    Doomed[i]->FDoomed = true;
    if (Doomed[i]->FElements)
      Doomed.insert(Doomed.end(), Doomed[i]->FElements->begin(), Doomed[i]->FElements->end());
  }
  // The root can only be inside the subtree after AddElement moved it there; then every mark is
  // undone and nothing is deleted.
  if (FRoot && FRoot->FDoomed) {  // the root was moved under Element: keep everything
    for (TXMLElement* E : Doomed) E->FDoomed = false;
    return;
  }
  // The current element and every bookmark inside the subtree move to the parent, or to the root
  // for a detached element, so none of them is left pointing at freed memory.
  TXMLElement* Survivor = Element->FParent ? Element->FParent : FRoot;
  if (FCurrent && FCurrent->FDoomed) FCurrent = Survivor;
  for (TXMLElement*& Mark : FBookMarks)
    if (Mark && Mark->FDoomed) Mark = Survivor;
  // The subtree is detached before it is freed so that no parent list still holds a freed pointer.
  if (Element->FParent) Element->FParent->RemoveElement(Element);
  FElementList.FreeDoomed();
}

// ---- TXMLUnicode: navigation ----------------------------------------------------------

bool TXMLUnicode::SetRoot() {
  FCurrent = FRoot;
  return FRoot != nullptr;
}

void TXMLUnicode::SetCurrentElement(TXMLElement* Element) {
  // A foreign element is ignored, and null means the root; when there is no root yet, the element
  // becomes the root.
  if (Element && Element->FOwner != this) return;
  FCurrent = Element ? Element : FRoot;
  if (!FRoot) FRoot = Element;
}

bool TXMLUnicode::MoveTo(const std::wstring& Name, bool Recursive) {
  // Searches from the current element; on failure the current element stays where it was.
  TXMLElement* Found = FCurrent ? FCurrent->Find(Name, Recursive) : nullptr;
  if (!Found) return false;
  FCurrent = Found;
  return true;
}

bool TXMLUnicode::Next(const std::wstring& Name) {
  if (!FCurrent) return false;
  // When the current element already has this name, the search continues with its later siblings;
  // otherwise the current element moves to ByName's result under it.
  if (FCurrent->Name == Name) {
    const TXMLElement* Parent = FCurrent->FParent;
    if (!Parent) return false;
    // Starts right after FIndex, which RemoveElement keeps equal to the position in the parent's
    // list.
    for (int32_t i = FCurrent->FIndex + 1; i < Parent->Count(); ++i) {
      TXMLElement* E = (*Parent->FElements)[static_cast<size_t>(i)];
      if (E->Name == Name) {
        FCurrent = E;
        return true;
      }
    }
    return false;
  }
  TXMLElement* First = FCurrent->ByName(Name);
  if (!First) return false;
  FCurrent = First;
  return true;
}

bool TXMLUnicode::Up(uint16_t Levels) {
  if (!FCurrent) return false;
  bool Moved = false;
  // Stops at the top without error; the result is true when at least one level was climbed, so
  // Levels 0 gives false.
  for (; Levels > 0 && FCurrent->FParent; --Levels) {
    FCurrent = FCurrent->FParent;
    Moved = true;
  }
  return Moved;
}

bool TXMLUnicode::ElementExists(const std::wstring& Name) const {
  return FCurrent && FCurrent->ByName(Name);
}

TXMLText& TXMLUnicode::TextByName(const std::wstring& Name) {
  TXMLElement* Found = FCurrent ? FCurrent->ByName(Name) : nullptr;
  // A missing element gives the shared placeholder text, which is emptied on each use.
  return Found ? Found->FText : PlaceholderText();
}

TXMLAttribute& TXMLUnicode::GetAttrib(const std::wstring& Name) {
  return FCurrent ? FCurrent->Attrib(Name) : Placeholder();
}

bool TXMLUnicode::AttribExists(const std::wstring& Name) const {
  return FCurrent && FCurrent->AttribExists(Name);
}

TXMLText& TXMLUnicode::GetText() { return FCurrent ? FCurrent->FText : PlaceholderText(); }

void TXMLUnicode::PopBookMark() {
  if (FBookMarks.empty()) return;
  // An empty stack leaves the current element alone; a bookmark emptied by Clear makes the current
  // element null.
  FCurrent = FBookMarks.back();
  FBookMarks.pop_back();
}

// ---- TXMLUnicode: saving --------------------------------------------------------------

void TXMLUnicode::OutputText(TXMLTextWriter& Writer, std::wstring_view Text) { Writer.Write(Text); }

void TXMLUnicode::OutputEscaped(TXMLTextWriter& Writer, std::wstring_view Text) {
  size_t From = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Covers text and attribute values alike; escaping the quotes keeps a double-quoted attribute
    // value closed. For example, "a<b" is written as "a", "&lt;" and "b".
    if (Text[i] > L'>') continue;  // every escaped character sorts at or below '>'
    const wchar_t* Entity;
    switch (Text[i]) {
      case L'&':
        Entity = L"&amp;";
        break;
      case L'>':
        Entity = L"&gt;";
        break;
      case L'<':
        Entity = L"&lt;";
        break;
      case L'"':
        Entity = L"&quot;";
        break;
      case L'\'':
        Entity = L"&apos;";
        break;
      default:
        continue;
    }
    if (i > From) OutputText(Writer, Text.substr(From, i - From));
    OutputText(Writer, Entity);
    From = i + 1;
  }
  if (From < Text.size()) OutputText(Writer, Text.substr(From));
}

void TXMLUnicode::WriteTree(TXMLTextWriter& Writer, bool IncludeCRLF) {
  // Each frame holds an element with children, the index of the next child to write, and whether
  // line breaks go around its children. Breaks are used only when IncludeCRLF is set and the
  // element has no text of its own.
  struct TFrame {
    TXMLElement* Element;
    size_t Next;
    bool Breaks;
  };
  std::vector<TFrame> Stack;  // no recursion: the depth comes from the document
  auto Open = [&](TXMLElement* E) {
    // A section is written as a bare CDATA section, with no tag around it.
    if (E->FIsCDATA) {
      E->WriteLeafContent(*this, Writer);
      return;
    }
    OutputText(Writer, L"<");
    OutputText(Writer, E->Name);
    for (int32_t i = 0; i < E->AttributeCount(); ++i) {
      const TXMLAttribute* A = E->FAttributes->GetValue(i);
      OutputText(Writer, L" ");
      OutputText(Writer, A->Name);
      OutputText(Writer, L"=\"");
      OutputEscaped(Writer, A->Value);
      OutputText(Writer, L"\"");
    }
    if (E->Count() > 0) {
      OutputText(Writer, L">");
      // For example, a holding an empty b is written with breaks as "<a>\r\n<b/>\r\n</a>".
      Stack.push_back({E, 0, IncludeCRLF && E->FText.Value.empty()});
    } else if (!E->WriteLeafContent(*this, Writer)) {
      OutputText(Writer, L"/>");
    }
  };
  // The caller must make sure FRoot is not null, as SaveWith does.
  Open(FRoot);
  while (!Stack.empty()) {
    TFrame& F = Stack.back();
    // Breaks is copied and F.Next is advanced before Open, because Open can push a frame,
    // reallocate Stack and invalidate F.
    const bool Breaks = F.Breaks;
    if (F.Next < static_cast<size_t>(F.Element->Count())) {
      TXMLElement* Child = (*F.Element->FElements)[F.Next++];
      if (Breaks) OutputText(Writer, L"\r\n");
      Open(Child);
      continue;
    }
    TXMLElement* E = F.Element;
    Stack.pop_back();
    if (Breaks) OutputText(Writer, L"\r\n");
    E->WriteTrailingText(*this, Writer);
    OutputText(Writer, L"</");
    OutputText(Writer, E->Name);
    OutputText(Writer, L">");
  }
}

bool TXMLUnicode::SaveWith(TStream& Stream, bool IncludeCRLF, TXMLEncoding Encoding) {
  try {
    TXMLTextWriter Writer(Stream, Encoding);
    // The mark is written only at position 0 of the stream, so output appended to a stream gets no
    // mark in the middle.
    if (FWriteByteMarker && Stream.GetPosition() == 0) Writer.WritePreamble();
    // The declaration is built from the FDocType fields as they stand, without escaping, and is
    // always followed by CRLF.
    if (FWriteDocType) {
      OutputText(Writer, L"<?");
      OutputText(Writer, FDocType.dtType);
      OutputText(Writer, L" version=\"");
      OutputText(Writer, FDocType.dtVersion);
      OutputText(Writer, L"\" encoding=\"");
      OutputText(Writer, FDocType.dtEncoding);
      OutputText(Writer, L"\"?>\r\n");
    }
    if (FRoot) WriteTree(Writer, IncludeCRLF);
    Writer.Flush();
    return true;
  } catch (const std::exception& E) {
    FLastError = XMLUTF8ToWide(std::string(E.what()));
    return false;
  }
}

bool TXMLUnicode::SaveToStream(TStream& Stream, bool IncludeCRLF) {
  // Without a forced encoding the document is saved as UTF-8.
  return SaveWith(Stream, IncludeCRLF, FForcedEncoding == xeNone ? xeUTF8 : FForcedEncoding);
}

bool TXMLUnicode::SaveToFile(const std::wstring& FileName) {
  std::unique_ptr<TFileStream> File;
  // The file is always written as UTF-8 with line breaks, whatever FForcedEncoding says; a failure
  // to create it is reported through LastError.
  if (!SafeCreateFileStream(FileName, fmCreate | fmShareDenyWrite, File)) {
    FLastError = L"Cannot create file \"" + FileName + L"\"";
    return false;
  }
  TStreamOnFile Stream(*File);
  return SaveWith(Stream, true, xeUTF8);
}

bool TXMLUnicode::SaveToString(std::string& Value, bool IncludeCRLF) {
  TMemoryStream Stream;
  const bool Result = SaveToStream(Stream, IncludeCRLF);
  // Value receives the encoded bytes in whatever encoding was used, including any byte order mark,
  // and it is filled even when saving failed.
  Value.assign(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size());
  return Result;
}

bool TXMLUnicode::SaveToWideString(std::wstring& Value, bool IncludeCRLF) {
  TMemoryStream Stream;
  const bool Result = SaveToStream(Stream, IncludeCRLF);
  const uint8_t* P = Stream.Memory();
  // The bytes are read as little-endian UTF-16 units, so the text is meaningful when the document
  // saves as UTF-16LE; a byte order mark shows up as a leading U+FEFF.
  Value.resize(Stream.Size() / 2);
  for (size_t i = 0; i < Value.size(); ++i)
    Value[i] = static_cast<wchar_t>(P[2 * i] | (P[2 * i + 1] << 8));
  return Result;
}

// ---- TXMLUnicode: paths ---------------------------------------------------------------

namespace {

std::vector<std::wstring> PathSteps(const std::wstring& Path) {
  size_t First = Path.find_first_not_of(L'\\');
  std::vector<std::wstring> Steps;
  if (First == std::wstring::npos) return Steps;
  const size_t Last = Path.find_last_not_of(L'\\');
  while (true) {
    const size_t Sep = Path.find(L'\\', First);
    const size_t End = (Sep == std::wstring::npos || Sep > Last) ? Last + 1 : Sep;
    size_t Start = First;
    while (Start < End && Path[Start] == L' ') ++Start;
    Steps.push_back(Path.substr(Start, End - Start));
    if (End > Last) break;
    First = End + 1;
  }
  return Steps;
}

// Cuts the first group "<...>" (angle brackets nest) out of Text; False without a "<".
// An unbalanced group runs to the end of Text.
bool CutGroup(std::wstring& Text, std::wstring& Inner) {
  const size_t Open = Text.find(L'<');
  if (Open == std::wstring::npos) return false;
  int Depth = 0;
  size_t Close = Text.size();
  for (size_t i = Open; i < Text.size(); ++i) {
    if (Text[i] == L'<') ++Depth;
    if (Text[i] == L'>' && --Depth == 0) {
      Close = i;
      break;
    }
  }
  // When the group never closes, Close stays at the end, so the inner text runs to the end and the
  // whole rest is cut. For example, "item<id=3<2>>" gives inner "id=3<2>" and leaves "item".
  Inner = Text.substr(Open + 1, (Close < Text.size() ? Close : Text.size()) - Open - 1);
  Text.erase(Open, (Close < Text.size() ? Close + 1 : Text.size()) - Open);
  return true;
}

// ASCII letters are uppercased so that hexadecimal forms parse; for example, "$a" gives 10.
// Unreadable text gives 0, which ByNameIndexed treats as no match.
int32_t IndexValue(const std::wstring& Text) {
  std::wstring Upper = Text;
  for (wchar_t& C : Upper)
    if (C >= L'a' && C <= L'z') C = static_cast<wchar_t>(C - 32);
  int32_t Value;
  return XMLTryStrToInt(Upper, Value) ? Value : 0;
}

bool FieldMatch(const TXMLElement* E, const std::wstring& Field, const std::wstring& Value) {
  // An attribute named Field decides on its own, and the children are not consulted.
  if (const TXMLAttributes* Attributes = E->Attributes())
    if (const TXMLAttribute* A = Attributes->Find(Field)) return A->Value == Value;
  if (E->Count() == 0) return false;
  // A child found by ByName matches when its text, with blank text counting as empty, equals
  // Value. Without a dot in Field, a child with different text ends the search.
  if (const TXMLElement* Child = E->ByName(Field)) {
    if (Child->Text().AsString(std::wstring()) == Value) return true;
    if (Field.find(L'.') == std::wstring::npos) return false;
  }
  // A dotted field descends one level at a time: "addr.city" tries every child named "addr" with
  // the field "city".
  const size_t Dot = Field.find(L'.');
  if (Dot == std::wstring::npos) return false;
  const std::wstring Head = Field.substr(0, Dot), Tail = Field.substr(Dot + 1);
  for (int32_t i = 0; i < E->Count(); ++i) {
    const TXMLElement* Child = E->GetElement(i);
    if (Child->Name == Head && FieldMatch(Child, Tail, Value)) return true;
  }
  return false;
}

}  // namespace

TXMLElement* TXMLElement::ByNameIndexed(const std::wstring& ElementName, int32_t Index,
                                        bool Wrap) const {
  // Index counts from 1 among direct children with the name; 0 or below matches nothing.
  if (Index <= 0 || !FElements) return nullptr;
  int32_t Found = 0;
  for (TXMLElement* Child : *FElements)
    if (Child->Name == ElementName && ++Found == Index) return Child;
  if (Found == 0 || !Wrap) return nullptr;
  // Wrap folds an index past the count back into range; for example, with 3 matches, Index 5 gives
  // (4 % 3) + 1 = 2.
  const int32_t Want = (Index - 1) % Found + 1;
  int32_t n = 0;
  for (TXMLElement* Child : *FElements)
    if (Child->Name == ElementName && ++n == Want) return Child;
  return nullptr;
}

TXMLElement* TXMLElement::ByNameSearch(const std::wstring& ElementName,
                                       const std::vector<std::wstring>& SearchFields,
                                       const std::vector<std::wstring>& SearchValues,
                                       int32_t SearchIndex) const {
  // Every condition must hold. SearchIndex -1 takes the first match and any other value takes that
  // 1-based match; fields and values must pair up one to one.
  if (!FElements || SearchFields.empty() || SearchFields.size() != SearchValues.size())
    return nullptr;
  int32_t Matches = 0;
  for (TXMLElement* Child : *FElements) {
    if (Child->Name != ElementName) continue;
    bool All = true;
    for (size_t i = 0; All && i < SearchFields.size(); ++i)
      All = FieldMatch(Child, SearchFields[i], SearchValues[i]);
    if (!All) continue;
    ++Matches;
    if (SearchIndex == -1 || Matches == SearchIndex) return Child;
  }
  return nullptr;
}

TXMLElement* TXMLUnicode::ByPath(const std::wstring& Path, TXMLElement* Element) const {
  // The first step is looked up under the start element, so the root's own name is not part of the
  // path; an empty path gives the start element itself.
  TXMLElement* E = Element ? Element : FRoot;
  for (const std::wstring& Step : PathSteps(Path)) {
    if (!E) return nullptr;
    E = E->ByName(Step);
  }
  return E;
}

TXMLElement* TXMLUnicode::SetPath(const std::wstring& Path) {
  // The current element is set even when the path fails, so it can become null.
  FCurrent = ByPath(Path);
  return FCurrent;
}

TXMLElement* TXMLUnicode::ByPathIndexed(const std::wstring& Path, bool Wrap) const {
  TXMLElement* E = FRoot;
  for (const std::wstring& Step : PathSteps(Path)) {
    if (!E) return nullptr;
    // A step holding "=" is a search: "item<id=3;kind=x<2>>" looks for elements named item with id
    // 3 and kind x, and takes the second match.
    if (Step.find(L'=') != std::wstring::npos) {
      std::wstring Name = Step, Group, IndexGroup;
      CutGroup(Name, Group);
      int32_t SearchIndex = -1;
      if (CutGroup(Group, IndexGroup) && !IndexGroup.empty()) SearchIndex = IndexValue(IndexGroup);
      std::vector<std::wstring> Fields, Values;
      while (!Group.empty()) {
        const size_t Semi = Group.find(L';');
        const std::wstring Condition = Group.substr(0, Semi);
        Group = Semi == std::wstring::npos ? std::wstring() : Group.substr(Semi + 1);
        // An empty condition ends the list, so "a=1;;b=2" checks only a; a condition without "="
        // compares with empty text.
        if (Condition.empty()) break;
        const size_t Eq = Condition.find(L'=');
        Fields.push_back(Condition.substr(0, Eq));
        Values.push_back(Eq == std::wstring::npos ? std::wstring() : Condition.substr(Eq + 1));
      }
      E = E->ByNameSearch(Name, Fields, Values, SearchIndex);
      continue;
    }
    const size_t Lt = Step.rfind(L'<');
    // "name<n>" picks the nth child of that name, which needs at least one character before "<"; a
    // plain name picks the first.
    if (Step.size() > 3 && Step.back() == L'>' && Lt != std::wstring::npos && Lt >= 1)
      E = E->ByNameIndexed(Step.substr(0, Lt),
                           IndexValue(Step.substr(Lt + 1, Step.size() - Lt - 2)), Wrap);
    else
      E = E->ByNameIndexed(Step, 1, Wrap);
  }
  return E;
}

TXMLElement* TXMLUnicode::SetPathIndexed(const std::wstring& Path, bool Wrap) {
  FCurrent = ByPathIndexed(Path, Wrap);
  return FCurrent;
}

int32_t TXMLUnicode::GetElementCountByPath(const std::wstring& Path) const {
  const std::vector<std::wstring> Steps = PathSteps(Path);
  if (Steps.empty() || !FRoot) return 0;
  // The first step is looked up under the root. Later steps lose any trailing "<...>", so indexes
  // are ignored and each step takes ByName's element.
  TXMLElement* E = FRoot->ByName(Steps[0]);
  for (size_t i = 1; E && i < Steps.size(); ++i) {
    std::wstring Name = Steps[i];
    const size_t Lt = Name.rfind(L'<');
    if (!Name.empty() && Name.back() == L'>' && Lt != std::wstring::npos) Name.erase(Lt);
    E = E->ByName(Name);
  }
  if (!E || !E->FParent) return 0;
  // The result is the number of siblings sharing the found element's name; for example,
  // "list\item<3>" counts the item children of the first list.
  return E->FParent->GetElementCountByName(E->Name);
}

// ---- TXMLUnicode: parser --------------------------------------------------------------

void TXMLUnicode::FlushText() {
  // Non-empty text between two sections stops the second from being joined to the first. Text
  // found outside any element is dropped.
  if (!FData.empty()) FSplitSection = nullptr;
  if (FCurrent) AppendDecodedEntities(FCurrent->FText.Value, FData.data(), FData.size());
  FData.clear();
}

bool TXMLUnicode::OpenStep(size_t End) {
  size_t Start = 0;
  while (Start < End && FData[Start] == L' ') ++Start;
  size_t Space = FData.find(L' ', Start);
  if (Space == std::wstring::npos || Space > End) Space = End;
  if (Space == Start) {  // no name: the tag creates nothing
    FData.clear();
    return false;
  }
  TXMLElement* E = NewElement(FCurrent, FData.substr(Start, Space - Start), false);
  // A section read before the first element held the root only until an element came.
  if (!FCurrent && FRoot && FRoot->FIsCDATA) FRoot = E;
  SetCurrentElement(E);
  // Attributes are read from just after the name's space up to End.
  AttributeStep(Space < End ? Space + 1 : End, End);
  ++FElementsOpen;
  return true;
}

void TXMLUnicode::AttributeStep(size_t Start, size_t End) {
  size_t A = Start, B = End;
  while (A < B && FData[A] <= 32) ++A;
  while (B > A && FData[B - 1] <= 32) --B;
  if (A == B) {  // only blanks: they begin the element's text
    FData.erase(End);
    FData.erase(0, Start);
    return;
  }
  if (FCurrent) {
    size_t Pos = A;
    // Each piece runs from Pos to the closing quote of the next double-quoted value, and only
    // double quotes count. For example, x="1" y="2" gives two pieces. A piece shorter than four
    // characters, the size of a="", ends the reading.
    while (Pos < B) {
      const size_t Q1 = FData.find(L'"', Pos);
      const size_t Q2 =
          (Q1 == std::wstring::npos || Q1 >= B) ? std::wstring::npos : FData.find(L'"', Q1 + 1);
      if (Q2 == std::wstring::npos || Q2 >= B || Q2 + 1 - Pos < 4) break;
      const size_t PieceEnd = Q2 + 1;
      size_t P = Pos;
      while (P < PieceEnd && FData[P] == L' ') ++P;
      // Only within the piece: a search to the end of the tag would make a long tag quadratic.
      const size_t Eq =
          static_cast<size_t>(std::find(FData.begin() + static_cast<ptrdiff_t>(P),
                                        FData.begin() + static_cast<ptrdiff_t>(PieceEnd), L'=') -
                              FData.begin());
      if (Eq < PieceEnd) {
        size_t N1 = P, N2 = Eq;
        while (N1 < N2 && FData[N1] <= 32) ++N1;
        while (N2 > N1 && FData[N2 - 1] <= 32) --N2;
        const size_t V1 = FData.find(L'"', Eq + 1);
        const size_t V2 = V1 < PieceEnd ? FData.find(L'"', V1 + 1) : std::wstring::npos;
        // A piece without "=" or without a name is skipped. The value is taken between the first
        // two quotes after "=", and its entities are decoded.
        if (N2 > N1 && V2 != std::wstring::npos && V2 < PieceEnd) {
          if (!FCurrent->FAttributes) FCurrent->FAttributes = std::make_unique<TXMLAttributes>();
          TXMLAttribute* Attrib =
              FCurrent->FAttributes->Add(FData.substr(N1, N2 - N1), std::wstring());
          AppendDecodedEntities(Attrib->Value, FData.data() + V1 + 1, V2 - V1 - 1);
        }
      }
      Pos = PieceEnd;
    }
  }
  FData.clear();
}

bool TXMLUnicode::CloseStep() {
  --FElementsOpen;
  // A close tag with no current element makes this return false, which stops Feed.
  if (!FCurrent) return false;
  // SetCurrentElement maps null to the root, so closing the root makes the root current again; the
  // open count reaching 0 sets FEOF, which LoadFromSegment checks.
  SetCurrentElement(FCurrent->FParent);
  if (FElementsOpen == 0) FEOF = true;
  FData.clear();
  return true;
}

bool TXMLUnicode::TagEnd() {
  // Any tag between two sections stops them from being joined.
  FSplitSection = nullptr;
  if (FData.empty()) return true;
  size_t F = 0, L = FData.size();
  while (F < L && IsBlank(FData[F])) ++F;
  while (L > F && IsBlank(FData[L - 1])) --L;
  if (F == L) {  // only blanks ("< >"): nothing
    FData.clear();
    return true;
  }
  // Reached when a "<" opened inside a declaration without internal subset; the declaration ends
  // at this ">".
  if (FInDocType && !FInDocTypeData) {
    FInDocType = false;
    FData.clear();
    return true;
  }
  if (FData[F] == L'/') {
    FData.clear();
    return CloseStep();
  }
  if (FData[L - 1] == L'/') {
    // The last "/" is the closing one, so a slash inside a quoted value before it does no harm.
    // For example, "br/" opens br and closes it at once.
    const size_t Cut = FData.rfind(L'/');
    if (!OpenStep(Cut)) return true;
    return CloseStep();
  }
  // Declarations and processing instructions such as "<?...?>" are dropped; FDocType is not filled
  // from the input.
  if (FData[L - 1] == L'?') {
    FData.clear();
    return true;
  }
  OpenStep(FData.size());
  return true;
}

namespace {
// One character against the end marker of a section; True when the marker is complete.
// A mismatch gives back the matched part and the character, which is not compared again.
bool MatchEnd(std::wstring& Data, wchar_t C, const wchar_t* Marker, int32_t Len, int32_t& Counter) {
  // Counter is one more than the number of marker characters matched. For example, with "]]>", the
  // input "]x" appends "]" and then "x" and resets Counter to 1.
  if (C == Marker[Counter - 1]) return ++Counter > Len;
  if (Counter > 1) {
    Data.append(Marker, static_cast<size_t>(Counter - 1));
    Counter = 1;
  }
  Data.push_back(C);
  return false;
}

// The start of a run of characters that need no step of their own.
size_t ScanTo(const wchar_t* P, size_t i, size_t N, wchar_t A) {
  // Returns N when A does not occur from i on.
  const wchar_t* Hit = std::wmemchr(P + i, A, N - i);
  return Hit ? static_cast<size_t>(Hit - P) : N;
}
}  // namespace

// The states are tested in a fixed priority: section, comment, internal subset, quoted value, tag,
// tag start, declaration and plain text. All of them persist in members, so a piece may end
// anywhere, even inside a marker.
bool TXMLUnicode::Feed(const wchar_t* P, size_t N) {
  size_t i = 0;
  while (i < N) {
    const wchar_t C = P[i];
    if (FInCData) {
      // Outside a partial end marker, everything up to the next "]" is copied in one step.
      if (FCDataCounter == 1 && C != L']') {
        const size_t j = ScanTo(P, i, N, L']');
        FData.append(P + i, j - i);
        i = j;
        continue;
      }
      ++i;
      // With two brackets pending, another "]" makes the earliest of them content and keeps two
      // pending; for example, "a]]]>" gives "a]".
      if (FCDataCounter == 3 && C == L']') {  // "]]]": the first bracket is content
        FData.push_back(C);
        continue;
      }
      if (MatchEnd(FData, C, L"]]>", 3, FCDataCounter)) {
        // A section's content is its text as it stands.
        TXMLElement* E = FSplitSection;
        // A section that starts with ">" after one ending in "]]" is the second half of an end
        // marker that WriteCDATASection split, so the two are joined.
        if (E && !FData.empty() && FData[0] == L'>') {
          E->FText.Value += FData;
        } else {
          E = NewElement(FCurrent, std::wstring(), true);
          E->FText.Value = FData;
          // A section outside any element is what a document with a section for its root saves.
          if (!FRoot) FRoot = E;
        }
        const std::wstring& Text = E->FText.Value;
        // Only a section ending in "]]" can be joined by the next one.
        FSplitSection =
            Text.size() >= 2 && Text.compare(Text.size() - 2, 2, L"]]") == 0 ? E : nullptr;
        FData.clear();
        FInCData = false;
      }
      continue;
    }
    if (FInComment) {
      if (FCommentCounter == 1 && C != L'-') {
        const size_t j = ScanTo(P, i, N, L'-');
        FData.append(P + i, j - i);
        i = j;
        continue;
      }
      ++i;
      if (MatchEnd(FData, C, L"-->", 3, FCommentCounter)) {
        FInComment = false;
        FData.clear();  // comments are dropped
      }
      continue;
    }
    if (FInDocTypeData) {
      ++i;
      // The internal subset is skipped until "]>", and all of it is dropped.
      if (MatchEnd(FData, C, L"]>", 2, FDocTypeCounter)) {
        FInDocType = false;
        FInDocTypeData = false;
        FData.clear();
      }
      continue;
    }
    if (FInQuote) {
      // A quoted value is copied as it stands, so a ">" inside an attribute value does not end the
      // tag.
      const size_t j = ScanTo(P, i, N, L'"');
      FData.append(P + i, j - i);
      i = j;
      if (i < N) {
        FData.push_back(L'"');
        FInQuote = false;
        ++i;
      }
      continue;
    }
    if (FInTag) {
      if (C == L'>') {
        ++i;
        FInTag = false;
        // A false result from TagEnd, caused by a stray close tag, stops the feed with failure.
        if (!TagEnd()) return false;
        continue;
      }
      // Once all three keyword checks have failed, the rest of the tag up to ">" or a quote is
      // copied in one step.
      if (!FCheckForCData && !FCheckForComment && !FCheckForDocType) {
        size_t j = i;
        while (j < N && P[j] != L'>' && P[j] != L'"') ++j;
        FData.append(P + i, j - i);
        i = j;
        if (i < N && P[i] == L'"') {
          FData.push_back(L'"');
          FInQuote = true;
          ++i;
        }
        continue;
      }
      ++i;
      FData.push_back(C);
      if (C == L'"') FInQuote = true;
      // Right after "<", the characters are matched against "![CDATA[", "!--" and "!DOCTYPE" side
      // by side, case-sensitively, and each check drops out at its first mismatch. A full match
      // leaves the tag state and clears the keyword from FData.
      if (FCheckForCData) {
        if (C == L"![CDATA["[FCDataCounter - 1]) {
          if (++FCDataCounter > 8) {
            FInTag = false;
            FInCData = true;
            FCDataCounter = 1;
            FData.clear();
          }
        } else {
          FCheckForCData = false;
        }
      }
      if (FCheckForComment) {
        if (C == L"!--"[FCommentCounter - 1]) {
          if (++FCommentCounter > 3) {
            FInTag = false;
            FInComment = true;
            FCommentCounter = 1;
            FData.clear();
          }
        } else {
          FCheckForComment = false;
        }
      }
      if (FCheckForDocType) {
        if (C == L"!DOCTYPE"[FDocTypeCounter - 1]) {
          if (++FDocTypeCounter > 8) {
            FInTag = false;
            FInDocType = true;
            FDocTypeCounter = 1;
            FData.clear();
          }
        } else {
          FCheckForDocType = false;
        }
      }
      continue;
    }
    if (C == L'<') {
      ++i;
      FInTag = true;
      // Pending text goes to the current element before the tag starts.
      FlushText();
      FCheckForCData = FCheckForComment = FCheckForDocType = true;
      FCDataCounter = FCommentCounter = FDocTypeCounter = 1;
      continue;
    }
    if (FInDocType) {
      // Outside a tag, "[" starts the internal subset and ">" ends the declaration; other
      // characters are collected and then dropped.
      if (C == L'[') {
        ++i;
        FInDocTypeData = true;
        FData.push_back(C);
        continue;
      }
      if (C == L'>') {  // a declaration without internal subset ends here
        ++i;
        FInDocType = false;
        FData.clear();
        continue;
      }
      size_t j = i;
      while (j < N && P[j] != L'<' && P[j] != L'[' && P[j] != L'>') ++j;
      FData.append(P + i, j - i);
      i = j;
      continue;
    }
    // Text waits in FData until the next "<" flushes it, so text after the last tag is kept there
    // until more input arrives or Clear runs.
    const size_t j = ScanTo(P, i, N, L'<');
    FData.append(P + i, j - i);
    i = j;
  }
  return true;
}

bool TXMLUnicode::FeedBlock(const wchar_t* P, size_t N, IXMLUnicodeProgressNotifier* Notifier,
                            int64_t& Done) {
  // With a notifier, characters are fed one at a time and each is reported, so the notifier can
  // cancel after any character by returning false; the count is in UTF-16 units, not bytes.
  if (!Notifier) return Feed(P, N);
  for (size_t i = 0; i < N; ++i) {
    if (!Feed(P + i, 1)) return false;
    if (!Notifier->ProgressUpdate(++Done)) return false;
  }
  return true;
}

bool TXMLUnicode::FeedBytes(const uint8_t* P, size_t N, IXMLUnicodeProgressNotifier* Notifier,
                            int64_t& Done) {
  size_t i = 0;
  // Until the first bytes have decided the encoding, they wait in the pending bytes.
  if (FDecoding == xeNone) {
    while (FPendingCount < 3 && i < N) FPendingBytes[FPendingCount++] = P[i++];
    static const uint8_t UTF8[] = {0xEF, 0xBB, 0xBF}, LE[] = {0xFF, 0xFE}, BE[] = {0xFE, 0xFF};
    struct {
      TXMLEncoding Encoding;
      const uint8_t* Mark;
      int32_t Len;
    } const Marks[] = {{xeUTF8, UTF8, 3}, {xeUTF16LE, LE, 2}, {xeUTF16BE, BE, 2}};
    bool Waiting = false;
    for (const auto& M : Marks) {
      // With a forced encoding, only that encoding's mark is tried.
      if (FForcedEncoding != xeNone && M.Encoding != FForcedEncoding) continue;
      const int32_t Have = std::min(FPendingCount, M.Len);
      if (std::memcmp(FPendingBytes, M.Mark, static_cast<size_t>(Have)) != 0) continue;
      if (Have < M.Len) {
        Waiting = true;
        continue;
      }
      FDecoding = M.Encoding;
      FPendingCount -= M.Len;
      std::memmove(FPendingBytes, FPendingBytes + M.Len, static_cast<size_t>(FPendingCount));
      break;
    }
    if (FDecoding == xeNone) {
      // A partial mark, such as EF alone, waits for the next piece when this one is used up.
      // Otherwise there is no mark, and the forced encoding or UTF-8 decodes the pending bytes as
      // data.
      if (Waiting && i == N) return true;
      FDecoding = FForcedEncoding == xeNone ? xeUTF8 : FForcedEncoding;
    }
  }
  std::wstring& Out = FDecoded;
  Out.resize(BlockChars + 2);
  size_t Len = 0;
  auto Emit = [&](uint32_t Code) {
    if (Code >= 0x10000) {
      Out[Len++] = static_cast<wchar_t>(0xD800 + ((Code - 0x10000) >> 10));
      Out[Len++] = static_cast<wchar_t>(0xDC00 + ((Code - 0x10000) & 0x3FF));
    } else {
      Out[Len++] = static_cast<wchar_t>(Code);
    }
  };
  auto FlushBlock = [&]() {
    const bool Ok = FeedBlock(Out.data(), Len, Notifier, Done);
    Len = 0;
    return Ok;
  };
  if (FDecoding == xeUTF8) {
    // A sequence begun in an earlier piece is completed from this one.
    if (FPendingCount > 0) {
      uint8_t Tmp[8];
      const size_t Old = static_cast<size_t>(FPendingCount);
      // The old bytes (at most three) are completed from up to four new ones. For example, pending
      // E2 82 with new bytes AC 41 decodes U+20AC from three bytes and advances i by one, leaving
      // 41 for the loop below.
      const size_t Take = std::min<size_t>(N - i, 4);
      std::memcpy(Tmp, FPendingBytes, Old);
      std::memcpy(Tmp + Old, P + i, Take);
      size_t Pos = 0;
      while (Pos < Old) {
        uint32_t Code;
        const size_t Used = DecodeUTF8(Tmp + Pos, Old + Take - Pos, Code);
        // This happens only when this piece ran out, so all of its bytes are now pending too;
        // fewer than four bytes remain, which FPendingBytes can hold.
        if (Used == 0) {  // still incomplete: everything left is pending
          FPendingCount = static_cast<int32_t>(Old + Take - Pos);
          std::memcpy(FPendingBytes, Tmp + Pos, static_cast<size_t>(FPendingCount));
          return Len == 0 || FlushBlock();
        }
        Emit(Code);
        Pos += Used;
      }
      FPendingCount = 0;
      i += Pos - Old;
    }
    while (i < N) {
      if (Len >= BlockChars && !FlushBlock()) return false;
      if (P[i] < 0x80) {
        const size_t Room = BlockChars - Len;
        size_t k = 0;
        while (k < Room && i < N && P[i] < 0x80) Out[Len + k++] = static_cast<wchar_t>(P[i++]);
        Len += k;
        continue;
      }
      uint32_t Code;
      const size_t Used = DecodeUTF8(P + i, N - i, Code);
      if (Used == 0) {
        // An incomplete sequence at the end of the piece, at most three bytes, waits for the next
        // piece.
        FPendingCount = static_cast<int32_t>(N - i);
        std::memcpy(FPendingBytes, P + i, N - i);
        break;
      }
      Emit(Code);
      i += Used;
    }
  } else {
    const bool LE = FDecoding == xeUTF16LE;
    auto Unit = [LE](uint8_t A, uint8_t B) {
      return static_cast<uint32_t>(LE ? A | (B << 8) : (A << 8) | B);
    };
    int32_t Used = 0;
    // Pending bytes are paired first; an odd leftover byte is paired with the first byte of this
    // piece.
    for (; Used + 1 < FPendingCount; Used += 2)
      Emit(Unit(FPendingBytes[Used], FPendingBytes[Used + 1]));
    if (Used < FPendingCount && i < N) {
      Emit(Unit(FPendingBytes[Used], P[i++]));
      ++Used;
    }
    FPendingCount -= Used;
    std::memmove(FPendingBytes, FPendingBytes + Used, static_cast<size_t>(FPendingCount));
    if (FPendingCount > 0) return Len == 0 || FlushBlock();
    // Units are copied without surrogate checks, at most enough to fill the block, and a trailing
    // odd byte is kept pending.
    while (i + 1 < N) {
      if (Len >= BlockChars && !FlushBlock()) return false;
      const size_t Count = std::min((N - i) / 2, BlockChars - Len);
      for (size_t k = 0; k < Count; ++k, i += 2)
        Out[Len++] = static_cast<wchar_t>(Unit(P[i], P[i + 1]));
    }
    if (i < N) {
      FPendingBytes[0] = P[i];
      FPendingCount = 1;
    }
  }
  return Len == 0 || FlushBlock();
}

bool TXMLUnicode::LoadBytes(TStream* Stream, const uint8_t* Buf, int64_t Size, int64_t Total,
                            IXMLUnicodeProgressNotifier* Notifier) {
  try {
    int64_t Done = 0;
    if (Notifier) {
      // ProgressBegin gets the total in bytes, while the updates from FeedBlock count characters
      // fed.
      Notifier->ProgressBegin(Total);
      Notifier->ProgressUpdate(0);
    }
    // Nothing is cleared first, so every load continues the parser state already present;
    // LoadFromSegment relies on this.
    if (!Stream) return FeedBytes(Buf, static_cast<size_t>(Size), Notifier, Done);
    uint8_t Chunk[4096];
    while (true) {
      const size_t Got = Stream->Read(Chunk, sizeof Chunk);
      if (Got == 0) return true;
      // The stream is read in 4096-byte chunks until Read returns 0; any exception, from the
      // stream or from allocation, becomes false.
      if (!FeedBytes(Chunk, Got, Notifier, Done)) return false;
    }
  } catch (...) {
    return false;
  }
}

bool TXMLUnicode::LoadFromStream(TStream& Stream, int64_t MaxRead,
                                 IXMLUnicodeProgressNotifier* ProgressNotifier) {
  try {
    // A positive MaxRead must be fully available from the current position. Zero or a negative
    // value reads to the end of the stream in chunks instead.
    if (MaxRead > 0) {
      // Fewer bytes than asked fail as a short copy would, before any memory is taken.
      if (MaxRead > Stream.GetSize() - Stream.GetPosition() ||
          static_cast<uint64_t>(MaxRead) > SIZE_MAX)
        return false;
      std::vector<uint8_t> Copy(static_cast<size_t>(MaxRead));
      Stream.ReadBuffer(Copy.data(), Copy.size());
      return LoadBytes(nullptr, Copy.data(), MaxRead, MaxRead, ProgressNotifier);
    }
    return LoadBytes(&Stream, nullptr, 0, Stream.GetSize(), ProgressNotifier);
  } catch (...) {
    return false;
  }
}

bool TXMLUnicode::LoadFromFile(const std::wstring& FileName) {
  std::unique_ptr<TFileStream> File;
  // A file that cannot be opened gives false without setting LastError.
  if (!SafeCreateFileStream(FileName, fmOpenRead | fmShareDenyWrite, File)) return false;
  TStreamOnFile Stream(*File);
  return LoadFromStream(Stream, -1, nullptr);
}

bool TXMLUnicode::LoadFromFileInMemory(const std::wstring& FileName) {
  std::vector<uint8_t> Bytes;
  {
    std::unique_ptr<TFileStream> File;
    // The whole file is read and closed before parsing; a short read gives false.
    if (!SafeCreateFileStream(FileName, fmOpenRead | fmShareDenyWrite, File)) return false;
    try {
      const int64_t Size = File->GetSize();
      if (Size < 0 || static_cast<uint64_t>(Size) > SIZE_MAX) return false;
      Bytes.resize(static_cast<size_t>(Size));
      if (File->Read(Bytes.data(), Bytes.size()) != Bytes.size()) return false;
    } catch (...) {
      return false;
    }
  }
  return LoadFromBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()), nullptr);
}

bool TXMLUnicode::LoadFromMemoryStream(TMemoryStream& Stream, int64_t Size) {
  try {
    const int64_t Pos = Stream.GetPosition();
    const int64_t Available = std::max<int64_t>(0, static_cast<int64_t>(Stream.Size()) - Pos);
    // A negative or too large Size takes the rest of the stream, and the position moves past the
    // bytes given to the parser.
    if (Size < 0 || Size > Available) Size = Available;
    LoadBytes(nullptr, Stream.Memory() + Pos, Size, Size, nullptr);
    Stream.Seek(Size, soCurrent);
    return true;
  } catch (...) {
    return false;
  }
}

bool TXMLUnicode::LoadFromBuffer(const void* Buf, int64_t Size,
                                 IXMLUnicodeProgressNotifier* ProgressNotifier) {
  // A null or empty buffer feeds nothing, which succeeds.
  if (!Buf || Size <= 0) return LoadBytes(nullptr, nullptr, 0, 0, ProgressNotifier);
  return LoadBytes(nullptr, static_cast<const uint8_t*>(Buf), Size, Size, ProgressNotifier);
}

bool TXMLUnicode::LoadFromString(const std::wstring& Value) {
  try {
    // Wide text skips byte decoding and progress reports. Only std::bad_alloc becomes false; any
    // other exception leaves the call.
    return Feed(Value.data(), Value.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The parser state carries over between calls, so a document can be fed one character at a time.
bool TXMLUnicode::LoadFromChar(wchar_t Value) { return LoadFromString(std::wstring(1, Value)); }

void TXMLUnicode::LoadFromSegment(const void* Buf, int64_t Size) {
  // Pieces that arrive after the root has closed are ignored.
  if (Size > 0 && !FEOF) LoadFromBuffer(Buf, Size, nullptr);
}

bool TXMLUnicode::LoadFromEncodedString(const std::string& Value) {
  std::wstring Text;
  // Every four hexadecimal digits make one UTF-16 unit, so "003C0061" gives "<a". A final group of
  // two or three digits is read as a shorter number, and a single leftover character is ignored.
  for (size_t Pos = 0; Pos < Value.size(); Pos += 4) {
    const std::string Group = Value.substr(Pos, 4);
    if (Group.size() == 1) break;
    uint32_t Code = 0;
    for (const char C : Group) {
      int Digit = -1;
      if (C >= '0' && C <= '9')
        Digit = C - '0';
      else if (C >= 'a' && C <= 'f')
        Digit = C - 'a' + 10;
      else if (C >= 'A' && C <= 'F')
        Digit = C - 'A' + 10;
      // This throws std::invalid_argument before anything is fed, and the exception leaves this
      // call.
      if (Digit < 0) throw std::invalid_argument("'$" + Group + "' is not a valid integer value");
      Code = Code * 16 + static_cast<uint32_t>(Digit);
    }
    Text.push_back(static_cast<wchar_t>(Code));
  }
  return LoadFromString(Text);
}

}  // namespace ovXMLUnicode
