/*
 * Collects the program's status table, alerts, heartbeat and exception reports, and delivers them
 * in order over one connection to the local monitoring service. Callers on any thread put messages
 * into FPendingMsgs under FLock and wake the "MonitorAgent" sender thread; only that thread
 * connects, flushes a held exception report and sends the queue, or trims it while the service is
 * away. A heartbeat timer and an exception-flush timer feed the same path. Link events drive the
 * handshake: "serverinfo" is answered with a login, a successful login answer marks the link
 * validated, and every disconnection re-queues the whole status table. Shutdown stops the three
 * threads before it closes the link.
 */
#include "net/tsMonitorAgent.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/ovDataProtection.h"
#include "foundation/ovHash.h"
#include "foundation/ovLogFile.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovTools.h"
#include "foundation/ovVersionInfo.h"
#include "foundation/ovXMLUnicode.h"
#include "net/ovXMLClientServer.h"
#include "net/tsMonitorPrivateUtils.h"

using ovXMLUnicode::TXMLElement;

namespace {

const wchar_t* const MonitorHost = L"localhost";

void Log(const std::wstring& Msg) { LogMsg(Msg, ilInfo, 1); }

// The agent's connection: one TXMLClient to the service that reconnects by itself.
class TMonitorClientLink : public TMonitorLink {
public:
  // Used as the socket's send timeout on every connection.
  static constexpr uint32_t SendTimeoutMs = 10000;

  // Every client event is forwarded to the matching TMonitorLink callback that the agent installs.
  // The reconnect settings make the client itself retry after a lost or failed connection.
  TMonitorClientLink() : FClient(std::make_unique<TXMLClient>()) {
    FClient->SetReconnectOnFailure(true);
    FClient->SetReconnectInterval(2000);
    FClient->OnConnect = [this](TXMLClient* Client) {
      // A service that stops reading fails the send after this time (the link then closes)
      // instead of holding the sender, and with it the program's shutdown, for ever.
      if (TdsSocket* Socket = Client->Socket()) Socket->SetSendTimeout(SendTimeoutMs);
      OnConnect();
    };
    FClient->OnConnectFailure = [this](TXMLClient*) { OnConnectFailure(); };
    FClient->OnDisconnect = [this](TXMLClient*) { OnDisconnect(); };
    FClient->OnReconnect = [this](TXMLClient*) { OnReconnect(); };
    // The reply slot is left untouched, so no answer packet goes back to the service.
    FClient->OnPacket = [this](TXMLClient*, TXMLPacket* Packet, TXMLPacket*&) {
      OnPacket(Packet->PacketType, Packet->PacketSubType, Packet->Data());
    };
  }
  ~TMonitorClientLink() override { Shutdown(); }

  // Once Shutdown has begun this answers false without touching the client.
  bool Connected() override { return !FClosing.load() && FClient->Connected(); }
  void ConnectToAsync(const std::wstring& Host, uint16_t Port) override {
    if (!FClosing.load()) FClient->ConnectToAsync(Host, Port);
  }
  // After Shutdown this returns false, and SendQueue then leaves its head message queued.
  bool Send(const TMonitorMsgBase& Msg) override {
    if (FClosing.load()) return false;
    std::unique_ptr<TXMLPacket> Packet =
        FClient->CreatePacket(Msg.PacketType(), Msg.PacketSubType());
    Msg.WritePacket(Packet->Data());
    // No reply is awaited; the send frees the packet.
    return FClient->SendPacket(Packet.release(), nullptr, 0, L"", 10000);
  }
  void Shutdown() override {
    // exchange lets only the first call through, so the destructor's call after an explicit
    // Shutdown does nothing.
    if (FClosing.exchange(true)) return;
    // The client's own threads may still call in while it ends; the pointer stays valid for
    // them and the closing flag keeps them away from it.
    delete FClient.get();
    (void)FClient.release();
  }

private:
  std::unique_ptr<TXMLClient> FClient;
  std::atomic<bool> FClosing{false};
};

// Empty when the document has no root or the root has no child of that name.
std::wstring ElementText(TXMLUnicode& Data, const std::wstring& Name) {
  TXMLElement* Root = Data.Root();
  TXMLElement* Found = Root ? Root->ByName(Name) : nullptr;
  return Found ? Found->Text().AsString(L"") : std::wstring();
}

}  // namespace

// ---- Messages ------------------------------------------------------------------------------

void TMonitorMsgBase::WritePacket(TXMLUnicode&) const {}

// One element named by the identifier and holding the value; an identifier that is no XML name
// makes this throw, which SendQueue catches.
void TMonitorStatus::WritePacket(TXMLUnicode& Data) const { Data.WriteElement(Identifier, Value); }

// Built through Assign so that subclasses only need to extend Assign to copy their own fields.
std::unique_ptr<TMonitorStatus> TMonitorStatus::Clone() const {
  auto Copy = std::make_unique<TMonitorStatus>();
  Copy->Assign(*this);
  return Copy;
}

void TMonitorStatus::Assign(const TMonitorStatus& Src) {
  Identifier = Src.Identifier;
  Value = Src.Value;
}

// The row is one element named by the identifier with the value, holding one child element per
// index, in the order of Indices.
void TMonitorElementStatus::WritePacket(TXMLUnicode& Data) const {
  Data.CreateElement(Identifier, Value);
  for (const TMonitorTableIndex& Index : Indices) Data.WriteElement(Index.Identifier, Index.Value);
  Data.CloseElement();
}

std::unique_ptr<TMonitorStatus> TMonitorElementStatus::Clone() const {
  auto Copy = std::make_unique<TMonitorElementStatus>();
  Copy->Assign(*this);
  return Copy;
}

void TMonitorElementStatus::Assign(const TMonitorStatus& Src) {
  TMonitorStatus::Assign(Src);
  // From a plain TMonitorStatus only the identifier and value are copied; Indices stay as they
  // were.
  if (auto* Element = dynamic_cast<const TMonitorElementStatus*>(&Src)) Indices = Element->Indices;
}

void TMonitorElementRemoval::WritePacket(TXMLUnicode& Data) const {
  // Added before the base class opens the row element, so the attribute lands on Data's current
  // element, the packet root.
  Data.AddAttrib(L"removal", std::wstring(L"1"));
  TMonitorElementStatus::WritePacket(Data);
}

void TMonitorLogin::WritePacket(TXMLUnicode& Data) const {
  Data.WriteElement(L"appname", AppName);
  // One "apptype" element per member of the set, written as its integer value.
  for (TTamsolinAppType Type : AppTypes.Members())
    Data.WriteElement(L"apptype", static_cast<int32_t>(Type));
}

// The joined text holds the secret, so it is cleared once hashed; the caller clears its own copy
// of the secret.
std::wstring MonitorLoginDigest(const std::wstring& Secret, const std::wstring& Uid) {
  std::wstring Text = Secret + Uid;
  std::wstring Digest = MD5String(Text);
  SecureClear(Text);
  return Digest;
}

std::wstring TMonitorEnvironment::LoginSecret() { return GetMonitorLoginSecret(); }

// ---- Agent ---------------------------------------------------------------------------------

TMonitorAgent::TMonitorAgent(std::shared_ptr<TMonitorEnvironment> Environment,
                             std::unique_ptr<TMonitorLink> Link)
    : FEnvironment(Environment ? std::move(Environment) : std::make_shared<TMonitorEnvironment>()),
      FApplication(GetModuleFileNameOnly() + L"(" + std::to_wstring(GetCurrentProcessId()) + L")"),
      FClient(Link ? std::move(Link) : std::make_unique<TMonitorClientLink>()) {
  // Starting the exception clock at start-up means an exception in the first 500 ms is held and
  // flushed later rather than reported at once.
  FTicksAtStart = FEnvironment->TickCount();
  FTicksAtLastException = FTicksAtStart;

  // The link's events are wired here, before any connection attempt, as TMonitorLink requires.
  FClient->OnConnect = [this] { LinkConnected(); };
  FClient->OnConnectFailure = [this] { LinkConnectFailed(); };
  FClient->OnDisconnect = [this] { LinkDisconnected(); };
  FClient->OnReconnect = [this] { LinkReconnect(); };
  FClient->OnPacket = [this](const std::wstring& Type, const std::wstring& SubType,
                             TXMLUnicode& Data) { LinkPacket(Type, SubType, Data); };

  // The sender runs SenderRun once per SignalStart; all sending and queue trimming happen on this
  // thread.
  FAgentThread = MakeThread<TSignalThread>("MonitorAgent");
  FAgentThread->OnExecute = [this](TSignalThread*) { SenderRun(); };

  // The heartbeat timer runs from now, but its period is only set by Init.
  FHeartbeatThread = MakeThread<TTimerThread>();
  FHeartbeatThread->OnTimer = [this] { HeartbeatRun(); };
  FHeartbeatThread->Start();

  FExceptionFlushThread = MakeThread<TTimerThread>();
  // The flush timer only wakes the sender, whose run calls FlushHeldException.
  FExceptionFlushThread->OnTimer = [this] { FAgentThread->SignalStart(); };
  FExceptionFlushThread->Start();
}

TMonitorAgent::~TMonitorAgent() { Shutdown(); }

// The hook is taken out under FLock and detached after the lock is released. The threads end
// before the link because each of them can call into FClient.
void TMonitorAgent::Shutdown() {
  std::shared_ptr<IAttachMonitorToExceptionHandler> Hook;
  {
    TLockGuard Guard(FLock);
    if (FShutDown) return;
    FShutDown = true;
    Hook = std::move(FAttachToExceptionHandler);
  }
  if (Hook) Hook->DetachFromExceptionHandler();
  Hook.reset();
  // Everything that reaches the connection stops before the connection goes.
  FHeartbeatThread->Shutdown();
  FExceptionFlushThread->Shutdown();
  FAgentThread->Shutdown();
  FClient->Shutdown();
}

// Does nothing once the agent is shut down. The fixed application statuses are queued first, then
// the "initializing" status and its alert; after that the exception handler is attached and the
// heartbeat period comes from the environment.
void TMonitorAgent::Init(
    const std::wstring& AppTitle, TTamsolinAppTypes AppTypes,
    std::shared_ptr<IAttachMonitorToExceptionHandler> AttachToExceptionHandler) {
  {
    TLockGuard Guard(FLock);
    if (FShutDown) return;
    FAttachToExceptionHandler = AttachToExceptionHandler;
    FAppTypes = AppTypes;
  }
  AddStatus(L"tsAppName", AppTitle);
  AddStatus(L"tsAppVersion", GetAppVersionText(L"v"));
  AddStatus(L"tsAppFilename", GetModuleFileNameOnly());
  AddStatus(L"tsAppProcessId", static_cast<int>(GetCurrentProcessId()));
  AddStatus(L"tsAppSupplier", std::wstring(L"Kestrane"));
  AddStatus(L"tsAppFolder", SetTrailingChar(GetModulePath(), true, L'\\'));
  ReportAppStatus(tasInitializing);
  if (AttachToExceptionHandler) AttachToExceptionHandler->AttachToExceptionHandler();
  FHeartbeatThread->ResetTimer(FEnvironment->MonitorHeartbeat(), false);
}

// The stored value is what the caller asked for. A "running" status goes out as a critical error
// if any registered watchdog reports one; every other status passes unchanged. Each call also
// queues a status-change alert.
void TMonitorAgent::ReportAppStatus(TTamsolinAppStatus AppStatus) {
  FLastReportedAppStatus.store(AppStatus);
  TTamsolinAppStatus Reported = AppStatus;
  if (AppStatus == tasRunning) {
    TLockGuard Guard(FWatchdogLock);
    for (const auto& Watchdog : FWatchdogs) {
      if (Watchdog->GetCriticalError()) {
        Reported = tasCriticalError;
        break;
      }
    }
  }
  AddStatus(L"tsAppStatus", static_cast<int>(Reported));
  AddAlert(L"tsAppStatusEvent");
}

void TMonitorAgent::AddAlert(const std::wstring& AlertMsg) {
  Enqueue(std::make_unique<TMonitorAlert>(AlertMsg));
}

// The sender is woken outside FLock; a message offered after Shutdown is dropped.
void TMonitorAgent::Enqueue(std::unique_ptr<TMonitorMsgBase> Msg) {
  {
    TLockGuard Guard(FLock);
    if (FShutDown) return;
    FPendingMsgs.push_back(std::move(Msg));
  }
  FAgentThread->SignalStart();
}

std::wstring TMonitorAgent::StatusKey(const std::wstring& Identifier,
                                      const std::vector<TMonitorTableIndex>& TableIndices) {
  if (TableIndices.empty()) return Identifier;
  std::wstring Key = Identifier + L"[";
  for (size_t I = 0; I < TableIndices.size(); ++I) {
    if (I > 0) Key += L", ";
    Key += TableIndices[I].Identifier + L":" + TableIndices[I].Value;
  }
  return Key + L"]";
}

// FStatuses keeps its own copy, so the queued message can be sent and freed while the table still
// holds the last value for re-sending after a reconnection. A value equal to the stored one queues
// nothing and wakes nobody. For a row only the value needs updating, because the key already
// contains the indices.
void TMonitorAgent::PutStatus(std::unique_ptr<TMonitorStatus> Msg, const std::wstring& Key) {
  {
    TLockGuard Guard(FLock);
    if (FShutDown) return;
    auto Found = FStatuses.find(Key);
    if (Found != FStatuses.end()) {
      if (Found->second->Value == Msg->Value) return;
      Found->second->Value = Msg->Value;
    } else {
      FStatuses.emplace(Key, Msg->Clone());
    }
    FPendingMsgs.push_back(std::move(Msg));
  }
  FAgentThread->SignalStart();
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier, const std::wstring& Value) {
  PutStatus(std::make_unique<TMonitorStatus>(Identifier, Value), Identifier);
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier, int Value) {
  AddStatus(Identifier, std::to_wstring(Value));
}

// For example {true, false, true} becomes "101".
void TMonitorAgent::AddStatus(const std::wstring& Identifier, const std::vector<bool>& BitValues) {
  std::wstring Value;
  for (bool Bit : BitValues) Value += Bit ? L'1' : L'0';
  AddStatus(Identifier, Value);
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier,
                              const std::vector<TMonitorTableIndex>& TableIndices,
                              const std::wstring& Value) {
  PutStatus(std::make_unique<TMonitorElementStatus>(Identifier, Value, TableIndices),
            StatusKey(Identifier, TableIndices));
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier,
                              const std::vector<TMonitorTableIndex>& TableIndices,
                              const wchar_t* Value) {
  // A null value is sent as an empty string.
  AddStatus(Identifier, TableIndices, std::wstring(Value ? Value : L""));
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier,
                              const std::vector<TMonitorTableIndex>& TableIndices, int Value) {
  AddStatus(Identifier, TableIndices, std::to_wstring(Value));
}

void TMonitorAgent::AddStatus(const std::wstring& Identifier,
                              const std::vector<TMonitorTableIndex>& TableIndices, bool Value) {
  AddStatus(Identifier, TableIndices, std::wstring(Value ? L"1" : L"0"));
}

void TMonitorAgent::RemoveStatus(const std::wstring& Identifier,
                                 const std::vector<TMonitorTableIndex>& TableIndices) {
  {
    TLockGuard Guard(FLock);
    // Only a key present in the table produces a removal message; removing an unknown or already
    // removed row does nothing.
    if (FShutDown || FStatuses.erase(StatusKey(Identifier, TableIndices)) == 0) return;
    FPendingMsgs.push_back(
        std::make_unique<TMonitorElementRemoval>(Identifier, std::wstring(), TableIndices));
  }
  FAgentThread->SignalStart();
}

bool TMonitorAgent::GetStatus(const std::wstring& Key, std::wstring& Status) {
  TLockGuard Guard(FLock);
  auto Found = FStatuses.find(Key);
  // Status is emptied when the key is not in the table.
  Status = Found != FStatuses.end() ? Found->second->Value : std::wstring();
  return Found != FStatuses.end();
}

bool TMonitorAgent::RegisterWatchdog(std::unique_ptr<TMonitorWatchdogBase> Watchdog) {
  if (!Watchdog) return false;
  TLockGuard Guard(FWatchdogLock);
  // A watchdog with a trap identifier is a duplicate if another has the same trap identifier; one
  // without is compared by state identifier. A refused watchdog is freed when the unique_ptr
  // leaves this scope.
  const bool ByTrap = !Watchdog->TrapIdentifier().empty();
  for (const auto& Registered : FWatchdogs) {
    const bool Same = ByTrap ? Registered->TrapIdentifier() == Watchdog->TrapIdentifier()
                             : Registered->StateIdentifier() == Watchdog->StateIdentifier();
    if (Same) {
      Log(L"Watchdog already registerd for trap: \"" + Watchdog->TrapIdentifier() +
          L"\", state: \"" + Watchdog->StateIdentifier() + L"\".");
      return false;
    }
  }
  // Set only on acceptance, so a refused watchdog never points at the agent.
  Watchdog->FAgent = this;
  FWatchdogs.push_back(std::move(Watchdog));
  return true;
}

bool TMonitorAgent::DeregisterWatchdog(TMonitorWatchdogBase* Watchdog) {
  if (!Watchdog) return false;
  TLockGuard Guard(FWatchdogLock);
  auto Found = std::find_if(FWatchdogs.begin(), FWatchdogs.end(),
                            [Watchdog](const auto& Item) { return Item.get() == Watchdog; });
  if (Found == FWatchdogs.end()) {
    Log(L"No watchdog registered for \"" + Watchdog->TrapIdentifier() + L"\".");
    return false;
  }
  // Erasing frees the watchdog, so the caller's pointer must not be used after a true result.
  FWatchdogs.erase(Found);
  return true;
}

// ---- Exception reports ---------------------------------------------------------------------

void TMonitorAgent::OnExceptionEvent(const std::wstring& ExceptionDesc) {
  const DWORD Now = FEnvironment->TickCount();
  {
    TLockGuard Guard(FLock);
    if (FShutDown) return;
    // Within the interval only the newest description is held, replacing any earlier one, and the
    // flush timer is armed. Unsigned subtraction keeps the difference right across a tick-count
    // wrap.
    if (Now - FTicksAtLastException <= ExceptionReportInterval) {
      FLastException = ExceptionDesc;
      ArmExceptionFlush(Now);
      return;
    }
    FTicksAtLastException = Now;
    FLastException.clear();
  }
  ReportException(ExceptionDesc);
}

void TMonitorAgent::ArmExceptionFlush(DWORD Now) {
  // Example: last report at 1000, now 1200; elapsed is 200, wait is 500 - 200 + 1 = 301. The flush
  // then fires at 1501, when elapsed is 501 and passes the interval test.
  const DWORD Elapsed = Now - FTicksAtLastException;
  const DWORD Wait = Elapsed <= ExceptionReportInterval ? ExceptionReportInterval - Elapsed + 1 : 1;
  FExceptionFlushThread->ResetTimer(static_cast<int>(Wait), false);
}

// Runs on every sender pass. With nothing held it cancels the timer; if the interval has not yet
// passed it re-arms; otherwise it takes the held text and reports it after FLock is released.
void TMonitorAgent::FlushHeldException() {
  std::wstring Text;
  {
    TLockGuard Guard(FLock);
    if (FLastException.empty()) {
      FExceptionFlushThread->Cancel();
      return;
    }
    const DWORD Now = FEnvironment->TickCount();
    if (Now - FTicksAtLastException <= ExceptionReportInterval) {
      ArmExceptionFlush(Now);
      return;
    }
    Text = std::move(FLastException);
    FLastException.clear();
    FExceptionFlushThread->Cancel();
  }
  ReportException(Text);
}

void TMonitorAgent::ReportException(const std::wstring& Text) {
  AddStatus(L"tsAppLastException", Text);
  AddAlert(L"tsAppExceptionEvent");
}

// ---- Sender and heartbeat ------------------------------------------------------------------

void TMonitorAgent::EnsureConnection() {
  // FConnecting stops a second attempt from starting while one is pending or the client is
  // reconnecting on its own. A port of 0 means not yet read; it is read from the environment once
  // and reused after that.
  uint16_t Port;
  {
    TLockGuard Guard(FLock);
    if (FShutDown || FConnecting || FClient->Connected()) return;
    FConnecting = true;
    if (FServerPort == 0) FServerPort = static_cast<uint16_t>(FEnvironment->MonitorPort());
    Port = FServerPort;
  }
  FClient->ConnectToAsync(MonitorHost, Port);
}

// While disconnected nothing is sent and the oldest messages are dropped beyond the cap: 4100
// queued leaves the newest 4096.
void TMonitorAgent::SenderRun() {
  EnsureConnection();
  FlushHeldException();
  if (FClient->Connected()) {
    SendQueue();
    return;
  }
  TLockGuard Guard(FLock);
  while (FPendingMsgs.size() > MaxQueuedWhileDisconnected) FPendingMsgs.pop_front();
}

// The head is sent without holding FLock, so callers can keep queueing during a slow send. A
// failed send returns and keeps the head, so the next run retries it first.
void TMonitorAgent::SendQueue() {
  for (;;) {
    TMonitorMsgBase* Head;
    {
      TLockGuard Guard(FLock);
      if (FPendingMsgs.empty()) return;
      Head = FPendingMsgs.front().get();
    }
    // Only this thread takes messages out, so the head stays while it is sent.
    try {
      // The head is removed only after Send returns true or throws.
      if (!FClient->Send(*Head)) return;
    } catch (const std::exception&) {
      // A message whose packet cannot be built (an identifier that is no XML name) would
      // block the queue for good: it is dropped.
      Log(L"Monitor message dropped: its packet cannot be built");
    }
    TLockGuard Guard(FLock);
    FPendingMsgs.pop_front();
  }
}

void TMonitorAgent::HeartbeatRun() {
  EnsureConnection();
  // No heartbeat is queued while disconnected, so none pile up in the queue.
  if (!FClient->Connected()) return;
  // Uptime in centiseconds, for example 123456 ms after start gives "12345". Each value differs
  // from the last, so PutStatus always queues it.
  const DWORD Centiseconds = (FEnvironment->TickCount() - FTicksAtStart) / 10;
  AddStatus(L"tsAppHeartbeat", std::to_wstring(Centiseconds));
}

// ---- Connection events ---------------------------------------------------------------------

void TMonitorAgent::LinkConnected() {
  {
    // Clearing FConnecting lets a later loss start a new attempt. The link is not validated until
    // the service accepts the login.
    TLockGuard Guard(FLock);
    FConnecting = false;
    FValidated = false;
  }
  Log(L"Connected to Monitor Service");
}

void TMonitorAgent::LinkConnectFailed() {
  TLockGuard Guard(FLock);
  FValidated = false;
}

void TMonitorAgent::LinkDisconnected() {
  {
    TLockGuard Guard(FLock);
    // FConnecting stays set so EnsureConnection starts no attempt of its own and LinkReconnect
    // does the reconnecting. The whole table is re-queued so the service receives every status
    // again once it is reconnected.
    FConnecting = true;
    FValidated = false;
    if (!FShutDown)
      for (const auto& Entry : FStatuses) FPendingMsgs.push_back(Entry.second->Clone());
  }
  Log(L"Disconnected from Monitor Service");
}

void TMonitorAgent::LinkReconnect() {
  uint16_t Port;
  {
    TLockGuard Guard(FLock);
    // Uses the port cached by EnsureConnection; it does nothing unless a reconnection is expected
    // and the link is still down.
    if (FShutDown || !FConnecting || FClient->Connected()) return;
    Port = FServerPort;
  }
  FClient->ConnectToAsync(MonitorHost, Port);
}

void TMonitorAgent::LinkPacket(const std::wstring& Type, const std::wstring& SubType,
                               TXMLUnicode& Data) {
  // Packets other than "serverinfo" and the login answer are ignored.
  if (Type == L"serverinfo") {
    const std::wstring Version = ElementText(Data, L"version");
    int32_t Protocol = 0;
    if (TXMLElement* Root = Data.Root())
      if (TXMLElement* Found = Root->ByName(L"protocolversion"))
        Protocol = Found->Text().AsInteger(0);
    TTamsolinAppTypes AppTypes;
    {
      TLockGuard Guard(FLock);
      if (FShutDown) return;
      FServiceVersion = Version;
      AppTypes = FAppTypes;
    }
    // Only protocol 1 is answered. Any other value, including a missing element read as 0, leaves
    // the link unvalidated.
    if (Protocol != 1) {
      Log(L"Monitoring protocol mismatch for monitor service version: " + LineSafeText(Version));
      return;
    }
    std::wstring Secret = FEnvironment->LoginSecret();
    TMonitorLogin Login(MonitorLoginDigest(Secret, ElementText(Data, L"uid")), FApplication,
                        AppTypes);
    SecureClear(Secret);
    // The login goes straight to the link instead of through the queue, so it is not held behind
    // queued statuses.
    FClient->Send(Login);
  } else if (Type == L"msg" && SubType == L"login") {
    TXMLElement* Root = Data.Root();
    TXMLElement* Success = Root ? Root->ByName(L"success") : nullptr;
    // A missing "success" element counts as refused.
    const bool Accepted = Success && Success->Text().AsBool(false);
    {
      TLockGuard Guard(FLock);
      FValidated = Accepted;
    }
    if (Accepted) {
      Log(L"Connection with Monitor Service validated");
      // Wakes the sender so that messages queued before validation go out.
      FAgentThread->SignalStart();
    } else {
      Log(L"Failed to handshake with Monitor Service");
    }
  }
}

bool TMonitorAgent::Validated() {
  TLockGuard Guard(FLock);
  return FValidated;
}

std::wstring TMonitorAgent::ServiceVersion() {
  TLockGuard Guard(FLock);
  return FServiceVersion;
}

size_t TMonitorAgent::QueuedCount() {
  TLockGuard Guard(FLock);
  return FPendingMsgs.size();
}

// Made on first use, so it ends before the process-wide log and Winsock, which were set up
// before it.
TMonitorAgent& GlobalMonitorAgent() {
  static TMonitorAgent Instance;
  return Instance;
}

// After this the agent ignores all further reports.
void DoneMonitorAgent() { GlobalMonitorAgent().Shutdown(); }
