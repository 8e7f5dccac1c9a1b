#include "relaycore/glpTCPServer.h"

#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"
#include "net/ovNetClock.h"
#include "relaycore/Global.h"

namespace {

uint64_t Distance(uint64_t A, uint64_t B) { return A > B ? A - B : B - A; }

}  // namespace

// ---------------------------------------------------------------- TGLPClient

TGLPClient::TGLPClient() {
  FUCS2Decoder.OnLog = [this](const std::wstring& Msg) { Log(Msg); };
}

TGLPClient::~TGLPClient() { StopCallbacks(); }

void TGLPClient::Log(const std::wstring& Msg) {
  if (FServer) FServer->LogText(Msg);
}

void TGLPClient::DoAttach() { FServer = dynamic_cast<TGLPServer*>(Server()); }

void TGLPClient::CheckDataTimeout(uint64_t Now) {
  const int32_t Limit = FServer ? FServer->DataTimeOut() : 0;
  if (FLastTimeStamp == 0 || Limit <= 0) return;
  if (Distance(Now, FLastTimeStamp) <= static_cast<uint64_t>(Limit)) return;
  if (FData.empty() && FUCS2Decoder.Count() == 0) return;
  Log(L"Data timeout exceeded, discarding buffer: " + LineSafeText(FData));
  FData.clear();
  FUCS2Decoder.Clear();
}

void TGLPClient::Decode(const std::string& Bytes) {
  // Appended, never assigned: lines a handler left waiting stay in front of the new ones.
  if (FDataIsUCS2)
    FData += FUCS2Decoder.ReadUCS2Data(Bytes);
  else if (FForceEnglish)
    FData += Cp1252ToWide(Bytes);
  else
    FData += CodePageToWide(Bytes, CP_ACP);
}

void TGLPClient::DoDataAvailable() {
  // Counted before the input state is read: StopInput either waits for this call or this call
  // sees the input stopped.
  struct TInputUse {
    TGLPServer* Server;
    explicit TInputUse(TGLPServer* S) : Server(S) {
      if (Server) ++Server->FInputsInUse;
    }
    ~TInputUse() {
      if (Server) --Server->FInputsInUse;
    }
  } Use(FServer);
  const uint64_t Now = NetClock().NowMs();
  CheckDataTimeout(Now);
  FLastTimeStamp = Now;
  std::string Bytes;
  if (!Socket() || !Socket()->ReadStr(Bytes)) {
    Close();
    return;
  }
  // Stopping: a line read now is never executed, so it gets no answer either.
  if (FServer && !FServer->FInputOpen) return;
  const size_t OldSize = FData.size();
  Decode(Bytes);
  ProbeReport(TProbeEvent::LineReceived);
  if (FOnRawData && FData.size() > OldSize) FOnRawData(this, FData.substr(OldSize));
  if (FOnData) {
    std::wstring Reply;
    FOnData(this, FData, Reply);
    if (!Reply.empty() && WriteText(WideToCodePage(Reply, CP_ACP)))
      ProbeReport(TProbeEvent::AckWritten);
  }
}

void TGLPClient::DoIdleTimeout() {
  WriteText("noop\\\\\r\n");
  // Only a failed write closes a silent client; it is sent "noop" again after the next idle time.
  const bool Alive = Socket() && Socket()->Connected();
  Log(Alive ? L"noop..." : L"Remote client timed out...");
}

bool TGLPClient::WriteText(const std::string& S) {
  UpdateLastUsed();
  bool Written;
  {
    TLockGuard Guard(FWriteLock);
    Written = Socket() && Socket()->WriteStr(S);
  }
  if (!Written) Close();
  return Written;
}

// ---------------------------------------------------------------- TGLPServer

TGLPServer::TGLPServer() : TSocketServer(true) {
  SetClientClass(SocketClientClassOf<TGLPClient>());
}

// The clients reach this object's log and time-out until the last of them is gone.
TGLPServer::~TGLPServer() { StopCallbacks(); }

void TGLPServer::LogText(const std::wstring& Msg) {
  if (FOnLog) FOnLog(Msg);
}

void TGLPServer::StopInput() {
  FInputOpen = false;
  while (FInputsInUse.load() > 0) Sleep(5);
}

void TGLPServer::SendData(const std::string& Msg) {
  TLockGuard Guard(*this);
  const int Count = ClientCount();
  for (int i = 0; i < Count; ++i) static_cast<TGLPClient*>(GetClient(i))->WriteText(Msg);
}
