#pragma once
// Threaded TCP and UDP connections and the server that accepts them.
//
// A TSocketClient owns one blocking TdsSocket and a reader thread that drives everything on the
// connection through overridable hooks. It is either accepted by a TSocketServer (server side:
// its reader owns it and frees it when the connection ends) or opened by the program
// (outgoing: ConnectTo, ConnectToAsync, optional reconnects through the process-wide pool, which
// lives from the first client of the process to the last).
//
// Locks are taken in one order: a server's client-list lock, then a client's lock, then the
// reconnect pool's lock. A client's lock is held by senders for a whole send (and reply wait).
//
// A subclass whose hooks use its own members calls StopCallbacks first in its destructor, so no
// hook reaches a half-destroyed object.

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"
#include "net/ovSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TSocketServer;
class TSocketClient;
class TReader;
class TConnectThread;
class TReconnectPool;

enum TClientState { csConnected, csResolving, csConnecting, csDisconnected };

// Makes the client object for an accepted connection (the class chosen at run time).
using TSocketClientClass = std::function<std::unique_ptr<TSocketClient>()>;
template <class TClient>
TSocketClientClass SocketClientClassOf() {
  return [] { return std::unique_ptr<TSocketClient>(new TClient()); };
}

// How long the reader of an outgoing or UDP connection waits for data before it runs its idle
// checks (keep-alive, send time-out).
constexpr uint32_t ReaderWaitMs = 5000;

class TSocketClient {
public:
  TSocketClient();
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // ---- outgoing connections
  // Resolves Host and connects (blocking) on the calling thread; starts the reader and calls
  // DoConnect on success. False at once for a server-side client and on the client's own reader
  // thread (hooks there use ConnectToAsync).
  bool ConnectTo(const std::wstring& Host, uint16_t Port);
  // The same on a connect thread; requests run one after another in call order.
  void ConnectToAsync(const std::wstring& Host, uint16_t Port);
  // Makes a datagram socket towards Addr:Port (no reader).
  bool ConnectToUDP(uint32_t Addr, uint16_t Port);
  // Closes the connection and keeps the pool from reconnecting it until the next ConnectTo.
  // An outgoing client waits for its reader to end; a server-side client's reader ends by itself.
  // From the client's own reader thread it only closes the socket.
  virtual void Close();
  // Leaves the reconnect pool; waits out a reconnect turn that is running.
  void AbortReconnect();

  // ---- the client lock (re-entrant): senders hold it for a whole send
  void Lock() { FLock.Enter(); }
  void UnLock() { FLock.Leave(); }
  bool TryLock() { return FLock.TryEnter(); }
  // While disabled (counted), neither the idle time-out nor the keep-alive is tested.
  void DisableTimeout() { ++FTimeoutDisabled; }
  void EnableTimeout() { --FTimeoutDisabled; }
  bool TimeoutDisabled() const { return FTimeoutDisabled.load() > 0; }

  // ---- used by the server for accepted connections
  // Stores both, calls DoAttach, then creates the reader (not started) that will own this client.
  void Attach(TSocketServer* Server, std::unique_ptr<TdsSocket> Socket);
  void StartReader();

  // ---- properties
  uint32_t ID() const { return FID; }
  TSocketServer* Server() const { return FServer; }
  // The connection's socket (none before the first connect). Senders use it under the client lock.
  TdsSocket* Socket() const { return FSocket.get(); }
  TClientState State() const { return FState.load(); }
  uint32_t TimeoutValue() const { return FTimeoutValue; }
  void SetTimeoutValue(uint32_t Ms) { FTimeoutValue = Ms; }
  uint32_t NOOPInterval() const { return FNOOPInterval; }
  void SetNOOPInterval(uint32_t Ms) { FNOOPInterval = Ms; }
  void* UserData() const { return FUserData; }
  void SetUserData(void* Value) { FUserData = Value; }
  bool ReconnectOnFailure() const { return FReconnectOnFailure; }
  void SetReconnectOnFailure(bool Value) { FReconnectOnFailure = Value; }
  uint32_t ReconnectInterval() const { return FReconnectInterval; }
  // Ignored unless Ms differs and is greater than 100.
  void SetReconnectInterval(uint32_t Ms);
  bool RegisteredForReconnect() const { return FRegisteredForReconnect.load(); }
  uint16_t Port() const { return FPort; }
  std::wstring Host() const;
  bool LowLatencyOverBandwidth() const { return FLowLatencyOverBandwidth; }
  void SetLowLatencyOverBandwidth(bool Value) { FLowLatencyOverBandwidth = Value; }
  bool UDP() const { return FUDP; }
  void SetUDP(bool Value) { FUDP = Value; }
  uint32_t UDPAddr() const { return FUDPAddr; }
  uint32_t TTL() const { return FTTL; }
  void SetTTL(uint32_t Value);
  uint64_t LastUsed() const { return FLastUsed.load(); }

protected:
  // Every hook is empty unless said otherwise.
  // Reader thread, first thing when it starts.
  virtual void DoReaderStart() {}
  // Server's accept thread, when an accepted socket is handed over (before the reader exists).
  virtual void DoAttach() {}
  // Reader thread, after its loop ended, the socket is closed and State is csDisconnected.
  virtual void DoDisconnect() {}
  // The thread running ConnectTo, after a failed resolve or connect.
  virtual void DoConnectFailure() {}
  // The thread running ConnectTo, when the host cannot be resolved (DoConnectFailure follows).
  virtual void DoResolveFailure() {}
  // Reader thread, when the socket is readable; it must read. The base reads and discards, so
  // a peer that closes ends the reader.
  virtual void DoDataAvailable();
  // Server's time-out thread, under the server lock and the client lock, when a server-side
  // client has been silent longer than TimeoutValue. The base closes the client.
  virtual void DoIdleTimeout();
  // The thread running ConnectTo, once connected and the reader started.
  virtual void DoConnect() {}
  // Reader thread, under the client lock, when an outgoing client's keep-alive is due. The turn is
  // skipped while a sender holds the lock (that sender's reply must still reach it).
  virtual void DoNOOP() {}
  // Reconnect pool thread, under the pool lock, when the reconnect is due. Must not wait for a
  // client lock: start an asynchronous connect and return.
  virtual void DoReconnect() {}
  // Whichever thread changed State, right after the change.
  virtual void DoStateChange() {}
  // Reader thread, when a send has run longer than its send time-out. Outgoing and UDP clients
  // only: an accepted connection's sends are bounded by its socket's send time-out instead.
  virtual void DoSendTimeout() {}

  // Ends everything that could call a hook: pending connects, the reconnect turn and the reader.
  // Afterwards no hook runs (no reconnect, no new connect). Subclass destructors call it first.
  void StopCallbacks();
  // Stores Value and calls DoStateChange when it differs.
  void SetState(TClientState Value);
  // With ReconnectOnFailure and not closed by the owner: joins the reconnect pool.
  void RegisterForReconnect();
  void UpdateLastUsed();
  // Marks the start of a send that may run at most SendTimeout ms (0 = no limit) ...
  void BeginSend(uint32_t SendTimeout);
  // ... and its end.
  void EndSend();

private:
  friend class TReader;
  friend class TConnectThread;
  friend class TReconnectPool;
  friend class TSocketServer;

  // The reader's idle checks after a wait without data.
  void IdleChecks();
  // Hands the newest pending connect thread's end to the chain (called by TConnectThread).
  void ConnectThreadDone(TConnectThread* Thread);
  bool ReaderIsCurrentThread();

  // Held by every client, so the pool outlives them all; freed after everything below.
  std::shared_ptr<TReconnectPool> FReconnectPool;
  uint32_t FID = 0;
  TSocketServer* FServer = nullptr;
  std::unique_ptr<TdsSocket> FSocket;
  mutable TCriticalSection
      FSocketLock;  // the socket's replacement against Close from another thread
  std::atomic<TClientState> FState{csDisconnected};
  std::atomic<uint64_t> FLastUsed;
  uint32_t FTimeoutValue = 60000;
  uint32_t FNOOPInterval = 10000;
  std::atomic<uint64_t> FSendStart{0};
  std::atomic<uint32_t> FSendTimeout{0};
  TCriticalSection FLock;
  TCriticalSection FReaderLock;      // who owns the reader object
  std::unique_ptr<TReader> FReader;  // an outgoing client's reader
  TReader* FServerReader = nullptr;  // a server-side client's reader (it owns the client)
  std::atomic<int> FTimeoutDisabled{0};
  void* FUserData = nullptr;
  TCriticalSection FConnectLock;         // one ConnectTo at a time
  std::atomic<uint32_t> FCloseCount{0};  // lets a running ConnectTo see a Close that came meanwhile
  TCriticalSection FConnectThreadLock;
  bool FConnectThreadsDisabled = false;
  std::vector<std::unique_ptr<TConnectThread>> FConnectThreads;
  TConnectThread* FPendingConnectThread = nullptr;
  std::atomic<bool> FNoReconnect{false};
  std::atomic<bool> FStopping{false};
  bool FReconnectOnFailure = false;
  std::atomic<bool> FRegisteredForReconnect{false};
  uint32_t FReconnectInterval = 2000;
  std::atomic<uint64_t> FReconnectAt{0};
  uint16_t FPort = 0;
  std::wstring FHost;
  bool FLowLatencyOverBandwidth = true;
  bool FUDP = false;
  uint32_t FUDPAddr = 0;
  uint32_t FTTL = 0;
};

// The thread that waits for data on one connection. An auto-free reader owns its (server-side)
// client: when the connection ends it removes the client from its server and frees it.
class TReader : public TovThread {
public:
  TReader(TSocketClient* Client, bool AutoFree);
  ~TReader() override;

protected:
  void Execute() override;

private:
  void Loop();
  // One wait of ReaderWaitMs on the net clock (a server-side TCP connection: without a limit):
  // 0 time-out, 1 readable, 2 the wait failed.
  int WaitForData(TdsSocket& Socket);

  TSocketClient* FClient;
  bool FAutoFree;
};

// Runs one ConnectTo for ConnectToAsync, after the connect thread before it has finished.
class TConnectThread : public TovThread {
public:
  TConnectThread(TSocketClient* Client, std::wstring Host, uint16_t Port, TConnectThread* Previous);
  ~TConnectThread() override;

protected:
  void Execute() override;

private:
  friend class TSocketClient;

  TSocketClient* FClient;
  std::wstring FHost;
  uint16_t FPort;
  TConnectThread* FPrevious;  // cleared (under the client's connect-thread lock) when it ends
  TConnectThread* FNext = nullptr;
};

// ------------------------------------------------------------------ server

enum TSocketServerMonitoredState { sssDisabled, sssStarted, sssListening, sssTerminated };

using TOnSocketServerMonitoredStateChanged =
    std::function<void(TSocketServerMonitoredState State, const std::wstring& LastError)>;
using TOnSocketServerMonitoredClientCountChanged = std::function<void(int ClientCount)>;

class TServerThread;
class TTimeoutThread;

// How often the time-out thread looks for idle clients.
constexpr uint32_t IdlePassMs = 1000;

class TSocketServer {
public:
  using TClientEvent = std::function<void(TSocketServer* Server, TSocketClient* Client)>;
  using TLogEvent = std::function<void(TSocketServer* Sender, const std::wstring& LogMsg)>;

  explicit TSocketServer(bool LowLatency = false);
  virtual ~TSocketServer();
  TSocketServer(const TSocketServer&) = delete;
  TSocketServer& operator=(const TSocketServer&) = delete;

  // Listens on Port (0: any free port; Port then tells which) and accepts on a thread.
  bool Start(uint16_t Port);
  // One UDP client on Addr:Port that receives every datagram.
  bool StartUDP(uint32_t Addr, uint16_t Port);
  // StartUDP on any local address, then joins MulticastAddr on the interface LocalAddr.
  bool StartMulticast(uint32_t LocalAddr, uint32_t MulticastAddr, uint16_t Port);
  // Ends the accept thread, closes every client and returns once all of them are freed and
  // no reader thread of theirs runs any more. Client IDs start at 1 again.
  void Stop();
  // The accept thread runs.
  bool Running() const;

  // The client-list lock; callers that walk the list (broadcasts) hold it.
  void Lock() { FLock.Enter(); }
  void UnLock() { FLock.Leave(); }
  TSocketClient* GetClient(int Index) const;
  int ClientCount() const;

  void AddClient(TSocketClient* Client);
  void RemoveClient(TSocketClient* Client);
  void Log(const std::wstring& Text) { DoLog(Text); }
  void VerboseLog(const std::wstring& Text) {
    if (VerboseLogging) Log(Text);
  }

  void SetClientClass(TSocketClientClass Value) { FClientClass = std::move(Value); }
  const std::wstring& LastError() const { return FLastError; }
  uint16_t Port() const { return FPort; }
  bool UDP() const { return FUDP; }
  intptr_t Tag = 0;
  bool VerboseLogging = false;
  // Longest time one send to an accepted client may block before that client is dropped.
  uint32_t SendTimeout = 10000;

  TClientEvent OnClientConnect;
  TClientEvent OnClientDisconnect;
  TOnSocketServerMonitoredStateChanged OnMonitoredStateChanged;
  TOnSocketServerMonitoredClientCountChanged OnMonitoredClientCountChanged;
  TLogEvent LogEvent;

protected:
  // Stop, then the end of the idle passes: afterwards no hook of the server runs. Subclasses that
  // override a hook call it first in their destructor.
  void StopCallbacks();
  virtual void DoLog(const std::wstring& LogMsg);
  // Once per idle pass, under the server lock, before the clients are examined.
  virtual void DoTimeoutCheck() {}

private:
  friend class TServerThread;
  friend class TTimeoutThread;
  friend class TReader;

  void ReportState(TSocketServerMonitoredState State);
  // A new client for a connection: made, attached, listed and its reader started.
  void AddNewClient(std::unique_ptr<TdsSocket> Socket, bool UDP);
  // An ended reader of a client is kept until its thread is joined.
  void RetireReader(TReader* Reader);
  void JoinRetiredReaders(bool All);
  void IdlePass();

  uint32_t FNextID = 0;
  std::unique_ptr<TServerThread> FServerThread;
  std::vector<TSocketClient*> FClients;
  mutable TCriticalSection FLock;
  std::vector<std::unique_ptr<TReader>> FRetiredReaders;
  TSocketClientClass FClientClass;
  std::unique_ptr<TTimeoutThread> FTimeoutThread;
  std::wstring FLastError;
  uint16_t FPort = 0;
  bool FLowLatency;
  bool FUDP = false;
};

// The accept loop of a TCP server, on its listening socket (owned).
class TServerThread : public TovThread {
public:
  TServerThread(TSocketServer* Server, std::unique_ptr<TdsSocket> Listener);
  ~TServerThread() override;
  // Asks the loop to end and closes the listening socket, which makes the accept return.
  void Shutdown();

protected:
  void Execute() override;

private:
  void AcceptOne();

  TSocketServer* FServer;
  std::unique_ptr<TdsSocket> FListener;
};

// Looks for idle clients of one server once a second, from the server's creation to its end.
class TTimeoutThread : public TovThread {
public:
  explicit TTimeoutThread(TSocketServer* Server);
  ~TTimeoutThread() override;
  void Shutdown();

protected:
  void Execute() override;

private:
  TKernelHandle FEvent;
  TSocketServer* FServer;
};
