// X keywords, the clear rule, direct keys and STX lines of the GLP parser.
#include "support/GLPHarness.h"

namespace {

class Keywords : public GLPHarness {};

// The table shows the rules: a numeric id gives the id command with Data, and anything else,
// including -1, gives the GUID form. Slashes in GUIDs become backslashes, but not in TRIGGER. A
// non-numeric channel becomes NotGiven, and keywords without a channel report 0.
TEST_F(Keywords, EveryKeyword) {
  const struct {
    std::wstring Line;
    TGLPCommand Kind;
    int32_t Channel, Layer;
    INT_PTR Data;
    std::wstring DataString;
  } cases[] = {
      {L"X\\READ\\5\\1\\2\\\\", glpc_READ, 1, 2, 5, L""},
      {L"X\\READ\\5\\\\", glpc_READ, NotGiven, NotGiven, 5, L""},
      {L"X\\READ\\abc/def\\1\\\\", glpc_READ_GUID, 1, NotGiven, 0, L"abc\\def"},
      {L"X\\READ\\-1\\1\\\\", glpc_READ_GUID, 1, NotGiven, 0, L"-1"},
      {L"X\\READ\\7\\x\\3\\\\", glpc_READ, NotGiven, 3, 7, L""},
      {L"X\\TAKEOFFLINE\\9\\4\\\\", glpc_TAKEOFFLINE, 0, NotGiven, 9, L""},
      {L"X\\TAKEOFFLINE\\{A-B}\\\\", glpc_TAKEOFFLINE_GUID, 0, NotGiven, 0, L"{A-B}"},
      {L"X\\LAYEROFF\\3\\4\\\\", glpc_LAYEROFF, 3, 4, 0, L""},
      {L"X\\LAYEROFF\\\\", glpc_LAYEROFF, NotGiven, NotGiven, 0, L""},
      {L"X\\RESUME\\2\\\\", glpc_RESUME_CHANNEL, 2, NotGiven, 0, L""},
      {L"X\\RESUME\\2\\5\\\\", glpc_RESUME_CHANNEL, 2, 5, 0, L""},
      {L"X\\RESUMEID\\8\\\\", glpc_RESUME_ID, 0, NotGiven, 8, L""},
      {L"X\\RESUMEID\\g/1\\\\", glpc_RESUME_GUID, 0, NotGiven, 0, L"g\\1"},
      {L"X\\CUE\\4\\\\", glpc_CUE_ID, 0, NotGiven, 4, L""},
      {L"X\\CUE\\a/b\\\\", glpc_CUE_GUID, 0, NotGiven, 0, L"a\\b"},
      {L"X\\SWAP\\3\\\\", glpc_SWAP, 3, NotGiven, 0, L""},
      {L"X\\SWAP\\\\", glpc_SWAP, NotGiven, NotGiven, 0, L""},
      {L"X\\UPNEXT\\12\\\\", glpc_UPNEXT_ID, 0, NotGiven, 12, L""},
      {L"X\\UPNEXT\\g\\\\", glpc_UPNEXT_GUID, 0, NotGiven, 0, L"g"},
      {L"X\\UP\\\\", glpc_UP, 0, NotGiven, 0, L""},
      {L"X\\DOWN\\\\", glpc_DOWN, 0, NotGiven, 0, L""},
      {L"X\\NEXT\\\\", glpc_READNEXT, 0, NotGiven, 0, L""},
      {L"X\\CLEAR\\3\\1\\\\", glpc_CLEAR, 3, 1, 0, L""},
      {L"X\\CLEAR\\1\\\\", glpc_CLEAR, 1, NotGiven, 0, L""},
      {L"X\\TRIGGER\\go/now\\\\", glpc_TRIGGER, 0, 0, 0, L"go/now"},
      {L"X\\GPI\\2\\5\\\\", glpc_GPI, 2, 5, 0, L""},
      {L"X\\DELETE\\6\\\\", glpc_DELETE, 0, NotGiven, 6, L""},
      {L"X\\DELETE\\x/y\\\\", glpc_DELETE_GUID, 0, NotGiven, 0, L"x\\y"},
      {L"X\\DELETEGROUP\\12\\\\", glpc_DELETEGROUP, 0, NotGiven, 12, L""},
      {L"X\\DELETEGROUPNAME\\a/b\\\\", glpc_DELETEGROUP_NAME, 0, NotGiven, 0, L"a\\b"},
      {L"X\\TEMPLATEDATA\\7\\Name\\Smith\\\\", glpc_TEMPLATEDATA, 0, NotGiven, 0,
       L""},  // Data: the payload
  };
  // Clearing per case means each line must make exactly one batch holding one record.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    Batches = 0;
    EXPECT_EQ(Send(c.Line), Ack);
    EXPECT_EQ(Batches, 1);
    ASSERT_EQ(Records.size(), 1u);
    const TCommandRecord& r = *Records[0];
    EXPECT_EQ(r.Command, c.Kind);
    EXPECT_EQ(r.Channel, c.Channel);
    EXPECT_EQ(r.Layer, c.Layer);
    EXPECT_EQ(r.DataString, c.DataString);
    // Payload commands such as TEMPLATEDATA carry an object instead of Data, so Data is compared
    // only for the rest, and those must have no object.
    if (CommandCarriesPayload(c.Kind)) {
      EXPECT_NE(r.Payload(), nullptr);
      EXPECT_NE(r.PayloadObject, nullptr);
    } else {
      EXPECT_EQ(r.Data, c.Data);
      EXPECT_EQ(r.PayloadObject, nullptr);
    }
  }
}

// Strings after the take id come in name and value pairs in order. An empty or non-numeric take id
// gives take 0 with no strings.
TEST_F(Keywords, TemplateData) {
  const struct {
    std::wstring Line;
    int32_t TakeID;
    std::vector<std::wstring> Strings;
  } cases[] = {
      {L"X\\TEMPLATEDATA\\7\\Name\\Smith\\\\", 7, {L"Name", L"Smith"}},
      {L"X\\TEMPLATEDATA\\7\\Name\\Smith\\Role\\Host\\\\",
       7,
       {L"Name", L"Smith", L"Role", L"Host"}},
      {L"X\\TEMPLATEDATA\\7\\Name\\Smith\\\\1F", 7, {L"Name", L"Smith"}},
      {L"X\\TEMPLATEDATA\\\\", 0, {}},
      {L"X\\TEMPLATEDATA\\x\\\\", 0, {}},
  };
  // Needed for the case with 1F after the terminator, which must parse the same as the line
  // without it.
  GLP.SetIgnoreChecksum(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    EXPECT_EQ(Send(c.Line), Ack);
    ASSERT_EQ(Records.size(), 1u);
    const TCommandRecord& r = *Records[0];
    EXPECT_EQ(r.Command, glpc_TEMPLATEDATA);
    EXPECT_EQ(r.Channel, 0);
    EXPECT_EQ(r.Layer, NotGiven);
    EXPECT_NE(r.PayloadObject, nullptr);
    ASSERT_NE(r.TemplateData(), nullptr);
    EXPECT_EQ(r.TemplateData()->TakeID, c.TakeID);
    EXPECT_EQ(r.TemplateData()->Strings, c.Strings);
  }
}

// Each bad line is answered with its own error: a GPI board or pin of 0 is refused, a missing pin
// gets the pin message, and group ids must be numeric and not -1.
TEST_F(Keywords, Refusals) {
  const struct {
    std::wstring Line;
    std::wstring Message;
  } cases[] = {
      {L"X\\RESUME\\x\\\\", L"Invalid Channel in RESUME command."},
      {L"X\\RESUME\\\\", L"Invalid Channel in RESUME command."},
      {L"X\\CLEAR\\x\\\\", L"Invalid Channel in CLEAR command."},
      {L"X\\GPI\\0\\1\\\\", L"Invalid Board in GPI command."},
      {L"X\\GPI\\x\\1\\\\", L"Invalid Board in GPI command."},
      {L"X\\GPI\\1\\0\\\\", L"Invalid GPI Pin # in GPI command."},
      {L"X\\GPI\\1\\\\", L"Invalid GPI Pin # in GPI command."},
      {L"X\\DELETEGROUP\\abc\\\\", L"Invalid Group ID in deletegroup command."},
      {L"X\\DELETEGROUP\\-1\\\\", L"Invalid Group ID in deletegroup command."},
      {L"X\\TEMPLATEDATA\\7\\Name\\\\", L"Odd number of template data fields received."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    EXPECT_EQ(Send(c.Line), Error(c.Message));
  }
  // Across all refused lines, no record and no batch reached the consumer.
  EXPECT_TRUE(Records.empty());
  EXPECT_EQ(Batches, 0);
  EXPECT_TRUE(Logged(L"Invalid Board in GPI command."));
  // The details sit under a key ending in ": ", not the answer's ".", and hold the whole refused
  // line as CodeText renders it.
  const std::wstring* details = DetailsOf(L"Odd number of template data fields received: ");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*details, CodeText(L"X\\TEMPLATEDATA\\7\\Name\\\\"));
}

// An unknown keyword, a lower-case keyword and an empty keyword are all acknowledged, with no
// batch opened or closed.
TEST_F(Keywords, UnknownKeywordIsAcknowledgedWithoutEvents) {
  for (const wchar_t* line : {L"X\\FOO\\\\", L"X\\read\\5\\\\", L"X\\\\"}) {
    EXPECT_EQ(Send(line), Ack);
  }
  EXPECT_EQ(Batches, 0);
  EXPECT_EQ(BatchesClosed, 0);
}

// A reply set by the consumer replaces the plain acknowledgement as the answer.
TEST_F(Keywords, ConsumerReplyIsTheAnswer) {
  ConsumerReply = Error(L"Executed: Take 5 failed");
  EXPECT_EQ(Send(L"X\\CUE\\5\\\\"), ConsumerReply);
}

// Record indices: 0 is UPNEXT 12, 1 is the transfer's READ of 12 on channel 1, 2 is UPNEXT guid,
// and 3 is the CLEAR on channel 2, because a GUID UPNEXT resets the preview to -1.
TEST_F(Keywords, UpNextSetsThePreviewTake) {
  EXPECT_EQ(GLP.PreviewTakeID(), -1);
  Send(L"X\\UPNEXT\\12\\\\");
  EXPECT_EQ(GLP.PreviewTakeID(), 12);
  Send(L"Y\\\xF9\\\\");
  EXPECT_TRUE(Logged(L"Transfer Preview to Program for Channel 1"));
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[1]->Command, glpc_READ);
  EXPECT_EQ(Records[1]->Channel, 1);
  EXPECT_EQ(Records[1]->Data, 12);
  EXPECT_EQ(GLP.PreviewTakeID(), 12);  // the transfer keeps it
  Send(L"X\\UPNEXT\\guid\\\\");
  EXPECT_EQ(GLP.PreviewTakeID(), -1);
  Send(L"Z\\\xF9\\\\");
  ASSERT_EQ(Records.size(), 4u);
  EXPECT_EQ(Records[3]->Command, glpc_CLEAR);
  EXPECT_EQ(Records[3]->Channel, 2);
}

// ---- clear rule ----

class ClearRule : public GLPHarness {};

// Channel 1 drops only under IgnorePrimary and channel 2 only under IgnoreSecondary. Channel 3
// always clears. Channels 0 and -4 are dropped with the secondary message whatever the flags are.
// A Y line counts as channel 1, a Z line as 2, and an STX line as 1.
TEST_F(ClearRule, Matrix) {
  const std::wstring primary = L"Clear command for primary channel is ignored.";
  const std::wstring secondary = L"Clear command for secondary channel is ignored.";
  const struct {
    std::wstring Line;
    bool IgnorePrimary, IgnoreSecondary;
    bool Cleared;
    int32_t Channel;
    std::wstring Logged;
  } cases[] = {
      {L"X\\CLEAR\\1\\\\", false, false, true, 1, L""},
      {L"X\\CLEAR\\1\\\\", true, false, false, 0, primary},
      {L"X\\CLEAR\\1\\\\", false, true, true, 1, L""},
      {L"X\\CLEAR\\2\\\\", false, false, true, 2, L""},
      {L"X\\CLEAR\\2\\\\", false, true, false, 0, secondary},
      {L"X\\CLEAR\\2\\\\", true, false, true, 2, L""},
      {L"X\\CLEAR\\3\\\\", true, true, true, 3, L""},
      {L"X\\CLEAR\\0\\\\", false, false, false, 0, secondary},
      {L"X\\CLEAR\\-4\\\\", false, false, false, 0, secondary},
      {L"Y\\\xCA\\\\", false, false, true, 1, L""},
      {L"Y\\\xCA\\\\", true, false, false, 0, primary},
      {L"Z\\\xCA\\\\", false, false, true, 2, L""},
      {L"Z\\\xCA\\\\", false, true, false, 0, secondary},
      {L"\x02\xCA\x02", true, false, false, 0, primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.Line) << " " << c.IgnorePrimary << c.IgnoreSecondary);
    // Each case starts from an empty record list, log and batch count, so its expectations see
    // only its own line.
    Records.clear();
    Logs.clear();
    Batches = 0;
    GLP.SetIgnorePrimaryClear(c.IgnorePrimary);
    GLP.SetIgnoreSecondaryClear(c.IgnoreSecondary);
    EXPECT_EQ(Send(c.Line), Ack);
    EXPECT_EQ(Batches, 1);  // the batch runs even when the clear is dropped
    if (c.Cleared) {
      ASSERT_EQ(Records.size(), 1u);
      EXPECT_EQ(Records[0]->Command, glpc_CLEAR);
      EXPECT_EQ(Records[0]->Channel, c.Channel);
      EXPECT_EQ(Records[0]->Layer, NotGiven);
    } else {
      EXPECT_TRUE(Records.empty());
      EXPECT_TRUE(Logged(c.Logged));
    }
  }
}

// ---- direct keys ----

class DirectKeys : public GLPHarness {};

// Y lines use channel 1 and Z lines channel 2. Waiting turns the read into UPNEXT_ID and sets the
// preview. Stripping removes .aut, so "7.aut" becomes numeric take 7, while unstripped it stays a
// GUID. An empty take id reads an empty GUID.
TEST_F(DirectKeys, Codes) {
  const struct {
    std::wstring Line;
    bool Wait, Strip;
    TGLPCommand Kind;
    int32_t Channel;
    INT_PTR Data;
    std::wstring DataString;
  } cases[] = {
      {L"Y\\\xC1\xC2\xF8\\\\", false, true, glpc_READ, 1, 12, L""},
      {L"Y\\\xC1\xC2\xF6\\\\", false, true, glpc_READ, 1, 12, L""},
      {L"Y\\\xC1\xC2\xF8\\\\", true, true, glpc_UPNEXT_ID, 1, 12, L""},
      {L"Z\\42\xF8\\\\", false, true, glpc_READ, 2, 42, L""},
      {L"Y\\ab.aut\xCA\\\\", false, true, glpc_TAKEOFFLINE_GUID, 1, 0, L"ab"},
      {L"Y\\ab.aut\xCA\\\\", false, false, glpc_TAKEOFFLINE_GUID, 1, 0, L"ab.aut"},
      {L"Y\\7.aut\xCA\\\\", false, true, glpc_TAKEOFFLINE, 1, 7, L""},
      {L"Y\\7.aut\xF8\\\\", false, false, glpc_READ_GUID, 1, 0, L"7.aut"},
      {L"Y\\a/b\xF8\\\\", false, true, glpc_READ_GUID, 1, 0, L"a\\b"},
      {L"Y\\\xF8\\\\", false, true, glpc_READ_GUID, 1, 0, L""},
      {L"\x02"
       L"1\xF8\x02",
       false, true, glpc_READ, 1, 1, L""},
      {L"\x02"
       L"a/b\xF8\x02",
       false, true, glpc_READ_GUID, 1, 0, L"a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    GLP.SetWaitForXferCommand(c.Wait);
    GLP.SetStripUnknownTakeID(c.Strip);
    EXPECT_EQ(Send(c.Line), Ack);
    ASSERT_EQ(Records.size(), 1u);
    const TCommandRecord& r = *Records[0];
    EXPECT_EQ(r.Command, c.Kind);
    EXPECT_EQ(r.Channel, c.Channel);
    EXPECT_EQ(r.Layer, NotGiven);
    EXPECT_EQ(r.Data, c.Data);
    EXPECT_EQ(r.DataString, c.DataString);
    // The preview is checked only for waiting cases, where it must equal the take id, for example
    // 12.
    if (c.Wait) {
      EXPECT_EQ(GLP.PreviewTakeID(), c.Data);
    }
  }
}

// All nine codes make a single batch, and the five records keep the order of the codes.
TEST_F(DirectKeys, SeveralCodesMakeOneBatchInOrder) {
  // Read 1; take 5 offline, which keeps the take id, so the next read is 5 again; read 23; clear.
  EXPECT_EQ(Send(L"Y\\\xC1\xF8"
                 L"5\xCA\xF8\xC2\xC3\xF8\xCA\\\\"),
            Ack);
  EXPECT_EQ(Batches, 1);
  ASSERT_EQ(Records.size(), 5u);
  EXPECT_EQ(Records[0]->Command, glpc_READ);
  EXPECT_EQ(Records[0]->Data, 1);
  EXPECT_EQ(Records[1]->Command, glpc_TAKEOFFLINE);
  EXPECT_EQ(Records[1]->Data, 5);
  EXPECT_EQ(Records[2]->Command, glpc_READ);
  EXPECT_EQ(Records[2]->Data, 5);
  EXPECT_EQ(Records[3]->Command, glpc_READ);
  EXPECT_EQ(Records[3]->Data, 23);
  EXPECT_EQ(Records[4]->Command, glpc_CLEAR);
}

// The walk goes on past the 0x07 byte, so the read still arrives as an empty GUID. The answer is
// the error followed by the consumer's own reply, and the details name the byte as <07>.
TEST_F(DirectKeys, UnsupportedCodeKeepsGoing) {
  ConsumerReply = Error(L"Executed: nothing");
  EXPECT_EQ(Send(L"Y\\\x07\xF8\\\\"),
            Error(L"Unsupported code in direct command.") + ConsumerReply);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->Command, glpc_READ_GUID);
  EXPECT_EQ(Records[0]->DataString, L"");
  const std::wstring* details = DetailsOf(L"Unsupported code in direct command.");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*details, L"<07>");
}

TEST_F(DirectKeys, RepeatedTakeOfflineIsBoundedByTheLine) {
  // 4,000 take offline keys on a 4,000-character take id once queued 4,000 copies of it.
  const std::wstring line =
      L"Y\\" + std::wstring(4000, L'A') + std::wstring(4000, wchar_t{0xCA}) + L"\\\\";
  // Two prefix characters, 4000 letters, 4000 keys and two terminator characters.
  ASSERT_EQ(line.size(), 8004u);
  EXPECT_EQ(Send(line), Error(L"Too much take id text in direct command."));
  size_t carried = 0;
  for (const auto& record : Records) {
    EXPECT_EQ(record->Command, glpc_TAKEOFFLINE_GUID);
    EXPECT_EQ(record->DataString, std::wstring(4000, L'A'));
    carried += record->DataString.size();
  }
  EXPECT_FALSE(Records.empty());
  // At most 2 * 8004 = 16008 characters are carried, so no more than four 4000-character records
  // are queued.
  EXPECT_LE(carried, 2 * line.size());
  // Records queued before the refusal are still delivered, in one closed batch.
  EXPECT_EQ(BatchesClosed, 1);  // what was queued before the refusal still goes out

  // A take id that is built up key by key and taken offline after every key is bounded too.
  Records.clear();
  std::wstring growing = L"Y\\";
  for (int i = 0; i < 3000; ++i) growing += L"A\xCA";
  EXPECT_EQ(Send(growing + L"\\\\"), Error(L"Too much take id text in direct command."));
  carried = 0;
  for (const auto& record : Records) carried += record->DataString.size();
  // growing is 2 + 3000 * 2 = 6002 characters, checked before the terminator is added, so the
  // bound is 16100.
  EXPECT_LE(carried, 2 * growing.size() + 4096);

  // Ordinary repeats are untouched.
  Records.clear();
  EXPECT_EQ(Send(L"Y\\{6F9619FF-8B86-D011-B42D-00C04FC964FF}\xCA\xCA\xF8\\\\"), Ack);
  // One ordinary GUID with two take-offline keys and a read gives exactly three records, the last
  // a GUID read.
  ASSERT_EQ(Records.size(), 3u);
  EXPECT_EQ(Records[2]->Command, glpc_READ_GUID);
}

TEST_F(DirectKeys, MachineIdShiftsChannel) {
  GLP.SetMachineIDSetsChannel(true);
  // With this setting, machine id 2 on a z line gives a clear on channel 4, and id 3 on a y line
  // gives channel 5 for the read of 4.
  EXPECT_EQ(Send(L"z\\2\\\xCA\\\\"), Ack);
  EXPECT_EQ(Send(L"y\\3\\\xC4\xF8\\\\"), Ack);
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[0]->Command, glpc_CLEAR);
  EXPECT_EQ(Records[0]->Channel, 4);
  EXPECT_EQ(Records[1]->Channel, 5);
  EXPECT_EQ(Records[1]->Data, 4);
}

TEST_F(DirectKeys, StxLines) {
  const struct {
    std::wstring Line;
    size_t Records;
  } cases[] = {
      {L"\x02"
       L"1\x03\xF8\x02",
       0},                   // the walk stops at 0x03
      {L"\x02\x02", 0},      // too short to carry a code
      {L"\x02\xF8\x02", 1},  // empty take id: a GUID read of nothing
      {L"\x02"
       L"1\xF8\\\\",
       1},  // terminated by "\\" and still walked to the one before last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Line));
    Records.clear();
    Batches = 0;
    EXPECT_EQ(Send(c.Line), Ack);
    EXPECT_EQ(Batches, 1);
    EXPECT_EQ(Records.size(), c.Records);
  }
  // An STX line without its closing terminator is refused, not walked.
  EXPECT_EQ(Send(L"\x02"
                 L"1\xF8"),
            Error(L"Command is not terminated (invalid)."));
}

TEST(StripAutSuffix, RemovesEveryOccurrence) {
  // Every lower-case ".aut" is removed. The match is case-sensitive, so ".AUT" stays, and a
  // partial ".au" is left alone.
  EXPECT_EQ(TGLP::StripAutSuffix(L"a.autb.aut"), L"ab");
  EXPECT_EQ(TGLP::StripAutSuffix(L"x.AUT"), L"x.AUT");
  EXPECT_EQ(TGLP::StripAutSuffix(L".au"), L".au");
}

}  // namespace
