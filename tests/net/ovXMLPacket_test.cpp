// Framed XML packets: golden frames written and read back, malformed frames dropped in step,
// the frame cap, attachments (run-length coded, JPEG) and packet copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/ovRLE.h"
#include "net/ovXMLClientServer.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Copies the whole stream, whatever its position.
TBytes Bytes(const TMemoryStream& S) { return TBytes(S.Memory(), S.Memory() + S.Size()); }
TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }

// Appends the raw bytes of Value in host order, the order the frame's length words use.
template <class T>
void Put(TBytes& Out, T Value) {
  const auto* P = reinterpret_cast<const uint8_t*>(&Value);
  Out.insert(Out.end(), P, P + sizeof(T));
}

void Append(TBytes& Out, const TBytes& More) { Out.insert(Out.end(), More.begin(), More.end()); }

std::unique_ptr<TMemoryStream> StreamOf(const TBytes& Content) {
  auto S = std::make_unique<TMemoryStream>();
  if (!Content.empty()) S->WriteBuffer(Content.data(), Content.size());
  return S;
}

// The true flag and TXSize pass straight to WriteXMLFrame, which must succeed.
TBytes Frame(TXMLPacket& Packet, int32_t* TXSize = nullptr) {
  TMemoryStream Out;
  TMemoryFrameSink Sink(Out);
  EXPECT_TRUE(WriteXMLFrame(Packet, Sink, true, TXSize));
  return Bytes(Out);
}

// A frame reader with its log kept for the test.
struct TReaderFixture {
  std::vector<std::wstring> Log;
  TXMLFrameReader Reader{[this](const std::wstring& M) { Log.push_back(M); }};

  // Seeks to the end first so the new bytes go after what the reader still holds, wherever its
  // position was left.
  void Feed(const TBytes& B) {
    Reader.Buffer().Seek(0, soEnd);
    if (!B.empty()) Reader.Buffer().WriteBuffer(B.data(), B.size());
  }
  // Only frPacket gives a packet; any other result, such as an incomplete or too large frame,
  // gives null. The default limit is 256 MiB.
  std::unique_ptr<TXMLPacket> Next(int64_t Limit = 256 << 20) {
    auto P = std::make_unique<TXMLPacket>();
    return Reader.Next(*P, Limit) == TXMLFrameReader::frPacket ? std::move(P) : nullptr;
  }
};

// Reads from position 0 whatever the current position, leaving it at the end.
std::string StreamText(TStream& S) {
  std::string Text(static_cast<size_t>(S.GetSize()), '\0');
  S.SetPosition(0);
  S.ReadBuffer(Text.data(), Text.size());
  return Text;
}

}  // namespace

// The noop frame is: 0x1D = 29 = 8 + the 21 bytes of XML, XML length 21, attachment count 0, then
// the XML. TXSize equals the first word, so it leaves out its own 4 bytes. Read back, the packet
// has no subtype, Success() false, no streams, a zero MessageID and nothing logged.
TEST(XMLPacketFrame, NoopIsTheGoldenFrameAndReadsBack) {
  auto Packet = NewXMLPacket(L"noop", L"");
  int32_t TXSize = -1;
  const TBytes Got = Frame(*Packet, &TXSize);
  TBytes Expected = {0x1D, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0};
  Append(Expected, Bytes("<packet type=\"noop\"/>"));
  EXPECT_EQ(Got, Expected);
  EXPECT_EQ(TXSize, 0x1D);

  TReaderFixture R;
  R.Feed(Got);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->PacketType, L"noop");
  EXPECT_EQ(Back->PacketSubType, L"");
  EXPECT_FALSE(Back->Success());
  EXPECT_EQ(Back->StreamCount(), 0);
  EXPECT_FALSE(Back->HasStreamingStream);
  EXPECT_EQ(Back->MessageID, GUID{});
  EXPECT_TRUE(R.Log.empty());
}

// Layout: total, XML length L, count 2, the XML, then a length word and bytes per attachment. The
// first is sent from position 2, giving 10 bytes, and the second is empty, so the total is 8 + L +
// (4 + 10) + 4.
TEST(XMLPacketFrame, TwoAttachedStreamsFromTheirPositions) {
  auto Packet = NewXMLPacket(L"reply", L"1");
  // The first stream is sent from position 2 at send time; its position survives the send.
  auto First = StreamOf(Bytes("xx0123456789"));
  TStream* FirstRef = First.get();
  Packet->AddStream(std::move(First), 2);
  Packet->AddStream(StreamOf({}), 0);
  const GUID Id = Packet->AddMessageID();

  std::string Xml;
  // Xml is rendered from the same document the frame sends, so its length L predicts the frame.
  Packet->Data().CloseElement();
  Packet->Data().SaveToString(Xml, true);
  int32_t TXSize = 0;
  const TBytes Got = Frame(*Packet, &TXSize);
  const int32_t L = static_cast<int32_t>(Xml.size());

  TBytes Expected;
  Put<int32_t>(Expected, 8 + L + 14 + 4);
  Put<int32_t>(Expected, L);
  Put<int32_t>(Expected, 2);
  Append(Expected, Bytes(Xml));
  Put<int32_t>(Expected, 10);
  Append(Expected, Bytes("0123456789"));
  Put<int32_t>(Expected, 0);
  EXPECT_EQ(Got, Expected);
  // TXSize is the same total, again without the first word.
  EXPECT_EQ(TXSize, 8 + L + 18);
  EXPECT_EQ(FirstRef->GetPosition(), 2);

  TReaderFixture R;
  R.Feed(Got);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->PacketType, L"reply");
  EXPECT_TRUE(Back->Success());
  EXPECT_EQ(Back->MessageID, Id);
  ASSERT_EQ(Back->StreamCount(), 2);
  EXPECT_EQ(StreamText(Back->GetStream(0)), "0123456789");
  EXPECT_EQ(Back->GetStream(1).GetSize(), 0);
  // Index 2 is past the two streams and throws std::out_of_range.
  EXPECT_THROW(Back->GetStream(2), std::out_of_range);
}

// A streaming stream follows the counted part of the frame. The count word -1 and sc="1" in the
// XML mark it; then come an 8-byte length (14) and the raw bytes. The first word covers the 8-byte
// length but not the 14 bytes after it. After the send the packet's streaming list is empty, and
// progress reported all 14 bytes.
TEST(XMLPacketFrame, StreamingStreamFollowsTheFrame) {
  auto Packet = NewXMLPacket(L"data", L"");
  TMemoryStream Raw;
  Raw.WriteBuffer("streamed bytes", 14);
  Raw.SetPosition(0);
  Packet->AddStreamingStream(&Raw);
  int64_t Progress = 0;
  Packet->OnStreamProgress = [&](TStream&, int64_t Count) { Progress += Count; };
  const TBytes Got = Frame(*Packet);
  EXPECT_TRUE(Packet->StreamingStreams().empty());
  EXPECT_EQ(Progress, 14);

  std::string Xml;
  Packet->Data().SaveToString(Xml, true);
  EXPECT_NE(Xml.find("sc=\"1\""), std::string::npos) << Xml;
  const int32_t L = static_cast<int32_t>(Xml.size());
  TBytes Expected;
  Put<int32_t>(Expected, 8 + L + 8);
  Put<int32_t>(Expected, L);
  Put<int32_t>(Expected, -1);
  Append(Expected, Bytes(Xml));
  Put<int64_t>(Expected, 14);
  Append(Expected, Bytes("streamed bytes"));
  EXPECT_EQ(Got, Expected);

  TReaderFixture R;
  R.Feed(Got);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_TRUE(Back->HasStreamingStream);
  EXPECT_EQ(Back->StreamingStreamCount, 1);
  // The 14 comes from the 8-byte length read after the frame.
  EXPECT_EQ(R.Reader.StreamingSizes(), std::vector<int64_t>{14});
  // The streaming bytes stay in the buffer for the one who reads them.
  char Rest[32] = {};
  EXPECT_EQ(R.Reader.TakeBuffered(Rest, sizeof(Rest)), 14u);
  EXPECT_STREQ(Rest, "streamed bytes");
}

// Eight bad frames back to back, then a good noop. Each bad frame must be skipped whole so the
// reader stays in step; the noop comes out with nothing left buffered. The log must hold, in
// order, one line per case with a message, and none for the size-0 frame.
TEST(XMLPacketFrame, MalformedFramesAreDroppedInStep) {
  const TBytes Noop = Frame(*NewXMLPacket(L"noop", L""));
  const TBytes Xml = Bytes("<packet type=\"bad\"/>");
  const TBytes StreamingXml = Bytes("<packet type=\"bad\" sc=\"5\"/>");
  // Builds a frame from the three header words as given plus any body, so the lengths can disagree
  // with the contents.
  auto Raw = [](int32_t N, int32_t XmlSize, int32_t Count, const TBytes& Rest) {
    TBytes F;
    Put<int32_t>(F, N);
    Put<int32_t>(F, XmlSize);
    Put<int32_t>(F, Count);
    Append(F, Rest);
    return F;
  };
  auto Cat = [](TBytes A, const TBytes& B) {
    Append(A, B);
    return A;
  };
  // FourBytes is a length of 4 with no bytes behind it; HugeStream claims 1000 bytes but carries
  // 4.
  TBytes FourBytes;
  Put<int32_t>(FourBytes, 4);
  TBytes HugeStream;
  Put<int32_t>(HugeStream, 1000);
  Append(HugeStream, Bytes("abcd"));

  struct TCase {
    const char* Name;
    TBytes Bytes;
    const wchar_t* Logged;  // null: dropped without a message
  };
  const int32_t XmlLen = static_cast<int32_t>(Xml.size());
  // With XML length -1 the XML takes the rest of the frame, so the count of 1 finds no room for
  // its length word.
  const std::vector<TCase> Cases = {
      {"size -5", {0xFB, 0xFF, 0xFF, 0xFF}, L"Invalid socket size -5 message received."},
      {"size 0", {0, 0, 0, 0}, nullptr},
      {"size 3", {3, 0, 0, 0, 'a', 'b', 'c'}, L"shorter than its header"},
      {"XML beyond the frame", Raw(8 + 5, 100, 0, Bytes("<pack")), L"XML length 100 beyond"},
      {"negative XML length leaves no room for a stream", Raw(8 + XmlLen, -1, 1, Xml),
       L"attachment count 1 beyond"},
      {"stream beyond the frame", Raw(8 + XmlLen + 8, XmlLen, 1, Cat(Xml, HugeStream)),
       L"attachment length 1000 beyond"},
      {"count of 10^9", Raw(8 + XmlLen + 4, XmlLen, 1000000000, Cat(Xml, FourBytes)),
       L"attachment count 1000000000 beyond"},
      {"streaming count beyond the frame",
       Raw(8 + int32_t(StreamingXml.size()) + 8, int32_t(StreamingXml.size()), -1,
           Cat(StreamingXml, TBytes(8, 0))),
       L"streaming count 5 beyond"},
  };
  TBytes All;
  for (const TCase& C : Cases) Append(All, C.Bytes);
  Append(All, Noop);

  TReaderFixture R;
  R.Feed(All);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->PacketType, L"noop");
  EXPECT_EQ(R.Reader.Buffered(), 0u);
  size_t Line = 0;
  for (const TCase& C : Cases) {
    if (!C.Logged) continue;
    ASSERT_LT(Line, R.Log.size()) << C.Name;
    EXPECT_NE(R.Log[Line].find(C.Logged), std::wstring::npos) << C.Name << ": " << Line;
    ++Line;
  }
  EXPECT_EQ(Line, R.Log.size());
}

// A negative XML length, -7 here, is taken as the rest of the frame after the 8 header bytes, so
// the packet still parses.
TEST(XMLPacketFrame, NegativeXMLLengthTakesTheRestOfTheFrame) {
  const TBytes Xml = Bytes("<packet type=\"glp\" subtype=\"write\"/>");
  TBytes F;
  Put<int32_t>(F, 8 + int32_t(Xml.size()));
  Put<int32_t>(F, -7);
  Put<int32_t>(F, 0);
  Append(F, Xml);
  TReaderFixture R;
  R.Feed(F);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->PacketSubType, L"write");
}

// The two frames are the same size, so byte index size/2 - 1 ends the first. One byte earlier
// nothing may be read; at that byte exactly one packet is read. Compact runs after every byte, so
// reading must survive it mid-frame.
TEST(XMLPacketFrame, FrameIsReadWhenItsLastByteArrives) {
  TBytes Two = Frame(*NewXMLPacket(L"a", L""));
  Append(Two, Frame(*NewXMLPacket(L"b", L"")));
  TReaderFixture R;
  std::vector<std::wstring> Types;
  for (size_t i = 0; i < Two.size(); ++i) {
    R.Feed({Two[i]});
    while (auto P = R.Next()) Types.push_back(P->PacketType);
    R.Reader.Compact();
    if (i + 2 == Two.size() / 2) {
      EXPECT_EQ(Types.size(), 0u);
    } else if (i + 1 == Two.size() / 2) {
      EXPECT_EQ(Types.size(), 1u);
    }
  }
  EXPECT_EQ(Types, (std::vector<std::wstring>{L"a", L"b"}));
}

// The noop's first word is 29, so a limit of 28 gives frTooLarge with the message, and 29 passes.
// The cap compares against that word, not the 33 bytes on the wire, and the refused frame stays
// buffered for the second call.
TEST(XMLPacketFrame, FrameAboveTheCapIsRefused) {
  TReaderFixture R;
  R.Feed(Frame(*NewXMLPacket(L"noop", L"")));
  auto P = std::make_unique<TXMLPacket>();
  EXPECT_EQ(R.Reader.Next(*P, 28), TXMLFrameReader::frTooLarge);
  ASSERT_EQ(R.Log.size(), 1u);
  EXPECT_EQ(R.Log[0], L"XML packet of 29 bytes exceeds the limit of 28 bytes; connection closed.");
  EXPECT_EQ(R.Reader.Next(*P, 29), TXMLFrameReader::frPacket);
}

// RawData is sent instead of the document, so the type read back is "raw", not "ignored"; after
// framing the packet no longer holds RawData.
TEST(XMLPacket, RawDataReplacesTheDocument) {
  auto Packet = NewXMLPacket(L"ignored", L"");
  Packet->RawData = StreamOf(Bytes("<packet type=\"raw\"/>"));
  const TBytes Got = Frame(*Packet);
  EXPECT_FALSE(Packet->RawData);
  TReaderFixture R;
  R.Feed(Got);
  auto Back = R.Next();
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->PacketType, L"raw");
}

// A zero GUID adds no msgid; a nonzero one is written in braced form and leaves MessageID
// unchanged. The six words become a 10-byte coded stream at position 0, which RLEDecode turns back
// into the same 24 bytes.
TEST(XMLPacket, MessageResponseAndRunLengthAttachment) {
  auto Packet = NewXMLPacket(L"reply", L"");
  Packet->AddMessageResponse(GUID{});
  EXPECT_FALSE(Packet->Data().Root()->AttribExists(L"msgid"));
  const GUID Id = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  Packet->AddMessageResponse(Id);
  EXPECT_EQ(Packet->Data().Root()->Attrib(L"msgid").AsString(L""),
            L"{01234567-89AB-CDEF-0102-030405060708}");
  EXPECT_EQ(Packet->MessageID, GUID{});

  const uint32_t Words[6] = {7, 7, 7, 7, 7, 9};
  Packet->AddBufferRLE(Words, sizeof(Words));
  ASSERT_EQ(Packet->StreamCount(), 1);
  TStream& Coded = Packet->GetStream(0);
  EXPECT_EQ(Coded.GetPosition(), 0);
  EXPECT_EQ(Coded.GetSize(), 10);
  const std::string Text = StreamText(Coded);
  std::vector<uint8_t> Back;
  ASSERT_TRUE(RLEDecode(Text.data(), Text.size(), Back));
  ASSERT_EQ(Back.size(), sizeof(Words));
  EXPECT_EQ(std::memcmp(Back.data(), Words, sizeof(Words)), 0);
}

// Assign replaces the "old" stream with a whole copy at position 0 while the source keeps position
// 3, and shares streaming streams by pointer. The copy shows FreeAfterSend true and a zero ID
// despite the source's false and nonzero values.
TEST(XMLPacket, AssignCopiesContentButNotIdentity) {
  auto Source = NewXMLPacket(L"reply", L"1");
  Source->Data().WriteElement(L"text", std::wstring(L"hello"));
  Source->AddStream(StreamOf(Bytes("whole")), 3);
  TMemoryStream Streaming;
  Source->AddStreamingStream(&Streaming);
  Source->FreeAfterSend = false;
  Source->MessageID = {1, 2, 3, {4}};

  TXMLPacket Copy;
  Copy.AddStream(StreamOf(Bytes("old")), 0);
  Copy.Assign(*Source);
  EXPECT_EQ(Copy.PacketType, L"reply");
  EXPECT_TRUE(Copy.Success());
  EXPECT_TRUE(Copy.HasStreamingStream);
  EXPECT_EQ(Copy.StreamingStreams(), std::vector<TStream*>{&Streaming});
  EXPECT_EQ(Copy.Data().Root()->ByName(L"text")->Text().Value, L"hello");
  ASSERT_EQ(Copy.StreamCount(), 1);
  EXPECT_EQ(Copy.GetStream(0).GetPosition(), 0);
  EXPECT_EQ(StreamText(Copy.GetStream(0)), "whole");
  EXPECT_EQ(Source->GetStream(0).GetPosition(), 3);
  EXPECT_TRUE(Copy.FreeAfterSend);
  EXPECT_EQ(Copy.MessageID, GUID{});

  // Clear also drops the document root, not just type and streams.
  Copy.Clear();
  EXPECT_EQ(Copy.PacketType, L"");
  EXPECT_EQ(Copy.StreamCount(), 0);
  EXPECT_EQ(Copy.Data().Root(), nullptr);
}

// A 64 x 48 top-down 32-bit DIB with a smooth gradient is coded at quality 95 and decoded back;
// the mean error per color channel must stay under 4.
TEST(XMLPacket, JpegRoundTrip) {
  constexpr int W = 64, H = 48;
  BITMAPINFO Info{};
  Info.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* Bits = nullptr;
  TGdiBitmap Source(CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
  ASSERT_TRUE(Source);
  auto* Pixels = static_cast<uint32_t*>(Bits);
  auto Expected = [](int X, int Y) {
    return uint32_t((X * 4) << 16 | (Y * 5) << 8 | ((X + Y) * 2));
  };
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) Pixels[Y * W + X] = Expected(X, Y);

  TXMLPacket Packet;
  TMemoryStream* Jpeg = Packet.AddJPEGStream(Source.Get(), 95);
  ASSERT_NE(Jpeg, nullptr);
  ASSERT_EQ(Packet.StreamCount(), 1);
  EXPECT_GT(Jpeg->Size(), 100u);
  // A JPEG starts with the bytes FF D8.
  EXPECT_EQ(Jpeg->Memory()[0], 0xFF);
  EXPECT_EQ(Jpeg->Memory()[1], 0xD8);
  EXPECT_EQ(Jpeg->GetPosition(), 0);

  TGdiBitmap Back = Packet.GetBitmap(0);
  ASSERT_TRUE(Back);
  // GetBitmap leaves the stream at position 0 after decoding.
  EXPECT_EQ(Jpeg->GetPosition(), 0);
  DIBSECTION Dib{};
  ASSERT_EQ(GetObjectW(Back.Get(), sizeof(Dib), &Dib), int(sizeof(Dib)));
  EXPECT_EQ(Dib.dsBm.bmWidth, W);
  EXPECT_EQ(Dib.dsBm.bmHeight, H);
  const auto* Decoded = static_cast<const uint32_t*>(Dib.dsBm.bmBits);
  int64_t Difference = 0;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X)
      for (int Shift = 0; Shift < 24; Shift += 8)
        Difference += std::abs(int((Decoded[Y * W + X] >> Shift) & 0xFF) -
                               int((Expected(X, Y) >> Shift) & 0xFF));
  EXPECT_LT(double(Difference) / (W * H * 3), 4.0);

  // GetBitmap gives nothing past the last stream or for streams that are not JPEG; AddJPEGStream
  // with no bitmap adds nothing, leaving 3 streams.
  EXPECT_FALSE(Packet.GetBitmap(1));
  Packet.AddStream(StreamOf(TBytes(100, 0xFF)), 0);
  EXPECT_FALSE(Packet.GetBitmap(1));
  Packet.AddStream(StreamOf(TBytes(200, 0x11)), 0);
  EXPECT_FALSE(Packet.GetBitmap(2));
  EXPECT_EQ(Packet.AddJPEGStream(nullptr, 90), nullptr);
  EXPECT_EQ(Packet.StreamCount(), 3);
}
