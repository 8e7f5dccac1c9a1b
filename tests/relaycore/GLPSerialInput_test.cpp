// The serial input's bytes and test injections: one buffer, trailing zero bytes, data time-out.
#include <string>

#include "support/GLPHarness.h"
#include "support/GLPSender.h"

namespace {

// Expected reply to the line "V\6\1\\": the acknowledgement and then a second line.
const std::string ReadEffectsAck = "*\r\n*V\\1\\\\\r\n";

class SerialInput : public GLPHarness {};

TEST_F(SerialInput, TrailingZeroBytesAreDropped) {
  // The length 11 is given explicitly, because a string built from the literal alone would stop at
  // the first zero byte.
  EXPECT_EQ(GLP.SerialDataReceived(std::string("V\\6\\1\\\\\r\n\0\0", 11)), ReadEffectsAck);
  EXPECT_EQ(Records.size(), 1u);
}

TEST_F(SerialInput, InjectedAndSerialTextShareOneBuffer) {
  for (TIncomingDataFormat format : {dfUTF8, dfUCS2}) {
    SCOPED_TRACE(format);
    Records.clear();
    GLP.SetIncomingDataFormat(format);
    // The first half arrives as text and the rest as bytes in the current format; one record shows
    // both went into the same buffer.
    GLP.Inject(L"V\\6\\");
    const std::string rest = format == dfUCS2 ? Utf16Bytes(L"1\\\\\r\n") : "1\\\\\r\n";
    EXPECT_EQ(GLP.SerialDataReceived(rest), ReadEffectsAck);
    EXPECT_EQ(Records.size(), 1u);
  }
}

TEST_F(SerialInput, DataTimeOutDiscardsAnUnfinishedLine) {
  const struct {
    TIncomingDataFormat Format;
    int32_t TimeOut;
    uint64_t Silence;
    bool Discarded;
  } cases[] = {
      {dfUTF8, 2000, 2001, true}, {dfUTF8, 2000, 2000, false}, {dfUTF8, 0, 100000, false},
      {dfUCS2, 2000, 2001, true}, {dfUCS2, 2000, 2000, false}, {dfASCII, 2000, 2001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Format << " " << c.TimeOut << " " << c.Silence);
    Records.clear();
    Logs.clear();
    GLP.SetIncomingDataFormat(c.Format);
    GLP.SetDataTimeOut(c.TimeOut);
    auto bytes = [&](const std::wstring& Text) {
      return c.Format == dfUCS2 ? Utf16Bytes(Text) : std::string(Text.begin(), Text.end());
    };
    EXPECT_EQ(GLP.SerialDataReceived(bytes(L"V\\6\\")), "");
    Clock += c.Silence;
    const std::string reply = GLP.SerialDataReceived(bytes(L"1\\\\\r\n"));
    if (c.Discarded) {
      // The UCS-2 case expects the discard log line with nothing after the colon, the others the
      // held text "V\6\".
      const std::wstring held = c.Format == dfUCS2 ? L"" : L"V\\6\\";
      EXPECT_TRUE(Logged(L"Data timeout exceeded, discarding buffer: " + held));
      EXPECT_TRUE(Records.empty());
      EXPECT_NE(reply, ReadEffectsAck);
    } else {
      EXPECT_EQ(reply, ReadEffectsAck);
      EXPECT_EQ(Records.size(), 1u);
    }
    // Nothing is left behind for the next case.
    Clock += 100000;
    // Cleanup: a 1 ms time-out after a long silence drops anything still held, and the CR LF ends
    // any remaining line.
    GLP.SetDataTimeOut(1);
    GLP.SerialDataReceived(bytes(L"\r\n"));
  }
}

TEST_F(SerialInput, ADiscardedBufferIsOneLogLine) {
  GLP.SetDataTimeOut(2000);
  // A CR and an LF that make no line end of their own.
  EXPECT_EQ(GLP.SerialDataReceived("a\rforged\nb"), "");
  Clock += 2001;
  GLP.SerialDataReceived("V");
  EXPECT_TRUE(Logged(L"Data timeout exceeded, discarding buffer: a forged b"));
}

}  // namespace
