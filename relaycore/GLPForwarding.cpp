/*
 * Forwards GLP lines to a second host over a TSlaveClient, writing each line as UCS-2 bytes or as
 * ANSI text, as the SendsUCS2 callback chooses. Start connects once, unless forwarding is disabled
 * or the target looks like this host, then starts a monitor. Every five seconds the monitor either
 * sends a keep-alive line over a live link or reconnects. ForwardLine and TargetConnected hold the
 * client's lock while they use its socket, and Stop ends the monitor before it closes the client.
 */
#include "relaycore/GLPForwarding.h"

#include <string>
#include <utility>

#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "net/ovWinsockTools.h"

namespace {
constexpr uint32_t ForwardCheckPeriodMs = 5000;
constexpr std::wstring_view KeepAliveLine = L"y\\\r\n";
}  // namespace

TSlaveClient::~TSlaveClient() { StopCallbacks(); }

void TSlaveClient::DoConnect() {
  if (FOnConnect) FOnConnect();
}

TGLPForwarding::TGLPForwarding(TLog Log, std::function<bool()> SendsUCS2,
                               std::function<int32_t()> LocalTCPPort)
    : FLog(std::move(Log)),
      FSendsUCS2(std::move(SendsUCS2)),
      FLocalTCPPort(std::move(LocalTCPPort)),
      FClient(std::make_unique<TSlaveClient>()) {
  FClient->SetOnConnect([this] { Connected(); });
}

TGLPForwarding::~TGLPForwarding() {
  // Stop goes before the client is freed, so the monitor can no longer call CheckTarget on a
  // client that is gone.
  Stop();
  FClient.reset();
}

bool TGLPForwarding::TargetConnected() {
  TLockGuard guard(*FClient);
  return FClient->Socket() && FClient->Socket()->Connected();
}

void TGLPForwarding::ForwardLine(std::wstring_view Line) {
  TLockGuard guard(*FClient);
  TdsSocket* socket = FClient->Socket();
  if (!socket || !socket->Connected()) return;
  bool written;
  // Line.size() counts wchar_t units, so the byte count is size times sizeof(wchar_t): the
  // four-character keep-alive line is 8 bytes on Windows.
  if (FSendsUCS2())
    written = socket->WriteAll(Line.data(), static_cast<int>(Line.size() * sizeof(wchar_t)));
  else
    written = socket->WriteStr(WideToCodePage(Line, CP_ACP));
  if (!written) FLog(L"Connection lost to forwarding target host...");
}

void TGLPForwarding::CheckTarget() {
  if (TargetConnected()) {
    // A live link gets the keep-alive line instead of a connect; if that write fails, ForwardLine
    // logs the lost connection.
    ForwardLine(KeepAliveLine);
    return;
  }
  FLog(L"Connecting to forwarding target host...");
  FClient->ConnectTo(FHost, static_cast<uint16_t>(FPort));
}

void TGLPForwarding::Connected() {
  FLog(L"Connected to forwarding target host: " + FHost + L":" + std::to_wstring(FPort));
}

void TGLPForwarding::StartMonitor() {
  if (FMonitor) return;
  FMonitor = MakeThread<TConnectionMonitor>(ForwardCheckPeriodMs, FMonitorWait);
  FMonitor->SetOnCheck([this] { CheckTarget(); });
  FMonitor->Start();
}

void TGLPForwarding::StopMonitor() { FMonitor.reset(); }

void TGLPForwarding::Start() {
  if (!FEnabled) return;
  if (IsLoopback()) {
    FLog(L"Loopback Detected, Forwarding Disabled");
    return;
  }
  if (!FClient->ConnectTo(FHost, static_cast<uint16_t>(FPort)))
    FLog(L"Failed connecting to forwarding target host: " + FHost + L":" + std::to_wstring(FPort));
  StartMonitor();
}

void TGLPForwarding::Stop() {
  StopMonitor();
  FClient->Close();
}

bool TGLPForwarding::IsLoopback() {
  uint32_t addr = INADDR_NONE;
  ResolveHostAddress(FHost, addr);
  std::string name;
  ReverseLookup(name, addr, false);
  const std::string localName = GetLocalHostName();
  if (name == localName) return true;
  // Where this host's address has no reverse name, its own name still means this host.
  uint32_t localAddr = INADDR_NONE;
  if (!localName.empty() && ResolveHostAddress(CodePageToWide(localName, CP_ACP), localAddr) == 0 &&
      localAddr == addr)
    return true;
  // Last case: the target is the loopback address and its port equals the one FLocalTCPPort
  // returns, so the lines would come straight back here.
  return IPToText(addr) == L"127.0.0.1" && FLocalTCPPort() == FPort;
}
