// Forwarding to a second relay: every received line goes on to it as it came.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/ovConnectionMonitor.h"
#include "net/ovSocketServer.h"

// Receives every received line, with its CR LF, before it is parsed (forwarding to a second relay).
class TGLPLineForwarder {
public:
  virtual ~TGLPLineForwarder() = default;
  virtual void ForwardLine(std::wstring_view Line) = 0;
};

// The connection to the forwarding target. What the target sends is read and thrown away by the
// reader (the base class's handling), so nothing piles up and the reader never spins.
class TSlaveClient : public TSocketClient {
public:
  ~TSlaveClient() override;
  // Runs on the thread of ConnectTo once the connection is up.
  void SetOnConnect(std::function<void()> Value) { FOnConnect = std::move(Value); }

protected:
  void DoConnect() override;

private:
  std::function<void()> FOnConnect;
};

// Connects to the forwarding target, sends it every line and a keep-alive, and makes the
// connection again while it is down.
class TGLPForwarding : public TGLPLineForwarder {
public:
  using TLog = std::function<void(const std::wstring& Msg)>;

  // SendsUCS2: lines go out as UTF-16 instead of 8-bit text. LocalTCPPort: the port this relay
  // takes GLP senders on, for the loopback check.
  TGLPForwarding(TLog Log, std::function<bool()> SendsUCS2, std::function<int32_t()> LocalTCPPort);
  // Stops and closes the connection.
  ~TGLPForwarding() override;
  TGLPForwarding(const TGLPForwarding&) = delete;
  TGLPForwarding& operator=(const TGLPForwarding&) = delete;

  // These take effect at the next Start.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  const std::wstring& Host() const { return FHost; }
  void SetHost(const std::wstring& Value) { FHost = Value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  // Seam: how the monitor waits between its checks.
  void SetMonitorWait(TMonitorWait Value) { FMonitorWait = std::move(Value); }

  // With forwarding enabled and no loopback, connects and starts the monitor that reconnects and
  // sends the keep-alive.
  void Start();
  // Ends the monitor and closes the connection.
  void Stop();
  // The forwarding target is this relay itself.
  bool IsLoopback();

  void ForwardLine(std::wstring_view Line) override;

private:
  void CheckTarget();
  void Connected();
  void StartMonitor();
  void StopMonitor();
  bool TargetConnected();

  TLog FLog;
  std::function<bool()> FSendsUCS2;
  std::function<int32_t()> FLocalTCPPort;
  bool FEnabled = false;
  std::wstring FHost;
  int32_t FPort = 9090;
  TMonitorWait FMonitorWait;
  std::unique_ptr<TSlaveClient> FClient;
  std::unique_ptr<TConnectionMonitor> FMonitor;
};
