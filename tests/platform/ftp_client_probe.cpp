// Uploads a file with TFtpClient for ftp_client_test.py.
//   ftp_client_probe <host> <port> <user> <passwords> <folder> <local file> <remote name> [<proxy host> <proxy port>]
// <passwords> is a comma-separated list tried in turn with the same client,
// as a user retries after a failure. Prints the client's events, then
// "uploaded" or "failed: <text>" per attempt, and "connected: 0|1" after each.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "platform/ovFtpClient.h"

namespace {

std::wstring Wide(const std::string& Text) {
  int Length = MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0);
  std::wstring Result(static_cast<size_t>(Length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Length);
  Result.resize(static_cast<size_t>(Length - 1));
  return Result;
}

std::string Narrow(const std::wstring& Text) {
  int Length = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string Result(static_cast<size_t>(Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Result.data(), Length, nullptr, nullptr);
  Result.resize(static_cast<size_t>(Length - 1));
  return Result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 10) {
    std::printf("usage: ftp_client_probe host port user passwords folder file remote [proxyhost proxyport]\n");
    return 2;
  }
  TFtpClient Ftp;
  Ftp.SetHost(Wide(argv[1]));
  Ftp.SetPort(std::atoi(argv[2]));
  Ftp.SetUserName(Wide(argv[3]));
  if (argc == 10) {
    Ftp.SetProxyMode(fpmUserSite);
    Ftp.SetProxyHost(Wide(argv[8]));
    Ftp.SetProxyPort(std::atoi(argv[9]));
  }
  int64_t Total = -1, LastWork = 0, WorkEvents = 0;
  Ftp.OnConnected = [] { std::printf("event: connected\n"); };
  Ftp.OnStatus = [](const std::wstring& Text) { std::printf("status: %s\n", Narrow(Text).c_str()); };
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
    Ftp.SetPassword(Wide(Passwords.substr(0, Comma)));
    Uploaded = Ftp.Connect() && Ftp.Login() && Ftp.ChangeDir(Wide(argv[5])) && Ftp.Put(Wide(argv[6]), Wide(argv[7]));
    if (Uploaded) {
      Ftp.Disconnect();
      std::printf("uploaded\nwork begin: %lld\nwork last: %lld\nwork events: %lld\n", static_cast<long long>(Total),
                  static_cast<long long>(LastWork), static_cast<long long>(WorkEvents));
    } else {
      std::printf("failed: %s\n", Narrow(Ftp.LastError()).c_str());
    }
    std::printf("connected: %d\n", Ftp.Connected() ? 1 : 0);
    if (Comma == std::string::npos) break;
    Passwords.erase(0, Comma + 1);
  }
  std::fflush(stdout);
  return Uploaded ? 0 : 1;
}
