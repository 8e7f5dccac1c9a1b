#include "relaycore/ConnectionUnit.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"

namespace {

const wchar_t* const NotConnectedLog = L"Command received, but not connected";
const wchar_t* const NotConnectedReply =
    L"Command received, but not connected, Command is disposed.";

std::wstring ExceptionMessage(const std::exception& E) { return CodePageToWide(E.what(), CP_ACP); }

}  // namespace

std::wstring CommandErrorReply(const std::wstring& Text) {
  return L"E\\" + ReplaceChar(LineSafeText(Text), L'\\', L'/') + L"\\\\\r\n";
}

std::unique_ptr<TXMLPacket> BuildCommandPacket(TXMLClient& Client, const TCommandRecord& Command,
                                               TRepeatedPageReads RepeatedPageReads) {
  auto Packet = Client.CreatePacket(L"glp", std::wstring(CommandKind(Command.Command).SubType));
  CommandKind(Command.Command).WriteBody(Packet->Data(), Command, RepeatedPageReads);
  return Packet;
}

// ---------------------------------------------------------------- TRemoteConnection

TRemoteConnection::TRemoteConnection() : FClient(std::make_unique<TXMLClient>()) {
  // Replies are matched on the reader thread: no processing-thread hop per command.
  FClient->SetThreadedProcess(false);
  FClient->OnDisconnect = [this](TXMLClient*) {
    // Replies still owed on this link will never come; a reply wait ends with it.
    ResetReplies();
    StateChanged();
  };
  FClient->OnPacket = [this](TXMLClient*, TXMLPacket* Packet, TXMLPacket*&) {
    if (Packet && Packet->PacketType == L"reply") ReplyReceived(*Packet);
  };
}

TRemoteConnection::~TRemoteConnection() {
  Stop();
  FClient.reset();  // its threads call back into this object
  TLockGuard Guard(FLock);
  DisposeQueued();
}

std::wstring TRemoteConnection::RemoteHost() const {
  TLockGuard Guard(FEndpointLock);
  return FRemoteHost;
}

void TRemoteConnection::SetRemoteHost(const std::wstring& Value) {
  TLockGuard Guard(FEndpointLock);
  FRemoteHost = Value;
}

uint16_t TRemoteConnection::RemotePort() const {
  TLockGuard Guard(FEndpointLock);
  return FRemotePort;
}

void TRemoteConnection::SetRemotePort(uint16_t Value) {
  TLockGuard Guard(FEndpointLock);
  FRemotePort = Value;
}

void TRemoteConnection::SetTimeout(int32_t Value) {
  TLockGuard Guard(FLock);
  FTimeout = Value;
}

void TRemoteConnection::SetEngineSettings(const TEngineSettings& Value) {
  SetRemoteHost(Value.Host);
  SetRemotePort(Value.Port);
  SetTimeout(Value.Timeout);
  SetRepeatedPageReads(Value.RepeatedPageReads);
}

void TRemoteConnection::Log(const std::wstring& Msg, const std::wstring& Details) {
  if (FOnLogMessage) FOnLogMessage(this, Msg, Details);
}

void TRemoteConnection::StateChanged() {
  if (FOnStateChange) FOnStateChange(this);
}

void TRemoteConnection::Beep(DWORD Frequency, DWORD DurationMs) {
  if (FOnBeep)
    FOnBeep(Frequency, DurationMs);
  else
    Log(L"Beep " + std::to_wstring(Frequency) + L" Hz, " + std::to_wstring(DurationMs) + L" ms",
        std::wstring());
}

void TRemoteConnection::Start() {
  FStopped = false;
  if (FMonitor) return;
  FMonitor = MakeThread<TConnectionMonitor>(ReconnectPeriodMs);
  FMonitor->SetOnCheck([this] { EngineReconnect(); });
  FMonitor->Start();
}

void TRemoteConnection::Stop() {
  FMonitor.reset();
  FStopped = true;
  FClient->Close();
  // A batch under way finds the link closed: its reply wait ends, its other records are dropped.
  TLockGuard Guard(FBatchLock);
}

void TRemoteConnection::EngineReconnect() {
  if (FClient->Connected()) return;
  if (FClient->ConnectTo(RemoteHost(), RemotePort()))
    // A send to an engine that stopped reading gives up after the reply time-out instead of
    // holding every GLP input for ever (the socket closes; the link is then down).
    if (TdsSocket* Socket = FClient->Socket())
      Socket->SetSendTimeout(static_cast<uint32_t>(std::max(Timeout(), 1)));
  StateChanged();
}

// ---- the caller's side

void TRemoteConnection::BeforeCommand() {
  TBatch Batch(*this);
  FBatch = std::move(Batch);
  FReply.clear();
  FBatchDropped = false;
}

void TRemoteConnection::AddCommand(PCommandRecord Command) {
  if (!Command) return;
  if (Connected() && !FBatchDropped) {
    FCommands.push_back(std::move(Command));
    return;
  }
  // The whole batch shares one fate: a line half sent would be answered as if all went out.
  FBatchDropped = true;
  DisposeQueued();
}

void TRemoteConnection::DisposeQueued() { FCommands.clear(); }

std::wstring TRemoteConnection::AfterCommand() {
  // Both locks go on every path, a log handler's exception included.
  TBatch Batch = std::move(FBatch);
  if (FBatchDropped || FStopped || !Connected()) {
    DisposeQueued();
    Log(NotConnectedLog, L"Command is disposed");
    FReply = CommandErrorReply(NotConnectedReply);
    return FReply;
  }
  Batch.EndBuilding();
  RunBatch();
  ProbeReport(TProbeEvent::BatchDone);
  return FReply;
}

// ---- sending a batch

void TRemoteConnection::RunBatch() {
  try {
    ExecuteBatch();
  } catch (...) {
    // Something other than a standard exception (a handler's own): the rest of the batch is
    // dropped, and the sender must not take what was not confirmed for done.
    {
      TLockGuard Guard(FLock);
      DisposeQueued();
    }
    FReply += CommandErrorReply(L"Exception excuting command: unknown exception (" + FNotes + L")");
  }
  try {
    if (!FNotes.empty()) Log(FNotes, std::wstring());
  } catch (...) {
    // The log handler itself failed: the notes have nowhere else to go, and the reply must.
  }
}

void TRemoteConnection::AppendNote(const std::wstring& Text) {
  if (!FNotes.empty()) FNotes += L", ";
  FNotes += Text;
}

void TRemoteConnection::LogIncomingCommand(const std::wstring& Text, int32_t Channel) {
  std::wstring Line = L"Incoming: " + Text;
  if (Channel != -1 && Channel != NotGiven)
    Line += L" (channel: " + std::to_wstring(Channel) + L")";
  Log(LineSafeText(Line), std::wstring());  // ids and names come from the GLP sender
}

void TRemoteConnection::DropBatchNotConnected() {
  {
    TLockGuard Guard(FLock);
    DisposeQueued();
  }
  AppendNote(L"Command received, but not connected.");
  FReply += CommandErrorReply(NotConnectedReply);
}

void TRemoteConnection::ExecuteBatch() {
  FNotes.clear();
  for (;;) {
    PCommandRecord Command;
    {
      TLockGuard Guard(FLock);
      if (FCommands.empty()) return;
      Command = std::move(FCommands.front());
      FCommands.pop_front();
    }
    if (!Connected()) {
      // The link went down mid-batch: what was not sent is not acknowledged either.
      Command.reset();
      DropBatchNotConnected();
      return;
    }
    try {
      SendCommand(*Command);
    } catch (const std::exception& E) {
      {
        TLockGuard Guard(FLock);
        DisposeQueued();
      }
      const std::wstring Text =
          L"Exception excuting command: " + ExceptionMessage(E) + L" (" + FNotes + L")";
      // The sender's line first: the beep and the log go through handlers that may fail too.
      FReply += CommandErrorReply(Text);
      try {
        Beep(1000, 500);
        Log(Text, std::wstring());
      } catch (...) {
        // The failure is in the reply already; a handler that fails again has nothing to add.
      }
      return;
    }
  }
}

void TRemoteConnection::SendCommand(const TCommandRecord& Command) {
  const TCommandKind& Kind = CommandKind(Command.Command);
  LogIncomingCommand(Kind.LogText(Command), Kind.LogsChannel ? Command.Channel : -1);
  auto Packet = BuildCommandPacket(*FClient, Command, RepeatedPageReads());
  if (Command.Command == glpc_CLEAR) {
    SendCommandPacketNoReply(std::move(Packet));
    AppendNote(L"Clear channel: " + std::to_wstring(Command.Channel));
  } else {
    SendCommandPacket(std::move(Packet));
  }
}

void TRemoteConnection::NotConfirmed(const std::wstring& Note) {
  AppendNote(Note);
  // Nothing confirmed the command: the sender must not take it for done.
  FReply += CommandErrorReply(Note);
}

void TRemoteConnection::SendCommandPacketNoReply(std::unique_ptr<TXMLPacket> Packet) {
  if (!Connected()) {
    NotConfirmed(L"Command received, but not connected.");
    return;
  }
  // A send that hangs (an engine that stopped reading) is cut after the reply time-out.
  if (!FClient->SendPacket(Packet.release(), nullptr, Timeout()))
    NotConfirmed(L"Failed sending command.");
}

void TRemoteConnection::SendCommandPacket(std::unique_ptr<TXMLPacket> Packet) {
  if (!Connected()) {
    NotConfirmed(L"Command received, but not connected.");
    return;
  }
  const uint64_t Index = ExpectReply();
  if (!FClient->SendPacket(Packet.release(), nullptr, Timeout())) {
    ResetReplies();  // the link is broken; no reply is coming
    NotConfirmed(L"Failed sending command.");
    return;
  }
  TEngineReply Reply;
  if (WaitForReply(Index, Reply) != TWaitResult::Reply) {
    // Timed out, or the link went while waiting: the engine may or may not have run it.
    NotConfirmed(L"Reply requested, but not received within timeout.");
    return;
  }
  const std::wstring Text = L"Executed: " + LineSafeText(Reply.Text);
  AppendNote(Text);
  if (!Reply.Success) FReply += CommandErrorReply(Text);
}

// ---- reply matching
//
// The engine protocol has no message id: a reply is known only by its type "reply". The engine
// answers in order, one reply per command but clear, so replies are counted: the batch's
// command is the Index-th that expects one on this connection, and only the Index-th reply is
// its own. A reply that comes after its command gave up is thereby never taken for the next
// command's. Should the order ever break (an engine that skipped a reply), a wait that saw only
// earlier replies and then timed out starts the count afresh.

void TRemoteConnection::ResetReplies() {
  {
    TLockGuard Guard(FReplyLock);
    FRepliesExpected = 0;
    FRepliesReceived = 0;
    FWaitingFor = 0;
    FReplyArrived = false;
  }
  FReplyChanged.WakeAll();  // a wait under way ends: its reply will never come
}

uint64_t TRemoteConnection::ExpectReply() {
  TLockGuard Guard(FReplyLock);
  FWaitingFor = ++FRepliesExpected;
  FReplyArrived = false;
  return FWaitingFor;
}

void TRemoteConnection::ReplyReceived(TXMLPacket& Packet) {
  TEngineReply Reply;
  Reply.Success = Packet.Success();
  if (ovXMLUnicode::TXMLElement* Root = Packet.Data().Root())
    if (ovXMLUnicode::TXMLElement* Text = Root->ByName(L"reply")) Reply.Text = Text->Text().Value;
  {
    TLockGuard Guard(FReplyLock);
    if (FRepliesReceived >= FRepliesExpected) return;  // asked by no one: not counted
    if (++FRepliesReceived != FWaitingFor) return;     // a late reply to an earlier command
    FWaitingReply = std::move(Reply);
    FReplyArrived = true;
  }
  ProbeReport(TProbeEvent::HandOff);
  FReplyChanged.WakeAll();
}

TRemoteConnection::TWaitResult TRemoteConnection::WaitForReply(uint64_t Index,
                                                               TEngineReply& Reply) {
  const ULONGLONG Deadline = GetTickCount64() + static_cast<uint32_t>(std::max(Timeout(), 0));
  TLockGuard Guard(FReplyLock);
  const uint64_t ReceivedBefore = FRepliesReceived;
  for (;;) {
    if (FReplyArrived && FWaitingFor == Index) {
      Reply = std::move(FWaitingReply);
      FReplyArrived = false;
      FWaitingFor = 0;
      return TWaitResult::Reply;
    }
    // Reset under this lock (the link went) before the wait began, or woken by the reset.
    if (FWaitingFor != Index || !Connected()) return TWaitResult::Disconnected;
    const ULONGLONG Now = GetTickCount64();
    if (Now >= Deadline) break;
    FReplyChanged.Wait(FReplyLock,
                       static_cast<DWORD>(std::min<ULONGLONG>(Deadline - Now, INFINITE - 1)));
  }
  FWaitingFor = 0;
  if (FRepliesReceived > ReceivedBefore) FRepliesReceived = FRepliesExpected;
  return TWaitResult::TimedOut;
}
