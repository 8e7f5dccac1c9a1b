#include "net/ovSocketServer.h"

#include "foundation/ovStringTools.h"
#include "net/ovConnectionMonitor.h"
#include "net/ovNetClock.h"
#include "net/ovWinsockTools.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

std::wstring ExceptionText(const std::exception& E) { return CodePageToWide(E.what(), CP_ACP); }

uint64_t Distance(uint64_t A, uint64_t B) { return A > B ? A - B : B - A; }

// The stack kept for an accepted connection's reader: a thousand senders must fit in a 32-bit
// address space beside everything else (the program's default of 2 MB would take all of it).
constexpr unsigned AcceptedReaderStack = 512 * 1024;
// What a reader's wait receives at most: an accepted connection as much as one GLP read takes
// (a thousand of them wait at once), an outgoing one as much as a frame read takes.
constexpr int AcceptedReadAhead = 4096;
constexpr int OutgoingReadAhead = 65536;

}  // namespace

// ---------------------------------------------------------------- the reconnect pool

// Gives registered clients their turn to reconnect, on one monitor thread for the process: a
// client registered at t gets DoReconnect between t + 2 x ReconnectInterval and
// t + 3 x ReconnectInterval (the due test measures the distance from its reconnect time, and the
// waits double until it is passed).
class TReconnectPool {
public:
  TReconnectPool();
  TReconnectPool(const TReconnectPool&) = delete;
  TReconnectPool& operator=(const TReconnectPool&) = delete;

  void Add(TSocketClient* Client);
  // Takes Client out of the list; waits out a DoReconnect that runs.
  void Remove(TSocketClient* Client);

private:
  // The monitor's check: the due clients' turns, then the wait until the nearest is looked at.
  uint32_t GiveTurns();

  TCriticalSection FLock;
  std::vector<TSocketClient*> FClients;
  // Declared last, so its thread has ended before the list goes.
  std::unique_ptr<TConnectionMonitor> FMonitor;
};

namespace {

// The pool of the clients alive now; a client made after the last one went gets a new one.
std::shared_ptr<TReconnectPool> SharedReconnectPool() {
  static TCriticalSection Lock;
  static std::weak_ptr<TReconnectPool> Current;
  TLockGuard Guard(Lock);
  std::shared_ptr<TReconnectPool> Pool = Current.lock();
  if (!Pool) {
    Pool = std::make_shared<TReconnectPool>();
    Current = Pool;
  }
  return Pool;
}

}  // namespace

TReconnectPool::TReconnectPool()
    : FMonitor(std::make_unique<TConnectionMonitor>(
          INFINITE, [](HANDLE WakeEvent, uint32_t Ms) { WaitEventFor(WakeEvent, Ms); },
          "ReconnectPool")) {
  FMonitor->SetOnTimedCheck([this] { return GiveTurns(); });
  FMonitor->Start();
}

void TReconnectPool::Add(TSocketClient* Client) {
  {
    TLockGuard Guard(FLock);
    FClients.push_back(Client);
  }
  FMonitor->Wake();
}

void TReconnectPool::Remove(TSocketClient* Client) {
  TLockGuard Guard(FLock);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), Client), FClients.end());
  Client->FRegisteredForReconnect = false;
}

uint32_t TReconnectPool::GiveTurns() {
  TLockGuard Guard(FLock);
  uint64_t Now = NetClock().NowMs();
  for (size_t i = FClients.size(); i-- > 0;) {
    if (i >= FClients.size()) continue;  // a DoReconnect took others out
    TSocketClient* Client = FClients[i];
    if (Distance(Client->FReconnectAt.load(), Now) <= Client->FReconnectInterval) continue;
    Client->FRegisteredForReconnect = false;
    try {
      Client->DoReconnect();
    } catch (...) {
      // The pool serves every client; one failing turn must not end it.
    }
    // A new registration of the same client went behind this entry.
    if (i < FClients.size() && FClients[i] == Client) FClients.erase(FClients.begin() + i);
  }
  if (FClients.empty()) return INFINITE;  // until the next Add
  Now = NetClock().NowMs();
  uint64_t Nearest = UINT64_MAX;
  for (TSocketClient* Client : FClients)
    Nearest = std::min(Nearest, Distance(Client->FReconnectAt.load(), Now));
  return static_cast<uint32_t>(std::min<uint64_t>(Nearest + 1, INFINITE - 1));
}

// ---------------------------------------------------------------- TSocketClient

TSocketClient::TSocketClient()
    : FReconnectPool(SharedReconnectPool()), FLastUsed(NetClock().NowMs()) {}

TSocketClient::~TSocketClient() {
  StopCallbacks();
  if (FServer) FServer->RemoveClient(this);
  {
    TLockGuard Guard(FSocketLock);
    FSocket.reset();
  }
}

void TSocketClient::StopCallbacks() {
  FStopping = true;
  {
    TLockGuard Guard(FConnectThreadLock);
    FConnectThreadsDisabled = true;
  }
  Close();
  std::vector<std::unique_ptr<TConnectThread>> Threads;
  {
    TLockGuard Guard(FConnectThreadLock);
    Threads = std::move(FConnectThreads);
  }
  Threads.clear();  // each waits for its thread
  AbortReconnect();
  Close();  // whatever a connect that was under way opened meanwhile
}

bool TSocketClient::ReaderIsCurrentThread() {
  const TReader* Reader = FServer ? FServerReader : FReader.get();
  return Reader && Reader->ThreadID() == GetCurrentThreadId();
}

void TSocketClient::Close() {
  FNoReconnect = true;
  ++FCloseCount;
  std::unique_ptr<TReader> Reader;
  bool ReaderOwnsTheHandle = false;
  {
    TLockGuard Guard(FReaderLock);
    // The reader itself only closes the socket; its loop then ends.
    if (!ReaderIsCurrentThread()) {
      if (FServer)
        ReaderOwnsTheHandle = FServerReader && !FUDP;
      else
        Reader = std::move(FReader);
    }
  }
  if (Reader) Reader->Terminate();
  if (Reader || ReaderOwnsTheHandle) {
    // The reader may be waiting on the handle: it is woken, not closed under it. An accepted
    // connection's reader closes it on its way out; an outgoing one's is waited for here.
    TLockGuard Guard(FSocketLock);
    if (FSocket) FSocket->Shutdown();
  }
  Reader.reset();  // waits for the thread
  if (!ReaderOwnsTheHandle) {
    TLockGuard Guard(FSocketLock);
    if (FSocket) FSocket->Close();
  }
  SetState(csDisconnected);
}

bool TSocketClient::ConnectTo(const std::wstring& Host, uint16_t Port) {
  if (FServer || FStopping) return false;
  {
    // The reader cannot wait for itself to end; a hook on it uses ConnectToAsync.
    TLockGuard Guard(FReaderLock);
    if (ReaderIsCurrentThread()) return false;
  }
  TLockGuard OneAtATime(FConnectLock);
  Close();
  const uint32_t Closes = FCloseCount.load();
  FNoReconnect = false;
  auto NewSocket = std::make_unique<TdsSocket>();
  NewSocket->SetLowLatencyOverBandWidth(FLowLatencyOverBandwidth);
  {
    // Senders hold the client lock while they write: the old socket goes only between sends.
    TLockGuard Senders(FLock);
    TLockGuard Guard(FSocketLock);
    FSocket = std::move(NewSocket);
    FHost = Host;
    FPort = Port;
  }
  auto Failed = [this](bool Unresolved) {
    SetState(csDisconnected);
    if (Unresolved) DoResolveFailure();
    DoConnectFailure();
    RegisterForReconnect();
    return false;
  };
  SetState(csResolving);
  uint32_t Addr = INADDR_NONE;
  if (ResolveHostAddress(Host, Addr) != 0) return Failed(true);
  {
    TLockGuard Guard(FSocketLock);
    if (FCloseCount.load() != Closes) return Failed(false);
    FSocket->CreateSocket();
  }
  SetState(csConnecting);
  if (!FSocket->ConnectTo(Addr, Port)) return Failed(false);
  SetState(csConnected);
  {
    TLockGuard Guard(FReaderLock);
    if (FCloseCount.load() != Closes) {
      // Closed while connecting: the owner's Close wins.
      FSocket->Close();
      return Failed(false);
    }
    FReader = std::make_unique<TReader>(this, false);
    FReader->Start();
  }
  DoConnect();
  return true;
}

void TSocketClient::ConnectToAsync(const std::wstring& Host, uint16_t Port) {
  TLockGuard Guard(FConnectThreadLock);
  if (FConnectThreadsDisabled) return;
  std::erase_if(FConnectThreads, [](const auto& Thread) { return Thread->Finished(); });
  FConnectThreads.push_back(MakeThread<TConnectThread>(this, Host, Port, FPendingConnectThread));
  FPendingConnectThread = FConnectThreads.back().get();
}

void TSocketClient::ConnectThreadDone(TConnectThread* Thread) {
  TLockGuard Guard(FConnectThreadLock);
  if (Thread->FNext)
    Thread->FNext->FPrevious = nullptr;
  else if (FPendingConnectThread == Thread)
    FPendingConnectThread = nullptr;
}

bool TSocketClient::ConnectToUDP(uint32_t Addr, uint16_t Port) {
  if (FStopping) return false;
  TLockGuard OneAtATime(FConnectLock);
  Close();  // a reader of the old socket must not outlive it
  FUDP = true;
  FPort = Port;
  FUDPAddr = Addr;
  auto NewSocket = std::make_unique<TdsSocket>(true);
  NewSocket->SetLowLatencyOverBandWidth(FLowLatencyOverBandwidth);
  const bool Created = NewSocket->CreateSocket();
  {
    TLockGuard Senders(FLock);
    TLockGuard Guard(FSocketLock);
    FSocket = std::move(NewSocket);
  }
  SetState(Created ? csConnected : csDisconnected);
  return Created;
}

void TSocketClient::AbortReconnect() { FReconnectPool->Remove(this); }

void TSocketClient::Attach(TSocketServer* Server, std::unique_ptr<TdsSocket> Socket) {
  FServer = Server;
  {
    TLockGuard Guard(FSocketLock);
    FSocket = std::move(Socket);
  }
  DoAttach();
  FServerReader = new TReader(this, true);
}

void TSocketClient::StartReader() {
  if (FServerReader) FServerReader->Start();
}

void TSocketClient::SetReconnectInterval(uint32_t Ms) {
  if (Ms != FReconnectInterval && Ms > 100) FReconnectInterval = Ms;
}

std::wstring TSocketClient::Host() const {
  TLockGuard Guard(FSocketLock);
  return FHost;
}

void TSocketClient::SetTTL(uint32_t Value) {
  FTTL = Value;
  TLockGuard Guard(FSocketLock);
  if (FSocket) FSocket->SetTTL(static_cast<int>(Value));
}

void TSocketClient::SetState(TClientState Value) {
  if (FState.exchange(Value) != Value) DoStateChange();
}

void TSocketClient::RegisterForReconnect() {
  if (!FReconnectOnFailure || FNoReconnect || FStopping) return;
  TLockGuard Guard(FLock);
  if (FRegisteredForReconnect || FStopping) return;
  FReconnectAt = NetClock().NowMs() + FReconnectInterval;
  FRegisteredForReconnect = true;
  FReconnectPool->Add(this);
}

void TSocketClient::UpdateLastUsed() { FLastUsed = NetClock().NowMs(); }

void TSocketClient::BeginSend(uint32_t SendTimeout) {
  FSendStart = NetClock().NowMs();
  FSendTimeout = SendTimeout;
}

void TSocketClient::EndSend() { FSendTimeout = 0; }

void TSocketClient::DoDataAvailable() {
  // Nothing uses the bytes here, but they must leave the socket: unread data would wake the
  // reader again at once, and a read of 0 bytes is how a closed peer shows.
  char Buffer[65536];
  if (FSocket) FSocket->Read(Buffer, sizeof(Buffer));
}

void TSocketClient::DoIdleTimeout() { Close(); }

void TSocketClient::IdleChecks() {
  if (FUDP) return;
  const uint64_t Now = NetClock().NowMs();
  if (!FServer && !TimeoutDisabled() && ElapsedMs(Now, FLastUsed.load()) > FNOOPInterval) {
    // A sender holds the lock while it waits for its reply, which this thread must deliver.
    TLockGuard Held(FLock, std::try_to_lock);
    if (Held.Owns()) DoNOOP();
  }
  const uint32_t Limit = FSendTimeout.load();
  if (Limit != 0 && ElapsedMs(Now, FSendStart.load()) > Limit) {
    try {
      DoSendTimeout();
    } catch (...) {
      // The reader goes on; the hook reports through its own means.
    }
  }
}

// ---------------------------------------------------------------- TReader

TReader::TReader(TSocketClient* Client, bool AutoFree)
    : TovThread(true, "SocketReader", Client->FServer ? AcceptedReaderStack : 0),
      FClient(Client),
      FAutoFree(AutoFree) {}

TReader::~TReader() { WaitFor(); }

int TReader::WaitForData(TdsSocket& Socket) {
  // A TCP reader waits in a receive of its own, so the read after it asks the socket nothing.
  // Nothing comes due on a server-side connection's own (no keep-alive; its sends are bounded by
  // the socket's send time-out), so its reader waits for data alone and costs nothing while idle;
  // it takes what one GLP read takes. An outgoing connection's receive stays under way while its
  // reader wakes for the idle checks.
  const bool TCP = !FClient->FUDP;
  if (TCP && FClient->FServer) return Socket.ReceiveAhead(INFINITE, AcceptedReadAhead);
  TNetDeadline Deadline(ReaderWaitMs);
  for (;;) {
    const uint32_t Real = NetClock().RealWaitMs(Deadline.Remaining());
    const int Result =
        TCP ? Socket.ReceiveAhead(Real, OutgoingReadAhead)
            : Socket.WaitForData(static_cast<int>(Real / 1000), static_cast<int>(Real % 1000) * 1000);
    if (Result != 0 || Terminated() || Deadline.Passed()) return Result;
  }
}

void TReader::Loop() {
  TSocketClient& Client = *FClient;
  TdsSocket& Socket = *Client.FSocket;
  Socket.InitWaitFor();
  for (;;) {
    const int Result = WaitForData(Socket);
    if (!Terminated()) {
      if (Result == 0) {
        Client.IdleChecks();
      } else if (Result == 1) {
        Client.UpdateLastUsed();
        try {
          Client.DoDataAvailable();
        } catch (...) {
          // One bad packet handler does not end the connection.
        }
      }
    }
    if (Terminated() || (!Socket.Connected() && !Client.FUDP)) break;
    if (Socket.Error() || Socket.Socket() == INVALID_SOCKET) break;
  }
}

void TReader::Execute() {
  TSocketClient* Client = FClient;
  try {
    Client->DoReaderStart();
    Loop();
  } catch (...) {
    // The connection ends as if the peer had closed it.
  }
  {
    TLockGuard Guard(Client->FSocketLock);
    if (Client->FSocket) Client->FSocket->Close();
  }
  Client->SetState(csDisconnected);
  try {
    Client->DoDisconnect();
  } catch (...) {
    // The connection has ended whatever the hook did; the reconnect and the clean-up still come.
  }
  try {
    Client->RegisterForReconnect();
  } catch (...) {
    // The reader ends either way; the link then waits for its owner's next ConnectTo.
  }
  if (!FAutoFree) return;
  // The client leaves its server while it is still whole, so the server's handlers see all of it;
  // the server joins this thread before it lets its owner go on.
  if (TSocketServer* Server = Client->FServer) {
    Server->RetireReader(this);
    Server->RemoveClient(Client);
  }
  delete Client;
}

// ---------------------------------------------------------------- TConnectThread

TConnectThread::TConnectThread(TSocketClient* Client, std::wstring Host, uint16_t Port,
                               TConnectThread* Previous)
    : TovThread(false, "SocketConnect"),
      FClient(Client),
      FHost(std::move(Host)),
      FPort(Port),
      FPrevious(Previous) {
  if (Previous) Previous->FNext = this;
}

TConnectThread::~TConnectThread() { WaitFor(); }

void TConnectThread::Execute() {
  try {
    FClient->Close();
    for (;;) {
      {
        TLockGuard Guard(FClient->FConnectThreadLock);
        if (!FPrevious) break;
      }
      Sleep(1);
    }
    if (!FClient->FStopping) FClient->ConnectTo(FHost, FPort);
  } catch (...) {
    // A failed attempt shows in the client's state.
  }
  FClient->ConnectThreadDone(this);
}

// ---------------------------------------------------------------- TSocketServer

TSocketServer::TSocketServer(bool LowLatency)
    : FClientClass(SocketClientClassOf<TSocketClient>()), FLowLatency(LowLatency) {
  FTimeoutThread = MakeThread<TTimeoutThread>(this);
}

TSocketServer::~TSocketServer() { StopCallbacks(); }

void TSocketServer::StopCallbacks() {
  Stop();
  if (FTimeoutThread) FTimeoutThread->Shutdown();
  JoinRetiredReaders(true);
}

void TSocketServer::DoLog(const std::wstring& LogMsg) {
  if (LogEvent) LogEvent(this, LogMsg);
}

void TSocketServer::ReportState(TSocketServerMonitoredState State) {
  if (OnMonitoredStateChanged) OnMonitoredStateChanged(State, FLastError);
}

bool TSocketServer::Start(uint16_t Port) {
  FUDP = false;
  Stop();
  ReportState(sssStarted);
  FPort = Port;
  auto Listener = std::make_unique<TdsSocket>();
  Listener->SetLowLatencyOverBandWidth(FLowLatency);
  Listener->SetPort(Port);
  const wchar_t* Failure = nullptr;
  try {
    if (!Listener->CreateSocket())
      Failure = L"error creating socket";
    else if (!Listener->Bind())
      Failure = L"unable to bind socket to port";
    else if (!Listener->Listen())
      Failure = L"unable to set socket to listen";
  } catch (...) {
    Listener.reset();
    ReportState(sssTerminated);
    throw;
  }
  if (Failure) {
    FLastError = Failure;
    Listener.reset();
    ReportState(sssTerminated);
    return false;
  }
  FPort = Listener->Port();
  FServerThread = MakeThread<TServerThread>(this, std::move(Listener));
  return true;
}

bool TSocketServer::StartUDP(uint32_t Addr, uint16_t Port) {
  FUDP = true;
  Stop();
  ReportState(sssStarted);
  FPort = Port;
  auto Socket = std::make_unique<TdsSocket>(true);
  Socket->SetBroadcast(true);
  Socket->SetReuseAddress(true);
  Socket->SetLowLatencyOverBandWidth(FLowLatency);
  Socket->SetAddress(Addr);
  Socket->SetPort(Port);
  const wchar_t* Failure = nullptr;
  if (!Socket->CreateSocket())
    Failure = L"error creating udp socket";
  else if (!Socket->Bind())
    Failure = L"unable to bind udp socket to port";
  if (Failure) {
    FLastError = Failure;
    Socket.reset();
    ReportState(sssTerminated);
    return false;
  }
  FPort = Socket->Port();
  AddNewClient(std::move(Socket), true);
  return true;
}

bool TSocketServer::StartMulticast(uint32_t LocalAddr, uint32_t MulticastAddr, uint16_t Port) {
  if (!StartUDP(0, Port)) return false;
  ip_mreq Request{};
  Request.imr_multiaddr.s_addr = MulticastAddr;
  Request.imr_interface.s_addr = LocalAddr;
  TLockGuard Guard(FLock);
  if (FClients.empty() || !FClients.front()->Socket()) return false;
  return setsockopt(FClients.front()->Socket()->Socket(), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                    reinterpret_cast<const char*>(&Request), sizeof(Request)) == 0;
}

void TSocketServer::AddNewClient(std::unique_ptr<TdsSocket> Socket, bool UDP) {
  std::unique_ptr<TSocketClient> Client = FClientClass();
  const std::wstring Peer = IPToText(Socket->RemoteAddress());
  if (UDP)
    Client->SetUDP(true);
  else
    Socket->SetSendTimeout(SendTimeout);  // a client that stops reading cannot stall its senders
  try {
    Client->Attach(this, std::move(Socket));
  } catch (const std::exception& E) {
    Log(L"Exception during client initialization: " + ExceptionText(E));
    return;  // it has no reader to end it, so it never joins the list
  } catch (...) {
    Log(L"Exception during client initialization: unknown exception");
    return;
  }
  VerboseLog(L"Adding client to server: " + Peer);
  AddClient(Client.get());
  VerboseLog(L"Starting client reader: " + Peer);
  Client.release()->StartReader();  // the reader owns it from here
}

void TSocketServer::Stop() {
  const bool HadAcceptThread = FServerThread != nullptr;
  if (FServerThread) {
    FServerThread->Shutdown();
    FServerThread->WaitFor();
  }
  {
    TLockGuard Guard(FLock);
    const size_t Count = FClients.size();
    for (size_t i = 0; i < Count && i < FClients.size(); ++i) FClients[i]->Close();
  }
  // The ending readers need the lock to leave the list.
  for (;;) {
    {
      TLockGuard Guard(FLock);
      if (FClients.empty()) break;
    }
    Sleep(5);
  }
  JoinRetiredReaders(true);
  if (HadAcceptThread) {
    FServerThread.reset();
    ReportState(sssDisabled);
  }
  TLockGuard Guard(FLock);
  FNextID = 1;
}

bool TSocketServer::Running() const {
  return FServerThread && !FServerThread->Terminated() && !FServerThread->Finished();
}

TSocketClient* TSocketServer::GetClient(int Index) const {
  TLockGuard Guard(FLock);
  return FClients.at(static_cast<size_t>(Index));
}

int TSocketServer::ClientCount() const {
  TLockGuard Guard(FLock);
  return static_cast<int>(FClients.size());
}

void TSocketServer::AddClient(TSocketClient* Client) {
  TLockGuard Guard(FLock);
  if (FNextID == 0) FNextID = 1;
  Client->FID = FNextID++;
  FClients.push_back(Client);
  try {
    if (OnMonitoredClientCountChanged)
      OnMonitoredClientCountChanged(static_cast<int>(FClients.size()));
    if (OnClientConnect) OnClientConnect(this, Client);
  } catch (...) {
    // The connection is served whatever its announcement did.
  }
}

void TSocketServer::RemoveClient(TSocketClient* Client) {
  TLockGuard Guard(FLock);
  const auto It = std::find(FClients.begin(), FClients.end(), Client);
  if (It == FClients.end()) return;
  FClients.erase(It);
  try {
    if (OnMonitoredClientCountChanged)
      OnMonitoredClientCountChanged(static_cast<int>(FClients.size()));
    if (OnClientDisconnect) OnClientDisconnect(this, Client);
  } catch (...) {
    // Called on the way to freeing the client: nothing may stop that.
  }
}

void TSocketServer::RetireReader(TReader* Reader) {
  TLockGuard Guard(FLock);
  FRetiredReaders.emplace_back(Reader);
}

void TSocketServer::JoinRetiredReaders(bool All) {
  std::vector<std::unique_ptr<TReader>> Joining;
  {
    TLockGuard Guard(FLock);
    for (auto& Reader : FRetiredReaders)
      if (All || Reader->Finished()) Joining.push_back(std::move(Reader));
    std::erase(FRetiredReaders, nullptr);
  }
  Joining.clear();  // each waits for its thread, outside the lock its client's removal needs
}

void TSocketServer::IdlePass() {
  {
    TLockGuard Guard(FLock);
    try {
      DoTimeoutCheck();
      const uint64_t Now = NetClock().NowMs();
      const size_t Count = FClients.size();
      for (size_t i = 0; i < Count && i < FClients.size(); ++i) {
        TSocketClient* Client = FClients[i];
        // A UDP server's one client is the server's own socket, not a peer that can go idle.
        if (Client->TimeoutDisabled() || Client->UDP()) continue;
        if (ElapsedMs(Now, Client->LastUsed()) <= Client->TimeoutValue()) continue;
        // A client whose lock is busy is sending: its turn comes with the next pass.
        TLockGuard Held(Client->FLock, std::try_to_lock);
        if (!Held.Owns()) continue;
        try {
          Client->DoIdleTimeout();
        } catch (...) {
          // One failing hook must not cost the other clients their pass.
        }
      }
    } catch (...) {
      // The pass ends; the next one comes in a second.
    }
  }
  JoinRetiredReaders(false);
}

// ---------------------------------------------------------------- TServerThread

TServerThread::TServerThread(TSocketServer* Server, std::unique_ptr<TdsSocket> Listener)
    : TovThread(false, "SocketServer"), FServer(Server), FListener(std::move(Listener)) {}

TServerThread::~TServerThread() {
  Shutdown();
  WaitFor();
}

void TServerThread::Shutdown() {
  Terminate();
  FListener->Close();
}

namespace {

// Errors after which the listening socket is of no use any more; any other accept failure
// concerns one connection (or a passing shortage) and the loop goes on.
bool AcceptErrorIsFatal(int Error) {
  switch (Error) {
    case WSANOTINITIALISED:
    case WSAENETDOWN:
    case WSAEFAULT:
    case WSAEINVAL:
    case WSAENOTSOCK:
    case WSAEOPNOTSUPP:
    case WSAEBADF:
      return true;
    default:
      return false;
  }
}

bool AcceptErrorIsShortage(int Error) { return Error == WSAEMFILE || Error == WSAENOBUFS; }

}  // namespace

void TServerThread::AcceptOne() {
  FServer->VerboseLog(L"Waiting for a Mistrand client to connect...");
  std::unique_ptr<TdsSocket> Socket = FListener->AcceptSocket();
  if (Terminated()) return;  // a socket accepted now is closed with it
  if (Socket) {
    try {
      FServer->VerboseLog(L"Accepted socket connection from " + IPToText(Socket->RemoteAddress()) +
                          L". Total: " + std::to_wstring(FServer->ClientCount() + 1) +
                          L" connected clients.");
      FServer->AddNewClient(std::move(Socket), false);
    } catch (const std::exception& E) {
      FServer->Log(L"Exception while starting the client: " + ExceptionText(E));
    }
    return;
  }
  const int Error = FListener->LastError();
  FServer->Log(L"*Error, accept didn't return a client: " + std::to_wstring(Error));
  if (AcceptErrorIsFatal(Error)) return;
  FListener->SetLastError(0);
  Sleep(AcceptErrorIsShortage(Error) ? 100 : 10);
}

void TServerThread::Execute() {
  FServer->ReportState(sssListening);
  while (!Terminated() && !FListener->Error()) {
    try {
      AcceptOne();
    } catch (const std::exception& E) {
      FServer->Log(L"Exception in accept loop: " + ExceptionText(E));
    } catch (...) {
      FServer->Log(L"Exception in accept loop: unknown exception");
    }
  }
  FServer->ReportState(sssTerminated);
  if (Terminated())
    FServer->VerboseLog(L"Shutting down socket server.");
  else
    FServer->VerboseLog(L"Socket Server shutting down for error: " + FServer->LastError());
}

// ---------------------------------------------------------------- TTimeoutThread

TTimeoutThread::TTimeoutThread(TSocketServer* Server)
    : TovThread(false, "SocketServerTimeout"),
      FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      FServer(Server) {}

TTimeoutThread::~TTimeoutThread() { Shutdown(); }

void TTimeoutThread::Shutdown() {
  Terminate();
  SetEvent(FEvent.Get());
  WaitFor();
}

void TTimeoutThread::Execute() {
  while (!Terminated()) {
    WaitEventFor(FEvent.Get(), IdlePassMs);
    if (Terminated()) break;
    FServer->IdlePass();
  }
}
