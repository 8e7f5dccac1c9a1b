// Forwarding every received line to a second relay: the line on the wire, the keep-alive on its
// period, reconnects and the loopback refusal.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ovStringTools.h"
#include "net/ovWinsockTools.h"
#include "net/support/FakeMonitorClock.h"
#include "support/GLPHarness.h"
#include "support/GLPSender.h"

namespace {

// The second relay: a listener on a free loopback port and what its accepted connection got.
class ForwardTarget {
public:
  // The listener opens when the target is built, and that happens before the Forwarding
  // constructor body runs, so Port() already holds the free port when the fixture passes it to
  // GLP.
  std::unique_ptr<TdsSocket> Listener = LoopbackListener();
  // Stays null until Accept succeeds; Take and Quiet dereference it, so they may only follow a
  // successful Accept.
  std::unique_ptr<TdsSocket> Peer;

  uint16_t Port() const { return Listener->Port(); }
  bool Accept() {
    // WaitForData counts in microseconds, as Quiet's Ms * 1000 shows, so this waits up to 20 s. A
    // result of 1 means the listener has a pending connection.
    if (Listener->WaitForData(0, 20000000) != 1) return false;
    Peer = Listener->AcceptSocket();
    return Peer != nullptr;
  }
  // Reads until at least Count bytes arrived (or 20 s went by) and takes them.
  std::string Take(size_t Count) {
    // The 20 s deadline lets a missing forward fail the caller's comparison with whatever arrived,
    // instead of hanging the test.
    const ULONGLONG end = GetTickCount64() + 20000;
    while (FReceived.size() < Count && GetTickCount64() < end) {
      // A 50 ms poll that times out only sends the loop back to check the byte count and the
      // deadline.
      if (Peer->WaitForData(0, 50000) != 1) continue;
      char buffer[4096];
      const int got = Peer->Read(buffer, sizeof(buffer));
      // A read of zero or less means the peer closed or failed; whatever was gathered so far is
      // returned.
      if (got <= 0) break;
      FReceived.append(buffer, got);
    }
    // Hands back every byte gathered, which may be more than Count, and empties the buffer for the
    // next Take. Exact comparisons therefore also catch unexpected extra bytes.
    return std::exchange(FReceived, std::string());
  }
  // True only when nothing becomes readable within Ms milliseconds, for example 200 ms as 200000
  // µs.
  bool Quiet(int Ms) { return Peer->WaitForData(0, Ms * 1000) == 0; }

private:
  std::string FReceived;
};

class Forwarding : public GLPHarness {
protected:
  // The forwarding monitor waits on this clock, so tests end each wait with Tick and count the
  // waits begun with Waits.
  FakeMonitorClock Clock;
  ForwardTarget Target;
  std::mutex LogLock;
  std::vector<std::wstring> Lines;

  Forwarding() {
    GLP.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring&) {
      std::lock_guard<std::mutex> guard(LogLock);
      Lines.push_back(Msg);
    });
    GLP.SetForwardMonitorWait(Clock.Wait());
    GLP.SetForwardingEnabled(true);
    GLP.SetForwardHost(L"127.0.0.1");
    GLP.SetForwardPort(Target.Port());
    GLP.SetTCPPort(Target.Port() == 9090 ? 9091 : 9090);
  }
  // Stopping here, in the destructor body, ends forwarding while Target and Clock still exist;
  // members are destroyed only after this body runs.
  ~Forwarding() override { GLP.StopForwarding(); }

  size_t Count(const std::wstring& Msg) {
    std::lock_guard<std::mutex> guard(LogLock);
    return std::count(Lines.begin(), Lines.end(), Msg);
  }
  // Forwarding started and the target connected; the first check's keep-alive is taken.
  void StartConnected() {
    ASSERT_FALSE(GLP.IsForwardLoopback()) << "127.0.0.1 names this host here";
    GLP.StartForwarding();
    ASSERT_TRUE(Target.Accept());
    // The first wait begins only after the first check has sent its keep-alive, which is 4 bytes:
    // y, backslash, CR, LF.
    ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 1; }));
    ASSERT_EQ(Target.Take(4), "y\\\r\n");
  }
  std::wstring Connected() const {
    return L"Connected to forwarding target host: 127.0.0.1:" + std::to_wstring(Target.Port());
  }
};

TEST_F(Forwarding, EachLineGoesOutWithItsCrLfBeforeItIsParsed) {
  // The expected wire bytes are this line plus CR LF in the incoming encoding: UTF-16 bytes for
  // UCS2, and the ANSI code page for both UTF8 and ASCII.
  const std::wstring line = L"V\\6\\1\\\\";
  const struct {
    TIncomingDataFormat Format;
    std::string Wire;
  } cases[] = {
      {dfUCS2, Utf16Bytes(line + L"\r\n")},
      {dfUTF8, WideToCodePage(line + L"\r\n", CP_ACP)},
      {dfASCII, WideToCodePage(line + L"\r\n", CP_ACP)},
  };
  StartConnected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    GLP.SetIncomingDataFormat(c.Format);
    std::string atParse;
    // The hook runs just before parsing, so the bytes must already be at the target by then. A
    // forward sent later would make Take time out short.
    GLP.SetOnBeforeCommand([&](TGLP*) { atParse = Target.Take(c.Wire.size()); });
    Send(line);
    EXPECT_EQ(atParse, c.Wire);
  }
}

TEST_F(Forwarding, KeepAliveEveryPeriodAndWhatTheTargetSendsIsDropped) {
  StartConnected();
  EXPECT_TRUE(WaitUntil([&] { return Count(Connected()) == 1; }));
  // Chatter from the target must not pile up or stop the forwarding.
  const std::string chatter(200000, 'x');
  ASSERT_TRUE(Target.Peer->WriteStr(chatter));
  for (size_t check = 2; check <= 3; ++check) {
    // Each Tick ends the current wait; the check that follows sends one keep-alive and then begins
    // the next wait.
    Clock.Tick();
    ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == check; }));
    EXPECT_EQ(Target.Take(4), "y\\\r\n");
  }
  for (uint32_t period : Clock.Periods()) EXPECT_EQ(period, 5000u);
  Send(L"V\\6\\1\\\\");
  EXPECT_EQ(Target.Take(9), "V\\6\\1\\\\\r\n");
  EXPECT_TRUE(Target.Quiet(200));
}

TEST_F(Forwarding, TargetDownIsRetriedEachPeriodAndReachedOnceUp) {
  const uint16_t port = Target.Port();
  // With the listener gone, the first connect fails. That failure is already logged when
  // StartForwarding returns, since it is counted without waiting.
  Target.Listener.reset();
  GLP.StartForwarding();
  EXPECT_EQ(
      Count(L"Failed connecting to forwarding target host: 127.0.0.1:" + std::to_wstring(port)),
      1u);
  ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 1; }));
  EXPECT_EQ(Count(L"Connecting to forwarding target host..."), 1u);
  // Lines while the target is down are not kept for later.
  Send(L"V\\6\\1\\\\");
  Clock.Tick();
  ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 2; }));
  EXPECT_EQ(Count(L"Connecting to forwarding target host..."), 2u);

  // A new listener on the old port, so that the next check's connect can succeed.
  Target.Listener = std::make_unique<TdsSocket>();
  Target.Listener->SetAddress(Loopback);
  Target.Listener->SetPort(port);
  ASSERT_TRUE(Target.Listener->CreateSocket() && Target.Listener->Bind() &&
              Target.Listener->Listen());
  Clock.Tick();
  ASSERT_TRUE(Target.Accept());
  ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 3; }));
  EXPECT_EQ(Count(L"Connecting to forwarding target host..."), 3u);
  EXPECT_EQ(Count(Connected()), 1u);
  // The check that connects sends no keep-alive; the keep-alive follows only at the Tick after it.
  EXPECT_TRUE(Target.Quiet(200));  // the connecting check sends nothing
  Clock.Tick();
  EXPECT_EQ(Target.Take(4), "y\\\r\n");

  // A target that drops is reconnected at the next check.
  ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 4; }));
  Target.Peer.reset();
  Sleep(200);  // lets the forwarding reader see the close
  // This Tick ends wait 4. The check then finds the link closed and connects again, which makes
  // the fourth connecting message and the second connected one.
  Clock.Tick();
  ASSERT_TRUE(Target.Accept());
  ASSERT_TRUE(WaitUntil([&] { return Clock.Waits() == 5; }));
  EXPECT_EQ(Count(L"Connecting to forwarding target host..."), 4u);
  EXPECT_EQ(Count(Connected()), 2u);
}

TEST_F(Forwarding, LoopbackTargetsAreRefused) {
  std::string reverse;
  ReverseLookup(reverse, Loopback, false);
  const std::string host = GetLocalHostName();
  uint32_t hostAddr = 0;
  ResolveHostAddress(std::wstring(host.begin(), host.end()), hostAddr);
  const bool loopbackNamesThisHost = reverse == host || hostAddr == Loopback;
  const struct {
    std::wstring Host;
    bool SamePort;
    bool Loopback;
  } cases[] = {
      {std::wstring(host.begin(), host.end()), false, true},
      {L"127.0.0.1", true, true},
      {L"127.0.0.1", false, loopbackNamesThisHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.Host) << " " << c.SamePort);
    GLP.SetForwardHost(c.Host);
    GLP.SetForwardPort(c.SamePort ? GLP.TCPPort() : GLP.TCPPort() + 1);
    EXPECT_EQ(GLP.IsForwardLoopback(), c.Loopback);
  }
  GLP.SetForwardHost(L"127.0.0.1");
  GLP.SetForwardPort(GLP.TCPPort());
  // A refused target only logs the refusal. The monitor never starts, so there are no connecting
  // messages and no clock waits.
  GLP.StartForwarding();
  EXPECT_EQ(Count(L"Loopback Detected, Forwarding Disabled"), 1u);
  EXPECT_EQ(Count(L"Connecting to forwarding target host..."), 0u);
  EXPECT_EQ(Clock.Waits(), 0u);
}

}  // namespace
