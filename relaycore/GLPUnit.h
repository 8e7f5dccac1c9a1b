// The GLP relay's owner: wires its inputs to the line parser, the parser to the engine consumer,
// and owns forwarding, the external-update link and the settings.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"
#include "net/ovConnectionMonitor.h"
#include "relaycore/ExternalUpdate.h"
#include "relaycore/GLPForwarding.h"
#include "relaycore/GLPInputs.h"
#include "relaycore/GLPLineParser.h"
#include "relaycore/Global.h"

class TGLP;
class TXML;

// The engine product the relay drives; stored and shown, not used by the parser.
enum TTargetDevice : int { tdTamsolin = 0, tdMerrow = 1 };

using TGLPNotifyEvent = std::function<void(TGLP* Sender)>;
// From the call on, the record and its payload belong to the handler.
using TOnCommand = std::function<void(TGLP* Sender, PCommandRecord Command)>;
// The handler returns the error lines of the batch (empty when all went well).
using TOnAfterCommand = std::function<void(TGLP* Sender, std::wstring& Reply)>;
// Milliseconds of a clock that only moves forward.
using TTickSource = std::function<uint64_t()>;
// Where the inbound-rate warning is written.
using TRateWarningWriter = std::function<void(const std::wstring& Msg)>;

class TGLP : private TExternalUpdateOwner, private TGLPParserSink, private TGLPInputOwner {
public:
  TGLP();
  ~TGLP();
  TGLP(const TGLP&) = delete;
  TGLP& operator=(const TGLP&) = delete;

  // Consumes every complete line of Buffer and appends each line's reply to Reply. Text without
  // a line end is cut back to at most 6000 characters, 5000 at a time from the front.
  void ProcessBuffer(std::wstring& Buffer, std::wstring& Reply) override;
  // The same for an input that keeps its buffer between reads and only appends to it: Searched
  // counts the characters at the front of Buffer already known to hold no line end, so no
  // character is searched twice (0 for a new buffer).
  void ProcessBuffer(std::wstring& Buffer, size_t& Searched, std::wstring& Reply);
  // The parser's calls under the lock (see TGLPLineParser; ProcessLine is its ParseLine). Between
  // DeInit and Init, ProcessLine drops the line and leaves Reply empty.
  void ProcessLine(const std::wstring& Line, std::wstring& Reply);
  void QueueCommand(TGLPCommand Command, int32_t Channel, int32_t Layer, std::string_view Text,
                    INT_PTR Data);
  void QueueCommand(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload);
  void ExecuteQueue(std::wstring& Reply);
  void ErrorReply(const std::wstring& Message, bool LogIt, std::wstring& Reply);
  void Log(const std::wstring& Msg, const std::wstring& Details) override;
  void HeartbeatReceived() override;
  static std::wstring StripAutSuffix(std::wstring_view Text) {
    return TGLPLineParser::StripAutSuffix(Text);
  }

  // Also read by the external-update link's threads while the window may change it.
  int32_t MachineID() const override { return FParseSettings.MachineID.load(); }
  void SetMachineID(int32_t Value) { FParseSettings.MachineID = Value; }
  bool IgnoreLoadProject() const { return FParseSettings.IgnoreLoadProject; }
  void SetIgnoreLoadProject(bool Value) { FParseSettings.IgnoreLoadProject = Value; }
  bool IgnoreChecksum() const { return FParseSettings.IgnoreChecksum; }
  void SetIgnoreChecksum(bool Value) { FParseSettings.IgnoreChecksum = Value; }
  TIncomingDataFormat IncomingDataFormat() const { return FParseSettings.IncomingDataFormat; }
  void SetIncomingDataFormat(TIncomingDataFormat Value) {
    FParseSettings.IncomingDataFormat = Value;
  }
  bool ParseStyleCodes() const { return FParseSettings.ParseStyleCodes; }
  void SetParseStyleCodes(bool Value) { FParseSettings.ParseStyleCodes = Value; }
  bool SwapWriteFields() const { return FParseSettings.SwapWriteFields; }
  void SetSwapWriteFields(bool Value) { FParseSettings.SwapWriteFields = Value; }
  bool ZeroBasedVCommands() const { return FParseSettings.ZeroBasedVCommands; }
  void SetZeroBasedVCommands(bool Value) { FParseSettings.ZeroBasedVCommands = Value; }
  bool MachineIDSetsChannel() const { return FParseSettings.MachineIDSetsChannel; }
  void SetMachineIDSetsChannel(bool Value) { FParseSettings.MachineIDSetsChannel = Value; }
  bool IgnoreItemNotFound() const { return FParseSettings.IgnoreItemNotFound; }
  void SetIgnoreItemNotFound(bool Value) { FParseSettings.IgnoreItemNotFound = Value; }
  bool IgnorePrimaryClear() const { return FParseSettings.IgnorePrimaryClear; }
  void SetIgnorePrimaryClear(bool Value) { FParseSettings.IgnorePrimaryClear = Value; }
  bool IgnoreSecondaryClear() const { return FParseSettings.IgnoreSecondaryClear; }
  void SetIgnoreSecondaryClear(bool Value) { FParseSettings.IgnoreSecondaryClear = Value; }
  bool StripUnknownTakeID() const { return FParseSettings.StripUnknownTakeID; }
  void SetStripUnknownTakeID(bool Value) { FParseSettings.StripUnknownTakeID = Value; }
  bool WaitForXferCommand() const { return FParseSettings.WaitForXferCommand; }
  void SetWaitForXferCommand(bool Value) { FParseSettings.WaitForXferCommand = Value; }
  // 8-bit input is read in code page 1252 instead of the system ANSI code page.
  bool ForceEnglish() const { return FParseSettings.ForceEnglish; }
  void SetForceEnglish(bool Value) { FParseSettings.ForceEnglish = Value; }
  int32_t PreviewTakeID() const { return FParser.PreviewTakeID(); }

  // Opens the serial port, starts the TCP server on TCPPort, forwarding and the external-update
  // link's reconnect monitor. A part that fails is logged and the rest still starts; the result
  // tells only whether the serial port opened. On the main thread, which must pump messages for the
  // serial port's receive events.
  bool Init();
  // Stops what Init started (the external-update link's connection stays up); Init may follow.
  // The inputs stop first: a line is either executed and answered, or never handed on. A line in
  // flight is waited for; lines that come later are dropped unanswered until the next Init.
  void DeInit();
  // Sends an engine data request (8-bit text, its CR LF included) to the serial port when it is
  // open and to every TCP client, and logs it.
  bool SendXRequest(const std::string& Request) override;

  // Settings: the element "glp" of the settings file, one descriptor per key (GLPSettings).
  // Loading also applies the serial settings to the port and the data time-out to the TCP server.
  void LoadFromXML(TXML& xml);
  void SaveToXML(TXML& xml);

  // Test input: appended to the serial input's buffer and parsed; the reply is dropped.
  void Inject(const std::wstring& Value) { FInputs->Inject(Value); }
  // The serial port's receive handler: reads Count bytes and writes the reply back.
  void SerialRxChar(TCustomComPort* Sender, int Count) { FInputs->SerialRxChar(Sender, Count); }
  // What SerialRxChar does with the bytes it read; returns the reply in the ANSI code page.
  std::string SerialDataReceived(const std::string& Bytes) {
    return FInputs->SerialDataReceived(Bytes);
  }

  TComPort& Comport() { return FInputs->Comport(); }
  TGLPServer& TCPServer() { return FInputs->TCPServer(); }
  TExternalUpdateConnection& ExternalUpdateLink() { return *FExternalUpdateLink; }
  // Takes effect at the next start of the TCP server.
  int32_t TCPPort() const { return FInputs->TCPPort(); }
  void SetTCPPort(int32_t Value) { FInputs->SetTCPPort(Value); }
  const std::wstring& TamsolinHost() const { return FTamsolinHost; }
  void SetTamsolinHost(const std::wstring& Value) { FTamsolinHost = Value; }
  uint16_t TamsolinPort() const { return FTamsolinPort; }
  void SetTamsolinPort(uint16_t Value) { FTamsolinPort = Value; }
  int32_t TamsolinTimeout() const { return FTamsolinTimeout; }
  void SetTamsolinTimeout(int32_t Value) { FTamsolinTimeout = Value; }
  TRepeatedPageReads RepeatedPageReads() const { return FRepeatedPageReads; }
  void SetRepeatedPageReads(TRepeatedPageReads Value) { FRepeatedPageReads = Value; }
  TEngineSettings EngineSettings() const override {
    return {FTamsolinHost, FTamsolinPort, FTamsolinTimeout, FRepeatedPageReads};
  }
  TTargetDevice TargetDevice() const { return FTargetDevice; }
  void SetTargetDevice(TTargetDevice Value) { FTargetDevice = Value; }
  int32_t DataTimeOut() const { return FInputs->DataTimeOut(); }
  // Also hands the value to the TCP server.
  void SetDataTimeOut(int32_t Value) { FInputs->SetDataTimeOut(Value); }
  // The forwarding settings take effect at the next StartForwarding.
  bool ForwardingEnabled() const { return FForwarding->Enabled(); }
  void SetForwardingEnabled(bool Value) { FForwarding->SetEnabled(Value); }
  const std::wstring& ForwardHost() const { return FForwarding->Host(); }
  void SetForwardHost(const std::wstring& Value) { FForwarding->SetHost(Value); }
  int32_t ForwardPort() const { return FForwarding->Port(); }
  void SetForwardPort(int32_t Value) { FForwarding->SetPort(Value); }

  // Forwarding to a second relay (started by Init, stopped by DeInit): with forwarding enabled
  // and no loopback, connects and starts the monitor that reconnects and sends the keep-alive.
  void StartForwarding() { FForwarding->Start(); }
  // Ends the monitor and closes the forwarding connection.
  void StopForwarding() { FForwarding->Stop(); }
  // The forwarding target is this relay itself.
  bool IsForwardLoopback() { return FForwarding->IsLoopback(); }
  // Seam: how the forwarding monitor waits between its checks.
  void SetForwardMonitorWait(TMonitorWait Value) { FForwarding->SetMonitorWait(std::move(Value)); }

  void SetOnLogMessage(relaycore::TLogMessage Value) { FOnLogMessage = std::move(Value); }
  void SetOnBeforeCommand(TGLPNotifyEvent Value) { FOnBeforeCommand = std::move(Value); }
  void SetOnCommand(TOnCommand Value) { FOnCommand = std::move(Value); }
  void SetOnAfterCommand(TOnAfterCommand Value) { FOnAfterCommand = std::move(Value); }
  void SetOnHeartbeat(TGLPNotifyEvent Value) { FOnHeartbeat = std::move(Value); }

  // Seams: the clock of the rate warning and heartbeat limit, and the writer of the rate warning.
  void SetTickSource(TTickSource Value) { FTickSource = std::move(Value); }
  void SetRateWarningWriter(TRateWarningWriter Value) { FRateWarningWriter = std::move(Value); }
  // Not owned. The constructor sets them to this object's forwarding and external-update link.
  void SetLineForwarder(TGLPLineForwarder* Value) { FLineForwarder = Value; }
  void SetExternalUpdate(TXResponseReceiver* Value);

private:
  // The parser's sink: the consumer's handlers run the batch.
  void ExecuteBatch(std::vector<PCommandRecord>& Records, std::wstring& Reply) override;
  bool Logging() const override { return static_cast<bool>(FOnLogMessage); }

  uint64_t Now() const { return FTickSource(); }
  uint64_t InputClock() const override { return Now(); }
  void CountInbound();

  relaycore::TLogMessage FOnLogMessage;
  TOnCommand FOnCommand;
  TGLPNotifyEvent FOnBeforeCommand;
  TOnAfterCommand FOnAfterCommand;
  TGLPNotifyEvent FOnHeartbeat;
  TGLPParseSettings FParseSettings;
  // Held by every public call that parses or changes queued state (ProcessLine, QueueCommand,
  // ExecuteQueue, HeartbeatReceived): guards the parser, the rate and heartbeat counters. Handlers
  // run with it held; it is recursive, so they may queue further commands.
  TCriticalSection FLock;
  // Between DeInit and Init: lines are dropped unparsed. Set before FLock is taken by DeInit.
  std::atomic<bool> FInputsClosed{false};
  int32_t FCommandsPerSecond = 0;
  uint64_t FCPSStart = 0;
  uint64_t FLastHandledHeartBeat = 0;

  TGLPLineParser FParser;
  TGLPLineForwarder* FLineForwarder = nullptr;
  TTickSource FTickSource;

  std::unique_ptr<TGLPInputs> FInputs;
  std::wstring FTamsolinHost = L"localhost";
  uint16_t FTamsolinPort = 8001;
  int32_t FTamsolinTimeout = 10000;
  TRepeatedPageReads FRepeatedPageReads = rprRestart;
  TTargetDevice FTargetDevice = tdTamsolin;
  std::unique_ptr<TGLPForwarding> FForwarding;
  TRateWarningWriter FRateWarningWriter;
  // Its worker runs from construction to destruction; Init and DeInit start and stop its
  // reconnect monitor.
  std::unique_ptr<TExternalUpdateConnection> FExternalUpdateLink;
};
