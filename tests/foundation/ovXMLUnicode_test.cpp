/*
 * Exercises the Unicode XML tree through its public calls: the text and attribute converters, the
 * document cursor with its bookmarks, the typed writers, merging and copying, saving to strings,
 * streams and files, the tolerant parser fed whole or in segments, and indexed path lookups. Most
 * tests build a tree with CreateElement, WriteElement and CloseElement, save it with Save and read
 * the bytes back with Load, so writer and parser are checked against each other. Several
 * converters trim or reset Value as they read it, which is why the converter tests assign Value
 * again before each call.
 */
#include "foundation/ovXMLUnicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace ovXMLUnicode;

namespace {

// Saves the whole document and marks the current test failed, without stopping it, when
// SaveToString reports an error; the caller still gets whatever text was produced.
std::string Save(TXMLUnicode& Xml, bool IncludeCRLF = true) {
  std::string Out;
  EXPECT_TRUE(Xml.SaveToString(Out, IncludeCRLF));
  return Out;
}

// Loads UTF-8 (or any) bytes the way a packet receiver does.
bool Load(TXMLUnicode& Xml, const std::string& Bytes) {
  // No progress notifier is passed, so nothing can stop this load early; the length is cast
  // because the buffer size is a signed 64-bit count.
  return Xml.LoadFromBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()), nullptr);
}

}  // namespace

// ---- Model ----------------------------------------------------------------------------

TEST(XMLUnicodeText, Converters) {
  // One row per input text, with the expected result of each reader; the default each reader gets
  // is noted beside its field, so a result equal to that default means the text was rejected.
  struct {
    const wchar_t* Text;
    int32_t Integer;    // AsInteger(-1)
    uint32_t DWord;     // AsDWORD(7)
    uint32_t DWordHex;  // AsDWORDHex(7)
    int64_t Int64;      // AsInt64(-1)
  } const Cases[] = {
      {L"FF", 255, 7, 255, 255},      {L"12abc", 76476, 7, 0x12ABC, 0x12ABC},
      {L" 7 ", 7, 7, 7, 7},           {L"$10", 16, 16, 7, 16},
      {L"-5", -5, 0xFFFFFFFB, 7, -5}, {L"4294967296", -1, 0, 7, 4294967296LL},
      {L"zz", -1, 7, 7, -1},          {L"", -1, 7, 7, -1},
  };
  // Value is assigned again before every reader because AsInteger trims it in place, so a later
  // reader would otherwise see changed text. Traced rows: "12abc" is no decimal number and falls
  // back to hexadecimal, 0x12ABC = 76476; "$10" is read as hex 16 by every reader except
  // AsDWORDHex, which gives its default 7; "-5" as a DWORD wraps to 0xFFFFFFFB; "4294967296"
  // overflows 32 bits, so AsInteger gives its default, AsDWORD gives 0 and only AsInt64 keeps it.
  for (const auto& C : Cases) {
    TXMLText T;
    T.Value = C.Text;
    EXPECT_EQ(T.AsInteger(-1), C.Integer) << C.Text;
    T.Value = C.Text;
    EXPECT_EQ(T.AsDWORD(7), C.DWord) << C.Text;
    T.Value = C.Text;
    EXPECT_EQ(T.AsDWORDHex(7), C.DWordHex) << C.Text;
    T.Value = C.Text;
    EXPECT_EQ(T.AsInt64(-1), C.Int64) << C.Text;
  }
  TXMLText T;
  T.Value = L" 7 ";
  T.AsInteger(0);
  // After one AsInteger call the stored text itself has lost its spaces.
  EXPECT_EQ(T.Value, L"7");  // trimmed in place

  // Among these inputs only the exact text "1" reads as true: "true" and " 1" are false, and only
  // empty text yields the default.
  T.Value = L"true";
  EXPECT_FALSE(T.AsBool(true));
  T.Value = L"";
  EXPECT_TRUE(T.AsBool(true));
  T.Value = L"1";
  EXPECT_TRUE(T.AsBool(false));
  T.Value = L" 1";
  EXPECT_FALSE(T.AsBool(true));

  // Text made only of spaces and line breaks counts as empty for AsString, so the default comes
  // back, while AsWideString returns it untouched.
  T.Value = L"  \r\n ";
  EXPECT_EQ(T.AsString(L"def"), L"def");
  EXPECT_EQ(T.AsWideString(L"def"), L"  \r\n ");
  // AsPChar hands back the pointer of Value itself, and nullptr once Value is empty, whatever
  // default is given.
  EXPECT_EQ(T.AsPChar(L"x"), T.Value.c_str());
  T.Value.clear();
  EXPECT_EQ(T.AsPChar(L"x"), nullptr);

  T.Value = L"0.5";
  EXPECT_EQ(T.AsFloat(9), 0.5L);
  T.Value = L"abc";
  EXPECT_EQ(T.AsFloat(9), 9.0L);
  // Day serials count from 30-12-1899: one day later plus 18 of 24 hours gives 1 + 0.75 = 1.75.
  T.Value = L"31-12-1899 18:00:00";
  EXPECT_DOUBLE_EQ(T.AsDateTime(-1), 1.75);
  T.Value = L"SGVsbG8=";
  EXPECT_EQ(T.AsBase64String("d"), "Hello");

  // The GUID reader has two forms: one fills an out value and reports success, the other returns
  // the pointed-to default on failure, or a value-initialised GUID when that pointer is null.
  const GUID Def = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  T.Value = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
  GUID G{};
  EXPECT_TRUE(T.AsGUID(G));
  EXPECT_EQ(G.Data1, 0x01234567u);
  T.Value = L"Microsoft";  // a name, never resolved through the registry
  EXPECT_FALSE(T.AsGUID(G));
  EXPECT_TRUE(IsEqualGUID(T.AsGUID(nullptr), GUID{}));
  EXPECT_TRUE(IsEqualGUID(T.AsGUID(&Def), Def));

  // Update writes the value as text: -3 in decimal, true as "1", and 0.25 as "0.25".
  T.Update(int32_t(-3));
  EXPECT_EQ(T.Value, L"-3");
  T.Update(true);
  EXPECT_EQ(T.Value, L"1");
  T.Update(0.25);
  EXPECT_EQ(T.Value, L"0.25");
}

// Attribute readers trim differently from each other: AsInteger rejects "7 " with its trailing
// space, while AsInt64 accepts it.
TEST(XMLUnicodeAttribute, Converters) {
  TXMLAttribute A;
  A.Value = L"7 ";
  EXPECT_EQ(A.AsInteger(-1), -1);  // not trimmed
  EXPECT_EQ(A.AsInt64(-1), 7);     // trimmed
  A.Value = L"FF";
  EXPECT_EQ(A.AsDWORD(0), 255u);  // hexadecimal fallback
  A.Value = L"10";
  EXPECT_EQ(A.AsDWORDHex(0), 16u);
  // With an empty value every reader here returns its default.
  A.Value = L"";
  EXPECT_EQ(A.AsInteger(42), 42);
  EXPECT_EQ(A.AsString(L"d"), L"d");
  EXPECT_TRUE(A.AsBool(true));
  EXPECT_EQ(A.AsSingle(1.5f), 1.5f);
  A.Value = L"0.1";
  EXPECT_FLOAT_EQ(A.AsSingle(0), 0.1f);
  A.Value = L"x";
  EXPECT_EQ(A.AsSingle(2), 2.0f);

  // The ISO reader folds the zone offset into the serial: 2025-12-24 is day 46015, the time is
  // seconds of the day over 86400, and +02:00 moves 13:05:09.250 back to 11:05:09.250.
  A.Value = L"2025-12-24T13:05:09.250Z";
  EXPECT_NEAR(A.AsISODateTime(true), 46015.0 + (13 * 3600 + 5 * 60 + 9.25) / 86400.0, 1e-9);
  A.Value = L"2025-12-24T13:05:09.250+02:00";
  EXPECT_NEAR(A.AsISODateTime(true), 46015.0 + (11 * 3600 + 5 * 60 + 9.25) / 86400.0, 1e-9);
  // Days before 30-12-1899 carry their time as a negative fraction, as in the value forms.
  const struct {
    const wchar_t* Iso;
    const wchar_t* Value;
  } Before1900[] = {
      {L"1899-12-29T18:00:00Z", L"29-12-1899 18:00:00"},
      {L"1812-01-15T13:42:47Z", L"15-01-1812 13:42:47"},
      {L"1899-12-30T01:00:00+02:00", L"29-12-1899 23:00:00"},
      {L"1899-12-29T23:30:00-01:00", L"30-12-1899 00:30:00"},
      {L"1899-12-30T06:00:00Z", L"30-12-1899 06:00:00"},
  };
  // Each ISO time is turned into a serial and formatted again, which checks the sign handling
  // where an offset carries a time across midnight and across day zero, e.g. 1899-12-29T23:30 at
  // -01:00 becomes 30-12-1899 00:30.
  for (const auto& C : Before1900) {
    A.Value = C.Iso;
    EXPECT_EQ(XMLDateTimeToStr(A.AsISODateTime(true)), C.Value) << C.Iso;
  }
  // 29-12-1899 18:00 is day -1 with its 0.75 day subtracted, not added: -1 - 0.75 = -1.75.
  A.Value = L"1899-12-29T18:00:00Z";
  EXPECT_EQ(A.AsISODateTime(true), -1.75);
  // Month 13, 30 February, free text and characters after the zone all give 0.
  for (const wchar_t* Bad :
       {L"", L"2025-13-01T00:00:00Z", L"2025-02-30", L"yesterday", L"2025-12-24T13:05:09Zx"}) {
    A.Value = Bad;
    EXPECT_EQ(A.AsISODateTime(true), 0) << Bad;
  }
}

// Uses the document first with no element at all and then with a root, to show that lookups hand
// out placeholders instead of failing.
TEST(XMLUnicodeDocument, LookupsNeverFailAndPlaceholdersAreFresh) {
  TXMLUnicode Xml;
  // No current element: writers do nothing, readers give the placeholders.
  Xml.AddAttrib(L"a", L"1");
  EXPECT_EQ(Xml.GetAttrib(L"a").AsString(L"def"), L"def");
  EXPECT_EQ(Xml.TextByName(L"x").AsInteger(5), 5);
  EXPECT_EQ(Xml.GetText().AsString(L"none"), L"none");
  // Movement calls report false and leave the empty cursor as it was.
  EXPECT_FALSE(Xml.MoveTo(L"x", true));
  EXPECT_FALSE(Xml.Next(L"x"));
  EXPECT_FALSE(Xml.Up(1));

  Xml.CreateElement(L"root", L"");
  // Text written into the placeholders for missing names must not reach later lookups: each is
  // handed out reset, so the next missing name still yields its default.
  Xml.TextByName(L"missing").Update(L"poison");
  Xml.GetAttrib(L"missing").Update(L"poison");
  EXPECT_EQ(Xml.TextByName(L"other").AsWideString(L"clean"), L"clean");
  EXPECT_EQ(Xml.GetAttrib(L"other").AsString(L"clean"), L"clean");
  EXPECT_EQ(Xml.Root()->Attrib(L"other").AsString(L"clean"), L"clean");
}

// Builds root, then list with the children item, other and item, then walks the tree with MoveTo,
// Next and Up.
TEST(XMLUnicodeDocument, BuildingAndNavigation) {
  TXMLUnicode Xml;
  Xml.CreateElement(L"root", L"");
  // The same attribute name added twice keeps both, in order; GetAttrib later returns the first,
  // with value 1.
  Xml.AddAttrib(L"dup", L"1");
  Xml.AddAttrib(L"dup", L"2");
  Xml.CreateElement(L"list", L"");
  Xml.WriteElement(L"item", int32_t(1));
  Xml.WriteElement(L"other", true);
  Xml.WriteElement(L"item", int32_t(2));
  Xml.CloseElement();
  Xml.CloseElement();
  Xml.CloseElement();  // nothing open any more: the cursor stays
  EXPECT_EQ(Xml.ElementsOpen(), 0);
  EXPECT_EQ(Xml.Current(), nullptr);

  // Current is null once every element is closed, so SetRoot is needed before reading.
  ASSERT_TRUE(Xml.SetRoot());
  EXPECT_EQ(Xml.Root()->AttributeCount(), 2);
  EXPECT_EQ(Xml.Root()->Attributes()->GetValue(1)->Value, L"2");
  EXPECT_EQ(Xml.GetAttrib(L"dup").AsInteger(0), 1);
  ASSERT_TRUE(Xml.MoveTo(L"list", false));
  // Next from list enters its first item child; the second call skips other and reaches the next
  // item.
  ASSERT_TRUE(Xml.Next(L"item"));
  EXPECT_EQ(Xml.GetText().AsInteger(0), 1);
  // An int32_t written with WriteElement marks the element as a number, a bool as a boolean.
  EXPECT_EQ(Xml.Current()->ElementType, etNumber);
  ASSERT_TRUE(Xml.Next(L"item"));
  EXPECT_EQ(Xml.GetText().AsInteger(0), 2);
  TXMLElement* Last = Xml.Current();
  // With no further match Next returns false and the cursor stays on the last item.
  EXPECT_FALSE(Xml.Next(L"item"));
  EXPECT_EQ(Xml.Current(), Last);
  // From item two steps reach the root and the third has nowhere to go, yet Up still reports true
  // and leaves the cursor on the root.
  EXPECT_TRUE(Xml.Up(3));
  EXPECT_EQ(Xml.Current(), Xml.Root());
  EXPECT_TRUE(Xml.MoveTo(L"other", true));
  EXPECT_EQ(Xml.Current()->ElementType, etBoolean);

  // Names that would not read back as one name are refused.
  // "a?" would read back as a processing instruction and take its children with it.
  for (const wchar_t* Bad :
       {L"", L"a b", L"a\"", L"a>b", L"x=y", L"<", L"a/b", L"a&b", L"?x", L"a?", L"?"})
    EXPECT_THROW(Xml.WriteElement(std::wstring(Bad), L"v"), EXMLError) << Bad;
  // Attribute names are checked by the same rule and also throw EXMLError.
  EXPECT_THROW(Xml.AddAttrib(L"bad name", L"v"), EXMLError);
  // Non-ASCII letters, colon, dash, digit, underscore and dot are accepted inside a name.
  EXPECT_NO_THROW(Xml.WriteElement(L"caf\u00e9:x-1_.", L"v"));
}

// Covers the writers that choose an element type and text format, and attribute edits made on an
// element reached by pointer.
TEST(XMLUnicodeDocument, TypedWritersAndAttributeEdits) {
  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  TXMLElement* Section = Xml.WriteCDATAElement(L"first");  // no root yet: the section becomes it
  EXPECT_EQ(Xml.Root(), Section);
  // A section made as the root does not become the current element.
  EXPECT_EQ(Xml.Current(), nullptr);
  // Clear empties the tree, so CreateArray starts a new root.
  Xml.Clear();
  TXMLElement* List = Xml.CreateArray(L"list", L"");
  EXPECT_EQ(List->ElementType, etArray);
  // The width is a minimum number of digits: 255 with width 4 gives 00FF, while 0xABCDEF with
  // width 2 keeps all six digits.
  Xml.WriteElementHex(L"h", 255, 4);
  Xml.WriteElementHex(L"w", 0xABCDEF, 2);
  Xml.WriteElementBase64("b", "Hello");
  // WriteHex writes 10 as A but types the element as a string, unlike WriteElementHex, which types
  // it as a number.
  Xml.WriteHex(L"x", uint32_t(10));
  Xml.CloseArray();
  EXPECT_EQ(Xml.ElementsOpen(), 0);
  EXPECT_EQ(List->GetElement(0)->ElementType, etNumber);
  EXPECT_EQ(List->GetElement(3)->ElementType, etString);
  EXPECT_EQ(List->IndexOf(List->GetElement(2)), 2);
  EXPECT_EQ(List->GetElementCountByName(L"h"), 1);

  // Trace of the edits: k=1 added, AddOrUpdate turns it into k=2, m=3 is appended, a second k=4 is
  // added, and deleting by name removes only the first k, leaving m=3 then k=4.
  List->AddAttribute(L"k", L"1");
  List->AddOrUpdateAttribute(L"k", L"2");
  List->AddOrUpdateAttribute(L"m", L"3");
  List->AddAttribute(L"k", L"4");
  List->DeleteAttributeByName(L"k");  // the first only
  EXPECT_EQ(Save(Xml, false),
            "<list m=\"3\" k=\"4\"><h>00FF</h><w>ABCDEF</w><b>SGVsbG8=</b><x>A</x></list>");
  // DeleteAttribute takes the address of the attribute that Attrib returns; deleting an absent
  // name is ignored.
  List->DeleteAttribute(&List->Attrib(L"m"));
  List->DeleteAttributeByName(L"none");
  EXPECT_EQ(List->AttributeCount(), 1);
}

// Deleting an element moves the cursor and any bookmark pointing into the removed subtree to its
// nearest surviving ancestor.
TEST(XMLUnicodeDocument, DeleteElementMovesCursorAndBookmarks) {
  TXMLUnicode Xml;
  Xml.CreateElement(L"root", L"");
  TXMLElement* A = Xml.CreateAndReturnElement(L"a", L"");
  TXMLElement* B = Xml.CreateAndReturnElement(L"b", L"");
  // Bookmarks form a stack: b is pushed first and root second, so root is popped first.
  Xml.PushBookMark();  // b
  Xml.SetCurrentElement(Xml.Root());
  Xml.PushBookMark();  // root
  Xml.SetCurrentElement(B);
  const size_t Before = Xml.ElementCount();
  // ElementCount covers the whole tree, so removing a together with its child b lowers it by two.
  Xml.DeleteElement(A);  // takes b with it
  EXPECT_EQ(Xml.ElementCount(), Before - 2);
  // The cursor was on b, inside the deleted subtree, and is moved to the root.
  EXPECT_EQ(Xml.Current(), Xml.Root());
  EXPECT_EQ(Xml.Root()->Count(), 0);
  Xml.PopBookMark();
  EXPECT_EQ(Xml.Current(), Xml.Root());
  Xml.PopBookMark();  // was b: now its surviving ancestor
  EXPECT_EQ(Xml.Current(), Xml.Root());

  Xml.DeleteElement(Xml.Root());  // the root stays
  EXPECT_NE(Xml.Root(), nullptr);

  // A bookmark taken before Clear must not keep the freed root: popping it gives a null cursor.
  Xml.PushBookMark();
  Xml.SetWriteDocType(false);
  Xml.Clear();
  // Clear keeps the doc-type setting, which stays false after the tree is emptied.
  EXPECT_FALSE(Xml.WriteDocType());
  Xml.PopBookMark();  // the freed root is no longer referred to
  EXPECT_EQ(Xml.Current(), nullptr);
  EXPECT_EQ(Xml.Root(), nullptr);
}

// Merge copies a source's attributes and children into an element from a snapshot, so a source
// that contains the target is copied only once.
TEST(XMLUnicodeDocument, MergeCopiesASnapshot) {
  TXMLUnicode Xml;
  Xml.CreateElement(L"root", L"");
  Xml.AddAttrib(L"r", L"1");
  Xml.CreateElement(L"a", L"");
  Xml.WriteElement(L"leaf", L"x");
  TXMLElement* A = Xml.Current();
  // Into a descendant of itself: copies the tree as it was, once.
  A->Merge(Xml.Root(), true);
  EXPECT_EQ(A->Attrib(L"r").AsString(L""), L"1");
  // Before the merge a held only leaf; it gains one copy of itself as it stood, with leaf inside.
  ASSERT_EQ(A->Count(), 2);  // leaf, copy of a
  TXMLElement* Copy = A->GetElement(1);
  EXPECT_EQ(Copy->Name, L"a");
  ASSERT_EQ(Copy->Count(), 1);
  EXPECT_EQ(Copy->GetElement(0)->Text().Value, L"x");
  // Merging a into itself appends copies of its two children, giving four.
  A->Merge(A, false);  // into itself
  EXPECT_EQ(A->Count(), 4);
  A->Merge(nullptr, true);
  EXPECT_EQ(A->Count(), 4);
  // A child list never holds an ancestor.
  EXPECT_FALSE(Copy->AddElement(Xml.Root()));
  EXPECT_FALSE(Copy->AddElement(Copy));
}

// Assign goes through saved text, so the copy holds what reading that text produces.
TEST(XMLUnicodeDocument, AssignCopiesThroughText) {
  TXMLUnicode Source, Copy;
  Source.CreateElement(L"p", L"");
  Source.AddAttrib(L"t", L"a&b");
  Source.WriteElement(L"c", L"1");
  Copy.Assign(&Source);
  // The layout line breaks of the intermediate text are read as the root's text "\r\n\r\n" and
  // written after the children even when saving without line breaks.
  EXPECT_EQ(Save(Copy, false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<p t=\"a&amp;b\"><c>1</c>\r\n\r\n</p>");
  // A source saving as UTF-16 without a mark is read back as UTF-16.
  Source.SetForcedEncoding(xeUTF16LE);
  // The copy keeps its own forced encoding while still recovering the source's attribute.
  TXMLUnicode Forced;
  Forced.SetForcedEncoding(xeUTF16BE);
  Forced.Assign(&Source);
  ASSERT_NE(Forced.Root(), nullptr);
  EXPECT_EQ(Forced.Root()->Attrib(L"t").AsString(L""), L"a&b");
  EXPECT_EQ(Forced.ForcedEncoding(), xeUTF16BE);
}

// ---- Serialisation --------------------------------------------------------------------

TEST(XMLUnicodeSave, GoldenPacketBody) {
  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"packet", L"");
  Xml.AddAttrib(L"type", L"glp");
  Xml.AddAttrib(L"subtype", L"clear");
  Xml.WriteElement(L"channel", int32_t(1));
  Xml.WriteElement(L"layer", L"");
  Xml.CloseElement();
  // With line breaks each child starts on its own line and the end tag follows a break; an element
  // with empty text is written self-closed.
  EXPECT_EQ(
      Save(Xml),
      "<packet type=\"glp\" subtype=\"clear\">\r\n<channel>1</channel>\r\n<layer/>\r\n</packet>");
  EXPECT_EQ(Save(Xml, false),
            "<packet type=\"glp\" subtype=\"clear\"><channel>1</channel><layer/></packet>");
}

TEST(XMLUnicodeSave, Layout) {
  TXMLUnicode Empty;
  // A document without elements still writes the declaration, and nothing at all once the
  // declaration is turned off.
  EXPECT_EQ(Save(Empty), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  Empty.SetWriteDocType(false);
  EXPECT_EQ(Save(Empty), "");

  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"r", L"tail");
  Xml.WriteElement(L"c", L"");
  // Attribute values are stored as given and escaped on saving, so an already escaped &amp;
  // becomes &amp;amp;.
  Xml.AddAttrib(L"v", L"&<>\"'&amp;");
  // Text containing ]]> is split into two sections so the marker never stands inside one: here
  // "<&]]" and ">x".
  Xml.WriteCDATAElement(L"<&]]>x");
  // Text of an element with children follows them, without line breaks.
  EXPECT_EQ(
      Save(Xml),
      "<r v=\"&amp;&lt;&gt;&quot;&apos;&amp;amp;\"><c/><![CDATA[<&]]]]><![CDATA[>x]]>tail</r>");
}

TEST(XMLUnicodeSave, CDATAAndSurrogatesReadBack) {
  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"r", L"");
  // Two texts that need splitting, and one whose brackets would touch the closing marker.
  Xml.WriteCDATAElement(L"a]]>b]]]>c");
  Xml.WriteCDATAElement(L"ends]]");
  // Unpaired surrogates cannot be encoded as UTF-8 and come back as U+FFFD, while the valid pair
  // is kept as one four-byte sequence.
  Xml.WriteElement(L"s", std::wstring(L"x\xD800y\xDC00z\U0001F600"));
  const std::string Bytes = Save(Xml);
  EXPECT_NE(Bytes.find("x\xEF\xBF\xBDy\xEF\xBF\xBDz\xF0\x9F\x98\x80"), std::string::npos);
  TXMLUnicode Back;
  ASSERT_TRUE(Load(Back, Bytes));
  // The three elements come back with the section texts exactly as given.
  ASSERT_EQ(Back.Root()->Count(), 3);
  EXPECT_TRUE(Back.Root()->GetElement(0)->IsCDATA());
  EXPECT_EQ(Back.Root()->GetElement(0)->Text().Value, L"a]]>b]]]>c");
  EXPECT_EQ(Back.Root()->GetElement(1)->Text().Value, L"ends]]");
  EXPECT_EQ(Back.Root()->GetElement(2)->Text().Value, L"x\xFFFDy\xFFFDz\U0001F600");
}

TEST(XMLUnicodeSave, SectionsReadBackAsWritten) {
  // Entities in a section were decoded on reading although the writer writes them as they are.
  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"r", L"");
  Xml.WriteCDATAElement(L"a &lt; b &amp;&amp; c");
  TXMLUnicode Back;
  ASSERT_TRUE(Load(Back, Save(Xml)));
  EXPECT_EQ(Back.Root()->GetElement(0)->Text().Value, L"a &lt; b &amp;&amp; c");

  // A section as the root of an empty document: saved, read back and saved again alike.
  TXMLUnicode Section;
  Section.WriteCDATAElement(L"x < y & z");
  const std::string Bytes = Save(Section);
  TXMLUnicode Reloaded;
  ASSERT_TRUE(Load(Reloaded, Bytes));
  ASSERT_NE(Reloaded.Root(), nullptr);
  EXPECT_TRUE(Reloaded.Root()->IsCDATA());
  EXPECT_EQ(Reloaded.Root()->Text().Value, L"x < y & z");
  // Saving the reloaded document reproduces the same bytes.
  EXPECT_EQ(Save(Reloaded), Bytes);

  // A section before the first element does not keep the root from it.
  TXMLUnicode Leading;
  ASSERT_TRUE(Leading.LoadFromString(L"<![CDATA[note]]><r><c>1</c></r>"));
  ASSERT_NE(Leading.Root(), nullptr);
  EXPECT_EQ(Leading.Root()->Name, L"r");
  EXPECT_EQ(Leading.Root()->Count(), 1);
}

TEST(XMLUnicodeSave, ByteOrderMarkAndEncodings) {
  TXMLUnicode Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"a", L"\u00e9");
  Xml.SetWriteByteMarker(true);
  // With the marker on, a UTF-8 save starts with the three-byte byte-order mark.
  EXPECT_EQ(Save(Xml), "\xEF\xBB\xBF<a>\xC3\xA9</a>");
  // SaveToStream appends after bytes already in the stream; in this call no mark precedes the
  // text.
  TMemoryStream Stream;
  Stream.Write("x", 1);
  ASSERT_TRUE(Xml.SaveToStream(Stream, true));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size()),
            "x<a>\xC3\xA9</a>");

  Xml.SetForcedEncoding(xeUTF16LE);
  std::string Bytes = Save(Xml);
  // 18 bytes: two for the mark and two for each of the eight characters, low byte first.
  EXPECT_EQ(Bytes, std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18));
  Xml.SetWriteByteMarker(false);
  std::wstring Wide;
  // SaveToWideString yields the characters themselves, with no mark since the marker is off.
  ASSERT_TRUE(Xml.SaveToWideString(Wide, true));
  EXPECT_EQ(Wide, L"<a>\u00e9</a>");
  Xml.SetForcedEncoding(xeUTF16BE);
  Xml.SetWriteByteMarker(true);
  Bytes = Save(Xml);
  // Big-endian output starts with the reversed mark and puts the zero byte first; Load detects the
  // mark and decodes accordingly.
  EXPECT_EQ(Bytes.substr(0, 4), std::string("\xFE\xFF\0<", 4));
  TXMLUnicode Back;
  ASSERT_TRUE(Load(Back, Bytes));
  EXPECT_EQ(Back.Root()->Text().Value, L"\u00e9");

  // A file is UTF-8 whatever the forced encoding.
  const std::wstring File = L"xmlunicode_save_test.xml";
  ASSERT_TRUE(Xml.SaveToFile(File));
  TXMLUnicode FromFile;
  ASSERT_TRUE(FromFile.LoadFromFile(File));
  EXPECT_EQ(FromFile.Root()->Text().Value, L"\u00e9");
  TXMLUnicode InMemory;
  ASSERT_TRUE(InMemory.LoadFromFileInMemory(File));
  EXPECT_EQ(InMemory.Root()->Name, L"a");
  DeleteFileW(File.c_str());
  // A missing file or folder makes load and save return false, and the save failure leaves a
  // message in LastError.
  EXPECT_FALSE(FromFile.LoadFromFile(L"no such file.xml"));
  EXPECT_FALSE(Xml.SaveToFile(L"no such folder\\x.xml"));
  EXPECT_FALSE(Xml.LastError().empty());
  EXPECT_TRUE(Xml.LastError().empty());  // reading cleared it
}

namespace {
// A stream that refuses to take more than a few bytes, as a full disk does.
class TFullStream : public TMemoryStream {
public:
  size_t Write(const void* Buffer, size_t Count) override {
    // Once 8 bytes are held every write returns 0; before that a write is cut to fit, so the
    // writer sees a short count.
    return Size() >= 8 ? 0 : TMemoryStream::Write(Buffer, std::min<size_t>(Count, 8 - Size()));
  }
};
}  // namespace

TEST(XMLUnicodeSave, WriteErrorIsReported) {
  TXMLUnicode Xml;
  // 10000 characters of text make the save far larger than the 8 bytes the stream accepts.
  Xml.CreateElement(L"root", std::wstring(10000, L'x'));
  TFullStream Stream;
  EXPECT_FALSE(Xml.SaveToStream(Stream, true));
  EXPECT_FALSE(Xml.LastError().empty());
}

// ---- Parser ---------------------------------------------------------------------------

TEST(XMLUnicodeParser, SelfClosingRootWithAttributes) {
  // The same tag is read with and without a leading byte-order mark; attribute values are
  // unescaped, so x&lt;y becomes x<y.
  for (const char* Text : {"<r a=\"1\" b=\"x&lt;y\"/>", "\xEF\xBB\xBF<r a=\"1\" b=\"x&lt;y\"/>"}) {
    TXMLUnicode Xml;
    ASSERT_TRUE(Load(Xml, Text));
    ASSERT_NE(Xml.Root(), nullptr);
    EXPECT_EQ(Xml.Root()->Name, L"r");
    ASSERT_EQ(Xml.Root()->AttributeCount(), 2);
    EXPECT_EQ(Xml.Root()->Attributes()->GetValue(0)->Name, L"a");
    EXPECT_EQ(Xml.Root()->Attributes()->GetValue(1)->Value, L"x<y");
    // A self-closing root leaves no element open, the input is consumed, and the cursor rests on
    // the root.
    EXPECT_EQ(Xml.ElementsOpen(), 0);
    EXPECT_TRUE(Xml.IsEOF());
    EXPECT_EQ(Xml.Current(), Xml.Root());
  }
}

TEST(XMLUnicodeParser, AttributeRules) {
  struct {
    const wchar_t* Tag;
    const wchar_t* Expected;  // name=value;... in order
  } const Cases[] = {
      {L"<e a=\"1\" b=\"2\">", L"a=1;b=2;"},
      {L"<e a=\"x=y\">", L"a=x=y;"},
      {L"<e a=\"v>w\">", L"a=v>w;"},     // ">" inside double quotes
      {L"<e a=1 b=\"2\">", L"a=2;"},     // unquoted: its name takes the next value
      {L"<e a x=\"2\">", L"a x=2;"},     // text without "=" joins the next name
      {L"<e a='1' b=\"2\">", L"a=2;"},   // single quotes are not read
      {L"<e =\"1\" b=\"2\">", L"b=2;"},  // empty name adds nothing
      {L"<e \"\" a=\"1\">", L""},        // a piece shorter than four characters ends the pieces
      {L"<e a=\"\">", L"a=;"},
      {L"<e a=\"&#65;&amp;\">", L"a=A&;"},
      {L"<e  a=\"1\"  a=\"2\" >", L"a=1;a=2;"},
  };
  // Each tag is loaded on its own, and the root's attributes are joined as name=value; so order
  // and content are compared at once.
  for (const auto& C : Cases) {
    TXMLUnicode Xml;
    ASSERT_TRUE(Xml.LoadFromString(C.Tag));
    ASSERT_NE(Xml.Root(), nullptr) << C.Tag;
    std::wstring Got;
    for (int32_t i = 0; i < Xml.Root()->AttributeCount(); ++i) {
      const TXMLAttribute* A = Xml.Root()->Attributes()->GetValue(i);
      Got += A->Name + L"=" + A->Value + L";";
    }
    EXPECT_EQ(Got, C.Expected) << C.Tag;
  }
}

TEST(XMLUnicodeParser, TextsEntitiesAndOddTags) {
  TXMLUnicode Xml;
  // Line breaks around a child become the parent's text, joined: CRLF before and after <c/> gives
  // four characters.
  ASSERT_TRUE(Xml.LoadFromString(L"<r>\r\n<c/>\r\n</r>"));
  EXPECT_EQ(Xml.Root()->Text().Value, L"\r\n\r\n");

  Xml.Clear();
  // Named and numeric entities, decimal and hex, are decoded; an unknown entity is kept as it
  // stands.
  ASSERT_TRUE(Xml.LoadFromString(L"<r>a &lt; b &#65;&#x42; &nope;</r>"));
  EXPECT_EQ(Xml.Root()->Text().Value, L"a < b AB &nope;");

  Xml.Clear();
  // Extra spaces inside the start tag leave one space at the front of the text.
  ASSERT_TRUE(Xml.LoadFromString(L"<r  >x</r>"));
  EXPECT_EQ(Xml.Root()->Text().Value, L" x");

  Xml.Clear();
  // A section becomes a child named #CDATA whose text keeps its entities undecoded.
  ASSERT_TRUE(Xml.LoadFromString(L"<r><![CDATA[&amp;<x>]]></r>"));
  ASSERT_EQ(Xml.Root()->Count(), 1);
  EXPECT_EQ(Xml.Root()->GetElement(0)->Name, L"#CDATA");
  EXPECT_EQ(Xml.Root()->GetElement(0)->Text().Value, L"&amp;<x>");  // as it stands

  Xml.Clear();  // brackets before the end marker are content
  // Bracket runs before ]]> belong to the content; text between sections goes to the parent, "b"
  // and "d" giving "bd".
  ASSERT_TRUE(Xml.LoadFromString(L"<r><![CDATA[a]]]>b<![CDATA[c]]]]]>d</r>"));
  ASSERT_EQ(Xml.Root()->Count(), 2);
  EXPECT_EQ(Xml.Root()->GetElement(0)->Text().Value, L"a]");
  EXPECT_EQ(Xml.Root()->GetElement(1)->Text().Value, L"c]]]");
  EXPECT_EQ(Xml.Root()->Text().Value, L"bd");

  Xml.Clear();  // closing tags are not compared; a second top-level element joins the root
  ASSERT_TRUE(Xml.LoadFromString(L"<r><a></b></r><s/>"));
  // a and s end up as the root's two children.
  EXPECT_EQ(Xml.Root()->Count(), 2);
  EXPECT_EQ(Xml.Root()->GetElement(1)->Name, L"s");
  EXPECT_TRUE(Xml.IsEOF());

  Xml.Clear();  // declaration, comment, DOCTYPE with and without subset, "< >", "<>"
  // Declaration, DOCTYPE and comments are skipped with their contents, and "< >" and "<>" create
  // nothing, leaving one element whose text is "t" and "u" joined.
  ASSERT_TRUE(Xml.LoadFromString(
      L"<?xml version=\"1.0\"?><!DOCTYPE r><!-- c <x/> --><r>t<!-- gone -->u< ><></r>"));
  ASSERT_NE(Xml.Root(), nullptr);
  EXPECT_EQ(Xml.Root()->Name, L"r");
  EXPECT_EQ(Xml.Root()->Count(), 0);
  EXPECT_EQ(Xml.Root()->Text().Value, L"tu");
  EXPECT_EQ(Xml.ElementCount(), 1u);
  EXPECT_TRUE(Xml.IsEOF());
  Xml.Clear();
  // A DOCTYPE with an internal subset in brackets is skipped up to its closing ]>.
  ASSERT_TRUE(Xml.LoadFromString(L"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>"));
  ASSERT_NE(Xml.Root(), nullptr);
  EXPECT_EQ(Xml.Root()->Name, L"r");

  Xml.Clear();  // a closing tag before any element ends the load
  // The load fails and no root is made, for wide text and for bytes alike.
  EXPECT_FALSE(Xml.LoadFromString(L"</x><r/>"));
  EXPECT_EQ(Xml.Root(), nullptr);
  Xml.Clear();
  EXPECT_FALSE(Load(Xml, "</x>"));
}

TEST(XMLUnicodeParser, EncodedStringAndNotifier) {
  TXMLUnicode Xml;
  // The hex text gives a tree with one element left open; an extra trailing digit changes nothing,
  // and a non-hex digit throws std::invalid_argument.
  ASSERT_TRUE(Xml.LoadFromEncodedString("003C0061003E"));
  ASSERT_NE(Xml.Root(), nullptr);
  EXPECT_EQ(Xml.ElementsOpen(), 1);
  TXMLUnicode Xml2;
  ASSERT_TRUE(Xml2.LoadFromEncodedString("003C0061003E0"));
  EXPECT_EQ(Xml2.ElementsOpen(), 1);
  EXPECT_THROW(TXMLUnicode().LoadFromEncodedString("003G"), std::invalid_argument);

  // The notifier gets the total byte count once and then progress values; returning false stops
  // the load, here at 10 bytes.
  struct TStopAt10 : IXMLUnicodeProgressNotifier {
    int64_t Total = -1, Last = -1;
    void ProgressBegin(int64_t T) override { Total = T; }
    bool ProgressUpdate(int64_t Done) override {
      Last = Done;
      return Done != 10 && Done != 0;
    }
  } Stop;
  const std::string Text = "<root><child/></root>";
  TXMLUnicode Stopped;
  EXPECT_FALSE(Stopped.LoadFromBuffer(Text.data(), static_cast<int64_t>(Text.size()), &Stop));
  EXPECT_EQ(Stop.Total, static_cast<int64_t>(Text.size()));
  EXPECT_EQ(Stop.Last, 10);
  ASSERT_NE(Stopped.Root(), nullptr);
  // The first 10 bytes hold the root's start tag but only part of the child's, so the root exists
  // with no children and the load reports false.
  EXPECT_EQ(Stopped.Root()->Count(), 0);  // "<child/" not finished
}

TEST(XMLUnicodeParser, MemoryStreamAndSegments) {
  const std::string Text = "<p a=\"1\"><x>y</x></p>";
  TMemoryStream Stream;
  Stream.Write(Text.data(), Text.size());
  Stream.SetPosition(0);
  TXMLUnicode Cut;
  // The 11 bytes stop inside <x>, so only the root is made; the stream position moves by exactly
  // the bytes read.
  EXPECT_TRUE(Cut.LoadFromMemoryStream(Stream, 11));  // cut inside <x>
  EXPECT_EQ(Stream.GetPosition(), 11);
  ASSERT_NE(Cut.Root(), nullptr);
  EXPECT_EQ(Cut.Root()->Count(), 0);
  TXMLUnicode Rest;
  Stream.SetPosition(2);
  EXPECT_TRUE(Rest.LoadFromMemoryStream(Stream, 1000000));  // never beyond the bytes held
  EXPECT_EQ(Stream.GetPosition(), static_cast<int64_t>(Text.size()));

  // LoadFromStream with a byte count: exactly that many, and more than the stream holds fails.
  Stream.SetPosition(0);
  TXMLUnicode Part;
  // The first 9 bytes are exactly the root's start tag with its attribute.
  EXPECT_TRUE(Part.LoadFromStream(Stream, 9, nullptr));
  EXPECT_EQ(Stream.GetPosition(), 9);
  ASSERT_NE(Part.Root(), nullptr);
  EXPECT_EQ(Part.Root()->Attrib(L"a").AsString(L""), L"1");
  TXMLUnicode TooMuch;
  // A count beyond the bytes left fails, both a count above 4 GiB and the full length from
  // position 9, and no tree is built.
  EXPECT_FALSE(TooMuch.LoadFromStream(Stream, 0x100000010LL, nullptr));
  EXPECT_FALSE(TooMuch.LoadFromStream(Stream, static_cast<int64_t>(Text.size()), nullptr));
  EXPECT_EQ(TooMuch.Root(), nullptr);

  // A multi-byte character split between two segments survives.
  const std::string Utf = "<r>\xE2\x82\xAC\xF0\x9F\x98\x80</r><ignored/>";
  // Every split point is tried, including those inside the three- and four-byte sequences; the
  // element after the root's end tag is ignored.
  for (size_t Split = 1; Split < Utf.size(); ++Split) {
    TXMLUnicode Xml;
    Xml.LoadFromSegment(Utf.data(), static_cast<int64_t>(Split));
    Xml.LoadFromSegment(Utf.data() + Split, static_cast<int64_t>(Utf.size() - Split));
    ASSERT_NE(Xml.Root(), nullptr) << Split;
    EXPECT_EQ(Xml.Root()->Text().Value, L"\u20ac\U0001F600") << Split;
  }
  // Segments after the root closed are ignored; a UTF-16 BOM decides for every segment.
  TXMLUnicode Xml;
  const std::string Le("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 20);
  // Even one byte per call, the leading mark selects UTF-16LE for every later segment, and <x/>
  // after the closed root adds nothing.
  for (size_t i = 0; i < Le.size(); ++i) Xml.LoadFromSegment(Le.data() + i, 1);
  Xml.LoadFromSegment("<x/>", 4);
  ASSERT_NE(Xml.Root(), nullptr);
  EXPECT_EQ(Xml.Root()->Text().Value, L"\u00e9");
  EXPECT_EQ(Xml.Root()->Count(), 0);
}

TEST(XMLUnicodeParser, MultiByteCharactersAcrossBufferAndBlockBoundaries) {
  // Shift 2-, 3- and 4-byte characters across the 4096-byte buffer and 1024-character blocks.
  const std::wstring Chars[] = {L"\u00e9", L"\u20ac", L"\U0001F600"};
  for (const std::wstring& C : Chars) {
    for (size_t Pad = 1000; Pad < 1030; ++Pad) {
      // Pad near 1024 crosses the character-block boundary and Shift 3070 also moves the
      // characters across the 4096-byte buffer; 40 repeats spread them over several positions.
      for (size_t Shift : {0u, 3070u}) {
        std::wstring Text(Pad + Shift, L'a');
        for (int k = 0; k < 40; ++k) Text += C + L"b";
        TXMLUnicode Xml;
        Xml.SetWriteDocType(false);
        Xml.CreateElement(L"r", Text);
        const std::string Bytes = Save(Xml);
        TXMLUnicode Back;
        TMemoryStream Stream;
        Stream.Write(Bytes.data(), Bytes.size());
        Stream.SetPosition(0);
        // A count of -1 reads what the stream holds from its position.
        ASSERT_TRUE(Back.LoadFromStream(Stream, -1, nullptr));
        ASSERT_NE(Back.Root(), nullptr);
        ASSERT_EQ(Back.Root()->Text().Value, Text) << Pad << " " << Shift;
      }
    }
  }
}

TEST(XMLUnicodeParser, RoundTripKeepsBytes) {
  TXMLUnicode Xml;
  Xml.CreateElement(L"glp", L"");
  // Quotes, ampersand, angle brackets and a non-Latin character exercise escaping and UTF-8
  // together.
  Xml.AddAttrib(L"v", L"\"q\" & 'a' <\u4e2d>");
  Xml.CreateElement(L"list", L"");
  for (int i = 0; i < 50; ++i) {
    Xml.CreateElement(L"item", L"");
    Xml.AddAttrib(L"n", int32_t(i));
    Xml.WriteElement(L"text", std::wstring(L"line\r\n\u00e9\U0001F600 ") + std::to_wstring(i));
    Xml.WriteCDATAElement(L"<raw>");
    Xml.CloseElement();
  }
  Xml.CloseElement();
  Xml.WriteElement(L"empty", L"");
  Xml.CloseElement();
  // With line breaks the first save adds layout whitespace that becomes element text on reading,
  // so only the second and third saves must match; without line breaks even the first save is
  // reproduced.
  for (bool CRLF : {true, false}) {
    const std::string First = Save(Xml, CRLF);
    TXMLUnicode Back;
    ASSERT_TRUE(Load(Back, First));
    const std::string Second = Save(Back, CRLF);
    TXMLUnicode Again;
    ASSERT_TRUE(Load(Again, Second));
    EXPECT_EQ(Save(Again, CRLF), Second);
    if (!CRLF) {
      EXPECT_EQ(Second, First);
    }
  }
}

TEST(XMLUnicodeParser, Robustness) {
  TXMLUnicode Source;
  Source.CreateElement(L"r", L"");
  Source.AddAttrib(L"a", L"x\"y");
  Source.WriteElement(L"c", L"\u20ac & \U0001F600");
  Source.WriteCDATAElement(L"d]]>");
  const std::string Doc = Save(Source) + "<!-- c --><!DOCTYPE x [ <!ENTITY a 'b'> ]>";
  // Every prefix of a valid document, with a trailing comment and DOCTYPE, is loaded and saved;
  // only that this finishes is checked.
  for (size_t n = 0; n <= Doc.size(); ++n) {
    TXMLUnicode Xml;
    Load(Xml, Doc.substr(0, n));
    std::string Out;
    Xml.SaveToString(Out, true);
  }
  std::mt19937 Random(12345);
  for (int Round = 0; Round < 300; ++Round) {
    // Even rounds draw from characters that matter to XML, odd rounds from any byte; the saved
    // output is parsed again.
    std::string Bytes(1 + Random() % 2000, '\0');
    const char Alphabet[] = "<>/=\"'![]-?&;#x CDATAOCTYPE\r\n\xC3\xA9\xF0\x9F";
    for (char& B : Bytes)
      B = Round % 2 ? static_cast<char>(Random()) : Alphabet[Random() % (sizeof Alphabet - 1)];
    TXMLUnicode Xml;
    Load(Xml, Bytes);
    std::string Out;
    Xml.SaveToString(Out, true);
    TXMLUnicode Back;
    Load(Back, Out);
  }
  // A long tag of quoted pieces without "=" is read in one pass, not once per piece.
  std::wstring Long = L"<r";
  for (int i = 0; i < 200000; ++i) Long += L" \"ab\"";
  Long += L" a=\"1\">";
  TXMLUnicode Pieces;
  ASSERT_TRUE(Pieces.LoadFromString(Long));
  // Quoted pieces without "=" add nothing, so only a=1 is kept.
  ASSERT_EQ(Pieces.Root()->AttributeCount(), 1);
  EXPECT_EQ(Pieces.Root()->Attrib(L"a").AsString(L""), L"1");
  // 100,000 levels: parse, save, find, copy, delete and free without recursion.
  const int Depth = 100000;
  std::string Deep;
  for (int i = 0; i < Depth; ++i) Deep += "<e>";
  for (int i = 0; i < Depth; ++i) Deep += "</e>";
  TXMLUnicode Xml;
  // Loading, saving, Find, Merge, Assign and DeleteElement all run over 100,000 levels.
  ASSERT_TRUE(Load(Xml, Deep));
  EXPECT_TRUE(Xml.IsEOF());
  EXPECT_EQ(Xml.ElementCount(), static_cast<size_t>(Depth));
  std::string Out;
  ASSERT_TRUE(Xml.SaveToString(Out, false));
  std::string Expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  // The innermost element has neither text nor children and is self-closed, so Depth - 1 start and
  // end tags surround one <e/>.
  for (int i = 1; i < Depth; ++i) Expected += "<e>";
  Expected += "<e/>";
  for (int i = 1; i < Depth; ++i) Expected += "</e>";
  EXPECT_EQ(Out, Expected);
  EXPECT_EQ(Xml.Root()->Find(L"missing", true), nullptr);
  TXMLElement* Second = Xml.Root()->GetElement(0);
  // Merging the second level into the root copies that element's single child into the root,
  // giving two children; deleting the original chain leaves one.
  Xml.Root()->Merge(Second, true);
  TXMLUnicode Copy;
  Copy.Assign(&Xml);
  Xml.DeleteElement(Second);
  EXPECT_EQ(Xml.Root()->Count(), 1);
}

// ---- Paths ----------------------------------------------------------------------------

TEST(XMLUnicodePaths, PlainIndexedAndSearches) {
  TXMLUnicode Xml;
  ASSERT_TRUE(Xml.LoadFromString(
      L"<root><list><item id=\"4\"/><item><id>5</id></item><item id=\"5\"><info id=\"7\"/></item>"
      L"<item><a b=\"x\"/></item><item><a><b>y</b></a></item><item><t> v</t></item></list>"
      L"<list/><x>1</x><x>2</x></root>"));
  TXMLElement* Root = Xml.Root();
  TXMLElement* List = Root->GetElement(0);
  auto Item = [&](int i) { return List->GetElement(i); };

  // Leading and trailing backslashes and spaces at the start of a segment are skipped, but a space
  // before a backslash belongs to the name, so that path finds nothing.
  EXPECT_EQ(Xml.ByPath(L"\\list\\item\\"), Item(0));
  EXPECT_EQ(Xml.ByPath(L"  list\\ item"), Item(0));
  EXPECT_EQ(Xml.ByPath(L"list \\item"), nullptr);
  // A second argument starts the search at that element instead of the root.
  EXPECT_EQ(Xml.ByPath(L"item", List), Item(0));
  // ByPath reads no index syntax, so "x<2>" is a name that matches nothing.
  EXPECT_EQ(Xml.ByPath(L"x<2>"), nullptr);
  // A failed SetPath leaves the cursor null rather than where it was.
  EXPECT_EQ(Xml.SetPath(L"nowhere"), nullptr);
  EXPECT_EQ(Xml.Current(), nullptr);
  EXPECT_EQ(Xml.SetPath(L"list"), List);

  struct {
    const wchar_t* Path;
    bool Wrap;
    TXMLElement* Expected;
  } const Cases[] = {
      {L"x<2>", false, Root->GetElement(3)},
      {L"x<3>", true, Root->GetElement(2)},
      {L"x<3>", false, nullptr},
      {L"x<0>", true, nullptr},
      {L"x<$1>", false, Root->GetElement(2)},
      {L"x<zz>", true, nullptr},
      {L"x", false, Root->GetElement(2)},
      {L"list<2>", false, Root->GetElement(1)},
      {L"list\\item<id=5>", false, Item(1)},
      {L"list\\item<id=5<2>>", false, Item(2)},
      {L"list\\item<id=5<3>>", false, nullptr},
      {L"list\\item<info.id=7>", false, Item(2)},
      {L"list\\item<a.b=x>", false, Item(3)},
      {L"list\\item<a.b=y>", false, Item(4)},
      {L"list\\item<a.b=y<2>>", false, nullptr},
      {L"list\\item<t=v>", false, nullptr},
      {L"list\\item<t= v>", false, Item(5)},
      {L"list\\item<id=4;x=1>", false, nullptr},
      {L"list\\item<id=5<zz>>", false, nullptr},
  };
  // Traced: x<3> over two x elements wraps to the first only when Wrap is true; <0> and a
  // non-number find nothing; $1 is hex 1; item<id=5> takes the first item whose attribute or child
  // element id holds 5, the second item, and <2> inside the condition takes the second such match;
  // dotted names reach into a child; texts are compared untrimmed, so t=v misses " v".
  for (const auto& C : Cases) EXPECT_EQ(Xml.ByPathIndexed(C.Path, C.Wrap), C.Expected) << C.Path;
  // SetPathIndexed also moves the cursor to the element found.
  EXPECT_EQ(Xml.SetPathIndexed(L"x<2>", false), Root->GetElement(3));
  EXPECT_EQ(Xml.Current(), Root->GetElement(3));

  // An index on an earlier segment limits the count, but one on the last segment does not: the
  // second list is empty, yet list\item<3> still counts all six items, and a path ending at list
  // counts both list elements.
  EXPECT_EQ(Xml.GetElementCountByPath(L"list\\item"), 6);
  EXPECT_EQ(Xml.GetElementCountByPath(L"list<2>\\item"), 0);
  EXPECT_EQ(Xml.GetElementCountByPath(L"list\\item<3>"), 6);
  EXPECT_EQ(Xml.GetElementCountByPath(L"\\list\\"), 2);
  EXPECT_EQ(Xml.GetElementCountByPath(L"x"), 2);
  EXPECT_EQ(Xml.GetElementCountByPath(L"nothing"), 0);
}
