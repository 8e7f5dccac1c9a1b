#include "relaycore/GLPInputs.h"

#include <algorithm>

#include "foundation/ovStringTools.h"
#include "net/ovWinsockTools.h"

TGLPInputs::TGLPInputs(TGLPInputOwner& Owner, const TGLPParseSettings& Settings,
                       TCriticalSection& ParseLock)
    : FOwner(Owner), FSettings(Settings), FParseLock(ParseLock) {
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
  FUCS2Decoder.OnLog = [this](const std::wstring& Msg) { Log(Msg); };
  FTCPServer = std::make_unique<TGLPServer>();
  FTCPServer->OnClientConnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientConnected(Client);
  };
  FTCPServer->OnClientDisconnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientDisconnected(Client);
  };
  FTCPServer->SetOnLog([this](const std::wstring& Msg) { Log(Msg); });
}

TGLPInputs::~TGLPInputs() {
  FTCPServer->Stop();
  FTCPServer.reset();
  FComport.reset();
}

bool TGLPInputs::Open() {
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
    // A port that throws is one that did not open: logged as such below.
    serialOpen = false;
  }
  if (serialOpen)
    Log(L"RS232 Port " + serialPort + L" was successfully opened.");
  else
    Log(L"Failed opening RS232 port " + serialPort + L".");

  // A port number outside the 16-bit range would bind a wrapped-around port.
  const bool tcpStarted =
      FTCPPort >= 0 && FTCPPort <= 65535 && FTCPServer->Start(static_cast<uint16_t>(FTCPPort));
  if (tcpStarted)
    Log(L"TCP Port " + std::to_wstring(FTCPServer->Port()) + L" was successfully opened.");
  else
    Log(L"Failed opening TCP port " + std::to_wstring(FTCPPort) + L".");
  return serialOpen;
}

void TGLPInputs::StopInput() { FTCPServer->StopInput(); }

void TGLPInputs::Close() {
  try {
    FComport->Close();
  } catch (...) {
    // The server below must stop whatever the port did.
  }
  FTCPServer->Stop();
}

void TGLPInputs::Send(const std::string& Request) {
  if (FComport->Connected()) {
    try {
      FComport->WriteStr(Request);
    } catch (...) {
      // Closed by Open or Close meanwhile: the TCP clients still get the request.
    }
  }
  FTCPServer->SendData(Request);
}

void TGLPInputs::SetDataTimeOut(int32_t Value) {
  if (Value == FDataTimeout) return;
  FDataTimeout = Value;
  FTCPServer->SetDataTimeOut(Value);
}

// ---- serial input and test injection

void TGLPInputs::Inject(const std::wstring& Value) {
  TLockGuard guard(FParseLock);
  FData += Value;
  std::wstring reply;
  FOwner.ProcessBuffer(FData, reply);
}

void TGLPInputs::SerialRxChar(TCustomComPort*, int Count) {
  std::string bytes(static_cast<size_t>(std::max(Count, 0)), '\0');
  bytes.resize(static_cast<size_t>(std::max(FComport->Read(bytes.data(), Count), 0)));
  const std::string reply = SerialDataReceived(bytes);
  if (!reply.empty()) FComport->WriteStr(reply);
}

std::string TGLPInputs::SerialDataReceived(const std::string& Bytes) {
  std::wstring reply;
  {
    TLockGuard guard(FParseLock);
    const uint64_t now = FOwner.InputClock();
    const uint64_t silence = now > FLastTimeStamp ? now - FLastTimeStamp : FLastTimeStamp - now;
    if (FLastTimeStamp != 0 && FDataTimeout > 0 && silence > static_cast<uint64_t>(FDataTimeout) &&
        (!FData.empty() || FUCS2Decoder.Count() > 0)) {
      Log(L"Data timeout exceeded, discarding buffer: " + LineSafeText(FData));
      FData.clear();
      FUCS2Decoder.Clear();
    }
    FLastTimeStamp = now;
    if (FSettings.IncomingDataFormat == dfUCS2) {
      // Appended: text that Inject left unfinished stays.
      FData += FUCS2Decoder.ReadUCS2Data(Bytes);
    } else {
      std::string_view text = Bytes;
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      FData += CodePageToWide(text, FSettings.InputCodePage());
    }
    FOwner.ProcessBuffer(FData, reply);
  }
  return WideToCodePage(reply, CP_ACP);
}

// ---- the TCP inputs

void TGLPInputs::ClientConnected(TSocketClient* Client) {
  auto* client = static_cast<TGLPClient*>(Client);
  const uint32_t address = client->Socket() ? client->Socket()->RemoteAddress() : 0;
  Log(L"Client connected over TCP, address: " + IPToText(address));
  // Set before the client's reader starts: its first bytes already reach the parser.
  client->SetOnDataEvent([this](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    FOwner.ProcessBuffer(Data, Reply);
  });
  client->SetDataIsUCS2(FSettings.IncomingDataFormat == dfUCS2);
  client->SetForceEnglish(FSettings.ForceEnglish);
}

void TGLPInputs::ClientDisconnected(TSocketClient* Client) {
  const uint32_t address = Client->Socket() ? Client->Socket()->RemoteAddress() : 0;
  Log(L"Client disconnected: " + IPToText(address));
}
