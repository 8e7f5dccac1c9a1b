// The monitoring agent over a scripted connection and clock: what it queues, when it sends,
// the login, watchdogs, exception reports and shutdown.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovLogFile.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXMLUnicode.h"
#include "net/tsMonitorAgent.h"

namespace {

// Polls Condition for up to 20 s.
bool WaitUntil(const std::function<bool()>& Condition) {
  // The final check after the loop catches a condition that turned true during the last 10 ms
  // sleep. The agent works on its own threads, so each condition must take whatever lock guards
  // the data it reads.
  for (int I = 0; I < 2000; ++I) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Condition();
}

// A packet as the service would read it: "type|subtype|xml".
std::wstring Render(const TMonitorMsgBase& Msg) {
  // The message's XML is built inside a "packet" root that carries the type, plus a subtype
  // attribute only when it is non-empty. Alerts carry their name there, and statuses carry none.
  // The doc type is left out so the text compares exactly with StatusXml and AlertXml. The UTF-8
  // output is widened back for comparison.
  TXMLUnicode Doc;
  Doc.SetWriteDocType(false);
  Doc.CreateElement(L"packet", L"");
  Doc.AddAttrib(L"type", Msg.PacketType());
  if (!Msg.PacketSubType().empty()) Doc.AddAttrib(L"subtype", Msg.PacketSubType());
  Msg.WritePacket(Doc);
  std::string Xml;
  Doc.SaveToString(Xml, false);
  return Utf8ToWide(Xml);
}

// The agent calls Connected, ConnectToAsync, Send and Shutdown. The test plays the service through
// Connect, Drop, Deliver and Accept, which fire the base's OnConnect, OnDisconnect and OnPacket on
// the test thread. Sent and Connects are guarded by FMutex because the agent appends from its own
// thread while the test reads copies.
class TFakeLink : public TMonitorLink {
public:
  bool Connected() override { return FConnected.load(); }
  void ConnectToAsync(const std::wstring& Host, uint16_t Port) override {
    std::lock_guard<std::mutex> Guard(FMutex);
    Connects.push_back(Host + L":" + std::to_wstring(Port));
  }
  bool Send(const TMonitorMsgBase& Msg) override {
    // A message that cannot be built throws here, before anything is recorded or FailSends is
    // used. The AMessageThatCannotBeBuilt test relies on this.
    const std::wstring Xml = Render(Msg);  // builds like the real link, so it may throw
    std::lock_guard<std::mutex> Guard(FMutex);
    // Each failed attempt uses up one FailSends. FailSends = 1 therefore makes exactly the next
    // attempt fail, and later ones succeed.
    if (!FConnected.load() || FailSends > 0) {
      if (FailSends > 0) --FailSends;
      return false;
    }
    Sent.push_back(Xml);
    return true;
  }
  void Shutdown() override { ShutdownCalls.fetch_add(1); }

  // The service side.
  void Connect() {
    // The flag is set before OnConnect, so anything the agent sends from inside the callback
    // already finds the link connected.
    FConnected.store(true);
    OnConnect();
  }
  void Drop() {
    // The flag is cleared first, so a send started by the disconnect callback fails instead of
    // being recorded.
    FConnected.store(false);
    OnDisconnect();
  }
  // Body is wrapped in a packet carrying only the type attribute; SubType is passed to OnPacket
  // alongside and never enters the XML. A parse failure ends only this helper, not the calling
  // test.
  void Deliver(const std::wstring& Type, const std::wstring& SubType, const std::wstring& Body) {
    TXMLUnicode Doc;
    ASSERT_TRUE(Doc.LoadFromString(L"<packet type=\"" + Type + L"\">" + Body + L"</packet>"));
    Doc.SetRoot();
    OnPacket(Type, SubType, Doc);
  }
  // The reply to the login: "1" validates the connection, and "0" makes the agent log a failed
  // handshake (see the ServerInfo test).
  void Accept(bool Success) {
    Deliver(L"msg", L"login", std::wstring(L"<success>") + (Success ? L"1" : L"0") + L"</success>");
  }

  // Copies are taken under the lock so the caller can iterate while the sender keeps appending.
  std::vector<std::wstring> SentCopy() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Sent;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Sent.size();
  }
  std::vector<std::wstring> ConnectsCopy() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Connects;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> Guard(FMutex);
    Sent.clear();
  }

  // The number of upcoming Send calls that fail.
  int FailSends = 0;
  std::atomic<int> ShutdownCalls{0};

private:
  std::mutex FMutex;
  std::atomic<bool> FConnected{false};
  std::vector<std::wstring> Sent;
  std::vector<std::wstring> Connects;
};

// The clock moves only when a test writes Tick. The agent's time rules, such as the exception rate
// limit and the heartbeat value, therefore follow the test's numbers and not real time.
class TFakeEnvironment : public TMonitorEnvironment {
public:
  DWORD TickCount() override { return Tick.load(); }
  int MonitorPort() override { return Port; }
  int MonitorHeartbeat() override { return Heartbeat; }
  std::wstring LoginSecret() override { return L"Kst4Mon!"; }

  // Atomic because the agent's threads read it while the test writes it.
  std::atomic<DWORD> Tick{100000};
  int Port = 7311;
  // At 0 nothing sends a heartbeat; the tests that want one set 20 or 10.
  int Heartbeat = 0;
};

// Every log line of the process, gathered from the process-wide log.
class TLogCapture : public ::testing::Environment {
public:
  // Runs once before all tests. The folder is named after the process id, and every log message is
  // collected through SetOnLog.
  void SetUp() override {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    FFolder =
        std::wstring(Temp) + L"monitor_agent_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(FFolder.c_str(), nullptr);
    InitLogFile(FFolder, L"agent", L"v1.0 build 1", lrNone, 0, 0, false);
    // The callback can run on the agent's threads, hence the mutex.
    GlobalLogFile()->SetOnLog([](const SYSTEMTIME&, const std::wstring& Msg) {
      std::lock_guard<std::mutex> Guard(Mutex());
      Lines().push_back(Msg);
    });
  }
  // The log is closed before its file is deleted, and RemoveDirectoryW removes only an empty
  // folder, so the file has to go first.
  void TearDown() override {
    DoneLogFile();
    DeleteFileW((FFolder + L"agent.log").c_str());
    RemoveDirectoryW(FFolder.c_str());
  }
  // The statics are created on first use, so they do not depend on the order of global
  // initialisation.
  static std::mutex& Mutex() {
    static std::mutex M;
    return M;
  }
  // Lines is never cleared, so Has also matches lines logged by earlier tests. The texts a test
  // waits for need to be distinct from what other tests log.
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> L;
    return L;
  }
  static bool Has(const std::wstring& Text) {
    std::lock_guard<std::mutex> Guard(Mutex());
    for (const auto& Line : Lines())
      if (Line.find(Text) != std::wstring::npos) return true;
    return false;
  }
  static bool WaitFor(const std::wstring& Text) {
    return WaitUntil([&] { return Has(Text); });
  }

private:
  std::wstring FFolder;
};

// Storing the result in a global forces registration during static initialisation, before the
// tests run. Google Test takes ownership of the environment.
const auto* const GLog = ::testing::AddGlobalTestEnvironment(new TLogCapture);

class MonitorAgent : public ::testing::Test {
protected:
  void SetUp() override {
    auto LinkOwner = std::make_unique<TFakeLink>();
    // The raw pointer is taken before ownership moves into the agent. It stays valid until
    // TearDown destroys the agent.
    Link = LinkOwner.get();
    Env = std::make_shared<TFakeEnvironment>();
    Agent = std::make_unique<TMonitorAgent>(Env, std::move(LinkOwner));
  }
  // The agent, and with it the link, is destroyed before the other members; Link dangles from here
  // on.
  void TearDown() override { Agent.reset(); }

  // Connects and validates, then waits until the queue has gone out.
  void ConnectAndDrain() {
    // Accept(true) is what validates the connection. A failed wait ends only this helper, so the
    // calling test goes on.
    Link->Connect();
    Link->Accept(true);
    ASSERT_TRUE(WaitUntil([&] { return Agent->QueuedCount() == 0; }));
  }
  std::wstring Status(const std::wstring& Key) {
    // A key that is missing yields an empty string, because GetStatus empties Value (see the
    // "missing" check).
    std::wstring Value;
    Agent->GetStatus(Key, Value);
    return Value;
  }

  TFakeLink* Link = nullptr;
  std::shared_ptr<TFakeEnvironment> Env;
  std::unique_ptr<TMonitorAgent> Agent;
};

// The status form: the value is the text of an element named by Id.
std::wstring StatusXml(const std::wstring& Id, const std::wstring& Value) {
  return L"<packet type=\"status\"><" + Id + L">" + Value + L"</" + Id + L"></packet>";
}
// The alert form: an empty packet with the alert's name as subtype.
std::wstring AlertXml(const std::wstring& Msg) {
  return L"<packet type=\"alert\" subtype=\"" + Msg + L"\"/>";
}

// Only GetCriticalError varies between instances; a critical one turns the running status 2 into 4
// in the Watchdogs test.
class TWatchdog : public TMonitorWatchdogBase {
public:
  TWatchdog(std::wstring Trap, std::wstring State, bool Critical = false)
      : TMonitorWatchdogBase(std::move(Trap), std::move(State), L"details"), FCritical(Critical) {}
  int GetState() override { return 0; }
  std::wstring GetStateDetails() override { return {}; }
  bool GetCriticalError() override { return FCritical; }

private:
  bool FCritical;
};

// Counts the calls so the Shutdown test can check that the hook is attached once and detached
// once.
class THook : public IAttachMonitorToExceptionHandler {
public:
  void AttachToExceptionHandler() override { ++Attached; }
  void DetachFromExceptionHandler() override { ++Detached; }
  int Attached = 0;
  int Detached = 0;
};

}  // namespace

// Element statuses write each index as a child element before the value text. A removal writes
// removal="1" and no value. The login writes the app types in ordinal order: {tatGateway,
// tatEngine} comes out as 0 then 1, and tatGateway alone is 1 in the ServerInfo test.
TEST(MonitorMessages, Packets) {
  EXPECT_EQ(Render(TMonitorStatus(L"tsAppName", L"Relay")), StatusXml(L"tsAppName", L"Relay"));
  EXPECT_EQ(Render(TMonitorAlert(L"tsAppStatusEvent")), AlertXml(L"tsAppStatusEvent"));
  const std::vector<TMonitorTableIndex> Rows{{L"ch", 1}, {L"layer", 2}};
  EXPECT_EQ(Render(TMonitorElementStatus(L"ALARM", L"on", Rows)),
            L"<packet type=\"status\"><ALARM><ch>1</ch><layer>2</layer>on</ALARM></packet>");
  EXPECT_EQ(Render(TMonitorElementRemoval(L"ALARM", L"", Rows)),
            L"<packet type=\"status\" removal=\"1\"><ALARM><ch>1</ch><layer>2</layer></ALARM>"
            L"</packet>");
  EXPECT_EQ(Render(TMonitorLogin(L"ABC", L"relay.exe(12)", {tatGateway, tatEngine})),
            L"<packet type=\"login\" subtype=\"ABC\"><appname>relay.exe(12)</appname>"
            L"<apptype>0</apptype><apptype>1</apptype></packet>");

  TMonitorElementStatus Source(L"ALARM", L"on", Rows);
  std::unique_ptr<TMonitorStatus> Copy = Source.Clone();
  EXPECT_EQ(Render(*Copy), Render(Source));
  // StatusKey is the key GetStatus takes: the name, then each index as "name:value", in the given
  // order.
  EXPECT_EQ(TMonitorAgent::StatusKey(L"ALARM", Rows), L"ALARM[ch:1, layer:2]");
  EXPECT_EQ(TMonitorAgent::StatusKey(L"ALARM", {}), L"ALARM");
}

TEST(MonitorMessages, LoginDigestIsMd5OfSecretAndUidAsUtf16) {
  // The expected digest is fixed. The ServerInfo test expects this same value in the login for the
  // fake environment's secret and "uid-1".
  EXPECT_EQ(MonitorLoginDigest(L"Kst4Mon!", L"uid-1"), L"15E7755C1551934A58FED0D2374E0F48");
}

// Init starts one connection to localhost on the environment's port. It queues eight messages: six
// identity statuses, tsAppStatus 1, and the status event alert.
TEST_F(MonitorAgent, InitQueuesTheStartUpStatusesAndSendsThemOnceValidated) {
  Env->Port = 7311;
  Agent->Init(L"Tamsolin GLP Relay", {}, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !Link->ConnectsCopy().empty(); }));
  EXPECT_EQ(Link->ConnectsCopy(), std::vector<std::wstring>{L"localhost:7311"});
  EXPECT_EQ(Agent->QueuedCount(), 8u);
  // Nothing goes out while the link is not connected.
  EXPECT_EQ(Link->SentCount(), 0u);

  Link->Connect();
  EXPECT_TRUE(TLogCapture::WaitFor(L"Connected to Monitor Service"));
  Link->Accept(true);
  ASSERT_TRUE(WaitUntil([&] { return Link->SentCount() == 8; }));
  EXPECT_TRUE(Agent->Validated());
  EXPECT_TRUE(TLogCapture::WaitFor(L"Connection with Monitor Service validated"));

  const std::vector<std::wstring> Sent = Link->SentCopy();
  const std::wstring Pid = std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(Sent[0], StatusXml(L"tsAppName", L"Tamsolin GLP Relay"));
  // Only the start of the version element is checked.
  EXPECT_NE(Sent[1].find(L"<tsAppVersion>v"), std::wstring::npos) << Sent[1];
  EXPECT_EQ(Sent[2], StatusXml(L"tsAppFilename", L"tsMonitorAgent_test.exe"));
  EXPECT_EQ(Sent[3], StatusXml(L"tsAppProcessId", Pid));
  EXPECT_EQ(Sent[4], StatusXml(L"tsAppSupplier", L"Kestrane"));
  // The folder value ends with a backslash.
  EXPECT_NE(Sent[5].find(L"\\</tsAppFolder>"), std::wstring::npos) << Sent[5];
  EXPECT_EQ(Sent[6], StatusXml(L"tsAppStatus", L"1"));
  EXPECT_EQ(Sent[7], AlertXml(L"tsAppStatusEvent"));
  EXPECT_EQ(Status(L"tsAppProcessId"), Pid);
}

// AddStatus queues only when a value's text form differs from the last one stored under its key.
// The int 5 and the string "5" are equal, so the second is dropped. The bool true becomes "1", so
// the later "1" is dropped too. The five queued are load 5, load 6, bits, ALARM[ch:1, layer:2] and
// ALARM[ch:2].
TEST_F(MonitorAgent, ChangeDetectionAndValueForms) {
  Agent->AddStatus(L"load", 5);
  Agent->AddStatus(L"load", std::wstring(L"5"));
  EXPECT_EQ(Agent->QueuedCount(), 1u);
  Agent->AddStatus(L"load", 6);
  EXPECT_EQ(Agent->QueuedCount(), 2u);
  EXPECT_EQ(Status(L"load"), L"6");

  Agent->AddStatus(L"bits", std::vector<bool>{true, false, true});
  EXPECT_EQ(Status(L"bits"), L"101");

  const std::vector<TMonitorTableIndex> Row{{L"ch", 1}, {L"layer", 2}};
  Agent->AddStatus(L"ALARM", Row, true);
  Agent->AddStatus(L"ALARM", Row, L"1");
  Agent->AddStatus(L"ALARM", {{L"ch", 2}}, 7);
  EXPECT_EQ(Status(L"ALARM[ch:1, layer:2]"), L"1");
  EXPECT_EQ(Status(L"ALARM[ch:2]"), L"7");
  EXPECT_EQ(Agent->QueuedCount(), 5u);

  std::wstring Value = L"stale";
  EXPECT_FALSE(Agent->GetStatus(L"missing", Value));
  EXPECT_EQ(Value, L"");

  // Removing a key that was never stored queues nothing.
  Agent->RemoveStatus(L"ALARM", {{L"ch", 9}});
  EXPECT_EQ(Agent->QueuedCount(), 5u);
  // Removing a stored key queues the removal packet as the sixth message and forgets the value.
  Agent->RemoveStatus(L"ALARM", Row);
  EXPECT_FALSE(Agent->GetStatus(L"ALARM[ch:1, layer:2]", Value));

  ConnectAndDrain();
  const std::vector<std::wstring> Sent = Link->SentCopy();
  ASSERT_EQ(Sent.size(), 6u);
  EXPECT_EQ(Sent[0], StatusXml(L"load", L"5"));
  EXPECT_EQ(Sent[1], StatusXml(L"load", L"6"));
  EXPECT_EQ(Sent[2], StatusXml(L"bits", L"101"));
  EXPECT_EQ(Sent[3],
            L"<packet type=\"status\"><ALARM><ch>1</ch><layer>2</layer>1</ALARM></packet>");
  // Sent[4] is ALARM[ch:2] = 7 and is left unchecked.
  EXPECT_EQ(Sent[5],
            L"<packet type=\"status\" removal=\"1\"><ALARM><ch>1</ch><layer>2</layer>"
            L"</ALARM></packet>");

  // Once removed, the same value is new again.
  Agent->AddStatus(L"ALARM", Row, true);
  // Sending needs only the link connected, so the seventh message follows without another
  // ConnectAndDrain.
  ASSERT_TRUE(WaitUntil([&] { return Link->SentCount() == 7; }));
}

// 5000 − 4096 = 904, so a0 to a903 are dropped. The wait allows the cut to happen after AddAlert
// returns.
TEST_F(MonitorAgent, QueueIsCutToTheNewest4096WhileDisconnected) {
  for (int I = 0; I < 5000; ++I) Agent->AddAlert(L"a" + std::to_wstring(I));
  ASSERT_TRUE(WaitUntil([&] { return Agent->QueuedCount() == 4096; }));
  ConnectAndDrain();
  const std::vector<std::wstring> Sent = Link->SentCopy();
  ASSERT_EQ(Sent.size(), 4096u);
  EXPECT_EQ(Sent.front(), AlertXml(L"a904"));
  EXPECT_EQ(Sent.back(), AlertXml(L"a4999"));
}

// No Accept is given: sending needs the link connected, not the login validated.
TEST_F(MonitorAgent, FailedSendKeepsTheMessageFirst) {
  Link->Connect();
  Link->FailSends = 1;
  Agent->AddAlert(L"first");
  ASSERT_TRUE(WaitUntil([&] { return Link->FailSends == 0; }));
  // The failed message stays queued and is sent before the one added after it.
  EXPECT_EQ(Agent->QueuedCount(), 1u);
  Agent->AddAlert(L"second");
  ASSERT_TRUE(WaitUntil([&] { return Link->SentCount() == 2; }));
  EXPECT_EQ(Link->SentCopy(), (std::vector<std::wstring>{AlertXml(L"first"), AlertXml(L"second")}));
}

TEST_F(MonitorAgent, AMessageThatCannotBeBuiltDoesNotBlockTheQueue) {
  Link->Connect();
  // A name with spaces cannot become an element, so Render throws inside Send. The agent drops
  // that message and sends the next one.
  Agent->AddStatus(L"not a name", std::wstring(L"x"));
  Agent->AddAlert(L"after");
  ASSERT_TRUE(WaitUntil([&] { return Link->SentCount() == 1; }));
  EXPECT_EQ(Link->SentCopy()[0], AlertXml(L"after"));
  EXPECT_TRUE(WaitUntil([&] { return Agent->QueuedCount() == 0; }));
}

// After a drop, the reconnection resends every stored status with its current value. That is seven
// messages: the six identity statuses and tsAppStatus, now 2 after ReportAppStatus(tasRunning).
// Alerts are not kept and so are not resent.
TEST_F(MonitorAgent, ReconnectionResendsTheWholeTableButNoAlerts) {
  Agent->Init(L"Relay", {}, nullptr);
  Agent->ReportAppStatus(tasRunning);
  ASSERT_TRUE(WaitUntil([&] { return Link->ConnectsCopy().size() == 1; }));
  ConnectAndDrain();
  // Cleared so that only the resent messages are counted.
  Link->ClearSent();

  Link->Drop();
  EXPECT_TRUE(TLogCapture::WaitFor(L"Disconnected from Monitor Service"));
  EXPECT_FALSE(Agent->Validated());
  // The reconnection comes from the connection's own pool: the agent starts it again.
  Link->OnReconnect();
  ASSERT_TRUE(WaitUntil([&] { return Link->ConnectsCopy().size() == 2; }));
  EXPECT_EQ(Link->ConnectsCopy()[1], L"localhost:7311");
  ConnectAndDrain();

  const std::vector<std::wstring> Sent = Link->SentCopy();
  EXPECT_EQ(Sent.size(), 7u);
  auto Has = [&](const std::wstring& Xml) {
    return std::find(Sent.begin(), Sent.end(), Xml) != Sent.end();
  };
  EXPECT_TRUE(Has(StatusXml(L"tsAppName", L"Relay")));
  EXPECT_TRUE(Has(StatusXml(L"tsAppStatus", L"2")));
  for (const auto& Xml : Sent) EXPECT_EQ(Xml.find(L"type=\"alert\""), std::wstring::npos) << Xml;
}

// A serverinfo with protocol version 1 is answered with the login. Its subtype is the digest of
// the environment's secret and uid, the appname is the file name with the process id, and each app
// type follows. The service version is stored from the packet.
TEST_F(MonitorAgent, ServerInfoIsAnsweredWithTheLogin) {
  Agent->Init(L"Relay", {tatGateway}, nullptr);
  Link->Connect();
  Link->Deliver(L"serverinfo", L"",
                L"<version>3.1</version><protocolversion>1</protocolversion><uid>uid-1</uid>");
  // The start-up statuses may go out before it: the sender does not wait for the login.
  std::wstring Login;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& Xml : Link->SentCopy())
      if (Xml.find(L"type=\"login\"") != std::wstring::npos) Login = Xml;
    return !Login.empty();
  }));
  const std::wstring App =
      L"tsMonitorAgent_test.exe(" + std::to_wstring(GetCurrentProcessId()) + L")";
  EXPECT_EQ(Login,
            L"<packet type=\"login\" subtype=\"15E7755C1551934A58FED0D2374E0F48\">"
            L"<appname>" +
                App + L"</appname><apptype>1</apptype></packet>");
  EXPECT_EQ(Agent->ServiceVersion(), L"3.1");

  Link->Accept(false);
  EXPECT_TRUE(TLogCapture::WaitFor(L"Failed to handshake with Monitor Service"));
  // A rejected login leaves the connection unvalidated, while the link itself stays connected.
  EXPECT_FALSE(Agent->Validated());
  // Neither the secret nor the login text reaches the log.
  EXPECT_FALSE(TLogCapture::Has(L"Kst4Mon!"));
  EXPECT_FALSE(TLogCapture::Has(L"uid-1"));
}

// Protocol version 2 is a mismatch, and so is a serverinfo that has no protocolversion at all
// (9.1). Each CR and LF in the version becomes one space, so "9.2\r\n[" is logged as "9.2  [".
TEST_F(MonitorAgent, ProtocolMismatchSendsNoLogin) {
  Link->Connect();
  Link->Deliver(L"serverinfo", L"", L"<version>9.0</version><protocolversion>2</protocolversion>");
  EXPECT_TRUE(
      TLogCapture::WaitFor(L"Monitoring protocol mismatch for monitor service version: 9.0"));
  Link->Deliver(L"serverinfo", L"", L"<version>9.1</version>");
  EXPECT_TRUE(
      TLogCapture::WaitFor(L"Monitoring protocol mismatch for monitor service version: 9.1"));
  // The service's text cannot end the log line early or forge another.
  Link->Deliver(L"serverinfo", L"", L"<version>9.2\r\n[ Info      ] forged</version>");
  EXPECT_TRUE(TLogCapture::WaitFor(
      L"Monitoring protocol mismatch for monitor service version: 9.2  [ Info      ] forged"));
  // Statuses still go out on the open connection.
  Agent->AddStatus(L"x", 1);
  ASSERT_TRUE(WaitUntil([&] { return Link->SentCount() == 1; }));
  EXPECT_EQ(Link->SentCopy()[0], StatusXml(L"x", L"1"));
}

// A second watchdog for the same trap is rejected whatever its state. A null watchdog is rejected
// too. Registering sets the watchdog's back-pointer to the agent.
TEST_F(MonitorAgent, Watchdogs) {
  auto* First = new TWatchdog(L"trap1", L"state1");
  EXPECT_TRUE(Agent->RegisterWatchdog(std::unique_ptr<TMonitorWatchdogBase>(First)));
  EXPECT_EQ(First->Agent(), Agent.get());
  EXPECT_FALSE(Agent->RegisterWatchdog(std::make_unique<TWatchdog>(L"trap1", L"other")));
  EXPECT_TRUE(
      TLogCapture::WaitFor(L"Watchdog already registerd for trap: \"trap1\", state: \"other\"."));
  EXPECT_TRUE(Agent->RegisterWatchdog(std::make_unique<TWatchdog>(L"", L"state2")));
  EXPECT_FALSE(Agent->RegisterWatchdog(std::make_unique<TWatchdog>(L"", L"state2")));
  EXPECT_FALSE(Agent->RegisterWatchdog(nullptr));

  TWatchdog Stranger(L"nobody", L"s");
  EXPECT_FALSE(Agent->DeregisterWatchdog(&Stranger));
  EXPECT_TRUE(TLogCapture::WaitFor(L"No watchdog registered for \"nobody\"."));
  EXPECT_TRUE(Agent->DeregisterWatchdog(First));

  // With no critical watchdog, running reports 2. A critical one makes running report 4, and
  // terminating reports 3 even then.
  Agent->ReportAppStatus(tasRunning);
  EXPECT_EQ(Status(L"tsAppStatus"), L"2");
  EXPECT_TRUE(Agent->RegisterWatchdog(std::make_unique<TWatchdog>(L"trap3", L"s3", true)));
  Agent->ReportAppStatus(tasRunning);
  EXPECT_EQ(Status(L"tsAppStatus"), L"4");
  Agent->ReportAppStatus(tasTerminating);
  EXPECT_EQ(Status(L"tsAppStatus"), L"3");
}

// Start is the tick at which the agent was created. Reports closer than 500 ms to the previous one
// are held, and a newer held report replaces the older one. B is replaced by C and never
// published. The published reports are "too early", A and C, which is why three exception alerts
// go out.
TEST_F(MonitorAgent, ExceptionReportsAreRateLimitedAndTheHeldOneComesOutByItself) {
  const DWORD Start = Env->Tick.load();
  Env->Tick = Start + 400;
  Agent->OnExceptionEvent(L"too early");  // within 500 ms of creation: held back
  std::wstring Value;
  EXPECT_FALSE(Agent->GetStatus(L"tsAppLastException", Value));

  Env->Tick = Start + 600;
  ASSERT_TRUE(WaitUntil([&] { return Status(L"tsAppLastException") == L"too early"; }));

  Env->Tick = Start + 1200;
  Agent->OnExceptionEvent(L"A");
  EXPECT_EQ(Status(L"tsAppLastException"), L"A");
  Env->Tick = Start + 1300;
  Agent->OnExceptionEvent(L"B");
  Agent->OnExceptionEvent(L"C");
  EXPECT_EQ(Status(L"tsAppLastException"), L"A");
  // Nothing else wakes the sender (no connection, no heartbeat): the held report still
  // goes out once 500 ms have passed since the last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(Status(L"tsAppLastException"), L"A");
  // 1701 − 1200 = 501 ms since A, which is past the limit.
  Env->Tick = Start + 1701;
  ASSERT_TRUE(WaitUntil([&] { return Status(L"tsAppLastException") == L"C"; }));

  ConnectAndDrain();
  size_t Events = 0;
  for (const auto& Xml : Link->SentCopy())
    if (Xml == AlertXml(L"tsAppExceptionEvent")) ++Events;
  EXPECT_EQ(Events, 3u);
}

// The heartbeat value is the time since the agent was created, in ticks divided by 10. Here 12345
// / 10 = 1234, and after 100 more ticks 12445 / 10 = 1244. Nothing is published while the link is
// disconnected, even across the 200 ms sleep.
TEST_F(MonitorAgent, HeartbeatInCentisecondsOnlyWhileConnected) {
  Env->Heartbeat = 20;
  Agent->Init(L"Relay", {}, nullptr);
  Env->Tick = Env->Tick.load() + 12345;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::wstring Value;
  EXPECT_FALSE(Agent->GetStatus(L"tsAppHeartbeat", Value));
  Link->Connect();
  ASSERT_TRUE(WaitUntil([&] { return Status(L"tsAppHeartbeat") == L"1234"; }));
  Env->Tick = Env->Tick.load() + 100;
  ASSERT_TRUE(WaitUntil([&] { return Status(L"tsAppHeartbeat") == L"1244"; }));
  // The connection is started by the heartbeat too: only once while one is under way.
  EXPECT_EQ(Link->ConnectsCopy().size(), 1u);
}

// After Shutdown, AddAlert, AddStatus and OnExceptionEvent queue nothing. A second Shutdown and
// the destructor do not detach the hook again.
TEST_F(MonitorAgent, ShutdownStopsEverythingAndCallsTheHook) {
  auto Hook = std::make_shared<THook>();
  Env->Heartbeat = 10;
  Agent->Init(L"Relay", {}, Hook);
  EXPECT_EQ(Hook->Attached, 1);
  Link->Connect();
  Agent->Shutdown();
  EXPECT_EQ(Hook->Detached, 1);
  EXPECT_EQ(Link->ShutdownCalls.load(), 1);
  const size_t Queued = Agent->QueuedCount();
  Agent->AddAlert(L"late");
  Agent->AddStatus(L"late", 1);
  Agent->OnExceptionEvent(L"late");
  EXPECT_EQ(Agent->QueuedCount(), Queued);
  Agent->Shutdown();
  Agent.reset();
  EXPECT_EQ(Hook->Detached, 1);
}
