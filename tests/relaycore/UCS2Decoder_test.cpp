#include "relaycore/UCS2Decoder.h"

#include "foundation/ovStringTools.h"
#include "relaycore/Global.h"
#include "support/GLPSender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(UCS2Decoder, TwoLinesSplitAtEveryByteOffset) {
  const std::wstring Text = L"V\\6\\1\\\\\r\nW\\5\\\x00E9\x4E2D\\\\\r\n";
  const std::string Bytes = Utf16Bytes(Text);
  for (size_t Cut = 0; Cut <= Bytes.size(); ++Cut) {
    SCOPED_TRACE(Cut);
    TUCS2Decoder Decoder;
    std::wstring Lines = Decoder.ReadUCS2Data(std::string_view(Bytes).substr(0, Cut));
    // Nothing but whole lines comes out of the first part.
    const size_t FirstLineBytes = 2 * Text.find(L"\r\n");
    const std::wstring Whole = Cut == Bytes.size()         ? Text
                               : Cut >= FirstLineBytes + 4 ? L"V\\6\\1\\\\\r\n"
                                                           : L"";
    EXPECT_EQ(Lines, Whole);
    Lines += Decoder.ReadUCS2Data(std::string_view(Bytes).substr(Cut));
    EXPECT_EQ(Lines, Text);
    EXPECT_EQ(Decoder.Count(), 0);
  }
}

TEST(UCS2Decoder, ByteByByteAndStrayOddByte) {
  TUCS2Decoder Decoder;
  std::wstring Lines;
  for (char Byte : Utf16Bytes(L"ab\r\n")) Lines += Decoder.ReadUCS2Data(std::string_view(&Byte, 1));
  EXPECT_EQ(Lines, L"ab\r\n");
  // A stray byte shifts what follows by one: the line end is still found at the odd offset, the
  // line that carries the stray byte comes out garbled but ends with its CR LF (a parser would
  // otherwise glue it to the next line), and the lines after it decode cleanly.
  std::string Stream(1, '\x01');
  Stream += Utf16Bytes(L"xy\r\n");
  Stream += Utf16Bytes(L"V\\1\\\\\r\n");
  Lines = Decoder.ReadUCS2Data(Stream);
  ASSERT_EQ(Lines.size(), 4u + 7u);
  EXPECT_EQ(Lines.substr(2), L"\r\nV\\1\\\\\r\n");
  EXPECT_EQ(Decoder.Count(), 0);
}

TEST(UCS2Decoder, FullBufferIsLoggedDroppedAndTheInputRecovers) {
  TUCS2Decoder Decoder;
  std::vector<std::wstring> Logs;
  Decoder.OnLog = [&](const std::wstring& Msg) { Logs.push_back(Msg); };
  const std::string Long = Utf16Bytes(std::wstring(TUCS2Decoder::Capacity / 2, L'A'));
  EXPECT_EQ(Decoder.ReadUCS2Data(Long), L"");
  EXPECT_EQ(Decoder.Count(), TUCS2Decoder::Capacity);
  EXPECT_TRUE(Logs.empty());
  // More bytes: the held ones go (logged) and the stream goes on in step.
  const std::wstring Lines = Decoder.ReadUCS2Data(Utf16Bytes(L"BB\r\nV\\6\\1\\\\\r\n"));
  EXPECT_EQ(Logs, std::vector<std::wstring>{L"Recoverable buffer overflow occured."});
  EXPECT_EQ(Lines, L"ABB\r\nV\\6\\1\\\\\r\n");
  EXPECT_EQ(Decoder.Count(), 0);

  // One read larger than the buffer: dropped in turns, the line at its end still comes out.
  Logs.clear();
  const std::wstring Tail = Decoder.ReadUCS2Data(
      Utf16Bytes(std::wstring(3 * TUCS2Decoder::Capacity / 2, L'C') + L"\r\nV\\2\\\\\r\n"));
  EXPECT_EQ(Logs.size(), 3u);
  EXPECT_EQ(Tail.substr(Tail.find(L"\r\n") + 2), L"V\\2\\\\\r\n");

  Decoder.ReadUCS2Data("ab");
  Decoder.Clear();
  EXPECT_EQ(Decoder.Count(), 0);
}

TEST(Cp1252, EveryByteDecodesAndConvertsBack) {
  std::string All;
  for (int Byte = 0; Byte < 256; ++Byte) All += static_cast<char>(Byte);
  const std::wstring Text = Cp1252ToWide(All);
  ASSERT_EQ(Text.size(), 256u);
  EXPECT_EQ(WideToCodePage(Text, 1252), All);
  EXPECT_EQ(Text, CodePageToWide(All, 1252));
  EXPECT_EQ(Cp1252ToWide("\xC0\xF8"), L"\x00C0\x00F8");  // the direct-key codes
  EXPECT_EQ(Cp1252ToWide("\x80\x9F"), L"\x20AC\x0178");
}
