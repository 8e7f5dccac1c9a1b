#pragma once
// A time server on loopback for the tests: answers each request with its own clock moved
// by Offset seconds, or in one of the faulty ways a client must refuse.

#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

enum class TAnswer { Offset, Silent, ClientMode, ZeroTransmit, WrongOrigin, Short };

class TFakeTimeServer {
public:
  explicit TFakeTimeServer(double OffsetSeconds = 0);
  ~TFakeTimeServer();
  TFakeTimeServer(const TFakeTimeServer&) = delete;
  TFakeTimeServer& operator=(const TFakeTimeServer&) = delete;

  int Port() const { return FPort; }
  std::wstring HostAndPort() const { return L"127.0.0.1:" + std::to_wstring(FPort); }

  std::atomic<TAnswer> Answer{TAnswer::Offset};
  std::atomic<double> Offset;
  std::atomic<int> Requests{0};

private:
  void Serve();

  SOCKET FSocket;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A loopback UDP port nobody answers on.
int SilentUdpPort();
