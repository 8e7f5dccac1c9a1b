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

std::wstring ReplaceChar(std::wstring Text, wchar_t From, wchar_t To) {
  std::replace(Text.begin(), Text.end(), From, To);
  return Text;
}

// The channel the engine counts from 0: one less in 32-bit arithmetic, at least 0 (so the
// not-given mark wraps to the largest value).
int32_t ChannelMinusOne(int32_t Channel) {
  const auto Less = static_cast<int32_t>(static_cast<uint32_t>(Channel) - 1u);
  return std::max(Less, 0);
}

std::wstring Num(INT_PTR Value) { return std::to_wstring(static_cast<int32_t>(Value)); }

void WriteIfGiven(TXMLUnicode& Doc, const wchar_t* Name, int32_t Value) {
  if (Value != NotGiven) Doc.WriteElement(Name, Value);
}

template <class T>
T& PayloadOf(T* Payload) {
  if (!Payload) throw std::invalid_argument("command without its payload");
  return *Payload;
}

struct TKindInfo {
  const wchar_t* SubType;
  bool PassesChannel;  // the log line shows the channel
};

// Indexed by TGLPCommand.
constexpr TKindInfo Kinds[] = {
    {L"clear", false},           {L"readpage", true},      {L"writepage", false},
    {L"takeoffline", false},     {L"readguid", true},      {L"takeofflineguid", false},
    {L"loadproject", false},     {L"reschan", true},       {L"trigger", false},
    {L"resumeid", false},        {L"resguid", false},      {L"gpi", false},
    {L"readnext", false},        {L"sequp", false},        {L"seqdown", false},
    {L"updatepage", false},      {L"upnextid", false},     {L"upnextguid", false},
    {L"delete", false},          {L"deleteguid", false},   {L"deletegroup", false},
    {L"deletegroupname", false}, {L"cueid", false},        {L"cueguid", false},
    {L"layeroff", false},        {L"templatedata", false}, {L"swap", true}};
static_assert(std::size(Kinds) == glpc_SWAP + 1);

const TKindInfo& KindOf(TGLPCommand Command) {
  if (Command < glpc_CLEAR || Command > glpc_SWAP)
    throw std::invalid_argument("unknown command kind");
  return Kinds[Command];
}

// The log text of a record, without "Incoming: " and the channel.
std::wstring CommandText(const TCommandRecord& C) {
  const std::wstring& S = C.DataString;
  switch (C.Command) {
    case glpc_CLEAR:
      return L"clear channel";
    case glpc_READ:
      return L"read page take id: " + Num(C.Data);
    case glpc_WRITE: {
      const TWriteCommand& W = PayloadOf(C.WriteData());
      return L"write page, source id: " + W.SourceID + L" target id: " + W.TargetID;
    }
    case glpc_TAKEOFFLINE:
      return L"take offline take id: " + Num(C.Data);
    case glpc_READ_GUID:
      return L"read page take id: " + S;
    case glpc_TAKEOFFLINE_GUID:
      return L"take offline take id: " + S;
    case glpc_LOAD_PROJECT:
      return L"load project: " + S;
    case glpc_RESUME_CHANNEL:
      return L"resume channel";
    case glpc_TRIGGER:
      return L"Trigger: " + S;
    case glpc_RESUME_ID:
      return L"resume take id: " + Num(C.Data);
    case glpc_RESUME_GUID:
      return L"resume take id: " + S;
    case glpc_GPI:
      return L"Tigger GPI - Board: " + Num(C.Channel) + L" GPI: " + Num(C.Layer);
    case glpc_READNEXT:
      return L"Read Next";
    case glpc_UP:
      return L"Move Sequencer Up";
    case glpc_DOWN:
      return L"Move Sequencer Down";
    case glpc_UPDATE: {
      const TUpdateCommand& U = PayloadOf(C.UpdateData());
      return L"update page, take id: " + Num(U.TakeID) + L" field id: " + Num(U.FieldID);
    }
    case glpc_UPNEXT_ID:
      return L"up next take id: " + Num(C.Data);
    case glpc_UPNEXT_GUID:
      return L"up next take id: " + S;
    case glpc_DELETE:
      return L"delete take id: " + Num(C.Data);
    case glpc_DELETE_GUID:
      return L"delete take guid: " + S;
    case glpc_DELETEGROUP:
      return L"delete group id: " + Num(C.Data);
    case glpc_DELETEGROUP_NAME:
      return L"delete group by name: " + S;
    case glpc_CUE_ID:
      return L"cue take id: " + Num(C.Data);
    case glpc_CUE_GUID:
      return L"cue take id: " + S;
    case glpc_LAYEROFF:
      return L"take layer off Chan: " + Num(C.Channel) + L" Lyr: " + Num(C.Layer);
    case glpc_TEMPLATEDATA:
      return L"template data, take id: " + Num(PayloadOf(C.TemplateData()).TakeID);
    case glpc_SWAP:
      return L"Swap channel";
  }
  throw std::invalid_argument("unknown command kind");
}

void WriteBody(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads RepeatedPageReads) {
  const auto Id = static_cast<int32_t>(C.Data);
  const std::wstring& S = C.DataString;
  switch (C.Command) {
    case glpc_CLEAR:
      Doc.WriteElement(L"channel", C.Channel);
      WriteIfGiven(Doc, L"layer", C.Layer);
      break;
    case glpc_READ:
      Doc.WriteElement(L"takeid", Id);
      Doc.WriteElement(L"repeatedread", static_cast<int32_t>(RepeatedPageReads));
      WriteIfGiven(Doc, L"channel", C.Channel);
      WriteIfGiven(Doc, L"layer", C.Layer);
      break;
    case glpc_WRITE: {
      const TWriteCommand& W = PayloadOf(C.WriteData());
      Doc.WriteElement(L"sourceid", W.SourceID);
      Doc.WriteElement(L"targetid", W.TargetID);
      Doc.CreateElement(L"values", L"");
      for (const std::wstring& Value : W.Strings) Doc.WriteElement(L"value", Value);
      Doc.CloseElement();
      break;
    }
    case glpc_READ_GUID:
      Doc.WriteElement(L"guid", S);
      Doc.WriteElement(L"repeatedread", static_cast<int32_t>(RepeatedPageReads));
      WriteIfGiven(Doc, L"channel", C.Channel);
      break;
    case glpc_TAKEOFFLINE_GUID:
    case glpc_RESUME_GUID:
    case glpc_UPNEXT_GUID:
    case glpc_DELETE_GUID:
    case glpc_CUE_GUID:
      Doc.WriteElement(L"guid", S);
      break;
    case glpc_LOAD_PROJECT:
      Doc.WriteElement(L"filename", ReplaceChar(S, L'/', L'\\'));
      break;
    case glpc_RESUME_CHANNEL:
      Doc.WriteElement(L"channel", ChannelMinusOne(C.Channel));
      WriteIfGiven(Doc, L"layer", C.Layer);
      break;
    case glpc_TRIGGER:
      Doc.WriteElement(L"data", ReplaceChar(S, L'/', L'\\'));
      break;
    case glpc_TAKEOFFLINE:
    case glpc_RESUME_ID:
    case glpc_UPNEXT_ID:
    case glpc_DELETE:
    case glpc_DELETEGROUP:
    case glpc_CUE_ID:
      Doc.WriteElement(L"takeid", Id);
      break;
    case glpc_GPI:
      Doc.WriteElement(L"board", C.Channel);
      Doc.WriteElement(L"pin", C.Layer);
      break;
    case glpc_READNEXT:
    case glpc_UP:
    case glpc_DOWN:
      break;
    case glpc_UPDATE: {
      const TUpdateCommand& U = PayloadOf(C.UpdateData());
      Doc.WriteElement(L"takeid", U.TakeID);
      Doc.WriteElement(L"fieldid", U.FieldID);
      Doc.WriteElement(L"value", U.Value);
      break;
    }
    case glpc_DELETEGROUP_NAME:
      Doc.WriteElement(L"name", S);
      break;
    case glpc_LAYEROFF:
      Doc.WriteElement(L"channel", ChannelMinusOne(C.Channel));
      Doc.WriteElement(L"layer", C.Layer);
      break;
    case glpc_TEMPLATEDATA: {
      const TTemplateDataCommand& T = PayloadOf(C.TemplateData());
      Doc.WriteElement(L"takeid", T.TakeID);
      Doc.CreateElement(L"values", L"");
      for (size_t i = 0; i + 1 < T.Strings.size(); i += 2) {
        Doc.CreateElement(L"v", L"");
        Doc.AddAttrib(L"prop", T.Strings[i]);
        Doc.AddAttrib(L"val", T.Strings[i + 1]);
        Doc.CloseElement();
      }
      Doc.CloseElement();
      break;
    }
    case glpc_SWAP:
      WriteIfGiven(Doc, L"channel", C.Channel);
      break;
  }
}

std::wstring ExceptionMessage(const std::exception& E) { return CodePageToWide(E.what(), CP_ACP); }

}  // namespace

std::wstring CommandErrorReply(const std::wstring& Text) {
  return L"E\\" + ReplaceChar(LineSafeText(Text), L'\\', L'/') + L"\\\\\r\n";
}

std::unique_ptr<TXMLPacket> BuildCommandPacket(TXMLClient& Client, const TCommandRecord& Command,
                                               TRepeatedPageReads RepeatedPageReads) {
  auto Packet = Client.CreatePacket(L"glp", std::wstring(KindOf(Command.Command).SubType));
  WriteBody(Packet->Data(), Command, RepeatedPageReads);
  return Packet;
}

// ---------------------------------------------------------------- TMonitorThread

TMonitorThread::TMonitorThread(TRemoteConnection* Connection)
    : TovThread(false, "EngineReconnect"),
      FConnection(Connection),
      FWaitEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TMonitorThread::~TMonitorThread() { Shutdown(); }

void TMonitorThread::Shutdown() {
  Terminate();
  SetEvent(FWaitEvent.Get());
  WaitFor();
}

void TMonitorThread::Execute() {
  while (!Terminated()) {
    try {
      FConnection->EngineReconnect();
    } catch (...) {
      // The next turn tries again.
    }
    WaitForSingleObject(FWaitEvent.Get(), IntervalMs);
  }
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
  if (!FMonitor) FMonitor = MakeThread<TMonitorThread>(this);
}

void TRemoteConnection::Stop() {
  if (FMonitor) {
    FMonitor->Shutdown();
    FMonitor.reset();
  }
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
  FBatchLock.Enter();
  FReply.clear();
  FLock.Enter();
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
  std::unique_lock<TCriticalSection> Batch(FBatchLock, std::adopt_lock);
  {
    std::unique_lock<TCriticalSection> Building(FLock, std::adopt_lock);
    if (FBatchDropped || FStopped || !Connected()) {
      DisposeQueued();
      Log(NotConnectedLog, L"Command is disposed");
      FReply = CommandErrorReply(NotConnectedReply);
      return FReply;
    }
  }
  RunBatch();
  ProbeReport(TProbeEvent::BatchDone);
  return FReply;
}

// ---- sending a batch

void TRemoteConnection::RunBatch() {
  try {
    ExecuteBatch();
  } catch (...) {
    TLockGuard Guard(FLock);
    DisposeQueued();
  }
  try {
    if (!FNotes.empty()) Log(FNotes, std::wstring());
  } catch (...) {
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
      Beep(1000, 500);
      Log(Text, std::wstring());
      return;
    }
  }
}

void TRemoteConnection::SendCommand(const TCommandRecord& Command) {
  const TKindInfo& Kind = KindOf(Command.Command);
  LogIncomingCommand(CommandText(Command), Kind.PassesChannel ? Command.Channel : -1);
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
