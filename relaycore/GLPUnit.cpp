#include "relaycore/GLPUnit.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/ovLogFile.h"
#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXML.h"
#include "net/ovWinsockTools.h"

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
  FComport = std::make_unique<TComPort>();
  // The port's defaults are those of an empty settings file.
  FComport->SetPort(1);
  FComport->SetBaudRate(br9600);
  FComport->SetDataBits(dbEight);
  FComport->Parity().SetBits(prNone);
  FComport->SetStopBits(sbOneStopBit);
  FComport->FlowControl().SetFlowControl(fcNone);
  FComport->SetSyncMethod(smThreadSync);
  FComport->OnRxChar = [this](TCustomComPort* Sender, int Count) { SerialRxChar(Sender, Count); };
  FUCS2Decoder.OnLog = [this](const std::wstring& Msg) { Log(Msg, std::wstring()); };
  FTCPServer = std::make_unique<TGLPServer>();
  FTCPServer->OnClientConnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientConnected(Client);
  };
  FTCPServer->OnClientDisconnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientDisconnected(Client);
  };
  FTCPServer->SetOnLog([this](const std::wstring& Msg) { Log(Msg, std::wstring()); });
  FForwarding = std::make_unique<TGLPForwarding>(
      [this](const std::wstring& Msg) { Log(Msg, std::wstring()); },
      [this] { return FParseSettings.IncomingDataFormat == dfUCS2; }, [this] { return FTCPPort; });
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
  FTCPServer->Stop();
  FTCPServer.reset();
  FComport.reset();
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

// ---- settings -----------------------------------------------------------------------------

void TGLP::SetDataTimeOut(int32_t Value) {
  if (Value == FDataTimeout) return;
  FDataTimeout = Value;
  FTCPServer->SetDataTimeOut(Value);
}

// ---- serial input and test injection ------------------------------------------------------

void TGLP::Inject(const std::wstring& Value) {
  TLockGuard guard(FLock);
  FData += Value;
  std::wstring reply;
  ProcessBuffer(FData, reply);
}

void TGLP::SerialRxChar(TCustomComPort*, int Count) {
  std::string bytes(static_cast<size_t>(std::max(Count, 0)), '\0');
  bytes.resize(static_cast<size_t>(std::max(FComport->Read(bytes.data(), Count), 0)));
  const std::string reply = SerialDataReceived(bytes);
  if (!reply.empty()) FComport->WriteStr(reply);
}

std::string TGLP::SerialDataReceived(const std::string& Bytes) {
  std::wstring reply;
  {
    TLockGuard guard(FLock);
    const uint64_t now = Now();
    const uint64_t silence = now > FLastTimeStamp ? now - FLastTimeStamp : FLastTimeStamp - now;
    if (FLastTimeStamp != 0 && FDataTimeout > 0 && silence > static_cast<uint64_t>(FDataTimeout) &&
        (!FData.empty() || FUCS2Decoder.Count() > 0)) {
      Log(L"Data timeout exceeded, discarding buffer: " + LineSafeText(FData), std::wstring());
      FData.clear();
      FUCS2Decoder.Clear();
    }
    FLastTimeStamp = now;
    if (FParseSettings.IncomingDataFormat == dfUCS2) {
      // Appended: text that Inject left unfinished stays.
      FData += FUCS2Decoder.ReadUCS2Data(Bytes);
    } else {
      std::string_view text = Bytes;
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      FData += CodePageToWide(text, InputCodePage());
    }
    ProcessBuffer(FData, reply);
  }
  return WideToCodePage(reply, CP_ACP);
}

// ---- life cycle and the TCP inputs ---------------------------------------------------------

bool TGLP::Init() {
  FInputsClosed = false;
  FTCPServer->StartInput();
  const std::wstring serialPort = std::to_wstring(FComport->Port());
  try {
    FComport->Close();
  } catch (...) {
    // Whatever the old state was, the port is opened afresh below.
  }
  bool serialOpen = false;
  try {
    serialOpen = FComport->Open();
  } catch (...) {
    serialOpen = false;
  }
  if (serialOpen)
    Log(L"RS232 Port " + serialPort + L" was successfully opened.", std::wstring());
  else
    Log(L"Failed opening RS232 port " + serialPort + L".", std::wstring());

  // A port number outside the 16-bit range would bind a wrapped-around port.
  const bool tcpStarted =
      FTCPPort >= 0 && FTCPPort <= 65535 && FTCPServer->Start(static_cast<uint16_t>(FTCPPort));
  if (tcpStarted)
    Log(L"TCP Port " + std::to_wstring(FTCPServer->Port()) + L" was successfully opened.",
        std::wstring());
  else
    Log(L"Failed opening TCP port " + std::to_wstring(FTCPPort) + L".", std::wstring());

  StartForwarding();
  FExternalUpdateLink->Start();
  return serialOpen;
}

void TGLP::DeInit() {
  // The inputs first, so that nothing new reaches the engine while it is still there: the line
  // in flight (holding FLock) ends and its reply is written; lines waiting for FLock are dropped.
  FInputsClosed = true;
  FTCPServer->StopInput();
  {
    TLockGuard lock(FLock);  // a test injection in flight
  }
  FExternalUpdateLink->Stop();
  StopForwarding();
  try {
    FComport->Close();
  } catch (...) {
    // The server below must stop whatever the port did.
  }
  FTCPServer->Stop();
}

void TGLP::ClientConnected(TSocketClient* Client) {
  auto* client = static_cast<TGLPClient*>(Client);
  const uint32_t address = client->Socket() ? client->Socket()->RemoteAddress() : 0;
  Log(L"Client connected over TCP, address: " + IPToText(address), std::wstring());
  // Set before the client's reader starts: its first bytes already reach the parser.
  client->SetOnDataEvent([this](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    ClientDataEvent(Data, Reply);
  });
  client->SetDataIsUCS2(FParseSettings.IncomingDataFormat == dfUCS2);
  client->SetForceEnglish(FParseSettings.ForceEnglish);
}

void TGLP::ClientDisconnected(TSocketClient* Client) {
  const uint32_t address = Client->Socket() ? Client->Socket()->RemoteAddress() : 0;
  Log(L"Client disconnected: " + IPToText(address), std::wstring());
}

void TGLP::ClientDataEvent(std::wstring& Data, std::wstring& Reply) { ProcessBuffer(Data, Reply); }

bool TGLP::SendXRequest(const std::string& Request) {
  if (FComport->Connected()) {
    try {
      FComport->WriteStr(Request);
    } catch (...) {
      // Closed by Init or DeInit meanwhile: the TCP clients still get the request.
    }
  }
  FTCPServer->SendData(Request);
  // One log line: the request without its line end.
  std::string_view line = Request;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Log(L"Outgoing: " + LineSafeText(CodePageToWide(line, CP_ACP)), std::wstring());
  return true;
}
