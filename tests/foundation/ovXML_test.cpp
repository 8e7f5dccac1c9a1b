/*
 * Tests TXML, whose element and attribute names read back as narrow strings and whose values as
 * wide ones, against exact saved bytes, its typed writers and readers, navigation, deletion with
 * bookmarks, collapsed nodes, streams, files and odd parser input. WriteRelaySettings builds a
 * fixed settings tree whose save must equal RelaySettingsBytes byte for byte, and several tests
 * reuse both. Saved wraps SaveToString so a failing save is reported without stopping the test.
 */
#include "foundation/ovXML.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "foundation/ovTools.h"

namespace {

// Every save with the doc type on starts with this line, ending in CRLF even when the body has no
// line breaks.
const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

std::string Saved(TXML& Xml) {
  std::string S;
  EXPECT_TRUE(Xml.SaveToString(S));
  return S;
}

// The relay's settings with their defaults, written the way the relay writes them.
void WriteRelaySettings(TXML& Xml) {
  // The bookmark keeps the caller's cursor and restores it after the tree is closed; on an empty
  // document that restores a null cursor.
  Xml.PushBookMark();
  Xml.CreateElement(L"glp", L"");
  Xml.WriteElement(L"targetdev", 0);
  Xml.WriteElement(L"machineid", 1);
  // A bool is written as 0 or 1 and a uint16_t as a decimal number, as the expected bytes show.
  Xml.WriteElement(L"swapwritefields", false);
  Xml.WriteElement(L"port", uint16_t(1));
  Xml.WriteElement(L"baudrate", 7);
  Xml.WriteElement(L"databits", 3);
  Xml.WriteElement(L"parity", 0);
  Xml.WriteElement(L"stopbits", 0);
  Xml.WriteElement(L"flowcontrol", 2);
  Xml.WriteElement(L"ignoreprimclear", false);
  Xml.WriteElement(L"ignoresecclear", false);
  Xml.WriteElement(L"ignoreload", false);
  Xml.WriteElement(L"repeatedreads", 0);
  Xml.WriteElement(L"dataformat", 0);
  Xml.WriteElement(L"ignorechecksum", false);
  Xml.WriteElement(L"tcpport", uint16_t(9090));
  Xml.WriteElement(L"tshost", std::wstring(L"localhost"));
  Xml.WriteElement(L"tsport", uint16_t(8001));
  Xml.WriteElement(L"tstimeout", 10000);
  Xml.WriteElement(L"forward", false);
  // An empty wide string is written as a self-closed element.
  Xml.WriteElement(L"forwardhost", std::wstring());
  Xml.WriteElement(L"forwardport", 9090);
  Xml.WriteElement(L"datatimeout", 0);
  Xml.WriteElement(L"stripunktakeid", true);
  Xml.WriteElement(L"forceenglish", true);
  Xml.WriteElement(L"parsestylecodes", false);
  Xml.WriteElement(L"ignorenotfound", false);
  Xml.WriteElement(L"zerov", false);
  Xml.WriteElement(L"waitxfer", false);
  Xml.WriteElement(L"midsetschannel", false);
  Xml.CloseElement();
  Xml.PopBookMark();
}

// Exact bytes of the settings tree: no line breaks between elements and one CRLF after the
// declaration.
const std::string RelaySettingsBytes =
    Declaration +
    "<glp><targetdev>0</targetdev><machineid>1</machineid><swapwritefields>0</"
    "swapwritefields><port>1</port>"
    "<baudrate>7</baudrate><databits>3</databits><parity>0</parity><stopbits>0</stopbits>"
    "<flowcontrol>2</flowcontrol><ignoreprimclear>0</ignoreprimclear><ignoresecclear>0</"
    "ignoresecclear>"
    "<ignoreload>0</ignoreload><repeatedreads>0</repeatedreads><dataformat>0</dataformat>"
    "<ignorechecksum>0</ignorechecksum><tcpport>9090</tcpport><tshost>localhost</"
    "tshost><tsport>8001</tsport>"
    "<tstimeout>10000</tstimeout><forward>0</forward><forwardhost/><forwardport>9090</forwardport>"
    "<datatimeout>0</datatimeout><stripunktakeid>1</stripunktakeid><forceenglish>1</forceenglish>"
    "<parsestylecodes>0</parsestylecodes><ignorenotfound>0</ignorenotfound><zerov>0</zerov>"
    "<waitxfer>0</waitxfer><midsetschannel>0</midsetschannel></glp>";

// A folder named after the process id under the temp path keeps runs in different processes apart;
// an existing folder is reused.
std::wstring TempDir() {
  wchar_t Buf[MAX_PATH];
  GetTempPathW(MAX_PATH, Buf);
  std::wstring Dir =
      std::wstring(Buf) + L"ovxml_test_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(Dir.c_str(), nullptr);
  return Dir;
}

std::string ReadFileBytes(const std::wstring& Name) {
  std::unique_ptr<TFileStream> F;
  // Returns "<missing>" when the file cannot be opened, which matches no expected content, so a
  // comparison fails visibly.
  if (!SafeCreateFileStream(Name, fmOpenRead | fmShareDenyNone, F)) return "<missing>";
  std::string S(static_cast<size_t>(F->GetSize()), '\0');
  F->Read(S.data(), S.size());
  return S;
}

void WriteFileBytes(const std::wstring& Name, const std::string& Bytes) {
  std::unique_ptr<TFileStream> F;
  ASSERT_TRUE(SafeCreateFileStream(Name, fmCreate, F));
  F->Write(Bytes.data(), Bytes.size());
}

// A stream that takes at most Room bytes in total.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(size_t Room) : FRoom(Room) {}
  // Each write takes as many bytes as room remains and reports that count, so after 100 bytes
  // every write returns 0.
  size_t Write(const void* Buffer, size_t Count) override {
    const size_t N = std::min(Count, FRoom);
    FRoom -= N;
    return TMemoryStream::Write(Buffer, N);
  }

private:
  size_t FRoom;
};

TEST(TXML, RelaySettingsGoldenBytes) {
  TXML Xml;
  WriteRelaySettings(Xml);
  // The bookmark pushed before the root existed brings the cursor back to null.
  EXPECT_EQ(Xml.Current(), nullptr);
  EXPECT_EQ(Saved(Xml), RelaySettingsBytes);

  // Load, save: the same bytes; the typed readers give the values back.
  TXML Back;
  // After loading, the cursor rests on the root, so TextByName looks among the root's children.
  ASSERT_TRUE(Back.LoadFromString(RelaySettingsBytes));
  EXPECT_EQ(Back.Current(), Back.Root());
  EXPECT_EQ(Saved(Back), RelaySettingsBytes);
  EXPECT_EQ(Back.TextByName("tcpport").AsInteger(0), 9090);
  EXPECT_EQ(Back.TextByName("tshost").AsString(L"x"), L"localhost");
  // forwardhost was saved empty, so its text counts as empty and the default comes back.
  EXPECT_EQ(Back.TextByName("forwardhost").AsString(L"dflt"), L"dflt");
  EXPECT_TRUE(Back.TextByName("forceenglish").AsBool(false));
  EXPECT_FALSE(Back.TextByName("zerov").AsBool(true));
  EXPECT_EQ(Back.TextByName("missing").AsInteger(9090), 9090);
}

TEST(TXML, SmallDocumentAndEscaping) {
  TXML Xml;
  Xml.CreateElement(L"glp", L"");
  Xml.WriteElement(L"port", 1);
  Xml.WriteElement(L"tshost", L"localhost");
  // WriteElement escapes its text and keeps it escaped, while CreateElement keeps "a<b&c" raw and
  // the saver writes it unchanged; attribute values are escaped only when saved.
  Xml.WriteElement(L"esc", L"a<b&c");
  Xml.CreateElement(L"raw", L"a<b&c");
  Xml.AddAttrib(L"q", L"\"it's\" >");
  Xml.CloseElement();
  Xml.WriteElement(L"empty", L"");
  Xml.CloseElement();
  EXPECT_EQ(Saved(Xml), Declaration +
                            "<glp><port>1</port><tshost>localhost</tshost><esc>a&lt;b&amp;c</esc>"
                            "<raw q=\"&quot;it&apos;s&quot; &gt;\">a<b&c</raw><empty/></glp>");
  Xml.SetRoot();
  EXPECT_EQ(Xml.TextByName("esc").Value(), L"a&lt;b&amp;c");  // stored escaped
  Xml.SetWriteDocType(false);
  Xml.SetRoot();
  // ByName finds a direct child; deleting it drops its subtree from the saved text.
  Xml.DeleteElement(Xml.Root()->ByName("raw"));
  EXPECT_EQ(Saved(Xml),
            "<glp><port>1</port><tshost>localhost</tshost><esc>a&lt;b&amp;c</esc><empty/></glp>");
}

// Text read from a file is unescaped; saving it again escapes it, so the file stays valid.
TEST(TXML, LoadedTextIsEscapedAgainOnSave) {
  const std::string Doc =
      Declaration +
      "<r a=\"x&amp;y &quot;z&quot;\"><t>a&amp;b&lt;c&gt;d&apos;e</t><u>\xC3\xA9</u></r>";
  TXML Xml;
  ASSERT_TRUE(Xml.LoadFromString(Doc));
  // Attribute and text values are unescaped on load, and the two UTF-8 bytes arrive as one wide
  // character.
  EXPECT_EQ(Xml.GetAttrib("a").Value(), L"x&y \"z\"");
  EXPECT_EQ(Xml.TextByName("t").Value(), L"a&b<c>d'e");
  EXPECT_EQ(Xml.TextByName("u").Value(), L"\u00E9");
  // Saving escapes again, so the document writes back byte for byte, also after a reload and after
  // Assign.
  const std::string Once = Saved(Xml);
  EXPECT_EQ(
      Once,
      Declaration +
          "<r a=\"x&amp;y &quot;z&quot;\"><t>a&amp;b&lt;c&gt;d&apos;e</t><u>\xC3\xA9</u></r>");
  TXML Again;
  ASSERT_TRUE(Again.LoadFromString(Once));
  EXPECT_EQ(Saved(Again), Once);
  TXML Copy;
  Copy.Assign(Again);
  EXPECT_EQ(Saved(Copy), Once);
}

// Every argument type lands in the overload of its own form.
TEST(TXML, WriterOverloads) {
  TXML Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"r", L"");
  Xml.AddAttrib(L"s", L"text");
  Xml.AddAttrib(L"b", true);
  Xml.AddAttrib(L"i", -42);
  Xml.AddAttrib(L"f", 0.5);
  // A third argument fixes the number of decimals: 0.1 with 2 becomes 0.10.
  Xml.AddAttrib(L"fx", 0.1, 2);
  Xml.AddAttrib(L"l", static_cast<int64_t>(1) << 40);
  // -1 as hex is written as its 32-bit pattern FFFFFFFF; WriteHex with an int64_t gives the 64-bit
  // pattern.
  Xml.AddAttribHex(L"h", -1);
  // The color writer emits the three low bytes lowest first: 0x12345678 gives 785634, and the top
  // byte is dropped.
  Xml.AddAttribColor(L"c", 0x12345678);
  const GUID G{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  Xml.AddAttrib(L"g", G);
  Xml.WriteElement(L"w", L"wide");
  Xml.WriteElement(L"a", "ansi");
  Xml.WriteElement(L"f", 1E20);
  Xml.WriteElement(L"no", false);
  Xml.WriteElement(L"u", 4294967295u);
  Xml.WriteElement(L"dw", static_cast<DWORD>(7));
  Xml.WriteElement(L"w16", uint16_t(65535));
  Xml.WriteElement(L"i64", static_cast<int64_t>(-1));
  Xml.WriteHex(L"h0", 0u);
  Xml.WriteHex(L"h64", static_cast<int64_t>(-1));
  Xml.WriteHex(L"hi", 255);
  // 1.75 is one day after 30-12-1899 plus 18 hours, written day-month-year.
  Xml.WriteDateTime(L"d", 1.75);
  Xml.WriteElement(L"g", G);
  Xml.CloseElement();
  EXPECT_EQ(
      Saved(Xml),
      "<r s=\"text\" b=\"1\" i=\"-42\" f=\"0.5\" fx=\"0.10\" l=\"1099511627776\" h=\"FFFFFFFF\" "
      "c=\"785634\" "
      "g=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"><w>wide</w><a>ansi</a><f>1E20</f><no>0</no>"
      "<u>4294967295</u><dw>7</dw><w16>65535</w16><i64>-1</i64><h0>0</h0><h64>FFFFFFFFFFFFFFFF</"
      "h64>"
      "<hi>FF</hi><d>31-12-1899 18:00:00</d><g>{01234567-89AB-CDEF-0123-456789ABCDEF}</g></r>");
}

TEST(TXML, TextReaders) {
  TXML Xml;
  ASSERT_TRUE(Xml.LoadFromString(
      "<r><sp> 12 </sp><ff>FF</ff><a1>1A</a1><ten>10</ten><x>x</x><t>true</t><one>1</one><b1> "
      "1</b1><e></e>"
      "<big>4294967295</big><neg>-1</neg><hex>ffffffff</hex><fl>0.5</fl><nan>NAN</"
      "nan><dt>24-12-2025 13:05:09</dt>"
      "<g>{01234567-89AB-CDEF-0123-456789ABCDEF}</g><b64>aGVsbG8=</b64><i64>$7FFFFFFFFFFFFFFF</"
      "i64></r>"));
  EXPECT_EQ(Xml.TextByName("sp").AsInteger(0), 12);
  EXPECT_EQ(Xml.TextByName("sp").Value(), L"12");  // the stored text is trimmed
  // Text that is not decimal falls back to hexadecimal: FF is 255 and 1A is 26, while 10 stays
  // decimal ten.
  EXPECT_EQ(Xml.TextByName("ff").AsInteger(0), 255);
  EXPECT_EQ(Xml.TextByName("a1").AsInteger(0), 26);
  EXPECT_EQ(Xml.TextByName("ten").AsInteger(0), 10);
  EXPECT_EQ(Xml.TextByName("x").AsInteger(-7), -7);
  // Only "1" reads as true; "true" and " 1" are false, and empty text gives the default.
  EXPECT_FALSE(Xml.TextByName("t").AsBool(true));
  EXPECT_TRUE(Xml.TextByName("one").AsBool(false));
  EXPECT_FALSE(Xml.TextByName("b1").AsBool(true));
  EXPECT_TRUE(Xml.TextByName("e").AsBool(true));
  // For empty text AsString and AsWideString give the default, and AsPChar gives nullptr even with
  // a non-null default.
  EXPECT_EQ(Xml.TextByName("e").AsString(L"d"), L"d");
  EXPECT_EQ(Xml.TextByName("e").AsWideString(L"d"), L"d");
  EXPECT_EQ(Xml.TextByName("e").AsPChar(L"d"), nullptr);
  EXPECT_STREQ(Xml.TextByName("x").AsPChar(nullptr), L"x");
  EXPECT_EQ(Xml.TextByName("big").AsDWORD(0), 4294967295u);
  // -1 read as a DWORD wraps to 0xFFFFFFFF; a $ prefix marks hexadecimal, so $7FFFFFFFFFFFFFFF is
  // INT64_MAX.
  EXPECT_EQ(Xml.TextByName("neg").AsDWORD(0), 0xFFFFFFFFu);
  EXPECT_EQ(Xml.TextByName("hex").AsDWORDHex(0), 0xFFFFFFFFu);
  EXPECT_EQ(Xml.TextByName("x").AsDWORDHex(3), 3u);
  EXPECT_EQ(Xml.TextByName("big").AsInt64(0), 4294967295LL);
  EXPECT_EQ(Xml.TextByName("i64").AsInt64(0), INT64_MAX);
  EXPECT_EQ(Xml.TextByName("fl").AsFloat(0), 0.5L);
  // NAN is not accepted as a number and yields the default.
  EXPECT_EQ(Xml.TextByName("nan").AsFloat(2), 2.0L);
  EXPECT_EQ(Xml.TextByName("fl").ValueAsFloat(), 0.5L);
  EXPECT_EQ(XMLDateTimeToStr(Xml.TextByName("dt").AsDateTime(0)), L"24-12-2025 13:05:09");
  EXPECT_EQ(Xml.TextByName("x").AsDateTime(3.5), 3.5);
  GUID G{};
  EXPECT_TRUE(Xml.TextByName("g").AsGUID(G));
  EXPECT_EQ(XMLGUIDToStr(Xml.TextByName("g").AsGUID(nullptr)),
            L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_FALSE(Xml.TextByName("x").AsGUID(G));
  // A failed GUID read with a null default yields a value-initialised GUID.
  EXPECT_EQ(XMLGUIDToStr(Xml.TextByName("x").AsGUID(nullptr)),
            L"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Xml.TextByName("b64").AsBase64String("d"), "hello");
  EXPECT_EQ(Xml.TextByName("e").AsBase64String("d"), "d");
}

TEST(TXML, AttributeReaders) {
  TXML Xml;
  ASSERT_TRUE(
      Xml.LoadFromString("<r e=\"\" n=\" 12\" t=\"12 \" h=\"FF\" one=\"1\" f=\"0.25\" "
                         "g=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"/>"));
  EXPECT_EQ(Xml.GetAttrib("e").AsString(L"d"), L"");  // named: its value, also when empty
  EXPECT_EQ(Xml.GetAttrib("missing").AsString(L"d"), L"d");
  // AsWideString, unlike AsString, treats an empty value as absent and returns the default.
  EXPECT_EQ(Xml.GetAttrib("e").AsWideString(L"d"), L"d");
  // A leading space is accepted by AsInteger, a trailing one is not, while AsInt64 accepts the
  // trailing one.
  EXPECT_EQ(Xml.GetAttrib("n").AsInteger(0), 12);
  EXPECT_EQ(Xml.GetAttrib("t").AsInteger(5), 5);  // not trimmed
  EXPECT_EQ(Xml.GetAttrib("t").AsInt64(5), 12);   // trimmed
  EXPECT_EQ(Xml.GetAttrib("h").AsInteger(0), 255);
  EXPECT_EQ(Xml.GetAttrib("h").AsDWORDHex(0), 255u);
  EXPECT_EQ(Xml.GetAttrib("missing").AsInteger(9), 9);
  EXPECT_TRUE(Xml.GetAttrib("one").AsBool(false));
  // A present but empty attribute reads as false; only a missing one gives the default.
  EXPECT_FALSE(Xml.GetAttrib("e").AsBool(true));
  EXPECT_TRUE(Xml.GetAttrib("missing").AsBool(true));
  EXPECT_EQ(Xml.GetAttrib("f").AsSingle(0), 0.25f);
  EXPECT_EQ(Xml.GetAttrib("missing").AsSingle(1.5f), 1.5f);
  const GUID Def{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(XMLGUIDToStr(Xml.GetAttrib("g").AsGUID(Def)),
            L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // FF is no GUID text, so the default comes back.
  EXPECT_TRUE(IsEqualGUID(Xml.GetAttrib("h").AsGUID(Def), Def));
  EXPECT_TRUE(Xml.AttribExists("one"));
  // Attribute names are compared with case.
  EXPECT_FALSE(Xml.AttribExists("ONE"));
}

// A caller that writes into a shared placeholder changes nothing for later readers.
TEST(TXML, PlaceholdersAreResetWhenHandedOut) {
  TXML Xml;
  Xml.CreateElement(L"r", L"");
  Xml.TextByName("nope").SetValue(L"123");
  EXPECT_EQ(Xml.TextByName("other").AsInteger(7), 7);
  Xml.GetAttrib("nope").SetValue(L"1");
  EXPECT_TRUE(Xml.GetAttrib("other").AsBool(true));
  EXPECT_EQ(Xml.Root()->Attrib("x").AsString(L"d"), L"d");
  // Without a current element nothing fails: writers do nothing, readers give placeholders.
  TXML Empty;
  // Without any element, CloseElement and AddAttrib do nothing, and the empty document saves as
  // the declaration alone.
  Empty.CloseElement();
  Empty.AddAttrib(L"a", 1);
  Empty.GetText().SetValue(L"5");
  EXPECT_EQ(Empty.GetText().AsInteger(1), 1);
  EXPECT_FALSE(Empty.MoveTo(L"x", true));
  EXPECT_FALSE(Empty.Next("x"));
  EXPECT_FALSE(Empty.Up(1));
  EXPECT_EQ(Empty.ByPath(L"a"), nullptr);
  EXPECT_EQ(Saved(Empty), Declaration);
}

// Names that would not read back as themselves are refused before anything is made.
TEST(TXML, NamesAreCheckedWhenCreated) {
  TXML Xml;
  Xml.SetWriteDocType(false);
  Xml.CreateElement(L"r", L"");
  // "a?" reads back as a processing instruction; U+4E2D is no character of the code page and
  // would be saved as "?".
  for (const wchar_t* Bad : {L"", L"a b", L"a/", L"a>b", L"a<b", L"a=b", L"a\"b", L"a'b", L"a&b",
                             L"?pi", L"!--", L"a\tb", L"a?", L"a\u4E2D"}) {
    // All three writers throw std::invalid_argument for each bad name.
    EXPECT_THROW(Xml.WriteElement(Bad, 1), std::invalid_argument) << Bad;
    EXPECT_THROW(Xml.CreateElement(Bad, L""), std::invalid_argument) << Bad;
    EXPECT_THROW(Xml.AddAttrib(Bad, L"v"), std::invalid_argument) << Bad;
  }
  // The refused calls created nothing and left the cursor on r, as the element count of 2 at the
  // end confirms.
  EXPECT_EQ(Xml.Current(), Xml.Root());
  Xml.AddAttrib(L"x-y.z:1", L"v");
  Xml.WriteElement(L"_a1", 1);
  Xml.CloseElement();
  EXPECT_EQ(Saved(Xml), "<r x-y.z:1=\"v\"><_a1>1</_a1></r>");
  EXPECT_EQ(Xml.ElementCount(), 2);
}

// GUID texts are read by the strict form only: 38 characters, braces, dashes in place.
TEST(TXML, GUIDReadersAreStrict) {
  const struct {
    const wchar_t* Text;
    bool Valid;
  } Cases[] = {
      {L"{01234567-89ab-cdef-0123-456789ABCDEF}", true},
      {L"01234567-89AB-CDEF-0123-456789ABCDEF", false},
      {L" {01234567-89AB-CDEF-0123-456789ABCDEF}", false},
      {L"{01234567-89AB-CDEF-0123-456789ABCDEF}x", false},
      {L"{0123456789AB-CDEF-0123-456789ABCDEF--}", false},
      {L"{01234567-89AB-CDEF-0123-456789ABCDEG}", false},
      {L"{00000000-0000-0000-C000-000000000046", false},
      {L"{StdFont}", false},
  };
  const GUID Def{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Each text is tried as element text with the bool reader and as an attribute with the
  // default-returning reader, and both must agree.
  for (const auto& C : Cases) {
    TXML Xml;
    Xml.CreateElement(L"r", C.Text);
    Xml.AddAttrib(L"g", C.Text);
    GUID G{};
    EXPECT_EQ(Xml.GetText().AsGUID(G), C.Valid) << C.Text;
    EXPECT_EQ(IsEqualGUID(Xml.GetAttrib("g").AsGUID(Def), Def), !C.Valid) << C.Text;
    if (C.Valid) {
      // A valid text is written back in upper case whatever case it was read in.
      EXPECT_EQ(XMLGUIDToStr(G), L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    }
  }
}

TEST(TXML, Navigation) {
  TXML Xml;
  ASSERT_TRUE(Xml.LoadFromString(
      "<r><a><b>1</b><c><d/></c></a><item>1</item><item>2</item><x/><item>3</item></r>"));
  EXPECT_EQ(Xml.ByPath(L"a\\b")->Text().Value(), L"1");
  // An empty segment between two backslashes makes the path fail; spaces and tabs around a segment
  // are skipped.
  EXPECT_EQ(Xml.ByPath(L"a\\\\b"), nullptr);
  EXPECT_EQ(Xml.ByPath(L" a\\ \tb")->Name(), "b");
  // A trailing backslash makes the lookup fail in this class.
  EXPECT_EQ(Xml.ByPath(L"a\\"), nullptr);
  // Paths start at the root's children, so b, a grandchild, is not found by its name alone.
  EXPECT_EQ(Xml.ByPath(L"b"), nullptr);
  EXPECT_EQ(Xml.SetPath(L"a\\c\\d")->Name(), "d");
  EXPECT_EQ(Xml.Current()->Name(), "d");
  // Up stops at the root and reports true when it climbed; on the root itself it reports false.
  EXPECT_TRUE(Xml.Up(10));
  EXPECT_EQ(Xml.Current(), Xml.Root());
  EXPECT_FALSE(Xml.Up(1));
  // With true MoveTo searches all descendants; with false, d, a grandchild, is not found.
  EXPECT_TRUE(Xml.MoveTo(L"d", true));
  EXPECT_TRUE(Xml.SetRoot());
  EXPECT_FALSE(Xml.MoveTo(L"d", false));
  EXPECT_TRUE(Xml.ElementExists(L"a"));
  // From the root, Next visits the item children in order and skips x; after the third it reports
  // false and stays on item 3.
  EXPECT_TRUE(Xml.Next("item"));
  EXPECT_EQ(Xml.GetText().Value(), L"1");
  EXPECT_TRUE(Xml.Next("item"));
  EXPECT_EQ(Xml.GetText().Value(), L"2");
  EXPECT_TRUE(Xml.Next("item"));
  EXPECT_EQ(Xml.GetText().Value(), L"3");
  EXPECT_FALSE(Xml.Next("item"));
  Xml.PushBookMark();
  Xml.SetRoot();
  Xml.PopBookMark();
  EXPECT_EQ(Xml.GetText().Value(), L"3");
  Xml.PopBookMark();  // empty stack: nothing
  EXPECT_EQ(Xml.GetText().Value(), L"3");
}

TEST(TXML, DeleteElementRenumbersAndForgetsBookmarks) {
  TXML Xml;
  ASSERT_TRUE(Xml.LoadFromString("<r><a><b/></a><c/><d/></r>"));
  Xml.SetPath(L"a\\b");
  Xml.PushBookMark();
  TXMLElement* D = Xml.Root()->ByName("d");
  // Deleting a removes its child b; the cursor, which was on b, moves to the root, later siblings
  // are renumbered so d's index drops to 1, and three elements remain.
  Xml.DeleteElement(Xml.Root()->ByName("a"));
  EXPECT_EQ(Xml.Current(), Xml.Root());  // current lay inside the deleted element
  EXPECT_EQ(D->Index(), 1);
  EXPECT_EQ(Xml.Root()->GetElement(0)->Name(), "c");
  EXPECT_EQ(Xml.ElementCount(), 3);
  // A bookmark into the deleted subtree is forgotten, so popping it gives a null cursor rather
  // than an ancestor.
  Xml.PopBookMark();
  EXPECT_EQ(Xml.Current(), nullptr);
  Xml.DeleteElement(Xml.Root());  // the root stays
  // Deleting the root or a null pointer is ignored.
  Xml.DeleteElement(nullptr);
  EXPECT_EQ(Saved(Xml), Declaration + "<r><c/><d/></r>");
  Xml.SetRoot();
  Xml.PushBookMark();
  // Clear also drops bookmarks taken before it.
  Xml.Clear();
  Xml.PopBookMark();
  EXPECT_EQ(Xml.Current(), nullptr);
}

TEST(TXML, CollapsedNodes) {
  TXML Xml;
  Xml.SetCollapseNodes(true);
  // With collapsing on at level 1, only r and a count as elements after a is closed, and b cannot
  // be reached by MoveTo, yet the saved text still contains b.
  Xml.SetCollapseLevel(1);
  Xml.CreateElement(L"r", L"");
  Xml.CreateElement(L"a", L"");
  Xml.AddAttrib(L"k", 1);
  Xml.WriteElement(L"b", 2);
  Xml.CloseElement();
  EXPECT_EQ(Xml.ElementCount(), 2);
  Xml.WriteElement(L"c", 3);
  Xml.CloseElement();
  EXPECT_EQ(Saved(Xml), Declaration + "<r><a k=\"1\"><b>2</b></a><c>3</c></r>");
  Xml.SetRoot();
  EXPECT_FALSE(Xml.MoveTo(L"b", true));
  EXPECT_TRUE(Xml.Root()->ByName("a")->Collapsed());
}

TEST(TXML, ShortWriteReportsDiskFull) {
  TXML Xml;
  WriteRelaySettings(Xml);
  TShortStream Stream(100);
  EXPECT_FALSE(Xml.SaveToStream(Stream, true));
  // LastError returns the message once and is empty on the next read.
  EXPECT_EQ(Xml.LastError(), "Cannot write to file, disk full?");
  EXPECT_EQ(Xml.LastError(), "");
}

TEST(TXML, ParserAttributeRules) {
  // The algorithm: an attribute ends at the second double quote; its name is what stands
  // before the first "=", its value what stands between the first two double quotes after it.
  const struct {
    const char* Tag;
    const char* Expected;  // name=value pairs joined by ";"
  } Cases[] = {
      {"<r a=\"1\" b=\"2\"/>", "a=1;b=2;"},
      {"<r a='1' b=\"2\"/>", "a=2;"},
      {"<r a=1 b=\"2\" c=\"3\">", "a=2;c=3;"},
      {"<r a=\"1\"b=\"2\">", "a=1;b=2;"},
      {"<r a=\"\">", "a=;"},
      {"<r =\"x\" b=\"y\">", "b=y;"},
      {"<r  a = \"x y\"  >", "a=x y;"},
      {"<r a=\"x&amp;y\" b=\"&amp;apos;\" c=\"&#39;&foo;\">", "a=x&y;b=&apos;;c='&foo;;"},
      {"<r a=\"\xC3\xA9\"/>", "a=\xC3\xA9;"},
      {"<r a=\"1\" b='2'>", "a=1;"},
      {"<r\ta=\"1\">", ""},
  };
  // Traced rows: a='1' has no double quotes, so its name takes the next pair's value; missing
  // spaces between attributes do not matter; an empty name is dropped; a tab after the tag name
  // leaves no attributes; entities are decoded once, so &amp;apos; gives &apos;.
  for (const auto& C : Cases) {
    TXML Xml;
    // The load result is not checked, as several tags are never closed.
    Xml.LoadFromString(C.Tag);
    ASSERT_NE(Xml.Root(), nullptr) << C.Tag;
    std::string Got;
    for (int32_t I = 0; I < Xml.Root()->AttributeCount(); ++I) {
      TXMLAttribute* A = Xml.Root()->Attributes()->GetValue(I);
      Got += A->Name() + "=" + XMLWideToUTF8(A->Value()) + ";";
    }
    EXPECT_EQ(Got, C.Expected) << C.Tag;
  }
}

TEST(TXML, OneTagWithManyAttributes) {
  // Each attribute once erased the front of the tag: 200,000 of them took seconds.
  std::string Tag = "<r";
  for (int I = 0; I < 200000; ++I)
    Tag += " a" + std::to_string(I) + "=\"" + std::to_string(I) + "\"";
  Tag += "/>";
  TXML Xml;
  ASSERT_TRUE(Xml.LoadFromString(Tag));
  ASSERT_NE(Xml.Root(), nullptr);
  // All 200,000 attributes are kept in order, the last named a199999.
  ASSERT_EQ(Xml.Root()->AttributeCount(), 200000);
  EXPECT_EQ(Xml.Root()->Attributes()->GetValue(199999)->Name(), "a199999");
  EXPECT_EQ(Xml.Root()->Attributes()->GetValue(199999)->Value(), L"199999");
}

TEST(TXML, ParserShapes) {
  const std::string Indented =
      "\xEF\xBB\xBF" + Declaration +
      "<glp>\r\n  <port>1</port>\r\n  <tshost>localhost</tshost>\r\n  <e/>\r\n  <f />\r\n"
      "  <g></g>\r\n</glp>\r\n";
  TXML Xml;
  // A byte-order mark, the declaration, indentation and the three empty-element forms load as five
  // children with empty texts.
  ASSERT_TRUE(Xml.LoadFromString(Indented));
  EXPECT_TRUE(Xml.IsEOF());
  EXPECT_EQ(Xml.Current(), Xml.Root());
  EXPECT_EQ(Xml.Root()->Name(), "glp");
  EXPECT_EQ(Xml.Root()->Count(), 5);
  EXPECT_EQ(Xml.TextByName("port").AsInteger(0), 1);
  EXPECT_EQ(Xml.TextByName("tshost").AsString(L""), L"localhost");
  // The root keeps only layout whitespace as text.
  EXPECT_EQ(XMLTrim(Xml.Root()->Text().Value()), L"");
  for (const char* Name : {"e", "f", "g"}) {
    ASSERT_NE(Xml.Root()->ByName(Name), nullptr) << Name;
    EXPECT_EQ(Xml.Root()->ByName(Name)->Text().Value(), L"") << Name;
    EXPECT_EQ(Xml.Root()->ByName(Name)->Count(), 0) << Name;
  }
  // Text keeps its TAB, CR and LF up to the first child; spaces after an end tag go to the parent.
  TXML T;
  ASSERT_TRUE(T.LoadFromString("<r>\t a\r\n<c/> x <d/>\n</r>"));
  // The "\n" after <d/> is dropped, so the text is "\t a\r\n" followed by " x ".
  EXPECT_EQ(T.Root()->Text().Value(), L"\t a\r\n x ");
  // A one-shot load drops only the bytes after its last markup character; a line break after
  // an end tag is no text, so what stood before it is kept. Segments keep everything.
  TXML Shot;
  // Of " x\ny" only " x" is kept: the line break ends the kept text and y lies after the last
  // markup character; the second call closes r.
  ASSERT_TRUE(Shot.LoadFromString("<r><a/> x\ny"));
  ASSERT_TRUE(Shot.LoadFromString("</r>"));
  EXPECT_EQ(Shot.Root()->Text().Value(), L" x");
  TXML Seg;
  // Loaded in segments, only the line break goes, giving " xy".
  ASSERT_TRUE(Seg.LoadFromSegment("<r><a/> x\ny", 11));
  ASSERT_TRUE(Seg.LoadFromSegment("</r>", 4));
  EXPECT_EQ(Seg.Root()->Text().Value(), L" xy");
  // "< >" creates nothing; an end tag with no open element is an error.
  TXML Blank;
  ASSERT_TRUE(Blank.LoadFromString("<r>< ><a/></r>"));
  EXPECT_EQ(Blank.Root()->Count(), 1);
  EXPECT_EQ(Blank.ElementCount(), 2);
  TXML Bad;
  // An end tag with no open element fails both from a string and from a stream.
  EXPECT_FALSE(Bad.LoadFromString("</r>"));
  TMemoryStream M;
  M.Write("</r><a/>", 8);
  M.SetPosition(0);
  TXML Bad2;
  EXPECT_FALSE(Bad2.LoadFromStream(M, -1));
}

TEST(TXML, SegmentsOfOneByteGiveTheSameTree) {
  TXML Whole;
  ASSERT_TRUE(Whole.LoadFromString(RelaySettingsBytes));
  TXML Pieces;
  // Every one-byte segment must be accepted, and the tree must save exactly as the whole-text load
  // does.
  for (char C : RelaySettingsBytes) ASSERT_TRUE(Pieces.LoadFromSegment(&C, 1));
  EXPECT_EQ(Saved(Pieces), Saved(Whole));
  // A UTF-8 character split between blocks survives.
  const std::string Doc = "<r a=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80</r>";
  TXML Split;
  for (char C : Doc) Split.LoadFromSegment(&C, 1);
  EXPECT_EQ(Split.Root()->Text().Value(), L"\U0001F600");
  EXPECT_EQ(Split.GetAttrib("a").Value(), L"\u20AC");
}

// Multi-byte characters that straddle the 8192-byte blocks of LoadFromStream survive.
TEST(TXML, UTF8AcrossStreamBlocks) {
  for (const std::string Char : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (size_t Shift = 1; Shift < Char.size(); ++Shift) {
      const std::string Head = "<r a=\"";
      // The filler puts the character's first byte at 8192 - Shift, so it straddles the first
      // block boundary inside the attribute, and the second copy starts at 16384 - Shift inside
      // the text; with a two-byte character and Shift 1 its bytes sit at 8191 and 8192.
      std::string Doc = Head + std::string(8192 - Head.size() - Shift, 'x') + Char + "\">";
      const size_t TextStart = Doc.size();
      Doc += std::string(16384 - TextStart - Shift, 'y') + Char + "</r>";
      TMemoryStream M;
      M.Write(Doc.data(), Doc.size());
      M.SetPosition(0);
      TXML Xml;
      ASSERT_TRUE(Xml.LoadFromStream(M, -1));
      const std::wstring Wide = XMLUTF8ToWide(Char);
      // Each substring starts right after its filler, whose length is the offset minus what
      // precedes it.
      EXPECT_EQ(Xml.GetAttrib("a").Value().substr(8192 - Head.size() - Shift), Wide);
      EXPECT_EQ(Xml.GetText().Value().substr(16384 - TextStart - Shift), Wide);
    }
  }
}

TEST(TXML, StreamsAndMaxRead) {
  const std::string Doc = "<r><a>1</a></r>";
  TMemoryStream M;
  M.Write(Doc.data(), Doc.size());
  M.Write("tail", 4);
  M.SetPosition(0);
  TXML Xml;
  // A byte limit stops at the end of the document and leaves the stream there, before the tail.
  ASSERT_TRUE(Xml.LoadFromStream(M, static_cast<int32_t>(Doc.size())));
  EXPECT_EQ(M.GetPosition(), static_cast<int64_t>(Doc.size()));
  EXPECT_EQ(Xml.TextByName("a").AsInteger(0), 1);
  // ReadFromStream reads to the end; bytes after the root's end tag are ignored.
  M.SetPosition(0);
  TXML Again;
  ASSERT_TRUE(Again.ReadFromStream(M));
  EXPECT_EQ(M.GetPosition(), static_cast<int64_t>(Doc.size() + 4));
  EXPECT_EQ(Saved(Again), Declaration + Doc);
}

TEST(TXML, Files) {
  const std::wstring Dir = TempDir();
  const std::wstring Name = Dir + L"settings.ini";
  DeleteFileW(Name.c_str());
  TXML Missing;
  // A missing file makes the load fail and leaves the tree empty.
  EXPECT_FALSE(Missing.LoadFromFile(Name));
  EXPECT_EQ(Missing.Root(), nullptr);

  TXML Xml;
  WriteRelaySettings(Xml);
  ASSERT_TRUE(Xml.SaveToFile(Name));
  EXPECT_EQ(ReadFileBytes(Name), RelaySettingsBytes);
  // No .tmp file is left beside the target after a save.
  EXPECT_EQ(GetFileAttributesW((Name + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  TXML Back;
  ASSERT_TRUE(Back.LoadFromFile(Name));
  EXPECT_EQ(Saved(Back), RelaySettingsBytes);
  EXPECT_TRUE(Back.LoadFromFile(Name));  // a complete tree reads nothing more
  EXPECT_EQ(Back.ElementCount(), Xml.ElementCount());

  // Saving over an existing file replaces it whole.
  WriteFileBytes(Name, std::string(5000, 'x'));
  ASSERT_TRUE(Xml.SaveToFile(Name));
  EXPECT_EQ(ReadFileBytes(Name), RelaySettingsBytes);

  // A save that cannot complete leaves the old file as it was.
  TXML Small;
  Small.CreateElement(L"glp", L"");
  Small.CloseElement();
  {
    // The open handle shares only reading, so the save cannot replace the file: it fails with an
    // error text, the old bytes stay and no .tmp file remains.
    HANDLE Locked = CreateFileW(Name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(Locked, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Small.SaveToFile(Name));
    EXPECT_NE(Small.LastError(), "");
    CloseHandle(Locked);
  }
  EXPECT_EQ(ReadFileBytes(Name), RelaySettingsBytes);
  EXPECT_EQ(GetFileAttributesW((Name + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(Small.SaveToFile(Dir + L"no such folder\\settings.ini"));
  EXPECT_NE(Small.LastError(), "");
  DeleteFileW(Name.c_str());
  RemoveDirectoryW(Dir.c_str());
}

TEST(TXML, EveryPrefixAndRandomBytes) {
  const std::string Doc =
      Declaration + "<r a=\"1\" b='2'><x>t&amp;<y/></x> <z k=\"&lt;\">\xC3\xA9</z></r>";
  // Every prefix of a document with a single-quoted attribute must still save successfully, and
  // the saved text is loaded again.
  for (size_t N = 0; N <= Doc.size(); ++N) {
    TXML Xml;
    Xml.LoadFromString(Doc.substr(0, N));
    std::string Out;
    EXPECT_TRUE(Xml.SaveToString(Out)) << N;
    TXML Back;
    Back.LoadFromString(Out);
  }
  std::mt19937 Rng(12345);
  const char Alphabet[] = "<>/=\"' ?!&;ab\t\r\n\xC3\xA9\x80";
  // Strings mix the alphabet with a random byte about one time in four; each tree is navigated,
  // saved, reloaded and cleared.
  for (int Round = 0; Round < 3000; ++Round) {
    std::string S(Rng() % 200, '\0');
    for (char& C : S)
      C = (Rng() % 4 == 0) ? static_cast<char>(Rng()) : Alphabet[Rng() % (sizeof Alphabet - 1)];
    TXML Xml;
    Xml.LoadFromString(S);
    Xml.SetRoot();
    Xml.MoveTo(L"a", true);
    std::string Out;
    ASSERT_TRUE(Xml.SaveToString(Out));
    TXML Back;
    Back.LoadFromString(Out);
    Xml.Clear();
  }
}

TEST(TXML, DeepNestingNeedsNoRecursion) {
  const int Depth = 100000;
  std::string Doc;
  for (int I = 0; I < Depth; ++I) Doc += "<a>";
  for (int I = 0; I < Depth; ++I) Doc += "</a>";
  TXML Xml;
  Xml.SetWriteDocType(false);
  ASSERT_TRUE(Xml.LoadFromString(Doc));
  EXPECT_EQ(Xml.ElementCount(), Depth);
  EXPECT_TRUE(Xml.IsEOF());
  std::string Out;
  ASSERT_TRUE(Xml.SaveToString(Out));
  std::string Expected;
  for (int I = 0; I < Depth - 1; ++I) Expected += "<a>";
  // The innermost a is empty and self-closed.
  Expected += "<a/>";
  for (int I = 0; I < Depth - 1; ++I) Expected += "</a>";
  EXPECT_EQ(Out, Expected);
  Xml.SetRoot();
  EXPECT_FALSE(Xml.MoveTo(L"b", true));
  // Deleting the root's only child removes the other 99,999 levels at once.
  Xml.DeleteElement(Xml.Root()->GetElement(0));
  EXPECT_EQ(Xml.ElementCount(), 1);

  TXML Built;
  // 100,000 CreateElement calls leave every level open; they are closed one by one, saved, and
  // Clear then removes every element.
  for (int I = 0; I < Depth; ++I) Built.CreateElement(L"b", L"");
  Built.SetCollapseNodes(false);
  for (int I = 0; I < Depth; ++I) Built.CloseElement();
  EXPECT_TRUE(Built.SaveToString(Out));
  Built.Clear();
  EXPECT_EQ(Built.ElementCount(), 0);
}

}  // namespace
