// The relay's GLP inputs: the serial port and the GLP TCP server. Both decode what they receive
// into line buffers and hand them to the owner, which parses them and gives the reply to write
// back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ovHandles.h"
#include "net/ovComPort.h"
#include "relaycore/GLPLineParser.h"
#include "relaycore/UCS2Decoder.h"
#include "relaycore/glpTCPServer.h"

// What the inputs need of their owner.
class TGLPInputOwner {
public:
  virtual ~TGLPInputOwner() = default;
  // Consumes every complete line of Buffer and appends each line's reply to Reply.
  virtual void ProcessBuffer(std::wstring& Buffer, std::wstring& Reply) = 0;
  virtual void Log(const std::wstring& Msg, const std::wstring& Details) = 0;
  // Milliseconds of a clock that only moves forward (the serial data time-out).
  virtual uint64_t InputClock() const = 0;
};

class TGLPInputs {
public:
  // Settings gives the input format; ParseLock is the lock the owner parses under, which the
  // serial buffer shares. All three must outlive the inputs.
  TGLPInputs(TGLPInputOwner& Owner, const TGLPParseSettings& Settings, TCriticalSection& ParseLock);
  ~TGLPInputs();
  TGLPInputs(const TGLPInputs&) = delete;
  TGLPInputs& operator=(const TGLPInputs&) = delete;

  // Opens the serial port afresh and starts the TCP server on TCPPort, each logged; the result
  // tells whether the serial port opened. Received input reaches the owner again.
  bool Open();
  // Shutdown, first step: from here on the TCP clients drop what arrives; returns once every
  // client that was handling input has written its reply.
  void StopInput();
  // Closes the serial port and stops the TCP server.
  void Close();
  // Writes Request to the serial port when it is open and to every TCP client.
  void Send(const std::string& Request);

  // Test input: appended to the serial input's buffer and parsed; the reply is dropped.
  void Inject(const std::wstring& Value);
  // The serial port's receive handler: reads Count bytes and writes the reply back.
  void SerialRxChar(TCustomComPort* Sender, int Count);
  // What SerialRxChar does with the bytes it read; returns the reply in the ANSI code page.
  std::string SerialDataReceived(const std::string& Bytes);

  TComPort& Comport() { return *FComport; }
  TGLPServer& TCPServer() { return *FTCPServer; }
  // Takes effect at the next Open.
  int32_t TCPPort() const { return FTCPPort; }
  void SetTCPPort(int32_t Value) { FTCPPort = Value; }
  int32_t DataTimeOut() const { return FDataTimeout; }
  // Also hands the value to the TCP server.
  void SetDataTimeOut(int32_t Value);

private:
  // TCP server hooks: every accepted client is set up to feed the owner.
  void ClientConnected(TSocketClient* Client);
  void ClientDisconnected(TSocketClient* Client);
  void Log(const std::wstring& Msg) { FOwner.Log(Msg, std::wstring()); }

  TGLPInputOwner& FOwner;
  const TGLPParseSettings& FSettings;
  TCriticalSection& FParseLock;
  // The serial input (and Inject): touched only under FParseLock.
  std::wstring FData;
  uint64_t FLastTimeStamp = 0;  // last serial read, 0 before the first
  TUCS2Decoder FUCS2Decoder;
  std::unique_ptr<TComPort> FComport;
  std::unique_ptr<TGLPServer> FTCPServer;
  int32_t FTCPPort = 9090;
  int32_t FDataTimeout = 0;
};
