/*
 * Keeps an XML document as a tree of TXMLElement objects owned by a TXML, which both builds
 * documents for saving and parses byte blocks into the same tree. A cursor, FCurrentElement, is
 * moved by building calls (CreateElement/CloseElement) and navigation calls (MoveTo, Next, Up,
 * ByPath, bookmarks); missing elements and attributes resolve to reset dummy objects rather than
 * null. Every element is listed in FElementList, parents only point at children, and FreeElements
 * keeps list, bookmarks and cursor consistent when subtrees go. Saving writes UTF-8 through an
 * iterative walk flushed in chunks; loading runs a byte-level state machine.
 */
#include "foundation/ovXML.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/ovBase64.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovTools.h"

namespace {

const char* const DiskFullError = "Cannot write to file, disk full?";
// Saving flushes its buffer to the stream once it holds this many bytes, bounding memory for large
// documents.
constexpr size_t OutChunk = 65536;

// Names are stored in the system ANSI code page: one it cannot hold would come back as "?".
void CheckName(const std::wstring& Name) {
  // Throws std::invalid_argument, quoting the name in UTF-8, when either check fails, before
  // anything is created.
  if (!XMLIsValidName(Name) || XMLAnsiToWide(XMLWideToAnsi(Name)) != Name)
    throw std::invalid_argument("Invalid XML name \"" + XMLWideToUTF8(Name) + "\"");
}

bool IsMarkupChar(wchar_t C) {
  return C == L'&' || C == L'<' || C == L'>' || C == L'"' || C == L'\'';
}

// Called only for the five characters IsMarkupChar accepts, so the default case stands for the
// apostrophe.
const char* EntityOf(wchar_t C) {
  switch (C) {
    case L'&':
      return "&amp;";
    case L'>':
      return "&gt;";
    case L'<':
      return "&lt;";
    case L'"':
      return "&quot;";
    default:
      return "&apos;";
  }
}

std::wstring Escape(const std::wstring& S) {
  // Answers S itself when nothing needs escaping, skipping the rebuild; otherwise each markup
  // character becomes its entity, e.g. a<b becomes a&lt;b.
  if (std::none_of(S.begin(), S.end(), IsMarkupChar)) return S;
  std::wstring R;
  R.reserve(S.size() + 16);
  for (wchar_t C : S) {
    if (IsMarkupChar(C)) {
      for (const char* P = EntityOf(C); *P; ++P) R += static_cast<wchar_t>(*P);
    } else {
      R += C;
    }
  }
  return R;
}

// Text as UTF-8; text that came from a load is escaped again so the saved file stays valid.
void AppendValue(std::string& Out, const std::wstring& S, bool EscapeIt) {
  // EscapeIt is the value's FFromLoad flag: values set through the builder go out exactly as
  // stored.
  if (!EscapeIt) {
    XMLAppendUTF8(Out, S.data(), S.size());
    return;
  }
  // Copies each run of plain characters in one call and writes an entity between runs, e.g. x&y
  // appends x, then &amp;, then y.
  size_t Start = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    if (!IsMarkupChar(S[I])) continue;
    XMLAppendUTF8(Out, S.data() + Start, I - Start);
    Out += EntityOf(S[I]);
    Start = I + 1;
  }
  XMLAppendUTF8(Out, S.data() + Start, S.size() - Start);
}

void FlushOut(std::string& Out, TStream& Stream) {
  if (Out.empty()) return;
  // A short write is treated as a full disk and thrown as EStreamError; the buffer is cleared only
  // after a complete write.
  if (Stream.Write(Out.data(), Out.size()) != Out.size()) throw EStreamError(DiskFullError);
  Out.clear();
}

// The references the parser knows, each replaced once, left to right.
std::wstring DecodeValue(const std::string& Bytes) {
  // Converts from UTF-8 first and returns early when there is no ampersand to decode.
  std::wstring S = XMLUTF8ToWide(Bytes);
  if (S.find(L'&') == std::wstring::npos) return S;
  static const struct {
    const wchar_t* Ref;
    size_t Len;
    wchar_t Ch;
  } Refs[] = {{L"&gt;", 4, L'>'},  {L"&lt;", 4, L'<'},    {L"&quot;", 6, L'"'},
              {L"&amp;", 5, L'&'}, {L"&apos;", 6, L'\''}, {L"&#39;", 5, L'\''}};
  std::wstring R;
  R.reserve(S.size());
  // Output is never re-scanned, so &amp;lt; becomes &lt; rather than <, and an unlisted reference
  // such as &#65; is copied as it stands.
  for (size_t I = 0; I < S.size();) {
    if (S[I] == L'&') {
      bool Hit = false;
      for (const auto& Ref : Refs) {
        if (S.compare(I, Ref.Len, Ref.Ref) == 0) {
          R += Ref.Ch;
          I += Ref.Len;
          Hit = true;
          break;
        }
      }
      if (Hit) continue;
    }
    R += S[I++];
  }
  return R;
}

// Skips the bytes below "!" at the front, answers the text before the first Separator and
// leaves the text after it in S (all of S and an empty S without a Separator).
std::string CutToken(std::string& S, char Separator) {
  // Bytes below '!' cover spaces, tabs and line breaks. With S = "  item a=1" and ' ', answers
  // "item" and leaves "a=1" in S.
  size_t Start = 0;
  while (Start < S.size() && static_cast<unsigned char>(S[Start]) < '!') ++Start;
  const size_t Pos = S.find(Separator, Start);
  std::string Token;
  if (Pos == std::string::npos) {
    Token = S.substr(Start);
    S.clear();
  } else {
    Token = S.substr(Start, Pos - Start);
    S.erase(0, Pos + 1);
  }
  return Token;
}

// Answers the last character that is not a space, or a space for an empty or all-space string;
// tabs and line breaks count as non-blank.
char LastNonBlank(const std::string& S) {
  for (size_t I = S.size(); I > 0; --I)
    if (S[I - 1] != ' ') return S[I - 1];
  return ' ';
}

// Strips the trailing line break and spaces that system messages carry, and falls back to "System
// error N" when no text is found.
std::string SysErrorText(DWORD Code) {
  char Buf[512];
  DWORD N = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           Code, 0, Buf, sizeof Buf, nullptr);
  while (N > 0 && (Buf[N - 1] == '\r' || Buf[N - 1] == '\n' || Buf[N - 1] == ' ')) --N;
  if (N == 0) return "System error " + std::to_string(Code);
  return std::string(Buf, N);
}

const GUID NullGUID{};

// The GUID Text holds, else *Default, else the null GUID.
GUID GUIDOrDefault(const std::wstring& Text, const GUID* Default) {
  GUID V;
  if (XMLTryStrToGUID(Text, V)) return V;
  return Default ? *Default : NullGUID;
}

// The bytes the parser's loop treats specially.
constexpr struct TMarkupTable {
  // Indexed by byte value; only tab, line feed, carriage return, '/', '<' and '>' are set, exactly
  // the bytes ParseBlock's switch handles by name, so its default branch can skip every other byte
  // in one loop.
  bool Flags[256] = {};
  constexpr TMarkupTable() {
    for (int C : {9, 10, 13, int('/'), int('<'), int('>')}) Flags[C] = true;
  }
  constexpr bool operator[](uint8_t B) const { return Flags[B]; }
} IsParserMarkup;

}  // namespace

// ---- TXMLText ------------------------------------------------------------------------

void TXMLText::SetValue(const std::wstring& Value) {
  // A value set here is taken as ready for output, so FFromLoad is cleared and saving will not
  // escape it again.
  FValue = Value;
  FFromLoad = false;
}

void TXMLText::Trim() { FValue = XMLTrim(FValue); }

// Whitespace-only text counts as absent and gives Default, but non-blank text is answered
// untrimmed.
std::wstring TXMLText::AsString(const std::wstring& Default) {
  return XMLTrim(FValue).empty() ? Default : FValue;
}

std::wstring TXMLText::AsWideString(const std::wstring& Default) {
  return FValue.empty() ? Default : FValue;
}

// Trims the stored value in place before parsing, so reading a number also changes what AsString
// answers afterwards.
int32_t TXMLText::AsInteger(int32_t Default) {
  Trim();
  int32_t V;
  return XMLTryIntOrHex(FValue, V) ? V : Default;
}

// Parses through a 64-bit integer and keeps the low 32 bits, so -1 gives 4294967295.
uint32_t TXMLText::AsDWORD(uint32_t Default) {
  Trim();
  int64_t V;
  return XMLTryStrToInt64(FValue, V) ? static_cast<uint32_t>(V) : Default;
}

// Reads through a signed 32-bit value and reinterprets its bits as unsigned.
uint32_t TXMLText::AsDWORDHex(uint32_t Default) {
  Trim();
  int32_t V;
  return TryStrToInt(FValue, V, ifHexDigits) ? static_cast<uint32_t>(V) : Default;
}

int64_t TXMLText::AsInt64(int64_t Default) {
  Trim();
  int64_t V;
  return XMLTryIntOrHex64(FValue, V) ? V : Default;
}

// Only the exact text "1" is true; any other non-empty text, "true" included, is false.
bool TXMLText::AsBool(bool Default) { return FValue.empty() ? Default : FValue == L"1"; }

long double TXMLText::AsFloat(long double Default) {
  long double V;
  return XMLTryStrToFloat(FValue, V) ? V : Default;
}

TDateTime TXMLText::AsDateTime(TDateTime Default) {
  TDateTime V;
  return XMLTryStrToDateTime(FValue, V) ? V : Default;
}

std::string TXMLText::AsBase64String(const std::string& Default) {
  // The text is converted to ANSI before Base64 decoding.
  return FValue.empty() ? Default : DecodeBase64(XMLWideToAnsi(FValue));
}

const wchar_t* TXMLText::AsPChar(const wchar_t* /*Default: an empty text always gives none*/) {
  // The pointer refers into FValue and stays usable only until the value changes or the object
  // goes.
  return FValue.empty() ? nullptr : FValue.c_str();
}

bool TXMLText::AsGUID(GUID& Value) { return XMLTryStrToGUID(FValue, Value); }

// Unlike the reference overload, falls back to *Default, or to the null GUID when Default is null.
GUID TXMLText::AsGUID(const GUID* Default) { return GUIDOrDefault(FValue, Default); }

// ---- TXMLAttribute -------------------------------------------------------------------

void TXMLAttribute::Trim() { FValue = XMLTrim(FValue); }

std::wstring TXMLAttribute::AsString(const std::wstring& Default) {
  // Gives Default whenever Named() is false, whatever FValue holds.
  return Named() ? FValue : Default;
}

std::wstring TXMLAttribute::AsWideString(const std::wstring& Default) {
  return FValue.empty() ? Default : FValue;
}

int32_t TXMLAttribute::AsInteger(int32_t Default) {
  int32_t V;
  return Named() && XMLTryIntOrHex(FValue, V) ? V : Default;
}

// Unlike AsInteger, this and the two DWORD readers do not consult Named(); they trim FValue in
// place and parse whatever it holds.
int64_t TXMLAttribute::AsInt64(int64_t Default) {
  Trim();
  int64_t V;
  return XMLTryIntOrHex64(FValue, V) ? V : Default;
}

// Parses through XMLTryIntOrHex64 and keeps the low 32 bits of the result.
uint32_t TXMLAttribute::AsDWORD(uint32_t Default) {
  Trim();
  int64_t V;
  return XMLTryIntOrHex64(FValue, V) ? static_cast<uint32_t>(V) : Default;
}

uint32_t TXMLAttribute::AsDWORDHex(uint32_t Default) {
  Trim();
  int64_t V;
  return TryStrToInt64(FValue, V, ifHexDigits) ? static_cast<uint32_t>(V) : Default;
}

// True only for the exact text "1" on an attribute for which Named() holds.
bool TXMLAttribute::AsBool(bool Default) { return Named() ? FValue == L"1" : Default; }

float TXMLAttribute::AsSingle(float Default) {
  long double V;
  return Named() && XMLTryStrToFloat(FValue, V) ? static_cast<float>(V) : Default;
}

GUID TXMLAttribute::AsGUID(const GUID& Default) {
  GUID V;
  return Named() && XMLTryStrToGUID(FValue, V) ? V : Default;
}

// Does not consult Named(); an unparsable value gives *Default or the null GUID.
GUID TXMLAttribute::AsGUID(const GUID* Default) { return GUIDOrDefault(FValue, Default); }

// ---- TXMLAttributes ------------------------------------------------------------------

TXMLAttribute* TXMLAttributes::Add(const std::string& Name, const std::wstring& Value) {
  // Names are not checked for duplicates: adding one twice keeps both, and Find answers the first.
  auto A = std::make_unique<TXMLAttribute>();
  A->FName = Name;
  A->FValue = Value;
  FItems.push_back(std::move(A));
  return FItems.back().get();
}

TXMLAttribute* TXMLAttributes::Find(const std::string& Name) {
  for (auto& A : FItems)
    if (A->FName == Name) return A.get();
  return nullptr;
}

TXMLAttribute* TXMLAttributes::GetValue(int32_t Index) {
  // An out-of-range index gives null rather than throwing.
  return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

// ---- TXMLElement ---------------------------------------------------------------------

TXMLElement::TXMLElement(TXML* Owner, TXMLElement* Parent, const std::string& Name)
    : FParent(Parent), FName(Name), FOwner(Owner) {
  // Registering here sets the child's FIndex to its position in the parent's list from the start.
  if (Parent) Parent->AddElement(this);
}

void TXMLElement::AddElement(TXMLElement* Element) {
  // The child list is created on first use, so a leaf carries no vector; attributes follow the
  // same rule.
  if (!FElements) FElements = std::make_unique<std::vector<TXMLElement*>>();
  Element->FIndex = static_cast<int32_t>(FElements->size());
  FElements->push_back(Element);
}

TXMLAttribute* TXMLElement::AddAttribute(const std::string& Name, const std::wstring& Value) {
  if (!FAttributes) FAttributes = std::make_unique<TXMLAttributes>();
  return FAttributes->Add(Name, Value);
}

TXMLAttribute& TXMLElement::Attrib(const std::string& Name) {
  TXMLAttribute* A = FAttributes ? FAttributes->Find(Name) : nullptr;
  // A missing attribute yields the owner's shared dummy, reset on every hand-out, so writes to it
  // are lost and a reference kept from an earlier miss is reset by the next one.
  return A ? *A : FOwner->DummyAttrib();
}

TXMLElement* TXMLElement::GetElement(int32_t Index) {
  return Index >= 0 && Index < Count() ? (*FElements)[static_cast<size_t>(Index)] : nullptr;
}

TXMLElement* TXMLElement::FindChild(const std::string& Name, bool Recursive) {
  if (!FElements) return nullptr;
  if (!Recursive) {
    for (TXMLElement* C : *FElements)
      if (C->FName == Name) return C;
    return nullptr;
  }
  // Depth-first search in document order with an explicit stack of (element, next child index)
  // pairs, so depth never matters; only descendants are compared, never this element.
  std::vector<std::pair<TXMLElement*, size_t>> Stack{{this, 0}};
  while (!Stack.empty()) {
    TXMLElement* E = Stack.back().first;
    const size_t I = Stack.back().second;
    if (I >= static_cast<size_t>(E->Count())) {
      Stack.pop_back();
      continue;
    }
    // Advanced before descending so the walk resumes at the next sibling once C's subtree is done.
    ++Stack.back().second;
    TXMLElement* C = (*E->FElements)[I];
    if (C->FName == Name) return C;
    if (C->Count() > 0) Stack.push_back({C, 0});
  }
  return nullptr;
}

void TXMLElement::WriteToStream(TStream& Stream) {
  std::string Out;
  FOwner->WriteTree(this, Out, Stream);
  FlushOut(Out, Stream);
}

// ---- TXML: life cycle ----------------------------------------------------------------

TXML::TXML() { Clear(); }

// Every element is listed in FElementList, so deleting each entry frees the whole tree.
TXML::~TXML() {
  for (TXMLElement* E : FElementList) delete E;
}

// Resets the parse state as well as the tree, so a following load starts fresh, and the
// declaration returns to xml 1.0 in UTF-8.
void TXML::Clear() {
  for (TXMLElement* E : FElementList) delete E;
  FElementList.clear();
  // Bookmarks survive a clear; those into the freed tree now lead nowhere.
  std::fill(FBookMarks.begin(), FBookMarks.end(), nullptr);
  FEOF = false;
  FTagOpen = false;
  FBetweenTags = false;
  FLastCharWasClosingSlash = false;
  FElementsOpen = 0;
  FData.clear();
  FRootElement = nullptr;
  FCurrentElement = nullptr;
  FDocType = TDocType{"xml", "1.0", "UTF-8"};
  FDataStart = 0;
  FDataLen = 0;
  Run = 0;
}

TXMLAttribute& TXML::DummyAttrib() {
  // Reset on each hand-out so values written to the dummy by one caller never show up in a later
  // lookup.
  FDummyAttrib.Reset();
  return FDummyAttrib;
}

TXMLText& TXML::DummyText() {
  FDummyText.Reset();
  return FDummyText;
}

TXMLElement* TXML::NewElement(TXMLElement* Parent, const std::string& Name) {
  auto* E = new TXMLElement(this, Parent, Name);
  // Requests capacity 500 slots at a time up to 1000, then by half: 0, 500, 1000, 1500, 2250.
  if (FElementList.size() == FElementList.capacity()) {
    const size_t Cap = FElementList.capacity();
    FElementList.reserve(Cap <= 1000 ? Cap + 500 : Cap + Cap / 2);
  }
  FElementList.push_back(E);
  // The first element created becomes the root, whatever its parent.
  if (!FRootElement) FRootElement = E;
  return E;
}

void TXML::FreeElements(const std::vector<TXMLElement*>& Doomed) {
  if (Doomed.empty()) return;
  // Marked first so one remove_if pass drops them all from FElementList, and bookmarks and the
  // cursor can be tested against the flag before any memory is freed.
  for (TXMLElement* E : Doomed) E->FDeleting = true;
  FElementList.erase(std::remove_if(FElementList.begin(), FElementList.end(),
                                    [](TXMLElement* E) { return E->FDeleting; }),
                     FElementList.end());
  for (TXMLElement*& B : FBookMarks)
    if (B && B->FDeleting) B = nullptr;
  if (FCurrentElement && FCurrentElement->FDeleting) FCurrentElement = nullptr;
  for (TXMLElement* E : Doomed) delete E;
}

// ---- TXML: building ------------------------------------------------------------------

TXMLElement* TXML::AddChildElement(const std::wstring& Name, const std::wstring& Text) {
  // The name is checked before anything is created; the new element gets the cursor as parent
  // (none when the cursor is null) and the cursor does not move.
  CheckName(Name);
  TXMLElement* E = NewElement(FCurrentElement, XMLWideToAnsi(Name));
  // Stored as given; each caller decides whether the text was escaped first.
  E->FText.FValue = Text;
  return E;
}

void TXML::AddEscapedAttrib(const std::wstring& Name, const std::wstring& Value) {
  CheckName(Name);
  // With no current element the name is still checked but the attribute is dropped.
  if (FCurrentElement) FCurrentElement->AddAttribute(XMLWideToAnsi(Name), Value);
}

void TXML::AddAttrib(const std::wstring& Name, const std::wstring& Value) {
  // Only string values pass through Escape; the other overloads store the output of the XML*ToStr
  // helpers as it is.
  AddEscapedAttrib(Name, Escape(Value));
}
void TXML::AddAttrib(const std::wstring& Name, bool Value) {
  AddEscapedAttrib(Name, XMLBoolToStr(Value));
}
void TXML::AddAttrib(const std::wstring& Name, int32_t Value) {
  AddEscapedAttrib(Name, XMLIntToStr(Value));
}
void TXML::AddAttrib(const std::wstring& Name, long double Value) {
  AddEscapedAttrib(Name, XMLFloatToStr(Value));
}
void TXML::AddAttrib(const std::wstring& Name, long double Value, int32_t Digits) {
  AddEscapedAttrib(Name, XMLFloatToStrF(Value, Digits));
}
void TXML::AddAttrib(const std::wstring& Name, int64_t Value) {
  AddEscapedAttrib(Name, XMLIntToStr(Value));
}
void TXML::AddAttrib(const std::wstring& Name, const GUID& Value) {
  AddEscapedAttrib(Name, XMLGUIDToStr(Value));
}
void TXML::AddAttribColor(const std::wstring& Name, uint32_t Value) {
  AddEscapedAttrib(Name, XMLColorToStr(Value));
}
void TXML::AddAttribHex(const std::wstring& Name, int32_t Value) {
  AddEscapedAttrib(Name, XMLHexToStr(static_cast<uint32_t>(Value)));
}

void TXML::CreateElement(const std::wstring& Name, const std::wstring& Value) {
  // Unlike WriteElement, moves the cursor into the new element and counts it open, so each call
  // needs a matching CloseElement.
  FCurrentElement = AddChildElement(Name, Value);
  ++FElementsOpen;
}

void TXML::CloseElement() {
  if (!FCurrentElement) return;
  TXMLElement* E = FCurrentElement;
  // FElementsOpen still counts this element, so with FCollapseLevel 1 the root (1) stays a tree
  // while each element closed below it (2 or more) is serialized and its subtree freed.
  if (FCollapseNodes && FCollapseLevel < FElementsOpen) CollapseElement(E);
  FCurrentElement = E->FParent;
  --FElementsOpen;
}

void TXML::WriteElement(const std::wstring& Name, const std::wstring& Value) {
  // Adds a leaf under the cursor without moving it; string values are escaped before storing.
  AddChildElement(Name, Escape(Value));
}
void TXML::WriteElement(const std::wstring& Name, const std::string& Value) {
  AddChildElement(Name, Escape(XMLAnsiToWide(Value)));
}
void TXML::WriteElement(const std::wstring& Name, int32_t Value) {
  AddChildElement(Name, XMLIntToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, int64_t Value) {
  AddChildElement(Name, XMLIntToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, uint32_t Value) {
  AddChildElement(Name, XMLUIntToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, long double Value) {
  AddChildElement(Name, XMLFloatToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, bool Value) {
  AddChildElement(Name, XMLBoolToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, uint16_t Value) {
  AddChildElement(Name, XMLUIntToStr(Value));
}
void TXML::WriteElement(const std::wstring& Name, const GUID& Value) {
  AddChildElement(Name, XMLGUIDToStr(Value));
}
void TXML::WriteHex(const std::wstring& Name, uint32_t Value) {
  AddChildElement(Name, XMLHexToStr(Value));
}
void TXML::WriteHex(const std::wstring& Name, int64_t Value) {
  AddChildElement(Name, XMLHex64ToStr(Value));
}
void TXML::WriteDateTime(const std::wstring& Name, TDateTime Value) {
  AddChildElement(Name, XMLDateTimeToStr(Value));
}

void TXML::WriteElementBase64(const std::string& Name, const std::string& Value) {
  // The Base64 text goes through the string overload, so it is escaped like any other string
  // value.
  WriteElement(XMLAnsiToWide(Name), EncodeBase64(Value));
}

void TXML::DeleteElement(TXMLElement* Element) {
  // Null, the root and elements of another document are ignored.
  if (!Element || Element == FRootElement || Element->FOwner != this) return;
  // Collects the subtree breadth-first by iterating by index while appending, since push_back
  // could invalidate range-for iterators.
  std::vector<TXMLElement*> Doomed{Element};
  for (size_t I = 0; I < Doomed.size(); ++I)
    if (Doomed[I]->FElements)
      for (TXMLElement* C : *Doomed[I]->FElements) Doomed.push_back(C);
  TXMLElement* Parent = Element->FParent;
  if (Parent && Parent->FElements) {
    auto& Kids = *Parent->FElements;
    // Later siblings shift down, so their FIndex is renumbered from the gap: deleting index 1 of
    // four turns the old 2 and 3 into 1 and 2.
    Kids.erase(Kids.begin() + Element->FIndex);
    for (size_t I = static_cast<size_t>(Element->FIndex); I < Kids.size(); ++I)
      Kids[I]->FIndex = static_cast<int32_t>(I);
  }
  // The current element moves up when it was the deleted one or lay inside it.
  bool CurrentGone = false;
  for (TXMLElement* E : Doomed) CurrentGone = CurrentGone || E == FCurrentElement;
  FreeElements(Doomed);
  if (CurrentGone) FCurrentElement = Parent ? Parent : FRootElement;
}

void TXML::CollapseElement(TXMLElement* Element) {
  // The element is written with its subtree first; only its descendants are freed, and the element
  // stays as a leaf holding the bytes in FCollapsed, which WriteTree copies out verbatim.
  auto Bytes = std::make_unique<TMemoryStream>();
  Element->WriteToStream(*Bytes);
  std::vector<TXMLElement*> Doomed;
  if (Element->FElements) Doomed.assign(Element->FElements->begin(), Element->FElements->end());
  for (size_t I = 0; I < Doomed.size(); ++I)
    if (Doomed[I]->FElements)
      for (TXMLElement* C : *Doomed[I]->FElements) Doomed.push_back(C);
  Element->FElements.reset();
  Element->FAttributes.reset();
  FreeElements(Doomed);
  Element->FCollapsed = std::move(Bytes);
}

void TXML::Assign(TXML& Xml) {
  TMemoryStream M;
  // Copies by saving the other document to memory and parsing it back, so the copied values come
  // in marked FFromLoad, as after any load.
  Xml.SaveToStream(M, true);
  M.SetPosition(0);
  LoadFromStream(M, -1);
}

// ---- TXML: navigation ----------------------------------------------------------------

bool TXML::SetRoot() {
  FCurrentElement = FRootElement;
  return FRootElement != nullptr;
}

// A null argument means the root; on a document without a root the given element becomes it.
void TXML::SetCurrentElement(TXMLElement* Element) {
  if (!Element) Element = FRootElement;
  if (!FRootElement) FRootElement = Element;
  FCurrentElement = Element;
}

// The cursor stays where it was when nothing matches.
bool TXML::MoveTo(const std::wstring& Name, bool Recursive) {
  if (!FCurrentElement) return false;
  TXMLElement* E = FCurrentElement->FindChild(XMLWideToAnsi(Name), Recursive);
  if (!E) return false;
  FCurrentElement = E;
  return true;
}

// When the cursor is not itself a Name element, steps into what the cursor's ByName finds;
// otherwise steps to the next sibling with that name, so repeated calls walk a run of same-named
// siblings.
bool TXML::Next(const std::string& Name) {
  if (!FCurrentElement) return false;
  if (FCurrentElement->FName != Name) {
    TXMLElement* E = FCurrentElement->ByName(Name);
    if (!E) return false;
    FCurrentElement = E;
    return true;
  }
  TXMLElement* Parent = FCurrentElement->FParent;
  if (!Parent) return false;
  for (int32_t I = FCurrentElement->FIndex + 1; I < Parent->Count(); ++I) {
    TXMLElement* E = (*Parent->FElements)[static_cast<size_t>(I)];
    if (E->FName == Name) {
      FCurrentElement = E;
      return true;
    }
  }
  return false;
}

// Stops at the top without error; true when at least one level was climbed, e.g. Up(5) from a
// child of the root climbs once and answers true.
bool TXML::Up(uint16_t Levels) {
  if (!FCurrentElement) return false;
  bool Moved = false;
  for (; Levels > 0 && FCurrentElement->FParent; --Levels) {
    FCurrentElement = FCurrentElement->FParent;
    Moved = true;
  }
  return Moved;
}

// Looks up each backslash-separated part through ByName, starting under the root, after skipping
// leading bytes below '!'; an empty part fails the path, and the cursor is left at the root either
// way. "a\b" finds a under the root, then b under a.
TXMLElement* TXML::ByPath(const std::wstring& Path) {
  FCurrentElement = FRootElement;
  TXMLElement* E = FRootElement;
  if (!E) return nullptr;
  size_t Start = 0;
  for (;;) {
    const size_t Sep = Path.find(L'\\', Start);
    size_t B = Start;
    const size_t End = Sep == std::wstring::npos ? Path.size() : Sep;
    while (B < End && Path[B] < L'!') ++B;
    if (B == End) return nullptr;
    E = E->ByName(XMLWideToAnsi(Path.substr(B, End - B)));
    if (!E) return nullptr;
    if (Sep == std::wstring::npos) return E;
    Start = Sep + 1;
  }
}

TXMLElement* TXML::SetPath(const std::wstring& Path) {
  TXMLElement* E = ByPath(Path);
  // Unlike ByPath, a failed path leaves the cursor null.
  FCurrentElement = E;
  return E;
}

bool TXML::ElementExists(const std::wstring& Name) {
  return FCurrentElement && FCurrentElement->ByName(XMLWideToAnsi(Name)) != nullptr;
}

TXMLText& TXML::TextByName(const std::string& Name) {
  TXMLElement* E = FCurrentElement ? FCurrentElement->ByName(Name) : nullptr;
  // A missing element or null cursor yields the reset dummy text.
  return E ? E->FText : DummyText();
}

TXMLAttribute& TXML::GetAttrib(const std::string& Name) {
  TXMLAttribute* A = FCurrentElement && FCurrentElement->FAttributes
                         ? FCurrentElement->FAttributes->Find(Name)
                         : nullptr;
  return A ? *A : DummyAttrib();
}

bool TXML::AttribExists(const std::string& Name) {
  return FCurrentElement && FCurrentElement->FAttributes &&
         FCurrentElement->FAttributes->Find(Name);
}

TXMLText& TXML::GetText() { return FCurrentElement ? FCurrentElement->FText : DummyText(); }

// Bookmarks form a stack; Clear and FreeElements null the entries whose element goes, so a pop can
// leave the cursor null.
void TXML::PushBookMark() { FBookMarks.push_back(FCurrentElement); }

void TXML::PopBookMark() {
  if (FBookMarks.empty()) return;
  FCurrentElement = FBookMarks.back();
  FBookMarks.pop_back();
}

// ---- TXML: saving --------------------------------------------------------------------

// Without recursion, so the depth of a document never matters.
void TXML::WriteTree(TXMLElement* Top, std::string& Out, TStream& Stream) {
  // Each stack entry pairs an element whose start tag is written with the index of its next child;
  // Open writes collapsed and childless elements completely and pushes only elements with
  // children, whose end tag the loop writes after their last child.
  std::vector<std::pair<TXMLElement*, size_t>> Stack;
  auto Open = [&](TXMLElement* E) {
    if (E->FCollapsed) {
      Out.append(reinterpret_cast<const char*>(E->FCollapsed->Memory()), E->FCollapsed->Size());
      return;
    }
    Out += '<';
    Out += E->FName;
    for (int32_t I = 0; I < E->AttributeCount(); ++I) {
      const TXMLAttribute* A = E->FAttributes->GetValue(I);
      Out += ' ';
      Out += A->FName;
      Out += "=\"";
      // Loaded values are re-escaped here; values set through the builder are written as stored.
      AppendValue(Out, A->FValue, A->FFromLoad);
      Out += '"';
    }
    // A childless element without text is written self-closing, e.g. <a x="1"/>, otherwise as
    // <a>text</a>.
    if (E->Count() == 0) {
      if (E->FText.FValue.empty()) {
        Out += "/>";
      } else {
        Out += '>';
        AppendValue(Out, E->FText.FValue, E->FText.FFromLoad);
        Out += "</";
        Out += E->FName;
        Out += '>';
      }
      return;
    }
    Out += '>';
    // The element's own text is written right after its start tag, before any child.
    AppendValue(Out, E->FText.FValue, E->FText.FFromLoad);
    Stack.push_back({E, 0});
  };
  Open(Top);
  while (!Stack.empty()) {
    TXMLElement* E = Stack.back().first;
    const size_t I = Stack.back().second;
    if (I < static_cast<size_t>(E->Count())) {
      ++Stack.back().second;
      Open((*E->FElements)[I]);
    } else {
      Out += "</";
      Out += E->FName;
      Out += '>';
      Stack.pop_back();
    }
    // Flushed between elements once OutChunk bytes have built up; the caller flushes the rest.
    if (Out.size() >= OutChunk) FlushOut(Out, Stream);
  }
}

bool TXML::SaveToStream(TStream& Stream, bool /*IncludeCRLF: the tree is always one line*/) {
  try {
    std::string Out;
    // After Clear this writes <?xml version="1.0" encoding="UTF-8"?> followed by CRLF.
    if (FWriteDocType) {
      Out = "<?" + FDocType.dtType + " version=\"" + FDocType.dtVersion + "\" encoding=\"" +
            FDocType.dtEncoding + "\"?>\r\n";
    }
    if (FRootElement) WriteTree(FRootElement, Out, Stream);
    FlushOut(Out, Stream);
    return true;
  } catch (const std::exception& E) {
    FLastError = E.what();
  } catch (...) {
    FLastError = "Unknown error while saving";
  }
  return false;
}

bool TXML::SaveToFile(const std::wstring& FileName) {
  // Written beside the target and moved over it only when complete, so a full disk or a
  // failed write never leaves a truncated settings file.
  const std::wstring TempName = FileName + L".tmp";
  bool Ok = false;
  {
    // File is released at the end of this block, before MoveFileExW moves it.
    std::unique_ptr<TFileStream> File;
    // Cleared so a failed create that sets no system code is reported as "Cannot create file".
    SetLastError(0);
    if (!SafeCreateFileStream(TempName, fmCreate | fmShareDenyWrite, File)) {
      const DWORD Code = GetLastError();
      FLastError = Code ? SysErrorText(Code) : "Cannot create file";
      return false;
    }
    TStreamOnFile Stream(*File);
    Ok = SaveToStream(Stream, true);
    if (Ok && !File->Flush()) {
      FLastError = SysErrorText(GetLastError());
      Ok = false;
    }
  }
  // MOVEFILE_WRITE_THROUGH makes the move return only after it has been written to disk.
  if (Ok && !MoveFileExW(TempName.c_str(), FileName.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FLastError = SysErrorText(GetLastError());
    Ok = false;
  }
  if (!Ok) DeleteFileW(TempName.c_str());
  return Ok;
}

bool TXML::SaveToString(std::string& Value) {
  TMemoryStream M;
  const bool Result = SaveToStream(M, true);
  // Value gets whatever was written, even when saving stopped part-way.
  Value.assign(reinterpret_cast<const char*>(M.Memory()), M.Size());
  return Result;
}

// Reading the error also clears it, so a second call answers an empty string.
std::string TXML::LastError() {
  std::string R;
  R.swap(FLastError);
  return R;
}

// ---- TXML: parser --------------------------------------------------------------------

bool TXML::LoadFromFile(const std::wstring& FileName) {
  // Missing paths and directories fail before any open; the load builds onto the current tree.
  const DWORD Attr = GetFileAttributesW(FileName.c_str());
  if (Attr == INVALID_FILE_ATTRIBUTES || (Attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::unique_ptr<TFileStream> File;
  if (!SafeCreateFileStream(FileName, fmOpenRead | fmShareDenyWrite, File)) return false;
  TStreamOnFile Stream(*File);
  return LoadFromStream(Stream, -1);
}

bool TXML::LoadFromStream(TStream& Stream, int32_t MaxRead) {
  try {
    // Reads at most MaxRead bytes from the current position (all the rest when negative) in 8 KiB
    // blocks; once FEOF is set the remaining blocks are still read but not parsed.
    int64_t Left = Stream.GetSize() - Stream.GetPosition();
    if (MaxRead >= 0) Left = std::min<int64_t>(Left, MaxRead);
    uint8_t Buf[8192];
    while (Left > 0) {
      const size_t Got = Stream.Read(Buf, static_cast<size_t>(std::min<int64_t>(Left, sizeof Buf)));
      if (Got == 0) break;
      Left -= static_cast<int64_t>(Got);
      if (!FEOF && !ParseBlock(Buf, static_cast<int32_t>(Got), true)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Unlike LoadFromStream, ends only when a read returns no bytes, not by stream size.
bool TXML::ReadFromStream(TStream& Stream) {
  try {
    uint8_t Buf[4096];
    for (;;) {
      const size_t Got = Stream.Read(Buf, sizeof Buf);
      if (Got == 0) return true;
      if (!FEOF && !ParseBlock(Buf, static_cast<int32_t>(Got), true)) return false;
    }
  } catch (...) {
    return false;
  }
}

bool TXML::LoadFromSegment(const void* Buf, int32_t Size) {
  // Empty, null or after-the-end input counts as success without parsing.
  if (Size <= 0 || FEOF || !Buf) return true;
  return ParseBlock(static_cast<const uint8_t*>(Buf), Size, true);
}

bool TXML::LoadFromBuffer(const void* Buf, int32_t Size) {
  if (Size <= 0 || FEOF || !Buf) return true;
  // Bytes after the last markup character are not kept by a one-shot load.
  return ParseBlock(static_cast<const uint8_t*>(Buf), Size, false);
}

// Appends the pending run of this block, FDataLen bytes from FDataStart, to FData and starts a new
// run at Run, so FData gathers a tag or text across calls and blocks.
void TXML::FlushData(const uint8_t* Buf) {
  if (FDataLen > 0)
    FData.append(reinterpret_cast<const char*>(Buf + FDataStart), static_cast<size_t>(FDataLen));
  FDataStart = Run;
  FDataLen = 0;
}

bool TXML::ParseBlock(const uint8_t* Buf, int32_t Size, bool KeepTail) {
  // Run and FDataStart index only into this Buf; unfinished tags or text carry over in FData
  // together with FTagOpen, FBetweenTags and the slash flag.
  Run = 0;
  FDataStart = 0;
  FDataLen = 0;
  while (Run < Size && !FEOF) {
    const uint8_t B = Buf[Run];
    switch (B) {
      case 9:
      case 10:
      case 13:
        // Once '<' has set FBetweenTags a whitespace control byte is kept as data; after
        // EndElement clears it, the pending run is flushed and the byte dropped.
        if (FBetweenTags) {
          ++FDataLen;
          ++Run;
        } else {
          FlushData(Buf);
          ++Run;
          FDataStart = Run;
        }
        FLastCharWasClosingSlash = false;
        break;
      case '/':
        // Kept as data and remembered, so a '>' right after marks a self-closing tag such as <a/>.
        ++FDataLen;
        ++Run;
        FLastCharWasClosingSlash = true;
        break;
      case '<':
        FlushData(Buf);
        // Text gathered since the last '>' goes to the cursor element's text, decoded and marked
        // FFromLoad so saving escapes it again.
        if (FCurrentElement && !FData.empty()) {
          FCurrentElement->FText.Add(DecodeValue(FData));
          FCurrentElement->FText.FFromLoad = true;
        }
        FData.clear();
        FTagOpen = true;
        FBetweenTags = true;
        ++Run;
        FDataStart = Run;
        FLastCharWasClosingSlash = false;
        break;
      case '>':
        FlushData(Buf);
        ++Run;
        FDataStart = Run;
        if (FLastCharWasClosingSlash) {
          // For <a/> FData is "a/"; dropping the slash leaves the name, and the element is opened
          // and closed at once.
          if (FData.size() > 1) FData.pop_back();
          if (StartElement() && !EndElement()) return false;
        } else {
          FTagOpen = false;
          if (!FData.empty()) {
            // A leading slash marks a closing tag such as </a>.
            if (FData[0] == '/') {
              if (!EndElement()) return false;
            } else {
              // Catches a self-closing tag with a space before '>', e.g. <a x="1" / >, where the
              // space reset the slash flag.
              const char Last = LastNonBlank(FData);
              if (Last == '/') {
                if (StartElement() && !EndElement()) return false;
              } else if (Last == '?') {
                FData.clear();
              } else {
                // An ordinary start tag opens an element that stays current until its closing tag.
                StartElement();
              }
            }
          }
        }
        FLastCharWasClosingSlash = false;
        break;
      default:
        // Ordinary bytes come in runs; count the whole run at once.
        {
          // Scans ahead with IsParserMarkup to the next byte the switch handles; in "abc<" the
          // three letters are counted in one step.
          int32_t End = Run + 1;
          while (End < Size && !IsParserMarkup[Buf[End]]) ++End;
          FDataLen += End - Run;
          Run = End;
        }
        FLastCharWasClosingSlash = false;
        break;
    }
  }
  // The unfinished tail is kept for the next block.
  if (!FEOF && KeepTail) FlushData(Buf);
  FDataLen = 0;
  return true;
}

// A tag with an empty name creates nothing and opens nothing.
bool TXML::StartElement() {
  // The name is the text up to the first space; the rest of FData is left for ParseAttributes.
  std::string Name = CutToken(FData, ' ');
  if (Name.empty()) {
    FData.clear();
    return false;
  }
  // The new element becomes a child of the cursor and the new cursor; the first one parsed becomes
  // the root.
  FCurrentElement = NewElement(FCurrentElement, Name);
  ParseAttributes();
  ++FElementsOpen;
  return true;
}

bool TXML::EndElement() {
  FBetweenTags = false;
  FData.clear();
  // A closing tag with no cursor answers false, which makes ParseBlock stop and answer false.
  if (!FCurrentElement) return false;
  --FElementsOpen;
  // Moves the cursor up; from a parentless element it returns to the root.
  FCurrentElement = FCurrentElement->FParent ? FCurrentElement->FParent : FRootElement;
  // When the open count returns to 0 the outermost element is closed and FEOF stops all further
  // parsing.
  if (FElementsOpen <= 0) FEOF = true;
  return true;
}

void TXML::ParseAttributes() {
  FData = XMLTrim(FData);
  if (FData.empty() || !FCurrentElement) {
    FData.clear();
    return;
  }
  // Walked by position: erasing each attribute from the front made a large tag quadratic.
  size_t Pos = 0;
  // Each piece runs from Pos through the second quote after it: a="1" b="x y" splits into a="1"
  // and b="x y", so values may hold spaces but no double quote. No closing quote, or a piece under
  // 4 characters, ends the loop.
  while (Pos < FData.size()) {
    const size_t First = FData.find('"', Pos);
    const size_t Second =
        First == std::string::npos ? std::string::npos : FData.find('"', First + 1);
    if (Second == std::string::npos || Second + 1 - Pos < 4) break;
    std::string Attr = FData.substr(Pos, Second + 1 - Pos);
    Pos = Second + 1;
    const std::string Name = XMLTrim(CutToken(Attr, '='));
    // A piece with no name before '=' is skipped, though its text is still consumed.
    if (Name.empty()) continue;
    const size_t A = Attr.find('"');
    const size_t B = A == std::string::npos ? std::string::npos : Attr.find('"', A + 1);
    // The value is the text between the first two quotes of the piece, decoded and marked
    // FFromLoad.
    const std::string Raw = B == std::string::npos ? std::string() : Attr.substr(A + 1, B - A - 1);
    FCurrentElement->AddAttribute(Name, DecodeValue(Raw))->FFromLoad = true;
  }
  FData.clear();
}
