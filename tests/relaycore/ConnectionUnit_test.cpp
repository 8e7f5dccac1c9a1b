/*
 * Tests the connection that turns command records into packets for an engine and answers each
 * batch with one reply text. ConnectionTest starts a TRemoteConnection against a TFakeEngine on
 * loopback and keeps every log message and detail under a mutex, since the handler runs on the
 * connection's own threads. Batch wraps the required call order: BeforeCommand, one AddCommand per
 * record, then AfterCommand, whose result is empty on success and an error line otherwise. The
 * tests cover each command kind's packet, then refusals, timeouts, dropped links, exceptions and
 * Stop racing a batch. RelayTest puts the GLP parser and TCP server in front, so a raw line from a
 * TSender travels the whole road and comes back as reply lines.
 */
#include "relaycore/ConnectionUnit.h"

#include "foundation/ovProbe.h"

#include "net/support/NetTestTools.h"
#include "relaycore/GLPUnit.h"
#include "relaycore/glpTCPServer.h"
#include "support/FakeEngine.h"
#include "support/GLPSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring ErrorLine(const std::wstring& Text) { return L"E\\" + Text + L"\\\\\r\n"; }
// The whole line a batch gets while the link is down; in the log the same event appears as message
// and detail split at the comma.
const std::wstring NotConnected =
    ErrorLine(L"Command received, but not connected, Command is disposed.");
// Used both as the log message and, through ErrorLine, as the caller's reply.
const std::wstring NoReplyNote = L"Reply requested, but not received within timeout.";
const std::wstring FailedSendNote = L"Failed sending command.";

// Data carries the take id and DataString the guid, file name, trigger data or group name, as the
// golden bodies show; a record built without a channel gets 0, without a layer NotGiven.
PCommandRecord Record(TGLPCommand Command, int32_t Channel = 0, int32_t Layer = NotGiven,
                      INT_PTR Data = 0, std::wstring Text = L"") {
  auto R = std::make_unique<TCommandRecord>();
  R->Command = Command;
  R->Channel = Channel;
  R->Layer = Layer;
  R->Data = Data;
  R->DataString = std::move(Text);
  return R;
}

// The record takes ownership of the payload; its channel is 0 and its layer NotGiven.
PCommandRecord WithPayload(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload) {
  PCommandRecord R = Record(Command);
  R->PayloadObject = std::move(Payload);
  return R;
}

// Counts how many payloads are alive, to see that dropped records free theirs.
std::atomic<int> LivePayloads{0};
// A write payload that counts itself in LivePayloads from construction to destruction. A test can
// then see a dropped record freed its payload by the count returning to 0.
class TCountedWrite : public TWriteCommand {
public:
  TCountedWrite() { ++LivePayloads; }
  ~TCountedWrite() override { --LivePayloads; }
};

// A started connection to a fake engine, logging into a list.
class ConnectionTest : public ::testing::Test {
protected:
  // Declared before Connection, so the engine exists when SetUp reads its port and is destroyed
  // only after the connection.
  TFakeEngine Engine;
  TRemoteConnection Connection;
  // Guards Logs and Details, which the connection's threads fill while the test reads them.
  std::mutex Lock;
  std::vector<std::wstring> Logs;
  // Parallel to Logs: the detail of Logs[i] is Details[i].
  std::vector<std::wstring> Details;

  void SetUp() override {
    Connection.SetRemoteHost(L"127.0.0.1");
    Connection.SetRemotePort(Engine.Port());
    // The golden read bodies carry repeatedread=1 under this setting.
    Connection.SetRepeatedPageReads(rprContinue);
    Connection.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring& Det) {
      std::lock_guard<std::mutex> Guard(Lock);
      Logs.push_back(Msg);
      Details.push_back(Det);
    });
  }
  // Stops the connection's threads before the members they use are destroyed.
  void TearDown() override { Connection.Stop(); }

  // An ASSERT failing inside this helper ends only the helper, so the calling test goes on; a
  // test's later checks then fail on their own.
  void StartConnected() {
    Connection.Start();
    ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  }
  // The reply is the text the batch's caller gets: empty after success, ErrorLine(...) after any
  // failure.
  std::wstring Batch(std::vector<PCommandRecord> Records) {
    Connection.BeforeCommand();
    for (PCommandRecord& R : Records) Connection.AddCommand(std::move(R));
    return Connection.AfterCommand();
  }
  std::wstring Batch(PCommandRecord R) {
    std::vector<PCommandRecord> One;
    One.push_back(std::move(R));
    return Batch(std::move(One));
  }
  bool Logged(const std::wstring& Msg) {
    std::lock_guard<std::mutex> Guard(Lock);
    return std::find(Logs.begin(), Logs.end(), Msg) != Logs.end();
  }
  std::wstring LastLog() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Logs.empty() ? L"" : Logs.back();
  }
  // Empties both lists and hands back the old messages, so the next check sees only lines logged
  // after this call.
  std::vector<std::wstring> TakeLogs() {
    std::lock_guard<std::mutex> Guard(Lock);
    Details.clear();
    return std::exchange(Logs, {});
  }
};

// One golden row: Make builds a fresh record each run, SubType and Body are what the engine should
// receive, Log is the first log line of the batch.
struct TGolden {
  std::function<PCommandRecord()> Make;
  const wchar_t* SubType;
  const wchar_t* Body;
  const wchar_t* Log;
};

std::unique_ptr<TCommandPayload> WritePayload() {
  auto W = std::make_unique<TWriteCommand>();
  W->SourceID = L"S1";
  W->TargetID = L"T1";
  // The markup characters in "b<&>" must reach the engine's body unchanged, as the golden
  // writepage row checks.
  W->Strings = {L"a", L"b<&>"};
  return W;
}
std::unique_ptr<TCommandPayload> UpdatePayload() {
  auto U = std::make_unique<TUpdateCommand>();
  U->TakeID = 4;
  U->FieldID = 6;
  // A non-ASCII character that must arrive intact in the updatepage body.
  U->Value = L"v\x00E9";
  return U;
}
std::unique_ptr<TCommandPayload> TemplatePayload() {
  auto T = std::make_unique<TTemplateDataCommand>();
  T->TakeID = 8;
  // Read as name/value pairs: n1 and v1 become v[prop=n1 val=v1] in the body.
  T->Strings = {L"n1", L"v1", L"n2", L"v2"};
  return T;
}

}  // namespace

TEST_F(ConnectionTest, GoldenPacketOfEveryKind) {
  // The bodies show how record fields map. A field not given is left out: a read without channel
  // has no channel=. Slashes in a file name or trigger data become backslashes in the body while
  // the log keeps slashes. reschan and layeroff send the channel one lower than the record's (1
  // gives channel=0, 3 gives channel=2).
  const std::vector<TGolden> Cases = {
      {[] { return Record(glpc_CLEAR, 3); }, L"clear", L"channel=3", L"Incoming: clear channel"},
      {[] { return Record(glpc_CLEAR, 3, 2); }, L"clear", L"channel=3 layer=2",
       L"Incoming: clear channel"},
      {[] { return Record(glpc_READ, NotGiven, NotGiven, 5); }, L"readpage",
       L"takeid=5 repeatedread=1", L"Incoming: read page take id: 5"},
      {[] { return Record(glpc_READ, 2, 4, 5); }, L"readpage",
       L"takeid=5 repeatedread=1 channel=2 layer=4",
       L"Incoming: read page take id: 5 (channel: 2)"},
      {[] { return WithPayload(glpc_WRITE, WritePayload()); }, L"writepage",
       L"sourceid=S1 targetid=T1 values{value=a value=b<&>}",
       L"Incoming: write page, source id: S1 target id: T1"},
      {[] { return Record(glpc_TAKEOFFLINE, 1, NotGiven, 7); }, L"takeoffline", L"takeid=7",
       L"Incoming: take offline take id: 7"},
      {[] { return Record(glpc_READ_GUID, 3, NotGiven, 0, L"{G}"); }, L"readguid",
       L"guid={G} repeatedread=1 channel=3", L"Incoming: read page take id: {G} (channel: 3)"},
      {[] { return Record(glpc_READ_GUID, NotGiven, NotGiven, 0, L"g"); }, L"readguid",
       L"guid=g repeatedread=1", L"Incoming: read page take id: g"},
      {[] { return Record(glpc_TAKEOFFLINE_GUID, 1, NotGiven, 0, L"g"); }, L"takeofflineguid",
       L"guid=g", L"Incoming: take offline take id: g"},
      {[] { return Record(glpc_LOAD_PROJECT, 0, NotGiven, 0, L"a/b/c.aut"); }, L"loadproject",
       L"filename=a\\b\\c.aut", L"Incoming: load project: a/b/c.aut"},
      {[] { return Record(glpc_RESUME_CHANNEL, 1); }, L"reschan", L"channel=0",
       L"Incoming: resume channel (channel: 1)"},
      {[] { return Record(glpc_RESUME_CHANNEL, NotGiven, 3); }, L"reschan",
       L"channel=2147483647 layer=3", L"Incoming: resume channel"},
      {[] { return Record(glpc_TRIGGER, 0, NotGiven, 0, L"x/y"); }, L"trigger", L"data=x\\y",
       L"Incoming: Trigger: x/y"},
      {[] { return Record(glpc_RESUME_ID, 0, NotGiven, 9); }, L"resumeid", L"takeid=9",
       L"Incoming: resume take id: 9"},
      {[] { return Record(glpc_RESUME_GUID, 0, NotGiven, 0, L"g"); }, L"resguid", L"guid=g",
       L"Incoming: resume take id: g"},
      {[] { return Record(glpc_GPI, 2, 5); }, L"gpi", L"board=2 pin=5",
       L"Incoming: Tigger GPI - Board: 2 GPI: 5"},
      {[] { return Record(glpc_READNEXT, 1); }, L"readnext", L"", L"Incoming: Read Next"},
      {[] { return Record(glpc_UP); }, L"sequp", L"", L"Incoming: Move Sequencer Up"},
      {[] { return Record(glpc_DOWN); }, L"seqdown", L"", L"Incoming: Move Sequencer Down"},
      {[] { return WithPayload(glpc_UPDATE, UpdatePayload()); }, L"updatepage",
       L"takeid=4 fieldid=6 value=v\x00E9", L"Incoming: update page, take id: 4 field id: 6"},
      {[] { return Record(glpc_UPNEXT_ID, 1, NotGiven, 11); }, L"upnextid", L"takeid=11",
       L"Incoming: up next take id: 11"},
      {[] { return Record(glpc_UPNEXT_GUID, 1, NotGiven, 0, L"g"); }, L"upnextguid", L"guid=g",
       L"Incoming: up next take id: g"},
      {[] { return Record(glpc_DELETE, 0, NotGiven, 12); }, L"delete", L"takeid=12",
       L"Incoming: delete take id: 12"},
      {[] { return Record(glpc_DELETE_GUID, 0, NotGiven, 0, L"g"); }, L"deleteguid", L"guid=g",
       L"Incoming: delete take guid: g"},
      {[] { return Record(glpc_DELETEGROUP, 0, NotGiven, 13); }, L"deletegroup", L"takeid=13",
       L"Incoming: delete group id: 13"},
      {[] { return Record(glpc_DELETEGROUP_NAME, 0, NotGiven, 0, L"grp"); }, L"deletegroupname",
       L"name=grp", L"Incoming: delete group by name: grp"},
      {[] { return Record(glpc_CUE_ID, 0, NotGiven, 14); }, L"cueid", L"takeid=14",
       L"Incoming: cue take id: 14"},
      {[] { return Record(glpc_CUE_GUID, 0, NotGiven, 0, L"g"); }, L"cueguid", L"guid=g",
       L"Incoming: cue take id: g"},
      {[] { return Record(glpc_LAYEROFF, 0, 2); }, L"layeroff", L"channel=0 layer=2",
       L"Incoming: take layer off Chan: 0 Lyr: 2"},
      {[] { return Record(glpc_LAYEROFF, 3, 1); }, L"layeroff", L"channel=2 layer=1",
       L"Incoming: take layer off Chan: 3 Lyr: 1"},
      {[] { return WithPayload(glpc_TEMPLATEDATA, TemplatePayload()); }, L"templatedata",
       L"takeid=8 values{v[prop=n1 val=v1] v[prop=n2 val=v2]}",
       L"Incoming: template data, take id: 8"},
      {[] { return Record(glpc_SWAP, NotGiven); }, L"swap", L"", L"Incoming: Swap channel"},
      {[] { return Record(glpc_SWAP, 2); }, L"swap", L"channel=2",
       L"Incoming: Swap channel (channel: 2)"},
  };
  StartConnected();
  // One flag per command value from 0 to glpc_SWAP; the final check needs each set by some row.
  std::vector<bool> Seen(glpc_SWAP + 1);
  for (size_t i = 0; i < Cases.size(); ++i) {
    SCOPED_TRACE(i);
    const TGolden& Case = Cases[i];
    PCommandRecord R = Case.Make();
    Seen[R->Command] = true;
    // Drops lines logged before this row, such as those of connecting, so exactly this batch's
    // lines are counted.
    TakeLogs();
    EXPECT_EQ(Batch(std::move(R)), L"");
    // The engine's packet list grows by one per row, so after i+1 packets the row's own packet
    // sits at index i.
    ASSERT_TRUE(WaitUntil([&] { return Engine.PacketCount() == i + 1; }));
    const TFakeEngine::TReceived Got = Engine.Packets()[i];
    EXPECT_EQ(Got.SubType, Case.SubType);
    EXPECT_EQ(Got.Body, Case.Body);
    const std::vector<std::wstring> Lines = TakeLogs();
    // Each batch logs exactly two lines: the incoming command, then the batch's note.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0], Case.Log);
    // The batch's notes: a clear is not answered, everything else is.
    EXPECT_EQ(Lines[1],
              std::wstring(Case.SubType) == L"clear" ? L"Clear channel: 3" : L"Executed: ok");
  }
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), true), glpc_SWAP + 1);
}

// The refusing port keeps the connection from ever connecting, so both records are disposed
// unsent. The write payload is freed (LivePayloads goes 1 to 0) and the caller gets NotConnected.
TEST_F(ConnectionTest, NotConnectedBatchIsDisposedAndAnswered) {
  Connection.SetRemotePort(RefusingPort());
  Connection.Start();
  auto W = std::make_unique<TCountedWrite>();
  EXPECT_EQ(LivePayloads.load(), 1);
  std::vector<PCommandRecord> Two;
  Two.push_back(WithPayload(glpc_WRITE, std::move(W)));
  Two.push_back(Record(glpc_READ, 1, NotGiven, 5));
  EXPECT_EQ(Batch(std::move(Two)), NotConnected);
  EXPECT_EQ(LivePayloads.load(), 0);
  EXPECT_TRUE(Logged(L"Command received, but not connected"));
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // Logged just found the message, so its index in Logs also finds its detail in Details.
    const auto At = std::find(Logs.begin(), Logs.end(), L"Command received, but not connected");
    EXPECT_EQ(Details[At - Logs.begin()], L"Command is disposed");
  }
  EXPECT_EQ(Engine.PacketCount(), 0u);
}

// The link closes after the first record was added; the batch still answers NotConnected and frees
// the second record's payload.
TEST_F(ConnectionTest, RecordDroppedMidBatchSinksTheWholeBatch) {
  StartConnected();
  Connection.BeforeCommand();
  Connection.AddCommand(Record(glpc_READ, 1, NotGiven, 1));
  // The link goes before the second record is handed over.
  Connection.Client()->Close();
  auto W = std::make_unique<TCountedWrite>();
  W->SourceID = L"x";
  Connection.AddCommand(WithPayload(glpc_WRITE, std::move(W)));
  EXPECT_EQ(Connection.AfterCommand(), NotConnected);
  EXPECT_EQ(LivePayloads.load(), 0);
  // The next batch after the reconnect starts empty: nothing of the old one goes out.
  ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 22)), L"");
  // Only the new cueid packet arrives, so the read added before the close was never sent later.
  ASSERT_EQ(Engine.PacketCount(), 1u);
  EXPECT_EQ(Engine.Packets()[0].SubType, L"cueid");
}

// The second empty batch shows the first left the executor ready; neither sends a packet.
TEST_F(ConnectionTest, EmptyBatchWakesTheExecutorAndIsAcknowledged) {
  StartConnected();
  EXPECT_EQ(Batch(std::vector<PCommandRecord>()), L"");
  EXPECT_EQ(Batch(std::vector<PCommandRecord>()), L"");
  EXPECT_EQ(Engine.PacketCount(), 0u);
}

// A reply subtype of "0" is a refusal whose text follows "Executed: " in an error line. Worked:
// "bad\r\nE\\x\x01" becomes "bad  E/x " in the reply. CR and LF each turn into a space, as does
// \x01, and the backslash becomes a slash, which the log keeps as a backslash.
TEST_F(ConnectionTest, EngineRefusalAndControlCharactersInItsText) {
  Engine.SetScript([](const TFakeEngine::TReceived& P) {
    TFakeEngine::TAnswer A;
    A.SubType = L"0";
    A.Text = P.SubType == L"readpage" ? L"Take 5 does not exist" : L"bad\r\nE\\x\x01";
    return A;
  });
  StartConnected();
  EXPECT_EQ(Batch(Record(glpc_READ, 1, NotGiven, 5)),
            ErrorLine(L"Executed: Take 5 does not exist"));
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 1)), ErrorLine(L"Executed: bad  E/x "));
  // One log line: the engine cannot end it early or forge another.
  EXPECT_TRUE(Logged(L"Executed: bad  E\\x "));
}

TEST_F(ConnectionTest, TimeoutIsAnErrorLineAndALateReplyIsNotTakenForTheNextCommand) {
  // 300 ms against the first answer's 900 ms delay makes the first batch time out.
  Connection.SetTimeout(300);
  std::atomic<int> Count{0};
  Engine.SetScript([&](const TFakeEngine::TReceived&) {
    TFakeEngine::TAnswer A;
    A.SubType = L"0";
    A.Text = Count++ == 0 ? L"first" : L"second";
    A.DelayMs = A.Text == L"first" ? 900 : 0;
    return A;
  });
  StartConnected();
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 1)), ErrorLine(NoReplyNote));
  EXPECT_EQ(LastLog(), NoReplyNote);
  // Sent while the engine still works on the first: its late answer comes first.
  Connection.SetTimeout(20000);
  // "Executed: second" rather than "first" shows the late answer to the first command was
  // discarded, not matched to this one.
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 2)), ErrorLine(L"Executed: second"));
}

TEST_F(ConnectionTest, TwoRecordsGoOutOneAfterTheOther) {
  std::atomic<int> InFlight{0}, MaxInFlight{0};
  Engine.SetScript([&](const TFakeEngine::TReceived&) {
    MaxInFlight = std::max(MaxInFlight.load(), ++InFlight);
    TFakeEngine::TAnswer A;
    A.DelayMs = 100;
    --InFlight;
    return A;
  });
  StartConnected();
  std::vector<PCommandRecord> Two;
  Two.push_back(Record(glpc_CUE_ID, 0, NotGiven, 1));
  Two.push_back(Record(glpc_CUE_ID, 0, NotGiven, 2));
  // Each answer waits 100 ms, and the packets must arrive in record order.
  EXPECT_EQ(Batch(std::move(Two)), L"");
  ASSERT_EQ(Engine.PacketCount(), 2u);
  EXPECT_EQ(Engine.Packets()[0].Body, L"takeid=1");
  EXPECT_EQ(Engine.Packets()[1].Body, L"takeid=2");
  // A batch's note joins each record's result with ", ".
  EXPECT_EQ(LastLog(), L"Executed: ok, Executed: ok");
}

TEST_F(ConnectionTest, ExceptionAnswersTheSenderAndTheExecutorGoesOn) {
  StartConnected();
  std::vector<PCommandRecord> Batch1;
  Batch1.push_back(Record(glpc_CUE_ID, 0, NotGiven, 1));
  // Building this record's packet throws, so the first record's packet is the only one sent.
  Batch1.push_back(Record(glpc_WRITE));  // no payload: building its packet fails
  Batch1.push_back(Record(glpc_CUE_ID, 0, NotGiven, 3));
  // The exception text is followed, in parentheses, by the notes gathered before it: here the
  // first record's "Executed: ok".
  const std::wstring Text =
      L"Exception excuting command: command without its payload (Executed: ok)";
  EXPECT_EQ(Batch(std::move(Batch1)), ErrorLine(Text));
  EXPECT_TRUE(Logged(Text));
  EXPECT_TRUE(Logged(L"Beep 1000 Hz, 500 ms"));
  EXPECT_EQ(Engine.PacketCount(), 1u);  // the rest of the batch was dropped

  // A log handler that throws does not end the executor: every batch is still answered.
  Connection.SetOnLogMessage([](void*, const std::wstring&, const std::wstring&) {
    throw std::runtime_error("log handler failed");
  });
  // Only the prefix is compared, because the rest depends on the message of the handler's
  // exception.
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 4)).substr(0, 28),
            L"E\\Exception excuting command");
  const std::wstring Reply = Batch(Record(glpc_CUE_ID, 0, NotGiven, 5));
  EXPECT_EQ(Reply.substr(0, 28), L"E\\Exception excuting command");
  // Exactly one newline: the reply stays a single line even though the log handler threw more than
  // once.
  EXPECT_EQ(std::count(Reply.begin(), Reply.end(), L'\n'), 1);  // one line, however often it failed
  // A handler's own exception, not a standard one, is no "*" either.
  Connection.SetOnLogMessage([](void*, const std::wstring&, const std::wstring&) { throw 42; });
  // A thrown non-standard value gives "unknown exception" with empty parentheses.
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 6)),
            ErrorLine(L"Exception excuting command: unknown exception ()"));
}

TEST_F(ConnectionTest, SendToAnEngineThatStoppedReadingGivesUp) {
  Connection.SetTimeout(500);
  StartConnected();
  // With the engine no longer reading, the oversized write below cannot be fully sent, and the 500
  // ms timeout ends the send.
  Engine.SetReading(false);
  auto W = std::make_unique<TWriteCommand>();
  W->Strings.assign(64, std::wstring(65536, L'x'));  // far more than the socket buffers hold
  EXPECT_EQ(Batch(WithPayload(glpc_WRITE, std::move(W))), ErrorLine(FailedSendNote));
  EXPECT_TRUE(Logged(FailedSendNote));
}

// ---- a command the engine never confirmed: the sender gets the error line of its note

namespace {

// One case of a command whose answer never arrives. Name becomes the test's name suffix, and Note
// is both the expected log line and the reply's error text.
struct TUnconfirmed {
  const char* Name;
  TFakeEngine::TAnswer::TAction Action;  // what the engine does with the command
  bool EngineStops;                      // the engine goes away while the relay waits
  bool EngineReadsNothing;               // the send cannot complete
  int32_t TimeoutMs;
  std::wstring Note;
};

class UnconfirmedTest : public ConnectionTest,
                        public ::testing::WithParamInterface<TUnconfirmed> {};

}  // namespace

TEST_P(UnconfirmedTest, SenderGetsTheNoteAsErrorLine) {
  const TUnconfirmed& Case = GetParam();
  // The script captures Case by reference; GetParam's value lives for the whole test.
  Engine.SetScript([&](const TFakeEngine::TReceived&) {
    TFakeEngine::TAnswer A;
    A.Action = Case.Action;
    return A;
  });
  Connection.SetTimeout(Case.TimeoutMs);
  StartConnected();
  Engine.SetReading(!Case.EngineReadsNothing);
  // Waits for the first packet so the engine stops while the relay is waiting for its answer. The
  // stopper is joined before the log is checked.
  std::thread Stopper;
  if (Case.EngineStops)
    Stopper = std::thread([&] {
      if (WaitUntil([&] { return Engine.PacketCount() == 1; })) Engine.Stop();
    });
  // A read by default; an oversized write when the send itself must fail.
  PCommandRecord Command = Record(glpc_READ, 1, NotGiven, 6);
  if (Case.EngineReadsNothing) {
    auto W = std::make_unique<TWriteCommand>();
    W->Strings.assign(64, std::wstring(65536, L'x'));  // far more than the socket buffers hold
    Command = WithPayload(glpc_WRITE, std::move(W));
  }
  EXPECT_EQ(Batch(std::move(Command)), ErrorLine(Case.Note));
  if (Stopper.joinable()) Stopper.join();
  EXPECT_EQ(LastLog(), Case.Note);  // the log note as it always was
}

// Drop and Stop use a 600000 ms timeout, so their NoReplyNote comes from losing the link, not from
// the timer.
INSTANTIATE_TEST_SUITE_P(
    EngineNotAnswering, UnconfirmedTest,
    ::testing::Values(
        TUnconfirmed{"TimeOut", TFakeEngine::TAnswer::Silent, false, false, 300, NoReplyNote},
        TUnconfirmed{"Drop", TFakeEngine::TAnswer::Drop, false, false, 600000, NoReplyNote},
        TUnconfirmed{"Stop", TFakeEngine::TAnswer::Silent, true, false, 600000, NoReplyNote},
        TUnconfirmed{"FailedSend", TFakeEngine::TAnswer::Reply, false, true, 500, FailedSendNote}),
    [](const ::testing::TestParamInfo<TUnconfirmed>& Info) {
      return std::string(Info.param.Name);
    });

// The engine never answers and the timeout is long, yet a clear returns at once with an empty
// reply and its own log note.
TEST_F(ConnectionTest, AClearSentIsAnsweredWithoutWaitingForTheEngine) {
  Engine.SetScript(TFakeEngine::NeverAnswers);
  Connection.SetTimeout(600000);
  StartConnected();
  EXPECT_EQ(Batch(Record(glpc_CLEAR, 2)), L"");
  EXPECT_EQ(LastLog(), L"Clear channel: 2");
}

namespace {

// Holds a batch's caller in its first socket call (the send of its packet) until Stop has had
// time to run, and notes when the batch is done.
class TSendHold : public TProbe {
public:
  std::atomic<DWORD> Caller{0};
  std::atomic<bool> Holding{false};
  std::atomic<bool> BatchDone{false};
  void Report(TProbeEvent Event) override {
    if (GetCurrentThreadId() != Caller) return;
    if (Event == TProbeEvent::WinsockCall && !Holding.exchange(true)) Sleep(500);
    if (Event == TProbeEvent::BatchDone) BatchDone = true;
  }
};

}  // namespace

TEST_F(ConnectionTest, StopMeetingABatchOnItsCallersThreadWaitsForItsEnd) {
  StartConnected();
  static TSendHold Hold;
  // Hold is static, so its flags persist between runs of the test and are reset here.
  Hold.Holding = false;  // a repeated run starts afresh
  Hold.BatchDone = false;
  SetProbe(&Hold);
  std::wstring Reply;
  std::thread Caller([&] {
    // Stored before Batch starts, so only this thread's socket calls are held.
    Hold.Caller = GetCurrentThreadId();
    Reply = Batch(Record(glpc_CUE_ID, 0, NotGiven, 1));
  });
  // Stop is called while the caller sleeps inside its first socket call.
  ASSERT_TRUE(WaitUntil([&] { return Hold.Holding.load(); }));
  Connection.Stop();
  // Once Stop returns the batch is over: the owner may free the connection now.
  EXPECT_TRUE(Hold.BatchDone);
  Caller.join();
  // The probe is cleared before any further batch, so later socket calls are not held.
  SetProbe(nullptr);
  EXPECT_EQ(Reply, ErrorLine(L"Failed sending command."));  // the link was closed under it
  EXPECT_EQ(Engine.PacketCount(), 0u);
  // After Stop the connection stays stopped, so a new batch gets the not-connected line.
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 2)), NotConnected);
}

namespace {

// Thread entry for CreateThread: the argument is the TRemoteConnection to stop.
DWORD WINAPI StopConnection(void* Connection) {
  static_cast<TRemoteConnection*>(Connection)->Stop();
  return 0;
}

// Stop waits for the batch lock: it returns only when no batch holds it.
bool StopsFromAnotherThread(TRemoteConnection& Connection) {
  HANDLE Thread = CreateThread(nullptr, 0, StopConnection, &Connection, 0, nullptr);
  if (!Thread) return false;
  // The 5000 ms bound makes a Stop blocked by a leftover lock return false instead of hanging the
  // test.
  const bool Stopped = WaitForSingleObject(Thread, 5000) == WAIT_OBJECT_0;
  CloseHandle(Thread);
  return Stopped;
}

}  // namespace

TEST_F(ConnectionTest, ABatchThatFailsOrIsNeverClosedLeavesNoLockBehind) {
  Connection.SetRemotePort(RefusingPort());
  // AfterCommand's log handler throws on the not-connected path.
  Connection.SetOnLogMessage([](void*, const std::wstring&, const std::wstring&) {
    throw std::runtime_error("log handler failed");
  });
  // Opens a batch whose AfterCommand then throws from the log handler on the not-connected path.
  Connection.BeforeCommand();
  EXPECT_THROW(Connection.AfterCommand(), std::runtime_error);
  // A caller's exception skipped AfterCommand: the next batch on its thread ends the open one.
  Connection.SetOnLogMessage(nullptr);
  // Opens a batch that is never closed; the Batch call below opens another on the same thread.
  Connection.BeforeCommand();
  EXPECT_EQ(Batch(Record(glpc_CUE_ID, 0, NotGiven, 1)), NotConnected);
  EXPECT_TRUE(StopsFromAnotherThread(Connection));
}

// ---- the whole road of a GLP line: TCP client, server, parser, connection, engine

namespace {

// Feeds the GLP parser's callbacks into the connection's batch calls and each TCP client's data
// into the parser. A line sent to the server thus becomes one batch, and its reply goes back to
// the client.
class RelayTest : public ConnectionTest {
protected:
  TGLP GLP;
  TGLPServer Server;

  void SetUp() override {
    ConnectionTest::SetUp();
    GLP.SetOnBeforeCommand([this](TGLP*) { Connection.BeforeCommand(); });
    GLP.SetOnCommand([this](TGLP*, PCommandRecord R) { Connection.AddCommand(std::move(R)); });
    GLP.SetOnAfterCommand(
        [this](TGLP*, std::wstring& Reply) { Reply = Connection.AfterCommand(); });
    Server.OnClientConnect = [this](TSocketServer*, TSocketClient* Client) {
      static_cast<TGLPClient*>(Client)->SetForceEnglish(true);
      static_cast<TGLPClient*>(Client)->SetOnDataEvent(
          [this](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
            GLP.ProcessBuffer(Data, Reply);
          });
    };
    // Started on port 0; senders read the real port from Server.Port().
    ASSERT_TRUE(Server.Start(0));
  }
  // Undoes SetUp in reverse: the server first, then the connection.
  void TearDown() override {
    Server.Stop();
    ConnectionTest::TearDown();
  }
};

// Converts each wide character to one char, which fits the ASCII reply lines compared here.
std::string Narrow(const std::wstring& Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace

TEST_F(RelayTest, EngineDownGivesTheNotConnectedLine) {
  Connection.SetRemotePort(RefusingPort());
  Connection.Start();
  TSender A(Server.Port());
  // The engine is unreachable, so this write line is answered with the not-connected line over
  // TCP.
  ASSERT_TRUE(A.Send("W\\5\\7\\value\\\\\r\n"));
  EXPECT_EQ(A.Lines(1), Narrow(NotConnected));
  EXPECT_EQ(Engine.PacketCount(), 0u);
}

TEST_F(RelayTest, RefusalTimeoutClearAndTwoReads) {
  Engine.SetScript([](const TFakeEngine::TReceived& P) {
    TFakeEngine::TAnswer A;
    if (P.SubType == L"clear") A.Action = TFakeEngine::TAnswer::Silent;
    // Matching at the start with a trailing space picks takeid=5 only, not takeid=50.
    if (P.Body.find(L"takeid=5 ") == 0) {
      A.SubType = L"0";
      A.Text = L"Take 5 does not exist";
    }
    if (P.Body.find(L"takeid=9 ") == 0) {
      A.SubType = L"0";
      A.Text = L"late";
      A.DelayMs = 900;
    }
    return A;
  });
  Connection.SetTimeout(300);
  StartConnected();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("Y\\\xC5\xF8\\\\\r\n"));  // read take 5 on channel 1
  EXPECT_EQ(A.Lines(1), "E\\Executed: Take 5 does not exist\\\\\r\n");
  ASSERT_TRUE(A.Send("Y\\\xC9\xF8\\\\\r\n"));  // read take 9: answered too late
  EXPECT_EQ(A.Lines(1), Narrow(ErrorLine(NoReplyNote)));
  EXPECT_TRUE(Logged(L"Reply requested, but not received within timeout."));
  Sleep(1200);  // the late answer comes meanwhile and must not be taken for a later read's
  ASSERT_TRUE(A.Send("Y\\\xCA\\\\\r\n"));  // clear channel 1: not awaited
  // A successful batch comes back over TCP as "*" and CR LF.
  EXPECT_EQ(A.Lines(1), "*\r\n");
  EXPECT_TRUE(Logged(L"Clear channel: 1"));
  ASSERT_TRUE(A.Send("Y\\\xC6\xF8\xC7\xF8\\\\\r\n"));  // two reads in one line
  EXPECT_EQ(A.Lines(1), "*\r\n");
  const auto Packets = Engine.Packets();
  // Five packets arrive in send order, including the read that timed out; the clear is third.
  ASSERT_EQ(Packets.size(), 5u);
  EXPECT_EQ(Packets[2].SubType, L"clear");
  EXPECT_EQ(Packets[3].Body, L"takeid=6 repeatedread=1 channel=1");
  EXPECT_EQ(Packets[4].Body, L"takeid=7 repeatedread=1 channel=1");
  EXPECT_TRUE(Logged(L"Executed: ok, Executed: ok"));
}

TEST_F(RelayTest, ConnectionDropsMidBatch) {
  Engine.SetScript([](const TFakeEngine::TReceived& P) {
    TFakeEngine::TAnswer A;
    if (P.Body.find(L"takeid=6 ") == 0) A.Action = TFakeEngine::TAnswer::Drop;
    return A;
  });
  StartConnected();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("Y\\\xC6\xF8\xC7\xF8\\\\\r\n"));
  // The first went out and lost its reply with the link; the second never went out.
  EXPECT_EQ(A.Lines(2), Narrow(ErrorLine(NoReplyNote) + NotConnected));
  EXPECT_EQ(Engine.PacketCount(), 1u);
}

TEST_F(RelayTest, StopReturnsWhileACallerWaits) {
  Engine.SetScript(TFakeEngine::NeverAnswers);
  Connection.SetTimeout(600000);
  StartConnected();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("Y\\\xC6\xF8\xC7\xF8\\\\\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Engine.PacketCount() == 1; }));
  // Stop comes while the caller waits for the first read's answer under a 600000 ms timeout.
  Connection.Stop();
  const std::string Reply = A.Lines(2);
  EXPECT_EQ(Reply, Narrow(ErrorLine(NoReplyNote) + NotConnected));
  // The second read of the line was never sent.
  EXPECT_EQ(Engine.PacketCount(), 1u);
}

TEST_F(RelayTest, EngineClosingTheLinkIsReconnectedAndServesAgain) {
  StartConnected();
  // Waits for the first link so the drop below closes it and not a link still opening.
  ASSERT_TRUE(WaitUntil([&] { return Engine.Connections() == 1; }));
  Engine.DropConnection();
  ASSERT_TRUE(WaitUntil([&] { return !Connection.Connected(); }));
  // The monitor's next turn opens a new link.
  ASSERT_TRUE(WaitUntil([&] { return Engine.Connections() == 2 && Connection.Connected(); }));
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("Y\\\xC6\xF8\\\\\r\n"));
  EXPECT_EQ(A.Lines(1), "*\r\n");
  EXPECT_EQ(Engine.PacketCount(), 1u);
}
