#pragma once
// A time server on loopback for the tests: answers each request with its own clock
// moved by a fixed offset, or stays silent.

#include <atomic>
#include <string>
#include <thread>

class TFakeSntpServer {
public:
  explicit TFakeSntpServer(double OffsetSeconds);
  ~TFakeSntpServer();
  int Port() const { return FPort; }
  std::wstring HostAndPort() const { return L"127.0.0.1:" + std::to_wstring(FPort); }
  int Requests() const { return FRequests; }

private:
  void Serve();
  double FOffset;
  unsigned long long FSocket;
  int FPort = 0;
  std::atomic<int> FRequests{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A loopback UDP port nobody answers on.
int SilentUdpPort();
