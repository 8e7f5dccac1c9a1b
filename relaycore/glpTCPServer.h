// The GLP TCP server: each accepted connection decodes its bytes into a line buffer, hands the
// buffer to its data handler (the GLP parser) and writes the reply back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ovHandles.h"
#include "net/ovSocketServer.h"
#include "relaycore/UCS2Decoder.h"

class TGLPClient;
class TGLPServer;

// Consumes the complete lines of Data and returns what to answer in Reply.
using TTCPDataEvent =
    std::function<void(TGLPClient* Client, std::wstring& Data, std::wstring& Reply)>;
// Each newly decoded piece of input.
using TRawTCPDataEvent = std::function<void(TGLPClient* Client, const std::wstring& Data)>;

class TGLPClient : public TSocketClient {
public:
  TGLPClient();
  ~TGLPClient() override;

  // Sends S whole; a failed write closes the client. Every write to the client goes through
  // here, one at a time, so a reply, a "noop" and a broadcast never interleave.
  bool WriteText(const std::string& S);

  bool DataIsUCS2() const { return FDataIsUCS2; }
  void SetDataIsUCS2(bool Value) { FDataIsUCS2 = Value; }
  bool ForceEnglish() const { return FForceEnglish; }
  void SetForceEnglish(bool Value) { FForceEnglish = Value; }
  void SetOnDataEvent(TTCPDataEvent Value) { FOnData = std::move(Value); }
  void SetOnRawDataEvent(TRawTCPDataEvent Value) { FOnRawData = std::move(Value); }

protected:
  void DoAttach() override;
  void DoDataAvailable() override;
  void DoIdleTimeout() override;

private:
  void Log(const std::wstring& Msg);
  // Drops pending input that waited longer than the server's data time-out.
  void CheckDataTimeout(uint64_t Now);
  void Decode(const std::string& Bytes);

  TGLPServer* FServer = nullptr;
  std::wstring FData;
  TTCPDataEvent FOnData;
  TRawTCPDataEvent FOnRawData;
  uint64_t FLastTimeStamp = 0;
  bool FDataIsUCS2 = false;
  bool FForceEnglish = false;
  TUCS2Decoder FUCS2Decoder;
  TCriticalSection FWriteLock;  // one write at a time on the socket
};

class TGLPServer : public TSocketServer {
public:
  using TLogEvent = std::function<void(const std::wstring& Msg)>;

  // Every accepted socket gets the low-latency option.
  TGLPServer();
  ~TGLPServer() override;

  // Writes Msg to every client, in list order; a client whose write fails is closed and the
  // others still get it.
  void SendData(const std::string& Msg);

  // Shutdown: from here on the clients read what arrives and drop it, and the call returns once
  // every client that was handling input has written its reply. The clients stay connected.
  void StopInput();
  // Received input reaches the data handlers again (as after construction).
  void StartInput() { FInputOpen = true; }

  void SetOnLog(TLogEvent Value) { FOnLog = std::move(Value); }
  int32_t DataTimeOut() const { return FDataTimeOut.load(); }
  // Milliseconds; 0 = none.
  void SetDataTimeOut(int32_t Value) { FDataTimeOut = Value; }

private:
  friend class TGLPClient;
  void LogText(const std::wstring& Msg);

  TLogEvent FOnLog;
  std::atomic<int32_t> FDataTimeOut{0};
  std::atomic<bool> FInputOpen{true};
  std::atomic<int32_t> FInputsInUse{0};  // clients between reading input and writing its reply
};
