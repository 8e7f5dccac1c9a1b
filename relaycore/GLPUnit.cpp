#include "relaycore/GLPUnit.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/ovLogFile.h"
#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXML.h"

namespace {

constexpr std::wstring_view CrLf = L"\r\n";
// Unfinished text an input may hold, and how much of it goes at a time when there is more.
constexpr size_t MaxUnfinished = 6000;
constexpr size_t DropStep = 5000;

// Straight to the process-wide log file, not through OnLogMessage.
void DefaultRateWarning(const std::wstring& Msg) { LogMsgNoFlush(Msg, ilInfo, 1); }

}  // namespace

TGLP::TGLP()
    : FParser(static_cast<TGLPParserSink&>(*this), FParseSettings),
      FTickSource([] { return static_cast<uint64_t>(GetTickCount64()); }),
      FRateWarningWriter(DefaultRateWarning) {
  FInputs =
      std::make_unique<TGLPInputs>(static_cast<TGLPInputOwner&>(*this), FParseSettings, FLock);
  FForwarding = std::make_unique<TGLPForwarding>(
      [this](const std::wstring& Msg) { Log(Msg, std::wstring()); },
      [this] { return FParseSettings.IncomingDataFormat == dfUCS2; },
      [this] { return FInputs->TCPPort(); });
  FLineForwarder = FForwarding.get();
  FExternalUpdateLink =
      MakeThread<TExternalUpdateConnection>(static_cast<TExternalUpdateOwner&>(*this));
  FParser.SetExternalUpdate(FExternalUpdateLink.get());
}

TGLP::~TGLP() {
  {
    // No R line may be on its way into the link while it goes.
    TLockGuard lock(FLock);
    FParser.SetExternalUpdate(nullptr);
  }
  FExternalUpdateLink.reset();
  FInputs.reset();
  StopForwarding();
  FForwarding.reset();
}

void TGLP::SetExternalUpdate(TXResponseReceiver* Value) {
  TLockGuard lock(FLock);
  FParser.SetExternalUpdate(Value);
}

void TGLP::Log(const std::wstring& Msg, const std::wstring& Details) {
  if (FOnLogMessage) FOnLogMessage(this, Msg, Details);
}

void TGLP::ErrorReply(const std::wstring& Message, bool LogIt, std::wstring& Reply) {
  FParser.ErrorReply(Message, LogIt, Reply);
}

void TGLP::HeartbeatReceived() {
  TLockGuard lock(FLock);
  if (!FOnHeartbeat) return;
  const uint64_t now = Now();
  if (static_cast<int64_t>(now - FLastHandledHeartBeat) > 1000) {
    FOnHeartbeat(this);
    FLastHandledHeartBeat = now;
  }
}

void TGLP::CountInbound() {
  ++FCommandsPerSecond;
  const uint64_t now = Now();
  if (static_cast<int64_t>(now - FCPSStart) > 1000) {
    // Only a note for the log file; nothing is throttled.
    if (FCommandsPerSecond > 360) FRateWarningWriter(L"excessive inbound commands");
    FCommandsPerSecond = 0;
    FCPSStart = now;
  }
}

void TGLP::QueueCommand(TGLPCommand Command, int32_t Channel, int32_t Layer, std::string_view Text,
                        INT_PTR Data) {
  TLockGuard lock(FLock);
  FParser.QueueCommand(Command, Channel, Layer, Text, Data);
}

void TGLP::QueueCommand(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload) {
  TLockGuard lock(FLock);
  FParser.QueueCommand(Command, std::move(Payload));
}

void TGLP::ExecuteQueue(std::wstring& Reply) {
  TLockGuard lock(FLock);
  FParser.ExecuteQueue(Reply);
}

void TGLP::ExecuteBatch(std::vector<PCommandRecord>& Records, std::wstring& Reply) {
  // A failing handler must not keep the consumer's batch open nor leave records behind to be
  // handed on a second time: the batch is always closed and the records always freed.
  std::exception_ptr failure;
  try {
    if (FOnBeforeCommand) FOnBeforeCommand(this);
    if (FOnCommand)
      for (PCommandRecord& record : Records) FOnCommand(this, std::move(record));
  } catch (...) {
    failure = std::current_exception();
  }
  // Records not handed over (no OnCommand handler, or one that failed) are freed here.
  Records.clear();
  if (FOnAfterCommand) FOnAfterCommand(this, Reply);
  if (failure) std::rethrow_exception(failure);
}

void TGLP::ProcessBuffer(std::wstring& Buffer, std::wstring& Reply) {
  size_t searched = 0;
  ProcessBuffer(Buffer, searched, Reply);
}

void TGLP::ProcessBuffer(std::wstring& Buffer, size_t& Searched, std::wstring& Reply) {
  if (Searched > Buffer.size()) Searched = 0;  // not the buffer it was counted for
  // Consumed lines leave the buffer also when a handler's exception passes through here;
  // the lines after it stay for the next call.
  struct TConsumed {
    std::wstring& Buffer;
    size_t& Searched;
    size_t Count = 0;
    ~TConsumed() {
      Buffer.erase(0, Count);
      Searched = Searched > Count ? Searched - Count : 0;
    }
  } consumed{Buffer, Searched};

  std::wstring line;
  std::wstring lineReply;
  for (;;) {
    const size_t eol = Buffer.find(CrLf, std::max(consumed.Count, Searched));
    if (eol == std::wstring::npos) break;
    line.assign(Buffer, consumed.Count, eol - consumed.Count);
    const std::wstring_view withCrLf(Buffer.data() + consumed.Count, eol + 2 - consumed.Count);
    consumed.Count = eol + 2;
    if (FLineForwarder) FLineForwarder->ForwardLine(withCrLf);
    lineReply.clear();
    ProcessLine(line, lineReply);
    Reply += lineReply;
  }
  Buffer.erase(0, consumed.Count);
  consumed.Count = 0;
  // A CR at the very end may still meet its LF in the next read.
  Searched = Buffer.empty() ? 0 : Buffer.size() - 1;

  if (Buffer.size() > MaxUnfinished) {
    Log(L"Recoverable buffer overflow occured.",
        L"More than 6000 bytes of unrecognized data was received.");
    // The 5000-character cut, as often as it takes to get back within the bound.
    const size_t cuts = (Buffer.size() - MaxUnfinished + DropStep - 1) / DropStep;
    Buffer.erase(0, cuts * DropStep);
    Searched = Buffer.size() - 1;
  }
}

void TGLP::ProcessLine(const std::wstring& Line, std::wstring& Reply) {
  TLockGuard lock(FLock);
  if (FInputsClosed) {
    // Shutting down: never handed to the engine, so never answered.
    Reply.clear();
    return;
  }
  CountInbound();
  ProbeReport(TProbeEvent::LineParsed);
  FParser.ParseLine(Line, Reply);
}

// ---- life cycle ----------------------------------------------------------------------------

bool TGLP::Init() {
  FInputsClosed = false;
  const bool serialOpen = FInputs->Open();
  StartForwarding();
  FExternalUpdateLink->Start();
  return serialOpen;
}

void TGLP::DeInit() {
  // The inputs first, so that nothing new reaches the engine while it is still there: the line
  // in flight (holding FLock) ends and its reply is written; lines waiting for FLock are dropped.
  FInputsClosed = true;
  FInputs->StopInput();
  {
    TLockGuard lock(FLock);  // a test injection in flight
  }
  FExternalUpdateLink->Stop();
  StopForwarding();
  FInputs->Close();
}

bool TGLP::SendXRequest(const std::string& Request) {
  FInputs->Send(Request);
  // One log line: the request without its line end.
  std::string_view line = Request;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Log(L"Outgoing: " + LineSafeText(CodePageToWide(line, CP_ACP)), std::wstring());
  return true;
}
