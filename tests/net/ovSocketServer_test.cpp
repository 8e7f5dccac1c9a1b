/*
 * Tests for an outgoing socket client and a socket server that run over loopback on a fake network
 * clock. Probe subclasses override the client and server hooks and record what they see, in
 * mutex-guarded lists and atomic counters, because those hooks run on the client's and server's
 * own threads. The tests then read that record from the test thread. The fake clock is a fixture
 * member, so it exists before any client or server in a test body and outlives them. Reconnect
 * delays, keep-alives and idle passes happen only when a test moves that clock, so each timing
 * check measures fake milliseconds rather than wall time.
 */
#include "net/ovSocketServer.h"

#include "net/ovWinsockTools.h"
#include "support/FakeNetClock.h"
#include "support/NetTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Event names in arrival order. The client's threads add to it while the test thread reads it, so
// both sides take the mutex.
class TEventList {
public:
  void Add(const std::string& Event) {
    std::lock_guard<std::mutex> Guard(FLock);
    FEvents.push_back(Event);
  }
  // Returns a copy taken under the lock, so a test can compare or search it while hooks keep
  // adding.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FEvents;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// Gives the names used in the expected event lists; any state without its own case, csDisconnected
// included, comes out as "disconnected".
const char* StateName(TClientState State) {
  switch (State) {
    case csConnected:
      return "connected";
    case csResolving:
      return "resolving";
    case csConnecting:
      return "connecting";
    default:
      return "disconnected";
  }
}

// An outgoing client that records what its hooks see.
class TProbeClient : public TSocketClient {
public:
  // StopCallbacks runs in the derived destructor, while Events and the counters still exist,
  // before the base destructor runs.
  ~TProbeClient() override { StopCallbacks(); }

  TEventList Events;
  // The test thread polls these while hooks update them from the client's threads, hence atomics.
  std::atomic<int> Disconnects{0}, Noops{0}, Reconnects{0}, DataBytes{0};
  std::atomic<uint64_t> DisconnectedAt{0}, ReconnectedAt{0};
  std::atomic<bool> GracefulAtDisconnect{false};
  std::atomic<int> ErrorAtDisconnect{0};
  // Stays zero until DoReaderStart runs; the keep-alive test waits for a nonzero id and hands it
  // to Clock.Watch.
  std::atomic<DWORD> ReaderThread{0};

protected:
  void DoReaderStart() override { ReaderThread = GetCurrentThreadId(); }
  // Records one entry per state change, so a connect attempt yields its sequence of states
  // interleaved with the failure and connect entries.
  void DoStateChange() override { Events.Add(StateName(State())); }
  void DoResolveFailure() override { Events.Add("resolve-failure"); }
  void DoConnectFailure() override { Events.Add("connect-failure"); }
  void DoConnect() override { Events.Add("connect"); }
  // Takes the socket's graceful flag and last error at the moment of the disconnect, and the clock
  // time that is later subtracted from ReconnectedAt.
  void DoDisconnect() override {
    GracefulAtDisconnect = Socket()->ClosedGracefully();
    ErrorAtDisconnect = Socket()->LastError();
    DisconnectedAt = NetClock().NowMs();
    ++Disconnects;
  }
  void DoNOOP() override { ++Noops; }
  void DoReconnect() override {
    ReconnectedAt = NetClock().NowMs();
    ++Reconnects;
  }
  // Reads at most 4096 bytes per call; a zero or negative result adds nothing.
  void DoDataAvailable() override {
    char Buffer[4096];
    const int Got = Socket()->Read(Buffer, sizeof(Buffer));
    if (Got > 0) DataBytes += Got;
  }
};

// Server-side clients of the probe server count into these.
std::atomic<int> ServerClientDisconnects{0};
// The server builds its clients from a class, so the test cannot reach their members; these
// counters are global instead and are reset in SetUp and by tests that loop over cases.
std::atomic<int> ServerClientIdleTimeouts{0};
std::atomic<int> ServerClientDataBytes{0};

class TServerProbeClient : public TSocketClient {
public:
  ~TServerProbeClient() override { StopCallbacks(); }

protected:
  void DoDisconnect() override { ++ServerClientDisconnects; }
  // Counts the timeout, then runs the base handling, which the silent-client test relies on to
  // remove the client (ClientCount back to 0).
  void DoIdleTimeout() override {
    ++ServerClientIdleTimeouts;
    TSocketClient::DoIdleTimeout();
  }
  // A UDP server client reads with ReadFrom and discards the sender's address; an empty datagram
  // gives 0 and is not counted.
  void DoDataAvailable() override {
    char Buffer[65536];
    uint32_t From;
    uint16_t FromPort;
    const int Got = UDP() ? Socket()->ReadFrom(Buffer, sizeof(Buffer), From, FromPort)
                          : Socket()->Read(Buffer, sizeof(Buffer));
    if (Got > 0) ServerClientDataBytes += Got;
  }
};

// A 3000 ms limit; the silent-client test expects its timeout after more than 3000 and at most
// 4000 ms of silence.
class TShortTimeoutClient : public TServerProbeClient {
public:
  TShortTimeoutClient() { SetTimeoutValue(3000); }
};

// Same client with the timeout disabled, so no idle pass may time it out.
class TUntimedClient : public TShortTimeoutClient {
public:
  TUntimedClient() { DisableTimeout(); }
};

// Advances the fake clock in small steps until Condition holds or Limit ms have been added.
bool AdvanceUntil(TFakeNetClock& Clock, const std::function<bool()>& Condition, uint64_t Limit,
                  uint64_t Step = 20) {
  // The condition is checked before each move, so one that already holds costs no clock time. With
  // Limit 10000 and Step 20, that is up to 500 moves, each followed by a 5 ms real sleep.
  for (uint64_t Added = 0; Added < Limit; Added += Step) {
    if (Condition()) return true;
    Clock.Advance(Step);
    Sleep(Step / 4);  // gives the threads on the clock time to follow
  }
  // After the limit the clock stays put, and one last real-time wait of up to 200 ms catches a
  // thread that is still catching up.
  return WaitUntil(Condition, 200);
}

class SocketClientTest : public ::testing::Test {
protected:
  TFakeNetClock Clock;
};

class SocketServerTest : public ::testing::Test {
protected:
  // The counters outlive every test, so each test starts them from zero.
  void SetUp() override {
    ServerClientDisconnects = 0;
    ServerClientIdleTimeouts = 0;
    ServerClientDataBytes = 0;
  }
  TFakeNetClock Clock;
};

// A bare socket with no hooks and no reader; the server sees it as one client. The connect result
// is not checked here; callers wait on ClientCount instead.
std::unique_ptr<TdsSocket> ConnectRaw(uint16_t Port) {
  auto Socket = std::make_unique<TdsSocket>();
  Socket->CreateSocket();
  Socket->ConnectTo(Loopback, Port);
  return Socket;
}

}  // namespace

// ------------------------------------------------------------------ outgoing connections

TEST_F(SocketClientTest, FailedConnectsReportInOrderAndRegisterOnlyWhenAsked) {
  // The cases expect a connect to this port to fail only after the connecting state.
  const uint16_t Refused = RefusingPort();
  const struct {
    const wchar_t* Host;
    uint16_t Port;
    bool Reconnect;
    std::vector<std::string> Events;
  } Cases[] = {
      {L"no-such-host.invalid",
       9,
       false,
       {"resolving", "disconnected", "resolve-failure", "connect-failure"}},
      {L"no-such-host.invalid",
       9,
       true,
       {"resolving", "disconnected", "resolve-failure", "connect-failure"}},
      {L"127.0.0.1",
       Refused,
       false,
       {"resolving", "connecting", "disconnected", "connect-failure"}},
      {L"127.0.0.1", Refused, true, {"resolving", "connecting", "disconnected", "connect-failure"}},
  };
  // An unresolvable host never reaches connecting, while a refused port does. Both end with
  // connect-failure, and the reconnect flag changes only the registration, never the events.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Reconnect ? "reconnect " : "") + std::to_string(Case.Port));
    TProbeClient Client;
    Client.SetReconnectOnFailure(Case.Reconnect);
    // ConnectTo returns only after its attempt ends, so every event is already recorded when it is
    // checked.
    EXPECT_FALSE(Client.ConnectTo(Case.Host, Case.Port));
    EXPECT_EQ(Client.Events.Get(), Case.Events);
    EXPECT_EQ(Client.State(), csDisconnected);
    EXPECT_EQ(Client.RegisteredForReconnect(), Case.Reconnect);
    // The host passed in is kept even though the connect failed.
    EXPECT_EQ(Client.Host(), Case.Host);
  }
}

TEST_F(SocketClientTest, LostConnectionDisconnectsOnceAndReconnectsFourToSixSecondsLater) {
  const struct {
    const char* Name;
    bool Reset;
  } Cases[] = {{"peer closes", false}, {"peer resets", true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Listener = LoopbackListener();
    TProbeClient Client;
    Client.SetReconnectOnFailure(true);
    ASSERT_TRUE(Client.ConnectTo(L"127.0.0.1", Listener->Port()));
    EXPECT_EQ(Client.State(), csConnected);
    SOCKET Peer = accept(Listener->Socket(), nullptr, nullptr);
    ASSERT_NE(Peer, INVALID_SOCKET);
    // The client sends bytes the peer never reads, then the peer sets SO_LINGER to {1, 0}, so
    // closesocket aborts the connection.
    if (Case.Reset) {
      // Unread data at the peer's close turns its FIN into a reset.
      Client.Lock();
      Client.Socket()->WriteStr("unread");
      Client.UnLock();
      // Gives the bytes time to reach the peer before it closes.
      Sleep(50);
      const linger Abort{1, 0};
      setsockopt(Peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&Abort), sizeof(Abort));
    }
    closesocket(Peer);

    ASSERT_TRUE(WaitUntil([&] { return Client.Disconnects.load() == 1; }));
    // Wine shows a reset as an orderly end of the stream, so only the close is told apart.
    if (!Case.Reset) {
      EXPECT_TRUE(Client.GracefulAtDisconnect.load());
    }
    // 10054 is WSAECONNRESET; both the close and the reset are expected to leave it as the last
    // error.
    EXPECT_EQ(Client.ErrorAtDisconnect.load(), 10054);
    EXPECT_EQ(Client.State(), csDisconnected);
    // Registration can come after the disconnect hook, so the test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return Client.RegisteredForReconnect(); }));

    ASSERT_TRUE(AdvanceUntil(
        Clock, [&] { return Client.Reconnects.load() == 1; }, 10000));
    // For example, a disconnect at fake time 5000 and a reconnect at 10000 give 5000, inside 4000
    // to 6100.
    const uint64_t After = Client.ReconnectedAt - Client.DisconnectedAt;
    EXPECT_GE(After, 4000u);
    EXPECT_LE(After, 6100u);
    // The reconnect did not add a second disconnect.
    EXPECT_EQ(Client.Disconnects.load(), 1);
  }
}

TEST_F(SocketClientTest, CloseFromAnotherThreadEndsTheReaderWithoutReconnect) {
  auto Listener = LoopbackListener();
  TProbeClient Client;
  Client.SetReconnectOnFailure(true);
  ASSERT_TRUE(Client.ConnectTo(L"127.0.0.1", Listener->Port()));
  auto Peer = Listener->AcceptSocket();
  // The closer runs on its own thread while the reader blocks. By the time Close returns, the
  // disconnect hook has run once and the reconnect registration is gone.
  Sleep(50);  // the reader is blocked waiting for data
  std::thread Closer([&] { Client.Close(); });
  Closer.join();
  EXPECT_EQ(Client.Disconnects.load(), 1);
  EXPECT_EQ(Client.State(), csDisconnected);
  EXPECT_FALSE(Client.RegisteredForReconnect());
  // Moves the full 8000 ms in 20 steps of 400, each with a 100 ms real sleep, because the
  // condition never holds; any reconnect turn would show in Reconnects.
  AdvanceUntil(
      Clock, [] { return false; }, 8000, 400);
  EXPECT_EQ(Client.Reconnects.load(), 0);
}

TEST_F(SocketClientTest, KeepAliveComesAfterTheIntervalAndYieldsToABusySender) {
  auto Listener = LoopbackListener();
  TProbeClient Client;
  ASSERT_TRUE(Client.ConnectTo(L"127.0.0.1", Listener->Port()));
  auto Peer = Listener->AcceptSocket();
  // The clock moves only once the reader waits on it: a reader that starts its wait after the
  // moves counts its 5 s from their end and never sees them.
  ASSERT_TRUE(WaitUntil([&] { return Client.ReaderThread.load() != 0; }));
  // From here WatchedWaits counts the waits the reader thread starts on the fake clock; a nonzero
  // count means the reader is waiting.
  Clock.Watch(Client.ReaderThread);
  ASSERT_TRUE(WaitUntil([&] { return Clock.WatchedWaits() > 0; }));

  Clock.Advance(5000);  // the reader's first wait ends: 5 s of silence is not enough
  Sleep(100);
  EXPECT_EQ(Client.Noops.load(), 0);
  // After 5000 plus 5001 ms of silence, exactly one NOOP is expected.
  Clock.Advance(5001);
  ASSERT_TRUE(WaitUntil([&] { return Client.Noops.load() == 1; }));

  // A sender holds the lock (waiting for a reply): the keep-alive skips its turn and the reader
  // still delivers what arrives.
  Client.Lock();
  // With the lock held, 15000 ms of silence produce no NOOP, yet the two bytes sent afterwards are
  // still read.
  Clock.Advance(15000);
  Sleep(100);
  Peer->WriteStr("hi");
  EXPECT_TRUE(WaitUntil([&] { return Client.DataBytes.load() == 2; }));
  // The reader has just handled data; the test waits for a wait beyond this count before moving
  // the clock again.
  const uint64_t WaitsBeforeData = Clock.WatchedWaits();
  EXPECT_EQ(Client.Noops.load(), 1);
  Client.UnLock();
  // Moving the clock before the reader starts this wait would fall outside it, so the next NOOP
  // would never come.
  ASSERT_TRUE(WaitUntil([&] { return Clock.WatchedWaits() > WaitsBeforeData; }));  // waits again
  Clock.Advance(15000);
  ASSERT_TRUE(WaitUntil([&] { return Client.Noops.load() == 2; }));

  // Four moves of 15000 ms, 60 s in all, add no NOOP while the timeout is disabled; EnableTimeout
  // restores it before the client is destroyed.
  Client.DisableTimeout();
  for (int i = 0; i < 4; ++i) {
    Clock.Advance(15000);
    Sleep(50);
  }
  EXPECT_EQ(Client.Noops.load(), 2);
  Client.EnableTimeout();
}

TEST_F(SocketClientTest, AsyncConnectsRunInCallOrderAndTheLastDecides) {
  auto Listener = LoopbackListener();
  const uint16_t Refused = RefusingPort();
  TProbeClient Client;
  // Three queued connects; the outcomes must appear in call order, two failures then the connect,
  // and Port must report the last call's port.
  Client.ConnectToAsync(L"127.0.0.1", Refused);
  Client.ConnectToAsync(L"127.0.0.1", Refused);
  Client.ConnectToAsync(L"127.0.0.1", Listener->Port());
  std::vector<std::string> Outcomes;
  // Stops at the first "connect"; since calls run in order, both failures are already recorded by
  // then.
  ASSERT_TRUE(WaitUntil([&] {
    const auto Events = Client.Events.Get();
    return std::find(Events.begin(), Events.end(), "connect") != Events.end();
  }));
  for (const auto& Event : Client.Events.Get())
    if (Event == "connect" || Event == "connect-failure") Outcomes.push_back(Event);
  EXPECT_EQ(Outcomes, (std::vector<std::string>{"connect-failure", "connect-failure", "connect"}));
  EXPECT_EQ(Client.Port(), Listener->Port());
}

TEST_F(SocketClientTest, ConnectToReplacesTheSocketOnlyBetweenSends) {
  auto Listener = LoopbackListener();
  TProbeClient Client;
  ASSERT_TRUE(Client.ConnectTo(L"127.0.0.1", Listener->Port()));
  TdsSocket* Old = Client.Socket();
  // The held lock stands in for a sender. The ConnectTo on the other thread must wait for UnLock
  // before it replaces the socket.
  Client.Lock();  // a sender is writing
  std::atomic<bool> Done{false};
  std::thread Reconnect([&] {
    Client.ConnectTo(L"127.0.0.1", Listener->Port());
    Done = true;
  });
  Sleep(200);
  // After 200 ms the reconnect is still blocked and the socket pointer has not changed.
  EXPECT_FALSE(Done.load());
  EXPECT_EQ(Client.Socket(), Old);
  // The old socket can still be written through while the lock is held.
  Old->WriteStr("still mine");  // the socket the sender holds is alive (closed, not freed)
  Client.UnLock();
  Reconnect.join();
  EXPECT_NE(Client.Socket(), Old);
  EXPECT_EQ(Client.State(), csConnected);
}

TEST_F(SocketClientTest, ReconnectIntervalTakesOnlyValuesAboveOneHundred) {
  TProbeClient Client;
  // 100 is not taken and the interval reads 2000; 101 is taken as given.
  Client.SetReconnectInterval(100);
  EXPECT_EQ(Client.ReconnectInterval(), 2000u);
  Client.SetReconnectInterval(101);
  EXPECT_EQ(Client.ReconnectInterval(), 101u);
}

TEST_F(SocketClientTest, DestroyedClientGetsNoReconnectTurn) {
  // Static because a local class cannot capture local variables.
  static std::atomic<int> Turns{0};
  struct TCountingClient : TSocketClient {
    ~TCountingClient() override { StopCallbacks(); }
    void DoReconnect() override { ++Turns; }
  };
  {
    TCountingClient Client;
    Client.SetReconnectOnFailure(true);
    Client.ConnectTo(L"127.0.0.1", RefusingPort());
    ASSERT_TRUE(Client.RegisteredForReconnect());
    // The client is registered for reconnect and 3000 fake ms pass before it is destroyed at the
    // end of the block.
    Clock.Advance(3000);
    Sleep(20);
  }
  // A second client is alive while the clock then moves 8000 ms; TProbeClient's own DoReconnect
  // does not touch Turns.
  TProbeClient KeepsThePoolAlive;
  AdvanceUntil(
      Clock, [] { return false; }, 8000, 400);
  EXPECT_EQ(Turns.load(), 0);
}

// ------------------------------------------------------------------ server

TEST_F(SocketServerTest, ClientIdsStartAtOneAgainAfterStop) {
  TSocketServer Server;
  std::vector<uint32_t> Ids;
  std::mutex IdsLock;
  // Runs on server threads, so Ids is guarded.
  Server.OnClientConnect = [&](TSocketServer*, TSocketClient* Client) {
    std::lock_guard<std::mutex> Guard(IdsLock);
    Ids.push_back(Client->ID());
  };
  std::vector<std::string> States;
  Server.OnMonitoredStateChanged = [&](TSocketServerMonitoredState State, const std::wstring&) {
    States.push_back(std::to_string(State));
  };
  ASSERT_TRUE(Server.Start(0));
  EXPECT_NE(Server.Port(), 0);
  std::vector<std::unique_ptr<TdsSocket>> Peers;
  // Waits for each connection before opening the next, so IDs are given in the order 1, 2, 3.
  for (int i = 0; i < 3; ++i) {
    Peers.push_back(ConnectRaw(Server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == i + 1; }));
  }
  EXPECT_TRUE(Server.Running());
  Server.Stop();
  EXPECT_FALSE(Server.Running());
  // Restarting on a fresh port after Stop begins the IDs again at 1.
  ASSERT_TRUE(Server.Start(0));
  Peers.push_back(ConnectRaw(Server.Port()));
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
  Server.Stop();
  EXPECT_EQ(Ids, (std::vector<uint32_t>{1, 2, 3, 1}));
  // started, listening, terminated, disabled; twice
  EXPECT_EQ(States, (std::vector<std::string>{"1", "2", "3", "0", "1", "2", "3", "0"}));
}

TEST_F(SocketServerTest, StartOnABusyPortFails) {
  auto Busy = LoopbackListener();
  TSocketServer Server;
  std::vector<TSocketServerMonitoredState> States;
  Server.OnMonitoredStateChanged = [&](TSocketServerMonitoredState State, const std::wstring&) {
    States.push_back(State);
  };
  // Binding a port held by Busy fails. The state goes started then terminated, never listening,
  // and LastError carries the bind message.
  EXPECT_FALSE(Server.Start(Busy->Port()));
  EXPECT_EQ(Server.LastError(), L"unable to bind socket to port");
  EXPECT_EQ(States, (std::vector<TSocketServerMonitoredState>{sssStarted, sssTerminated}));
  EXPECT_FALSE(Server.Running());
}

TEST_F(SocketServerTest, StopClosesEveryClientOnceAndWaitsForTheirReaders) {
  TSocketServer Server;
  Server.SetClientClass(SocketClientClassOf<TServerProbeClient>());
  std::atomic<int> Disconnected{0};
  Server.OnClientDisconnect = [&](TSocketServer*, TSocketClient*) { ++Disconnected; };
  ASSERT_TRUE(Server.Start(0));
  std::vector<std::unique_ptr<TdsSocket>> Peers;
  for (int i = 0; i < 3; ++i) Peers.push_back(ConnectRaw(Server.Port()));
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 3; }));
  // Stop returns only after every server hook and client hook has run, three each. The 200 ms
  // sleep then shows that no late disconnect follows.
  Server.Stop();
  EXPECT_EQ(Disconnected.load(), 3);
  EXPECT_EQ(ServerClientDisconnects.load(), 3);
  EXPECT_EQ(Server.ClientCount(), 0);
  Sleep(200);
  EXPECT_EQ(Disconnected.load(), 3);
  EXPECT_EQ(ServerClientDisconnects.load(), 3);
}

// Counts the idle passes, so the test can move the clock one pass at a time.
class TPassCountingServer : public TSocketServer {
public:
  ~TPassCountingServer() override { StopCallbacks(); }
  std::atomic<int> Passes{0};
  std::atomic<uint64_t> LastPassAt{0};

  // Moves the clock by one pass interval and waits until that pass is over.
  bool NextPass(TFakeNetClock& Clock, DWORD LimitMs = 20000) {
    // Moves the clock once per call. It returns false if no new pass begins within LimitMs of real
    // time, and a missed pass is not retried here.
    const int Before = Passes.load();
    Clock.Advance(IdlePassMs);
    if (!WaitUntil([&] { return Passes.load() > Before; }, LimitMs)) return false;
    Lock();  // a pass holds the lock until it is done
    UnLock();
    return true;
  }

protected:
  // Records the time and count of each pass; the test uses LastPassAt to measure how long the
  // client had been silent.
  void DoTimeoutCheck() override {
    LastPassAt = NetClock().NowMs();
    ++Passes;
  }
};

TEST_F(SocketServerTest, SilentClientTimesOutWithinASecondOfItsLimit) {
  const struct {
    const char* Name;
    TSocketClientClass Class;
    bool TimesOut;
  } Cases[] = {{"timed", SocketClientClassOf<TShortTimeoutClient>(), true},
               {"timeout disabled", SocketClientClassOf<TUntimedClient>(), false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ServerClientIdleTimeouts = 0;
    TPassCountingServer Server;
    Server.SetClientClass(Case.Class);
    // The idle thread starts in its own time; from its first pass on it follows the clock.
    for (int Try = 0; Try < 20 && !Server.NextPass(Clock, 500);) ++Try;
    ASSERT_GT(Server.Passes.load(), 0);
    ASSERT_TRUE(Server.Start(0));
    auto Peer = ConnectRaw(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
    Server.Lock();
    // Read under the server lock, since the client list belongs to the server's threads.
    const uint64_t LastUsed = Server.GetClient(0)->LastUsed();
    Server.UnLock();
    // At most 8 passes, stopping at the first timeout.
    for (int Pass = 0; Pass < 8 && ServerClientIdleTimeouts.load() == 0; ++Pass)
      ASSERT_TRUE(Server.NextPass(Clock));
    EXPECT_EQ(ServerClientIdleTimeouts.load() > 0, Case.TimesOut);
    if (Case.TimesOut) {
      // A timeout must come after more than 3000 ms of silence and at most 1000 ms past that
      // limit.
      const uint64_t Silent = Server.LastPassAt.load() - LastUsed;
      EXPECT_GT(Silent, 3000u);
      EXPECT_LE(Silent, 4000u);
      EXPECT_TRUE(WaitUntil([&] { return Server.ClientCount() == 0; }));
    }
  }
}

TEST_F(SocketServerTest, ClientThatNeverReadsDoesNotBlockABroadcast) {
  TSocketServer Server;
  // The stuck peer never reads, so its buffers fill after some rounds. The test expects the writes
  // to it to give up so that both readers still get every chunk within 30 s.
  Server.SendTimeout = 500;
  ASSERT_TRUE(Server.Start(0));
  auto Stuck = ConnectRaw(Server.Port());
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
  std::vector<std::unique_ptr<TdsSocket>> Readers;
  for (int i = 0; i < 2; ++i) Readers.push_back(ConnectRaw(Server.Port()));
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 3; }));

  constexpr int Rounds = 160;
  const std::string Chunk(65536, 'z');
  // Each reader expects 160 × 65536 = 10485760 bytes.
  std::atomic<int64_t> Received[2] = {0, 0};
  std::vector<std::thread> Threads;
  for (int i = 0; i < 2; ++i)
    Threads.emplace_back([&, i] {
      char Buffer[65536];
      while (Received[i] < int64_t(Rounds) * 65536) {
        const int Got = Readers[i]->Read(Buffer, sizeof(Buffer));
        if (Got <= 0) break;
        Received[i] += Got;
      }
    });
  const ULONGLONG Began = GetTickCount64();
  for (int Round = 0; Round < Rounds; ++Round) {
    Server.Lock();
    // ClientCount is read on every round, so the number of clients written to follows the server's
    // current list.
    for (int i = 0; i < Server.ClientCount(); ++i) {
      TdsSocket* Socket = Server.GetClient(i)->Socket();
      Socket->WriteAll(Chunk.data(), static_cast<int>(Chunk.size()));
    }
    Server.UnLock();
  }
  for (auto& Thread : Threads) Thread.join();
  EXPECT_LT(GetTickCount64() - Began, 30000u);
  EXPECT_EQ(Received[0].load(), int64_t(Rounds) * 65536);
  EXPECT_EQ(Received[1].load(), int64_t(Rounds) * 65536);
  // The stuck client is expected to have been removed once the broadcast ends.
  EXPECT_TRUE(WaitUntil([&] { return Server.ClientCount() == 2; }));  // the stuck one was dropped
}

TEST_F(SocketServerTest, VerboseLoggingWritesFourLinesPerConnection) {
  for (const bool Verbose : {false, true}) {
    SCOPED_TRACE(Verbose ? "verbose" : "quiet");
    TSocketServer Server;
    Server.VerboseLogging = Verbose;
    std::mutex LinesLock;
    std::vector<std::wstring> Lines;
    Server.LogEvent = [&](TSocketServer*, const std::wstring& Line) {
      std::lock_guard<std::mutex> Guard(LinesLock);
      Lines.push_back(Line);
    };
    ASSERT_TRUE(Server.Start(0));
    auto Peer = ConnectRaw(Server.Port());
    ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
    // Gives the server time to log the client's reader start before Stop.
    Sleep(100);
    Server.Stop();
    std::lock_guard<std::mutex> Guard(LinesLock);
    if (!Verbose) {
      EXPECT_TRUE(Lines.empty());
      continue;
    }
    // Quiet logging writes nothing. Verbose logging writes these six lines in order: the accept
    // loop's wait line, before and after the client, wraps the three lines for the connection.
    const std::vector<std::wstring> Expected = {
        L"Waiting for a Mistrand client to connect...",
        L"Accepted socket connection from 127.0.0.1. Total: 1 connected clients.",
        L"Adding client to server: 127.0.0.1",
        L"Starting client reader: 127.0.0.1",
        L"Waiting for a Mistrand client to connect...",
        L"Shutting down socket server."};
    EXPECT_EQ(Lines, Expected);
  }
}

TEST_F(SocketServerTest, UdpServerTakesDatagramsAndSurvivesAnEmptyOne) {
  TSocketServer Server;
  Server.SetClientClass(SocketClientClassOf<TServerProbeClient>());
  ASSERT_TRUE(Server.StartUDP(Loopback, 0));
  EXPECT_TRUE(Server.UDP());
  // StartUDP registers one client for the server's own socket before any datagram arrives.
  ASSERT_EQ(Server.ClientCount(), 1);
  TdsSocket Sender(true);
  ASSERT_TRUE(Sender.CreateSocket());
  // The empty datagram is sent first; a count of exactly 4 shows the reader took it as zero bytes
  // and went on to read "ping".
  Sender.WriteTo(Loopback, Server.Port(), "", 0);
  Sender.WriteTo(Loopback, Server.Port(), "ping", 4);
  EXPECT_TRUE(WaitUntil([] { return ServerClientDataBytes.load() == 4; }));
  // 120000 fake ms leave the count at 1, so the idle pass does not remove this client.
  Clock.Advance(120000);  // the idle pass leaves the server's own socket alone
  Sleep(100);
  EXPECT_EQ(Server.ClientCount(), 1);
  Server.Stop();
  EXPECT_EQ(Server.ClientCount(), 0);
}

TEST_F(SocketServerTest, MulticastJoinsTheGroup) {
  TSocketServer Server;
  // One client is registered right after the join, the same as for plain UDP.
  EXPECT_TRUE(Server.StartMulticast(Loopback, inet_addr("239.255.42.99"), 0));
  EXPECT_EQ(Server.ClientCount(), 1);
}

// A listener that fails with the scripted errors (0: a real accept from a loopback listener).
class TScriptedListener : public TdsSocket {
public:
  explicit TScriptedListener(std::vector<int> Errors) : FErrors(std::move(Errors)) {}
  // Each call uses one script step. A nonzero entry sets that error and returns null; a zero
  // entry, or any call past the script, accepts on Real. With {WSAECONNRESET, WSAENOBUFS, 0,
  // WSAENOTSOCK}, calls 0 and 1 fail, call 2 accepts and call 3 fails.
  std::unique_ptr<TdsSocket> AcceptSocket() override {
    const size_t Step = FStep++;
    if (Step < FErrors.size() && FErrors[Step] != 0) {
      SetLastError(FErrors[Step]);
      return nullptr;
    }
    return Real->AcceptSocket();
  }
  size_t Steps() const { return FStep.load(); }
  // A real loopback listener made at construction; peers connect to its Port.
  std::unique_ptr<TdsSocket> Real = LoopbackListener();

private:
  std::vector<int> FErrors;
  // Atomic because the test reads Steps from another thread.
  std::atomic<size_t> FStep{0};
};

TEST_F(SocketServerTest, FailedAcceptsAreRetriedUntilTheListenerIsGone) {
  TSocketServer Server;
  std::mutex LinesLock;
  std::vector<std::wstring> Lines;
  Server.LogEvent = [&](TSocketServer*, const std::wstring& Line) {
    std::lock_guard<std::mutex> Guard(LinesLock);
    Lines.push_back(Line);
  };
  std::atomic<int> Terminated{0};
  Server.OnMonitoredStateChanged = [&](TSocketServerMonitoredState State, const std::wstring&) {
    if (State == sssTerminated) ++Terminated;
  };
  auto Listener = std::make_unique<TScriptedListener>(
      std::vector<int>{WSAECONNRESET, WSAENOBUFS, 0, WSAENOTSOCK});
  const uint16_t Port = Listener->Real->Port();
  // The peer connects before the thread starts, so the third accept returns it at once.
  auto Peer = ConnectRaw(Port);
  // Runs the accept loop directly on the scripted listener instead of through Start.
  auto Thread = MakeThread<TServerThread>(&Server, std::move(Listener));
  ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
  EXPECT_EQ(Server.ClientCount(), 1);  // the connection after two failures was served
  EXPECT_EQ(Terminated.load(), 1);
  std::lock_guard<std::mutex> Guard(LinesLock);
  // The first two errors are logged and retried; the third, 10038 (WSAENOTSOCK), is logged and
  // ends the thread with one terminated state.
  EXPECT_EQ(Lines, (std::vector<std::wstring>{L"*Error, accept didn't return a client: 10054",
                                              L"*Error, accept didn't return a client: 10055",
                                              L"*Error, accept didn't return a client: 10038"}));
}

TEST_F(SocketServerTest, ConnectionAcceptedAfterShutdownIsClosed) {
  TSocketServer Server;
  // An empty script makes every call a real accept; Steps reaching 1 means the thread has entered
  // its first accept.
  auto Listener = std::make_unique<TScriptedListener>(std::vector<int>{});
  const uint16_t Port = Listener->Real->Port();
  TScriptedListener* Scripted = Listener.get();
  auto Thread = MakeThread<TServerThread>(&Server, std::move(Listener));
  ASSERT_TRUE(WaitUntil([&] { return Scripted->Steps() == 1; }));
  Sleep(20);  // blocked in accept
  Thread->Terminate();
  // The connection arrives after Terminate, so the blocked accept returns it to a thread that is
  // already ending.
  auto Peer = ConnectRaw(Port);
  ASSERT_EQ(Peer->WaitForData(20, 0), 1);
  char Byte;
  // A read of 0 is an orderly close, so the connection was accepted and then closed without being
  // added as a client.
  EXPECT_EQ(Peer->Read(&Byte, 1), 0);  // closed at once, never served
  EXPECT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
  EXPECT_EQ(Server.ClientCount(), 0);
}

// ------------------------------------------------------------------ stress

TEST_F(SocketServerTest, ManyShortConnectionsAndDestroyWhileConnecting) {
  TSocketServer Server;
  ASSERT_TRUE(Server.Start(0));
  // Taken after Start, so the server's own threads are part of the baseline.
  const int ThreadsBefore = ThreadCount();
  std::atomic<int> Sent{0};
  std::vector<std::thread> Threads;
  // 8 threads × 200 rounds; every connect and send must succeed, giving 1600.
  for (int t = 0; t < 8; ++t)
    Threads.emplace_back([&] {
      for (int Round = 0; Round < 200; ++Round) {
        auto Client = std::make_unique<TProbeClient>();
        if (!Client->ConnectTo(L"127.0.0.1", Server.Port())) continue;
        Client->Lock();
        if (Client->Socket()->WriteStr("hello\r\n")) ++Sent;
        Client->UnLock();
        Client->Close();
      }
    });
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Sent.load(), 1600);

  const uint16_t Refused = RefusingPort();
  for (int Round = 0; Round < 100; ++Round) {
    auto Client = std::make_unique<TProbeClient>();
    // Round 0, for example, reconnects on failure and connects to the server twice, while round 1
    // tries only the refusing port. Each client is destroyed at once, with its connects possibly
    // still pending.
    Client->SetReconnectOnFailure(Round % 3 == 0);
    Client->ConnectToAsync(L"127.0.0.1", Round % 2 ? Refused : Server.Port());
    if (Round % 4 == 0) Client->ConnectToAsync(L"127.0.0.1", Server.Port());
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.ClientCount() == 0; }));
  // Allows one thread above the baseline once every short-lived client has gone.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= ThreadsBefore + 1; }));

  Server.Stop();
}
