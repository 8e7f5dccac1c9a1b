#pragma once

// SNTP client on Winsock (IPv4, UDP). Connect sends one time request to
// Host:Port and waits at most ReceiveTimeout for a valid answer: a server-mode
// reply with a non-zero transmit time that echoes our request's transmit time
// as its origin time. Only then does it succeed and raise OnConnected; the
// times below describe that answer. Anything else (name not resolved, no or
// invalid answer in time) is a failure with the reason in LastError(), and
// the times keep their previous values.
//
// The offset is computed on UTC timestamps, so it is the same in any time
// zone and across daylight-saving changes; the two local times are both
// converted from UTC with the zone rules of their own date.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class TSntpClient {
public:
  using TNotifyEvent = std::function<void()>;

  TSntpClient();
  ~TSntpClient();

  TSntpClient(const TSntpClient&) = delete;
  TSntpClient& operator=(const TSntpClient&) = delete;

  void SetHost(const std::wstring& Host) { FHost = Host; }
  const std::wstring& Host() const { return FHost; }
  void SetPort(int Port) { FPort = Port; }  // 123 unless changed
  int Port() const { return FPort; }
  void SetReceiveTimeout(uint32_t Ms) { FReceiveTimeout = Ms; }  // 2000 unless changed
  uint32_t ReceiveTimeout() const { return FReceiveTimeout; }

  // One query; true and OnConnected raised when a valid answer came in time.
  bool Connect();
  // Forgets the connection state; the last answer's times stay readable.
  void Disconnect();
  bool Connected() const { return FConnected; }

  // Of the last valid answer: the local clock when it arrived, the server's
  // clock at that same moment (both local time), and server minus local in
  // seconds (positive when the local clock is behind).
  const SYSTEMTIME& ComputerTime() const { return FComputerTime; }
  const SYSTEMTIME& ServerTime() const { return FServerTime; }
  double ClockOffset() const { return FClockOffset; }

  const std::wstring& LastError() const { return FLastError; }

  TNotifyEvent OnConnected;

private:
  bool Query();
  bool Fail(const std::wstring& Message);

  std::wstring FHost;
  int FPort = 123;
  uint32_t FReceiveTimeout = 2000;
  bool FConnected = false;
  SYSTEMTIME FComputerTime{};
  SYSTEMTIME FServerTime{};
  double FClockOffset = 0;
  std::wstring FLastError;
  bool FWinsockStarted = false;
};
