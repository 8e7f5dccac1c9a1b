// Line framing, checksum, dispatch by letter and the reply rules of the GLP parser.
#include <stdexcept>

#include "support/GLPHarness.h"

namespace {

// The reply every accepted V line gets here: the plain ack line followed by a fixed V line; a
// consumer error reply takes the place of both (see ConsumerErrorsReplaceTheFixedLines).
const std::wstring ReadEffectsAck = L"*\r\n*V\\1\\\\\r\n";

// One framing case: the line as sent without its CR LF, whether the checksum check is off, the
// whole expected reply, and how many records the consumer must receive.
struct FramingCase {
  const wchar_t* Line;
  bool IgnoreChecksum;
  std::wstring Reply;
  size_t Records;
};

class Framing : public GLPHarness {};

// The table sets the rules: the line must end in the double backslash; after it a checksum may be
// absent, is read as hex in either case from one or two digits, and text after two digits is
// ignored; digits giving another value, or a non-hex character where a digit is due (D gives 13,
// G2), are refused, while with the check off any text there passes.
TEST_F(Framing, TerminatorAndChecksum) {
  const std::wstring notTerminated = Error(L"Command is not terminated (invalid).");
  const std::wstring badSum = Error(L"Incorrect checksum received.");
  // V\6\1\\ sums to 557, 557 mod 256 = 0x2D.
  const FramingCase cases[] = {
      {L"V\\6\\1", false, notTerminated, 0},
      {L"V\\6\\1\\", false, notTerminated, 0},
      {L"V\\6\\1\\\\", false, ReadEffectsAck, 1},
      {L"V\\6\\1\\\\2D", false, ReadEffectsAck, 1},
      {L"V\\6\\1\\\\2d", false, ReadEffectsAck, 1},
      {L"V\\6\\1\\\\2Dtrailing", false, ReadEffectsAck, 1},
      {L"V\\6\\1\\\\2E", false, badSum, 0},
      {L"V\\6\\1\\\\2", false, badSum, 0},
      // A lone digit is read as the number it is: V\6\<05>\\ sums to 513, 513 mod 256 = 1.
      {L"V\\6\\\x05\\\\1", false, ReadEffectsAck, 1},
      {L"V\\6\\\x05\\\\01", false, ReadEffectsAck, 1},
      {L"V\\6\\\x05\\\\2", false, badSum, 0},
      {L"V\\6\\1\\\\D", false, badSum, 0},
      {L"V\\6\\1\\\\G2", false, badSum, 0},
      {L"V\\6\\1\\\\2E", true, ReadEffectsAck, 1},
      {L"V\\6\\1\\\\zz", true, ReadEffectsAck, 1},
  };
  // Records and the checksum flag are reset per case, so each expected count and reply belongs to
  // that line alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(std::wstring(c.Line)));
    Records.clear();
    GLP.SetIgnoreChecksum(c.IgnoreChecksum);
    EXPECT_EQ(Send(c.Line), c.Reply);
    EXPECT_EQ(Records.size(), c.Records);
  }
}

// Channel and layer come only from the fields before the terminator: X\READ\5\1 takes channel 1
// from its last field, X\READ\5 has none; with the check on, the trailing digits must also be the
// right sum for the Ack.
TEST_F(Framing, ChecksumIsNoField) {
  // Each line's checksum would read as a channel, layer or value if it were cut as a field.
  const struct {
    std::wstring Line;
    bool IgnoreChecksum;
    TGLPCommand Kind;
    int32_t Channel, Layer;
  } cases[] = {
      {L"X\\READ\\5\\\\19", false, glpc_READ, NotGiven, NotGiven},
      {L"X\\CLEAR\\3\\\\62", false, glpc_CLEAR, 3, NotGiven},
      {L"X\\LAYEROFF\\2\\\\52", false, glpc_LAYEROFF, 2, NotGiven},
      {L"X\\SWAP\\\\12", true, glpc_SWAP, NotGiven, NotGiven},
      {L"X\\READ\\5\\1\\\\34", true, glpc_READ, 1, NotGiven},
      {L"U\\5\\3\\\\2D", false, glpc_UPDATE, 0, NotGiven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    GLP.SetIgnoreChecksum(c.IgnoreChecksum);
    EXPECT_EQ(Send(c.Line), Ack);
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_EQ(Records[0]->Command, c.Kind);
    EXPECT_EQ(Records[0]->Channel, c.Channel);
    EXPECT_EQ(Records[0]->Layer, c.Layer);
    // The update line has an empty value field, so the 2D after the terminator must not show up as
    // its value.
    if (c.Kind == glpc_UPDATE) {
      EXPECT_EQ(Records[0]->UpdateData()->Value, L"");
    }
  }
}

// The UCS2 format lets U+0100 reach the parser as one character; the line is sent once with no
// checksum and once with the sum of its characters mod 256 as two upper-case hex digits, and both
// must be accepted.
TEST_F(Framing, ChecksumRunsOverDecodedCharacters) {
  // U+0100 counts as 256, so it adds nothing mod 256: the sum equals that of the line without it.
  GLP.SetIncomingDataFormat(dfUCS2);
  EXPECT_EQ(Send(L"W\\5\\7\\\x0100\\\\"), Ack);
  unsigned sum = 0;
  for (wchar_t c : std::wstring(L"W\\5\\7\\\x0100\\\\")) sum += c;
  wchar_t hex[3];
  // A buffer of three holds the two digits and the terminating null.
  swprintf(hex, 3, L"%02X", sum & 0xFF);
  EXPECT_EQ(Send(L"W\\5\\7\\\x0100\\\\" + std::wstring(hex)), Ack);
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[1]->WriteData()->Strings, std::vector<std::wstring>{L"\x0100"});
}

// The error log's details carry the line as received, and the raw line is logged as well; an empty
// line logs only the error, with no raw entry at all.
TEST_F(Framing, ErrorLinesLogAsTheyShould) {
  Send(L"V\\6\\1");
  const std::wstring* details = DetailsOf(L"Command is not terminated (invalid).");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*details, L"V\\6\\1");
  EXPECT_TRUE(Logged(L"Incoming (raw): V\\6\\1"));

  Logs.clear();
  Send(L"");
  EXPECT_TRUE(Logged(L"Empty (invalid) command received."));
  EXPECT_FALSE(Logged(L"Incoming (raw): "));
}

// A letter field of more than one character, or of none, is malformed; an unknown letter, upper or
// lower case, is unsupported; the details checked are those of the Q line as sent.
TEST_F(Framing, EmptyMalformedAndUnsupported) {
  const struct {
    const wchar_t* Line;
    std::wstring Reply;
  } cases[] = {
      {L"", Error(L"Empty (invalid) command received.")},
      {L"WX\\1\\\\", Error(L"Malformed or empty command received.")},
      {L"\\\\", Error(L"Malformed or empty command received.")},
      {L"Q\\1\\\\", Error(L"Non supported command received.")},
      {L"x\\1\\\\", Error(L"Non supported command received.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.Line)));
    EXPECT_EQ(Send(c.Line), c.Reply);
  }
  // No refused line opens a batch or queues a record.
  EXPECT_EQ(Batches, 0);
  EXPECT_TRUE(Records.empty());
  const std::wstring* details = DetailsOf(L"Non supported command received.");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*details, L"Q\\1\\\\");
}

// Both heartbeat forms get the plain Ack, but the handler ran once for the two lines that came
// together, is still skipped 1000 ms later, and runs again only at 1001 ms.
TEST_F(Framing, HeartbeatsAreAnsweredAndRateLimited) {
  EXPECT_EQ(Send(L"y\\"), Ack);
  EXPECT_EQ(Send(L"smhp\\\\"), Ack);
  EXPECT_EQ(Heartbeats, 1);  // the second came within 1000 ms
  Clock += 1000;
  Send(L"y\\");
  EXPECT_EQ(Heartbeats, 1);
  Clock += 1;
  Send(L"y\\");
  EXPECT_EQ(Heartbeats, 2);
  EXPECT_TRUE(Logs.empty());  // neither logged as incoming nor checked
  EXPECT_EQ(Batches, 0);
  // y\\ is a y command without machine id.
  EXPECT_EQ(Send(L"y\\\\"), Error(L"Invalid or missing Machine ID in command."));
}

// A null heartbeat handler leaves the reply unchanged.
TEST_F(Framing, ReplyWithoutHeartbeatHandler) {
  GLP.SetOnHeartbeat(nullptr);
  EXPECT_EQ(Send(L"y\\"), Ack);
}

// ErrorReply appends to the reply it is given, so the second call leaves both lines; backslashes
// in the text become slashes since a backslash would split the field, and the flag decides whether
// the text is logged.
TEST_F(Framing, ErrorReplyTurnsBackslashesIntoSlashes) {
  std::wstring reply;
  GLP.ErrorReply(L"a\\b", false, reply);
  EXPECT_EQ(reply, L"E\\a/b\\\\\r\n");
  EXPECT_TRUE(Logs.empty());
  GLP.ErrorReply(L"x", true, reply);
  EXPECT_EQ(reply, L"E\\a/b\\\\\r\nE\\x\\\\\r\n");
  EXPECT_TRUE(Logged(L"x"));
}

// ---- machine ids ----

class MachineIDs : public GLPHarness {};

// In these rows the machine ID is matched by 1 and not by 2 or 3; a line for another ID gets no
// reply and no batch, u and w are matched the same way, and IgnoreLoadProject drops only the M
// line while m still loads.
TEST_F(MachineIDs, RulesPerLetter) {
  const std::wstring invalid = Error(L"Invalid or missing Machine ID in command.");
  // CodeText shows this character as <clear>, so each y and z row that is accepted queues a clear
  // record.
  const std::wstring clear = L"\xCA";
  const struct {
    std::wstring Line;
    // With this on, y and z take their ID as a channel: y n gives 2n-1 and z n gives 2n, so z\3
    // gives 6; 0 and -7 give the channels of ID 1, and a result past 2147483647 is refused as an
    // invalid ID, as z\1073741824 (2147483648) shows. A w line for ID 2 is still ignored.
    bool SetsChannel;
    bool IgnoreLoadProject;
    std::wstring Reply;  // empty: no answer at all
    int Batches;
    TGLPCommand Kind;
    int32_t Channel;
  } cases[] = {
      {L"m\\2\\proj\\\\", false, false, L"", 0, glpc_CLEAR, 0},
      {L"m\\1\\proj\\\\", false, true, Ack, 1, glpc_LOAD_PROJECT, 0},
      {L"M\\proj\\\\", false, true, Ack, 0, glpc_CLEAR, 0},
      {L"M\\proj\\\\", false, false, Ack, 1, glpc_LOAD_PROJECT, 0},
      {L"m\\x\\proj\\\\", false, false, invalid, 0, glpc_CLEAR, 0},
      {L"u\\1\\5\\3\\v\\\\", false, false, Ack, 1, glpc_UPDATE, 0},
      {L"u\\3\\5\\3\\v\\\\", false, false, L"", 0, glpc_CLEAR, 0},
      {L"w\\1\\5\\7\\a\\\\", false, false, Ack, 1, glpc_WRITE, 0},
      {L"w\\\\", false, false, invalid, 0, glpc_CLEAR, 0},
      {L"w\\2\\5\\7\\a\\\\", true, false, L"", 0, glpc_CLEAR, 0},
      {L"y\\1\\" + clear + L"\\\\", false, false, Ack, 1, glpc_CLEAR, 1},
      {L"y\\2\\" + clear + L"\\\\", false, false, L"", 0, glpc_CLEAR, 0},
      {L"y\\2\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 3},
      {L"z\\2\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 4},
      {L"z\\3\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 6},
      {L"y\\0\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 1},
      {L"z\\-7\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 2},
      {L"y\\1073741824\\" + clear + L"\\\\", true, false, Ack, 1, glpc_CLEAR, 2147483647},
      // The channel shift would leave the 32-bit range.
      {L"z\\1073741824\\" + clear + L"\\\\", true, false, invalid, 0, glpc_CLEAR, 0},
      {L"y\\2147483647\\" + clear + L"\\\\", true, false, invalid, 0, glpc_CLEAR, 0},
      {L"y\\abc\\" + clear + L"\\\\", true, false, invalid, 0, glpc_CLEAR, 0},
  };
  // Records, batch count and logs are reset per case because the checks below read them whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.Line) << " sets channel " << c.SetsChannel);
    Records.clear();
    Batches = 0;
    Logs.clear();
    GLP.SetMachineIDSetsChannel(c.SetsChannel);
    GLP.SetIgnoreLoadProject(c.IgnoreLoadProject);
    EXPECT_EQ(Send(c.Line), c.Reply);
    EXPECT_EQ(Batches, c.Batches);
    // An empty expected reply stands for a line ignored as meant for another machine, which must
    // say so in the log.
    if (c.Reply.empty()) {
      EXPECT_TRUE(Logged(L"Ignored command targeted at other Machine ID."));
    }
    if (c.Batches == 0) {
      EXPECT_TRUE(Records.empty());
    } else {
      ASSERT_EQ(Records.size(), 1u);
      EXPECT_EQ(Records[0]->Command, c.Kind);
      EXPECT_EQ(Records[0]->Channel, c.Channel);
    }
  }
}

// With the machine ID set to 4, m\4 matches and the project path goes into DataString, with
// channel 0 and no layer.
TEST_F(MachineIDs, LoadProjectCarriesTheProject) {
  GLP.SetMachineID(4);
  EXPECT_EQ(Send(L"m\\4\\c:/shows/news.tpr\\\\"), Ack);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->DataString, L"c:/shows/news.tpr");
  EXPECT_EQ(Records[0]->Channel, 0);
  EXPECT_EQ(Records[0]->Layer, NotGiven);
}

// ---- read effects ----

class ReadEffects : public GLPHarness {};

// The channel is the single character of the third field, counted from '0' ('A' gives 17);
// zero-based mode adds one ('9' gives 10), while \x01 gives 1 in both modes.
TEST_F(ReadEffects, ChannelCharacter) {
  const struct {
    std::wstring Line;
    bool ZeroBased;
    int32_t Channel;
  } cases[] = {
      {L"V\\6\\1\\\\", false, 1},  {L"V\\6\\0\\\\", false, 0},    {L"V\\6\\0\\\\", true, 1},
      {L"V\\6\\9\\\\", true, 10},  {L"V\\6\\\x01\\\\", false, 1}, {L"V\\6\\\x01\\\\", true, 1},
      {L"V\\6\\A\\\\", false, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    GLP.SetZeroBasedVCommands(c.ZeroBased);
    EXPECT_EQ(Send(c.Line), ReadEffectsAck);
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_EQ(Records[0]->Command, glpc_RESUME_CHANNEL);
    EXPECT_EQ(Records[0]->Channel, c.Channel);
    EXPECT_EQ(Records[0]->Layer, NotGiven);
  }
}

// A missing or non-numeric code field is incomplete, code 5 is refused as invalid, and a channel
// field of two characters or none is invalid; the log check shows these refusals are logged.
TEST_F(ReadEffects, Refusals) {
  const struct {
    std::wstring Line;
    std::wstring Reply;
  } cases[] = {
      {L"V\\x\\1\\\\", Error(L"Incomplete read effects command.")},
      {L"V\\\\", Error(L"Incomplete read effects command.")},
      {L"V\\5\\1\\\\", Error(L"Invalid read effects code in command.")},
      // A channel field that is not one character is refused and nothing is queued.
      {L"V\\6\\12\\\\", Error(L"Invalid channel in read effects command.")},
      {L"V\\6\\\\", Error(L"Invalid channel in read effects command.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    EXPECT_EQ(Send(c.Line), c.Reply);
  }
  EXPECT_TRUE(Records.empty());
  EXPECT_EQ(Batches, 0);
  EXPECT_TRUE(Logged(L"Incomplete read effects command."));
}

// Whatever the consumer replies replaces the whole fixed two-line ack.
TEST_F(ReadEffects, ConsumerErrorsReplaceTheFixedLines) {
  ConsumerReply = Error(L"Executed: not connected");
  EXPECT_EQ(Send(L"V\\6\\2\\\\"), ConsumerReply);
}

// ---- write and update ----

class WriteUpdate : public GLPHarness {};

// W fields are target, source, then values; Swap exchanges the first two, a missing source is
// empty, IDs stay text (-3 is kept), and values keep their spaces. The check is off, so C5 after
// the terminator is dropped, not read.
TEST_F(WriteUpdate, WriteFields) {
  const struct {
    std::wstring Line;
    bool Swap;
    std::wstring Target, Source;
    std::vector<std::wstring> Values;
  } cases[] = {
      {L"W\\5\\7\\a\\b\\\\", false, L"5", L"7", {L"a", L"b"}},
      {L"W\\5\\7\\a\\b\\\\C5", false, L"5", L"7", {L"a", L"b"}},
      {L"W\\5\\7\\a\\b\\\\", true, L"7", L"5", {L"a", L"b"}},
      {L"W\\5\\7\\\\", false, L"5", L"7", {}},
      {L"W\\5\\\\", false, L"5", L"", {}},
      {L"W\\-3\\src\\x y\\\\", false, L"-3", L"src", {L"x y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.Line) << " swap " << c.Swap);
    Records.clear();
    GLP.SetIgnoreChecksum(true);
    GLP.SetSwapWriteFields(c.Swap);
    EXPECT_EQ(Send(c.Line), Ack);
    ASSERT_EQ(Records.size(), 1u);
    const TCommandRecord& r = *Records[0];
    EXPECT_EQ(r.Command, glpc_WRITE);
    EXPECT_NE(r.PayloadObject, nullptr);
    EXPECT_EQ(r.Channel, 0);
    EXPECT_EQ(r.Layer, NotGiven);
    ASSERT_NE(r.WriteData(), nullptr);
    EXPECT_EQ(r.WriteData()->TargetID, c.Target);
    EXPECT_EQ(r.WriteData()->SourceID, c.Source);
    EXPECT_EQ(r.WriteData()->Strings, c.Values);
  }
}

// Lower-case hex digits of the true sum are accepted too.
TEST_F(WriteUpdate, WriteWithRealChecksum) {
  std::wstring line = L"W\\5\\7\\a\\b\\\\";
  unsigned sum = 0;
  for (wchar_t c : line) sum += c;
  wchar_t hex[3];
  swprintf(hex, 3, L"%02x", sum & 0xFF);
  EXPECT_EQ(Send(line + hex), Ack);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->WriteData()->Strings, (std::vector<std::wstring>{L"a", L"b"}));
}

// Each refusal is checked both in the reply and in the log details, which hold the line as
// CodeText renders it; the last case logs a text other than its reply, so both are listed. With
// Swap the bad second field is the one refused as target.
TEST_F(WriteUpdate, Refusals) {
  const struct {
    std::wstring Line;
    bool Swap;
    std::wstring Reply;
    std::wstring Logged;
  } cases[] = {
      {L"W\\x\\7\\a\\\\", false, Error(L"Invalid Target Take Item ID for write command."),
       L"Invalid Target Take Item ID for write command."},
      {L"W\\5\\x\\a\\\\", true, Error(L"Invalid Target Take Item ID for write command."),
       L"Invalid Target Take Item ID for write command."},
      {L"U\\x\\3\\v\\\\", false, Error(L"Invalid Field ID for write command."),
       L"Invalid Field ID for write command."},
      {L"U\\5\\x\\v\\\\", false, Error(L"Invalid Take Item ID for write command."),
       L"Invalid Take ID Item ID for update command."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Logs.clear();
    GLP.SetSwapWriteFields(c.Swap);
    EXPECT_EQ(Send(c.Line), c.Reply);
    const std::wstring* details = DetailsOf(c.Logged);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(*details, CodeText(c.Line));
  }
  // No refused write or update reaches the consumer.
  EXPECT_TRUE(Records.empty());
  EXPECT_EQ(Batches, 0);
}

// U fields are take ID, field ID and value, both IDs read as numbers; the second send checks that
// a real checksum is accepted and stays out of the value.
TEST_F(WriteUpdate, Update) {
  EXPECT_EQ(Send(L"U\\5\\3\\New value\\\\"), Ack);
  ASSERT_EQ(Records.size(), 1u);
  const TCommandRecord& r = *Records[0];
  EXPECT_EQ(r.Command, glpc_UPDATE);
  EXPECT_NE(r.PayloadObject, nullptr);
  ASSERT_NE(r.UpdateData(), nullptr);
  EXPECT_EQ(r.UpdateData()->TakeID, 5);
  EXPECT_EQ(r.UpdateData()->FieldID, 3);
  EXPECT_EQ(r.UpdateData()->Value, L"New value");
  // A checksum after the terminator is no part of the value.
  const std::wstring line = L"U\\5\\3\\v\\\\";
  unsigned sum = 0;
  for (wchar_t c : line) sum += c;
  wchar_t hex[3];
  swprintf(hex, 3, L"%02X", sum & 0xFF);
  EXPECT_EQ(Send(line + hex), Ack);
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[1]->UpdateData()->Value, L"v");
}

// With style codes on, W values pass through ParseStyleCodesText, as the three strings show; the
// update after it keeps \xA0 exactly as it came.
TEST_F(WriteUpdate, StyleCodes) {
  GLP.SetParseStyleCodes(true);
  EXPECT_EQ(Send(L"W\\5\\7\\\xA0"
                 L"abc\\\xCFx\xA1\\\xA7\\\\"),
            Ack);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->WriteData()->Strings, (std::vector<std::wstring>{L"{1}abc", L"x", L"{8}"}));
  // Updates never pass through the style codes.
  GLP.SetIncomingDataFormat(dfASCII);
  EXPECT_EQ(Send(L"U\\5\\3\\\xA0\\\\"), Ack);
  EXPECT_EQ(Records[1]->UpdateData()->Value, L"\xA0");
}

// As the cases show, \xA0, \xA2 and \xA7 become {1}, {3} and {8}; \xCF drops itself and the \xA1
// after it while keeping the text between, a lone \xCF leaves nothing, and \x9F and \xA8 pass
// unchanged.
TEST(ParseStyleCodesText, Walk) {
  const struct {
    std::wstring In, Out;
  } cases[] = {
      {L"\xA0"
       L"abc",
       L"{1}abc"},
      {L"\xCFx\xA1", L"x"},
      {L"\xCF\xCFx\xA1\xA2", L"x{3}"},
      {L"a\xA7z", L"a{8}z"},
      {L"\xCF", L""},
      {L"\x9F\xA8", L"\x9F\xA8"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStyleCodesText(c.In), c.Out);
}

// ---- reply rules ----

class Replies : public GLPHarness {};

// The not-found reply becomes the plain Ack only when its text matches in case; the title-cased
// form goes back to the sender unchanged.
TEST_F(Replies, IgnoreItemNotFound) {
  ConsumerReply = Error(L"Executed: Take 5 does not exist");
  EXPECT_EQ(Send(L"X\\READ\\5\\\\"), ConsumerReply);
  GLP.SetIgnoreItemNotFound(true);
  EXPECT_EQ(Send(L"X\\READ\\5\\\\"), Ack);
  ConsumerReply = Error(L"Executed: Take 5 Does Not Exist");
  EXPECT_EQ(Send(L"X\\READ\\5\\\\"), ConsumerReply);
}

// With no command handler the line is still acked and the batch still opens and closes; the before
// and after hooks may be null as well.
TEST_F(Replies, RecordsWithoutCommandHandler) {
  GLP.SetOnCommand(nullptr);
  EXPECT_EQ(Send(L"W\\5\\7\\a\\\\"), Ack);
  EXPECT_EQ(Batches, 1);
  EXPECT_EQ(BatchesClosed, 1);
  GLP.SetOnBeforeCommand(nullptr);
  GLP.SetOnAfterCommand(nullptr);
  EXPECT_EQ(Send(L"U\\5\\3\\v\\\\"), Ack);
}

// Counts the payloads alive, to see who frees them.
struct CountedPayload : TCommandPayload {
  // One count shared by every instance; inline, so it needs no separate definition.
  static inline int Alive = 0;
  CountedPayload() { ++Alive; }
  ~CountedPayload() override { --Alive; }
};

// Whoever ends up holding the record frees the payload: the harness's Records after a hand-on, or
// the queue itself when there is no handler or the handler throws.
TEST_F(Replies, RecordsOwnTheirPayload) {
  auto queueOne = [this] { GLP.QueueCommand(glpc_UPDATE, std::make_unique<CountedPayload>()); };
  // Handed on: the handler's record owns it.
  queueOne();
  std::wstring reply;
  GLP.ExecuteQueue(reply);
  EXPECT_EQ(CountedPayload::Alive, 1);
  Records.clear();
  EXPECT_EQ(CountedPayload::Alive, 0);
  // No handler, or one that throws: freed with the queue.
  GLP.SetOnCommand(nullptr);
  queueOne();
  GLP.ExecuteQueue(reply);
  EXPECT_EQ(CountedPayload::Alive, 0);
  GLP.SetOnCommand([](TGLP*, PCommandRecord) { throw std::runtime_error("x"); });
  queueOne();
  queueOne();
  EXPECT_THROW(GLP.ExecuteQueue(reply), std::runtime_error);
  EXPECT_EQ(CountedPayload::Alive, 0);
  // Each of the three ExecuteQueue calls closes its batch, the throwing one included.
  EXPECT_EQ(BatchesClosed, 3);
}

// The Y line queues two records from its key codes and the handler throws on the first; the
// exception still leaves ProcessBuffer, yet the batch counts as closed.
TEST_F(Replies, ExceptionInCommandStillClosesTheBatch) {
  int handed = 0;
  GLP.SetOnCommand([&](TGLP*, PCommandRecord) {
    ++handed;
    throw std::runtime_error("engine gone");
  });
  std::wstring buffer = L"Y\\\xC1\xF8\xC2\xF8\\\\\r\nV\\6\\1\\\\\r\npartial";
  std::wstring reply;
  EXPECT_THROW(GLP.ProcessBuffer(buffer, reply), std::runtime_error);
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(Batches, 1);
  EXPECT_EQ(BatchesClosed, 1);
  // The failing line is consumed, the rest waits for the next call.
  EXPECT_EQ(buffer, L"V\\6\\1\\\\\r\npartial");

  // The second record of the failed batch is never handed on.
  GLP.SetOnCommand([this](TGLP*, PCommandRecord Record) { Records.push_back(std::move(Record)); });
  // The V line left in the buffer is parsed now, and the partial tail stays for the next call.
  GLP.ProcessBuffer(buffer, reply);
  EXPECT_EQ(reply, ReadEffectsAck);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->Command, glpc_RESUME_CHANNEL);
  EXPECT_EQ(buffer, L"partial");
}

// A throw from the before hook still closes the batch and hands on no record; once the hook is
// removed, the next line runs normally.
TEST_F(Replies, ExceptionInBeforeCommandStillClosesTheBatch) {
  GLP.SetOnBeforeCommand([](TGLP*) { throw std::runtime_error("busy"); });
  EXPECT_THROW(Send(L"W\\5\\7\\a\\\\"), std::runtime_error);
  EXPECT_EQ(BatchesClosed, 1);
  EXPECT_TRUE(Records.empty());
  GLP.SetOnBeforeCommand(nullptr);
  EXPECT_EQ(Send(L"X\\UP\\\\"), Ack);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->Command, glpc_UP);
}

// Runs on its own thread, so the lock is taken by a thread other than the one that saw the throw;
// exit code 0 means the line got the Ack.
DWORD WINAPI ProcessUpLine(void* GLP) {
  std::wstring buffer = L"X\\UP\\\\\r\n", reply;
  static_cast<TGLP*>(GLP)->ProcessBuffer(buffer, reply);
  return reply == Ack ? 0 : 1;
}

TEST_F(Replies, LockIsReleasedWhenAHandlerThrows) {
  GLP.SetOnCommand([](TGLP*, PCommandRecord) { throw std::runtime_error("x"); });
  EXPECT_THROW(Send(L"X\\UP\\\\"), std::runtime_error);
  GLP.SetOnCommand(nullptr);
  std::wstring reply;
  HANDLE thread = CreateThread(nullptr, 0, ProcessUpLine, &GLP, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // A lock still held would block the thread, and the five-second wait would fail.
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  // Starts at 2 so that a failed GetExitCodeThread is not read as success.
  DWORD code = 2;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
}

// ---- rates, buffers, hooks ----

class Inbound : public GLPHarness {};

// In the 360 case the lines sent plus the late heartbeat make 361 in one window and give one
// warning, while 359 plus one stays quiet; empty lines alternate with UP lines, so refused lines
// count too. The warning goes to RateWarnings, never to the log.
TEST_F(Inbound, RateWarningAt361Lines) {
  const struct {
    int LinesInWindow;
    size_t Warnings;
  } cases[] = {{359, 0}, {360, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LinesInWindow);
    RateWarnings.clear();
    Clock += 5000;
    Send(L"y\\");  // closes whatever window was open; counted in none
    for (int i = 0; i < c.LinesInWindow; ++i) Send(i % 2 ? L"" : L"X\\UP\\\\");
    Clock += 1001;
    Send(L"y\\");  // finds the window old, and is still counted in it
    ASSERT_EQ(RateWarnings.size(), c.Warnings);
    if (c.Warnings) {
      EXPECT_EQ(RateWarnings[0], L"excessive inbound commands");
    }
  }
  EXPECT_FALSE(Logged(L"excessive inbound commands"));
}

// Heartbeats count toward the rate too, 402 lines in all, yet the warning comes only once the
// clock is more than 1000 ms past the first of them.
TEST_F(Inbound, WindowEndsOnlyAfterMoreThan1000ms) {
  Clock += 5000;
  Send(L"y\\");
  for (int i = 0; i < 400; ++i) Send(L"y\\");
  Clock += 1000;
  Send(L"y\\");
  EXPECT_TRUE(RateWarnings.empty());
  Clock += 1;
  Send(L"y\\");
  EXPECT_EQ(RateWarnings.size(), 1u);
}

// Text with no line end beyond 6000 characters is cut from the front after the complete line is
// handled: 6001 leaves 1001, with the overflow logged under fixed details; exactly 6000 is kept
// with no log.
TEST_F(Inbound, BufferOverflowRule) {
  std::wstring buffer = L"V\\6\\1\\\\\r\n" + std::wstring(6001, L'a');
  std::wstring reply;
  GLP.ProcessBuffer(buffer, reply);
  EXPECT_EQ(reply, ReadEffectsAck);
  EXPECT_EQ(buffer, std::wstring(1001, L'a'));
  const std::wstring* details = DetailsOf(L"Recoverable buffer overflow occured.");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*details, L"More than 6000 bytes of unrecognized data was received.");

  Logs.clear();
  buffer.assign(6000, L'b');
  GLP.ProcessBuffer(buffer, reply);
  EXPECT_EQ(buffer.size(), 6000u);
  EXPECT_TRUE(Logs.empty());
}

// The front goes in steps of 5000 until 6000 or fewer remain: 65536 loses 60000 to leave 5536,
// 11000 stops at 6000, and each call logs one line however many steps it took.
TEST_F(Inbound, OverflowCutsUntilWithinBound) {
  const struct {
    size_t Size;
    size_t Left;
  } cases[] = {{6001, 1001}, {11000, 6000}, {11001, 1001}, {16001, 1001}, {65536, 5536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    Logs.clear();
    std::wstring buffer(c.Size - 1, L'a');
    buffer += L'z';
    std::wstring reply;
    GLP.ProcessBuffer(buffer, reply);
    EXPECT_EQ(buffer.size(), c.Left);
    EXPECT_EQ(buffer.back(), L'z');  // the front goes, the newest text stays
    EXPECT_EQ(Logs.size(), 1u);
  }
}

// This overload also takes the searched offset, kept between calls; the buffer must stay within
// 6000 characters after every read.
TEST_F(Inbound, LargeReadsWithoutLineEndStayBounded) {
  // 400 reads of 65,536 characters once left 24 million characters behind.
  std::wstring buffer;
  size_t searched = 0;
  std::wstring reply;
  const std::wstring read(65536, L'A');
  for (int i = 0; i < 400; ++i) {
    buffer += read;
    GLP.ProcessBuffer(buffer, searched, reply);
    ASSERT_LE(buffer.size(), 6000u) << i;
  }
  EXPECT_TRUE(reply.empty());
  // The input still works: a line end closes the tail as one (unterminated) line, then a good one.
  buffer += L"\r\nX\\UP\\\\\r";
  // The CR LF ends the held tail as a line without terminator, and the CR at the very end waits
  // for its LF.
  GLP.ProcessBuffer(buffer, searched, reply);
  EXPECT_EQ(reply, Error(L"Command is not terminated (invalid)."));
  EXPECT_EQ(buffer, L"X\\UP\\\\\r");
  // The CR at the end of one read meets its LF at the start of the next.
  reply.clear();
  buffer += L"\n";
  GLP.ProcessBuffer(buffer, searched, reply);
  EXPECT_EQ(reply, Ack);
  EXPECT_TRUE(buffer.empty());
  // The offset is back to zero once the buffer is empty.
  EXPECT_EQ(searched, 0u);
}

// The replies come in line order in one string, the blank line gets the empty-line error, and the
// unfinished X\DO waits until the rest of it makes a DOWN line.
TEST_F(Inbound, SeveralLinesInOneBuffer) {
  std::wstring buffer = L"X\\UP\\\\\r\n\r\nV\\6\\1\\\\\r\nX\\DO";
  std::wstring reply;
  GLP.ProcessBuffer(buffer, reply);
  EXPECT_EQ(reply,
            std::wstring(Ack) + Error(L"Empty (invalid) command received.") + ReadEffectsAck);
  EXPECT_EQ(buffer, L"X\\DO");
  buffer += L"WN\\\\\r\n";
  reply.clear();
  GLP.ProcessBuffer(buffer, reply);
  EXPECT_EQ(reply, Ack);
  EXPECT_EQ(Records.back()->Command, glpc_DOWN);
}

// Acts as both line forwarder and X response receiver and notes the record count at each forward;
// Records must point at the harness's list before any line is sent, since ForwardLine reads it.
class RecordingForwarder : public TGLPLineForwarder, public TXResponseReceiver {
public:
  std::vector<std::wstring> Lines;
  std::vector<std::wstring> Responses;
  size_t RecordsWhenForwarded = 0;
  const std::vector<PCommandRecord>* Records = nullptr;
  void ForwardLine(std::wstring_view Line) override {
    Lines.emplace_back(Line);
    RecordsWhenForwarded = Records->size();
  }
  void ProcessXResponse(const std::wstring& Response) override { Responses.push_back(Response); }
};

// Every line is forwarded with its CR LF, even those later refused and the empty one; with the
// check off, the R line's text after its letter goes to ProcessXResponse untouched, checksum
// digits included. Only the UP line opened a batch.
TEST_F(Inbound, ForwardingAndExternalUpdateHooks) {
  RecordingForwarder hooks;
  hooks.Records = &Records;
  GLP.SetLineForwarder(&hooks);
  GLP.SetExternalUpdate(&hooks);
  EXPECT_EQ(Send(L"X\\UP\\\\"), Ack);
  EXPECT_EQ(hooks.RecordsWhenForwarded, 0u);  // forwarded before it is parsed
  EXPECT_EQ(Send(L"R\\1\\Smith\\Editor\\\\3F"), Error(L"Incorrect checksum received."));
  EXPECT_EQ(Send(L""), Error(L"Empty (invalid) command received."));
  EXPECT_EQ(hooks.Lines, (std::vector<std::wstring>{L"X\\UP\\\\\r\n",
                                                    L"R\\1\\Smith\\Editor\\\\3F\r\n", L"\r\n"}));
  // The rest of the R line as it is; a bad checksum stops it like any other line.
  ASSERT_EQ(hooks.Responses.size(), 0u);
  GLP.SetIgnoreChecksum(true);
  Send(L"R\\1\\Smith\\Editor\\\\3F");
  EXPECT_EQ(hooks.Responses, std::vector<std::wstring>{L"1\\Smith\\Editor\\\\3F"});
  EXPECT_EQ(Batches, 1);
}

// With no external update link set, an R line is acked and queues nothing.
TEST_F(Inbound, RLineWithoutExternalUpdateLink) {
  EXPECT_EQ(Send(L"R\\1\\a\\\\"), Ack);
  EXPECT_EQ(Batches, 0);
}

// ---- text ----

std::wstring Decode(const std::string& Bytes, UINT CodePage) {
  // The first call, with no output buffer, gets the length in wide characters; the second fills a
  // string of that size.
  const int n =
      MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CodePage, 0, Bytes.data(), static_cast<int>(Bytes.size()), w.data(), n);
  return w;
}

class Text : public GLPHarness {};

// Decoding the UTF-8 bytes in the input code page gives the mangled text such a sender would pass
// on; for W, U, TEMPLATEDATA, TRIGGER, READ and M the parser must recover the true text in both
// modes.
TEST_F(Text, Utf8ValuesSurviveTheInputCodePage) {
  // UTF-8 of "Zürich ÁÍÏÐÝ €": the second bytes 0x81 0x8D 0x8F 0x90 0x9D have no character in 1252.
  const std::string utf8 = "Z\xC3\xBCrich \xC3\x81\xC3\x8D\xC3\x8F\xC3\x90\xC3\x9D \xE2\x82\xAC";
  const std::wstring expected = L"Z\x00FCrich \x00C1\x00CD\x00CF\x00D0\x00DD \x20AC";
  for (bool forceEnglish : {true, false}) {
    SCOPED_TRACE(forceEnglish);
    Records.clear();
    GLP.SetForceEnglish(forceEnglish);
    // ForceEnglish stands for code page 1252, otherwise the system ANSI page.
    const UINT cp = forceEnglish ? 1252 : CP_ACP;
    const std::wstring value = Decode(utf8, cp);
    EXPECT_EQ(Send(L"W\\5\\7\\" + value + L"\\\\"), Ack);
    EXPECT_EQ(Send(L"U\\5\\3\\" + value + L"\\\\"), Ack);
    EXPECT_EQ(Send(L"X\\TEMPLATEDATA\\7\\Name\\" + value + L"\\\\"), Ack);
    EXPECT_EQ(Send(L"X\\TRIGGER\\" + value + L"\\\\"), Ack);
    EXPECT_EQ(Send(L"X\\READ\\" + value + L"\\\\"), Ack);
    EXPECT_EQ(Send(L"M\\" + value + L"\\\\"), Ack);
    ASSERT_EQ(Records.size(), 6u);
    EXPECT_EQ(Records[0]->WriteData()->Strings, std::vector<std::wstring>{expected});
    EXPECT_EQ(Records[1]->UpdateData()->Value, expected);
    EXPECT_EQ(Records[2]->TemplateData()->Strings, (std::vector<std::wstring>{L"Name", expected}));
    EXPECT_EQ(Records[3]->DataString, expected);
    EXPECT_EQ(Records[4]->DataString, expected);
    EXPECT_EQ(Records[5]->DataString, expected);
  }
}

// In the UCS2 and ASCII formats, W and U values are not reread as UTF-8, while the TRIGGER name
// still is: \x00C3\x00BC becomes \x00FC.
TEST_F(Text, OtherFormatsKeepValuesAsTheyAre) {
  const std::wstring value = L"\x00C3\x00BC\x4E2D";
  for (TIncomingDataFormat format : {dfUCS2, dfASCII}) {
    Records.clear();
    GLP.SetIncomingDataFormat(format);
    Send(L"W\\5\\7\\" + value + L"\\\\");
    Send(L"U\\5\\3\\" + value + L"\\\\");
    ASSERT_EQ(Records.size(), 2u);
    EXPECT_EQ(Records[0]->WriteData()->Strings, std::vector<std::wstring>{value});
    EXPECT_EQ(Records[1]->UpdateData()->Value, value);
  }
  // Names and GUIDs go through UTF-8 whatever the format.
  Records.clear();
  GLP.SetIncomingDataFormat(dfASCII);
  Send(L"X\\TRIGGER\\\x00C3\x00BC\\\\");
  EXPECT_EQ(Records[0]->DataString, L"\x00FC");
}

// PrintableText shows characters outside space to tilde as hex in angle brackets, with four digits
// above 0xFF; CodeText names the direct-key codes and keeps letters, digits, '-', '\', '{' and
// '}', while space, '.', '/', '|', \x02 and \xF7 come out in hex.
TEST(LogRenderings, PrintableAndCodeText) {
  EXPECT_EQ(PrintableText(L"V\\6 ~\x01\x7F\xCA\x20AC"), L"V\\6 ~<01><7F><CA><20AC>");
  EXPECT_EQ(CodeText(L"\xC0\xC9\xCA\xF6\xF8\xF9"),
            L"<num: 0><num: 9><clear><readnext><read><xfer>");
  EXPECT_EQ(CodeText(L"-09AZ\\az{|}"), L"-09AZ\\az{<7C>}");
  EXPECT_EQ(CodeText(L" ./\x02\xF7"), L"<20><2E><2F><02><F7>");
}

}  // namespace
