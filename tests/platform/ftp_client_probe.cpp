// Uploads a file with TFtpClient for ftp_client_test.py.
//   ftp_client_probe <host> <port> <user> <passwords> <folder> <local file> <remote name> [<proxy
//   host> <proxy port>]
// <passwords> is a comma-separated list tried in turn with the same client,
// as a user retries after a failure. Prints the client's events, then
// "uploaded" or "failed: <text>" per attempt, and "connected: 0|1" after each.

#include "foundation/ovStringTools.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "platform/ovFtpClient.h"

namespace {}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 10) {
    std::printf(
        "usage: ftp_client_probe host port user passwords folder file remote [proxyhost "
        "proxyport]\n");
    return 2;
  }
  TFtpClient Ftp;
  Ftp.SetHost(Utf8ToWide(argv[1]));
  Ftp.SetPort(std::atoi(argv[2]));
  Ftp.SetUserName(Utf8ToWide(argv[3]));
  if (argc == 10) {
    Ftp.SetProxyMode(fpmUserSite);
    Ftp.SetProxyHost(Utf8ToWide(argv[8]));
    Ftp.SetProxyPort(std::atoi(argv[9]));
  }
  int64_t Total = -1, LastWork = 0, WorkEvents = 0;
  Ftp.OnConnected = [] { std::printf("event: connected\n"); };
  Ftp.OnStatus = [](const std::wstring& Text) {
    std::printf("status: %s\n", WideToUtf8(Text).c_str());
  };
  Ftp.OnWorkBegin = [&](int64_t Bytes) { Total = Bytes; };
  Ftp.OnWork = [&](int64_t Bytes) {
    if (Bytes < LastWork) std::printf("work went backwards\n");
    LastWork = Bytes;
    ++WorkEvents;
  };

  std::string Passwords = argv[4];
  bool Uploaded = false;
  while (!Uploaded) {
    const size_t Comma = Passwords.find(',');
    Ftp.SetPassword(Utf8ToWide(Passwords.substr(0, Comma)));
    Uploaded = Ftp.Connect() && Ftp.Login() && Ftp.ChangeDir(Utf8ToWide(argv[5])) &&
               Ftp.Put(Utf8ToWide(argv[6]), Utf8ToWide(argv[7]));
    if (Uploaded) {
      Ftp.Disconnect();
      std::printf("uploaded\nwork begin: %lld\nwork last: %lld\nwork events: %lld\n",
                  static_cast<long long>(Total), static_cast<long long>(LastWork),
                  static_cast<long long>(WorkEvents));
    } else {
      std::printf("failed: %s\n", WideToUtf8(Ftp.LastError()).c_str());
    }
    std::printf("connected: %d\n", Ftp.Connected() ? 1 : 0);
    if (Comma == std::string::npos) break;
    Passwords.erase(0, Comma + 1);
  }
  std::fflush(stdout);
  return Uploaded ? 0 : 1;
}
