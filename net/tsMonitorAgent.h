#pragma once
// The monitoring agent: reports the program's status table, alerts and heartbeat to the local
// monitoring service, queueing while the service is away and re-sending the table after every
// reconnection. The program relies on no result of it.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"
#include "foundation/tsTimerThread.h"
#include "net/tsMonitorCommon.h"
#include "net/tsMonitorExceptionHandlerIf.h"

namespace ovXMLUnicode {
class TXMLUnicode;
}
using ovXMLUnicode::TXMLUnicode;
class TMonitorAgent;

// ---- Messages to the service; each queued one is owned by the queue ------------------------

class TMonitorMsgBase {
public:
  virtual ~TMonitorMsgBase() = default;
  virtual std::wstring PacketType() const = 0;
  // Empty: the packet carries no "subtype".
  virtual std::wstring PacketSubType() const { return {}; }
  // Writes the content under the packet's root element, which is Data's current element.
  virtual void WritePacket(TXMLUnicode& Data) const;
};

class TMonitorAlert : public TMonitorMsgBase {
public:
  explicit TMonitorAlert(std::wstring aMsg) : Msg(std::move(aMsg)) {}
  std::wstring PacketType() const override { return L"alert"; }
  std::wstring PacketSubType() const override { return Msg; }

  std::wstring Msg;
};

class TMonitorStatus : public TMonitorMsgBase {
public:
  TMonitorStatus() = default;
  TMonitorStatus(std::wstring aIdentifier, std::wstring aValue)
      : Identifier(std::move(aIdentifier)), Value(std::move(aValue)) {}

  std::wstring PacketType() const override { return L"status"; }
  void WritePacket(TXMLUnicode& Data) const override;
  // A new message with the same fields.
  virtual std::unique_ptr<TMonitorStatus> Clone() const;
  virtual void Assign(const TMonitorStatus& Src);

  std::wstring Identifier;
  std::wstring Value;
};

// A status of one row of a table, named by its indices.
class TMonitorElementStatus : public TMonitorStatus {
public:
  TMonitorElementStatus() = default;
  TMonitorElementStatus(std::wstring aIdentifier, std::wstring aValue,
                        std::vector<TMonitorTableIndex> aIndices)
      : TMonitorStatus(std::move(aIdentifier), std::move(aValue)), Indices(std::move(aIndices)) {}

  void WritePacket(TXMLUnicode& Data) const override;
  std::unique_ptr<TMonitorStatus> Clone() const override;
  void Assign(const TMonitorStatus& Src) override;

  std::vector<TMonitorTableIndex> Indices;
};

// Tells the service that a row is gone.
class TMonitorElementRemoval : public TMonitorElementStatus {
public:
  using TMonitorElementStatus::TMonitorElementStatus;
  void WritePacket(TXMLUnicode& Data) const override;
};

// The answer to the service's "serverinfo": who we are, proved by the login digest.
class TMonitorLogin : public TMonitorMsgBase {
public:
  TMonitorLogin(std::wstring aDigest, std::wstring aAppName, TTamsolinAppTypes aAppTypes)
      : Digest(std::move(aDigest)), AppName(std::move(aAppName)), AppTypes(aAppTypes) {}

  std::wstring PacketType() const override { return L"login"; }
  std::wstring PacketSubType() const override { return Digest; }
  void WritePacket(TXMLUnicode& Data) const override;

  std::wstring Digest;
  std::wstring AppName;
  TTamsolinAppTypes AppTypes;
};

// The digest the service expects: MD5 of secret + uid as UTF-16, 32 upper-case hex digits.
std::wstring MonitorLoginDigest(const std::wstring& Secret, const std::wstring& Uid);

// ---- Watchdogs ----------------------------------------------------------------------------

// A check the program registers with the agent; the agent owns it once registered and only
// asks GetCriticalError.
class TMonitorWatchdogBase {
public:
  TMonitorWatchdogBase(std::wstring aTrapIdentifier, std::wstring aStateIdentifier,
                       std::wstring aDetailsIdentifier)
      : FTrapIdentifier(std::move(aTrapIdentifier)),
        FStateIdentifier(std::move(aStateIdentifier)),
        FDetailsIdentifier(std::move(aDetailsIdentifier)) {}
  virtual ~TMonitorWatchdogBase() = default;
  TMonitorWatchdogBase(const TMonitorWatchdogBase&) = delete;
  TMonitorWatchdogBase& operator=(const TMonitorWatchdogBase&) = delete;

  virtual int GetState() = 0;
  virtual std::wstring GetStateDetails() = 0;
  virtual bool GetCriticalError() { return false; }

  const std::wstring& TrapIdentifier() const { return FTrapIdentifier; }
  const std::wstring& StateIdentifier() const { return FStateIdentifier; }
  const std::wstring& DetailsIdentifier() const { return FDetailsIdentifier; }
  TMonitorAgent* Agent() const { return FAgent; }

private:
  friend class TMonitorAgent;
  const std::wstring FTrapIdentifier;
  const std::wstring FStateIdentifier;
  const std::wstring FDetailsIdentifier;
  TMonitorAgent* FAgent = nullptr;
};

// ---- The agent's view of its connection and surroundings -------------------------------------

// The connection to the service. The agent wires the events before it connects; they may
// come on any thread.
class TMonitorLink {
public:
  virtual ~TMonitorLink() = default;
  virtual bool Connected() = 0;
  // Starts a connection attempt and returns at once.
  virtual void ConnectToAsync(const std::wstring& Host, uint16_t Port) = 0;
  // Builds the message's packet and sends it without waiting for an answer.
  virtual bool Send(const TMonitorMsgBase& Msg) = 0;
  // Closes the connection for good; no event comes once it has returned.
  virtual void Shutdown() = 0;

  std::function<void()> OnConnect;
  std::function<void()> OnConnectFailure;
  std::function<void()> OnDisconnect;
  std::function<void()> OnReconnect;
  // A packet from the service: its type, subtype and document (current element: the root).
  std::function<void(const std::wstring& Type, const std::wstring& SubType, TXMLUnicode& Data)>
      OnPacket;
};

// The clock and settings the agent reads; tests substitute their own.
class TMonitorEnvironment {
public:
  virtual ~TMonitorEnvironment() = default;
  virtual DWORD TickCount() { return GetTickCount(); }
  virtual int MonitorPort() { return GetMonitorPort(); }
  virtual int MonitorHeartbeat() { return GetMonitorHeartbeat(); }
  virtual std::wstring LoginSecret();
};

// ---- The agent ---------------------------------------------------------------------------

// Every operation may be called from any thread.
class TMonitorAgent {
public:
  static constexpr size_t MaxQueuedWhileDisconnected = 4096;
  static constexpr DWORD ExceptionReportInterval = 500;

  // By default the agent reads the real clock and settings and talks through a TXMLClient.
  explicit TMonitorAgent(std::shared_ptr<TMonitorEnvironment> Environment = nullptr,
                         std::unique_ptr<TMonitorLink> Link = nullptr);
  ~TMonitorAgent();
  TMonitorAgent(const TMonitorAgent&) = delete;
  TMonitorAgent& operator=(const TMonitorAgent&) = delete;

  void Init(const std::wstring& AppTitle, TTamsolinAppTypes AppTypes,
            std::shared_ptr<IAttachMonitorToExceptionHandler> AttachToExceptionHandler);
  void ReportAppStatus(TTamsolinAppStatus AppStatus);
  void AddAlert(const std::wstring& AlertMsg);

  void AddStatus(const std::wstring& Identifier, const std::wstring& Value);
  void AddStatus(const std::wstring& Identifier, int Value);
  // One "1" or "0" per element.
  void AddStatus(const std::wstring& Identifier, const std::vector<bool>& BitValues);
  void AddStatus(const std::wstring& Identifier,
                 const std::vector<TMonitorTableIndex>& TableIndices, const std::wstring& Value);
  void AddStatus(const std::wstring& Identifier,
                 const std::vector<TMonitorTableIndex>& TableIndices, const wchar_t* Value);
  void AddStatus(const std::wstring& Identifier,
                 const std::vector<TMonitorTableIndex>& TableIndices, int Value);
  void AddStatus(const std::wstring& Identifier,
                 const std::vector<TMonitorTableIndex>& TableIndices, bool Value);
  void RemoveStatus(const std::wstring& Identifier,
                    const std::vector<TMonitorTableIndex>& TableIndices);
  // Key: the identifier, or for a row "ALARM[ch:1, layer:2]".
  bool GetStatus(const std::wstring& Key, std::wstring& Status);

  // Takes the watchdog; a duplicate (or none) is refused and freed.
  bool RegisterWatchdog(std::unique_ptr<TMonitorWatchdogBase> Watchdog);
  // Removes and frees a registered watchdog.
  bool DeregisterWatchdog(TMonitorWatchdogBase* Watchdog);

  // Reports at most once per 500 ms; a report held back goes out when that time is up.
  void OnExceptionEvent(const std::wstring& ExceptionDesc);

  // Stops the heartbeat and the sender, then closes the connection; reports made later
  // change nothing. The destructor does it too.
  void Shutdown();

  // State as the service sees it (tests and diagnostics).
  bool Validated();
  std::wstring ServiceVersion();
  size_t QueuedCount();

  static std::wstring StatusKey(const std::wstring& Identifier,
                                const std::vector<TMonitorTableIndex>& TableIndices);

private:
  void PutStatus(std::unique_ptr<TMonitorStatus> Msg, const std::wstring& Key);
  void Enqueue(std::unique_ptr<TMonitorMsgBase> Msg);
  void EnsureConnection();
  void SenderRun();
  void SendQueue();
  void HeartbeatRun();
  void FlushHeldException();
  void ReportException(const std::wstring& Text);
  // Under FLock: arms the flush of a held exception report for when its time is up.
  void ArmExceptionFlush(DWORD Now);

  void LinkConnected();
  void LinkConnectFailed();
  void LinkDisconnected();
  void LinkReconnect();
  void LinkPacket(const std::wstring& Type, const std::wstring& SubType, TXMLUnicode& Data);

  TCriticalSection FLock;
  std::shared_ptr<TMonitorEnvironment> FEnvironment;
  std::wstring FApplication;
  TTamsolinAppTypes FAppTypes;
  std::deque<std::unique_ptr<TMonitorMsgBase>> FPendingMsgs;
  std::map<std::wstring, std::unique_ptr<TMonitorStatus>> FStatuses;
  std::unique_ptr<TMonitorLink> FClient;
  uint16_t FServerPort = 0;
  bool FConnecting = false;
  bool FValidated = false;
  bool FShutDown = false;
  std::wstring FServiceVersion;
  std::unique_ptr<TSignalThread> FAgentThread;
  std::unique_ptr<TTimerThread> FHeartbeatThread;
  std::unique_ptr<TTimerThread> FExceptionFlushThread;
  TCriticalSection FWatchdogLock;
  std::vector<std::unique_ptr<TMonitorWatchdogBase>> FWatchdogs;
  DWORD FTicksAtStart;
  std::shared_ptr<IAttachMonitorToExceptionHandler> FAttachToExceptionHandler;
  std::wstring FLastException;
  DWORD FTicksAtLastException;
  std::atomic<TTamsolinAppStatus> FLastReportedAppStatus{tasOffline};
};

// The process's agent, made on first use with the real connection and settings.
TMonitorAgent& GlobalMonitorAgent();
// Stops the process's agent (TMonitorAgent::Shutdown). A program calls it before it closes the
// process-wide log; at process exit it happens by itself, before the log closes.
void DoneMonitorAgent();
