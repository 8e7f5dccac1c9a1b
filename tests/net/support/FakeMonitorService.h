#pragma once
// A monitoring service for tests, written from the protocol: it listens on a loopback port
// of its own, greets each connection with "serverinfo", checks the login digest, answers it,
// and records every packet it receives.

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TServicePacket {
  std::wstring Type;
  std::wstring SubType;
  std::wstring Xml;  // the whole document as received
};

class TFakeMonitorService {
public:
  // Port 0: the system picks a free one.
  explicit TFakeMonitorService(std::wstring Secret, uint16_t Port = 0, int ProtocolVersion = 1);
  ~TFakeMonitorService();
  TFakeMonitorService(const TFakeMonitorService&) = delete;
  TFakeMonitorService& operator=(const TFakeMonitorService&) = delete;

  uint16_t Port() const { return FPort; }
  const std::wstring& Uid() const { return FUid; }

  // Everything received, in order (keep-alives left out).
  std::vector<TServicePacket> Packets();
  // Logins whose digest matched / did not.
  int GoodLogins() const { return FGoodLogins.load(); }
  int BadLogins() const { return FBadLogins.load(); }
  int Connections() const { return FConnections.load(); }
  // Waits up to 30 s until Condition holds over the packets received.
  bool WaitFor(const std::function<bool(const std::vector<TServicePacket>&)>& Condition);

private:
  void Serve();
  void HandleConnection(SOCKET Client);
  bool SendFrame(SOCKET Client, const std::wstring& Xml);

  std::wstring FSecret;
  int FProtocolVersion;
  std::wstring FUid;
  uint16_t FPort = 0;
  SOCKET FListener = INVALID_SOCKET;
  std::atomic<SOCKET> FClient{INVALID_SOCKET};
  std::atomic<bool> FStopping{false};
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TServicePacket> FPackets;
  std::atomic<int> FGoodLogins{0};
  std::atomic<int> FBadLogins{0};
  std::atomic<int> FConnections{0};
};
