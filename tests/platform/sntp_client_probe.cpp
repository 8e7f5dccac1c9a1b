// One time query with TSntpClient for sntp_client_test.py.
//   sntp_client_probe <host> <port>
// Prints "offset: <seconds>" and the two local times, or "failed: <text>".

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ovSntpClient.h"

// Expects a host and a port; exits with 2 on wrong usage, 1 when the query fails, and 0 after
// printing the result.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: sntp_client_probe host port\n");
    return 2;
  }
  std::string Host = argv[1];
  TSntpClient Sntp;
  // Each byte of the host name becomes one wide character.
  Sntp.SetHost(std::wstring(Host.begin(), Host.end()));
  Sntp.SetPort(std::atoi(argv[2]));
  // Shows whether OnConnected was raised during Connect; printed later as the event flag.
  bool Raised = false;
  Sntp.OnConnected = [&] { Raised = true; };
  // Measures the time taken by Connect, which returns only once the query has succeeded or failed.
  const ULONGLONG Start = GetTickCount64();
  const bool Ok = Sntp.Connect();
  std::printf("took ms: %llu\n", static_cast<unsigned long long>(GetTickCount64() - Start));
  if (!Ok) {
    std::printf("failed: %ls\n", Sntp.LastError().c_str());
    return 1;
  }
  const SYSTEMTIME& C = Sntp.ComputerTime();
  const SYSTEMTIME& S = Sntp.ServerTime();
  // Prints the event flag, the clock offset to six decimals, and the computer's and server's times
  // as hours, minutes and seconds.
  std::printf("event: %d\noffset: %.6f\ncomputer: %02u:%02u:%02u\nserver: %02u:%02u:%02u\n",
              Raised ? 1 : 0, Sntp.ClockOffset(), C.wHour, C.wMinute, C.wSecond, S.wHour, S.wMinute,
              S.wSecond);
  return 0;
}
