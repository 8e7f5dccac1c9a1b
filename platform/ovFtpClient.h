#pragma once

// FTP client on Winsock: IPv4, passive mode, binary transfers, uploads of new
// files (STOR). Optionally through an FTP proxy that takes the user and the
// target site together in its USER command ("user@site").
//
// Every operation returns false on failure with the reason in LastError()
// (the server's reply where there is one). A failing operation closes the
// connection itself, so the client is always ready for a fresh Connect.
// The password is kept only in memory; it never appears in a status text,
// an error text or anywhere else the client reports.

#include "foundation/ovHandles.h"

#include <cstdint>
#include <functional>
#include <string>

enum TFtpProxyMode {
  fpmNone,      // straight to Host
  fpmUserSite,  // connect to the proxy, USER user@Host[:Port]
};

class TFtpClient {
public:
  using TNotifyEvent = std::function<void()>;
  using TStatusEvent = std::function<void(const std::wstring& StatusText)>;
  // OnWorkBegin gets the number of bytes about to be sent, OnWork the number
  // of bytes sent so far in the current transfer.
  using TWorkEvent = std::function<void(int64_t Bytes)>;

  TFtpClient();
  ~TFtpClient();  // disconnects

  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // Target server.
  void SetHost(const std::wstring& Host) { FHost = Host; }
  const std::wstring& Host() const { return FHost; }
  void SetPort(int Port) { FPort = Port; }
  int Port() const { return FPort; }
  void SetUserName(const std::wstring& UserName) { FUserName = UserName; }
  const std::wstring& UserName() const { return FUserName; }
  void SetPassword(const std::wstring& Password) { FPassword = Password; }

  // Proxy (used only with fpmUserSite).
  void SetProxyMode(TFtpProxyMode Mode) { FProxyMode = Mode; }
  TFtpProxyMode ProxyMode() const { return FProxyMode; }
  void SetProxyHost(const std::wstring& Host) { FProxyHost = Host; }
  const std::wstring& ProxyHost() const { return FProxyHost; }
  void SetProxyPort(int Port) { FProxyPort = Port; }
  int ProxyPort() const { return FProxyPort; }

  // Time-outs in milliseconds: opening a connection, and waiting for a reply
  // or for the data connection to move.
  void SetConnectTimeout(uint32_t Ms) { FConnectTimeout = Ms; }
  uint32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetReadTimeout(uint32_t Ms) { FReadTimeout = Ms; }
  uint32_t ReadTimeout() const { return FReadTimeout; }

  // Opens the control connection (to the proxy when one is set) and reads
  // the greeting; raises OnConnected.
  bool Connect();
  // USER/PASS (USER user@site through the proxy), then binary mode.
  bool Login();
  bool ChangeDir(const std::wstring& Dir);
  // Uploads LocalFile from its start as the new file RemoteName in the
  // current directory (passive data connection). The local file is opened
  // for reading with writes denied to others.
  bool Put(const std::wstring& LocalFile, const std::wstring& RemoteName);
  // Sends QUIT when connected and closes every socket; safe to call at any time.
  void Disconnect();

  bool Connected() const;
  const std::wstring& LastError() const { return FLastError; }

  TNotifyEvent OnConnected;
  TStatusEvent OnStatus;
  TWorkEvent OnWorkBegin;
  TWorkEvent OnWork;

private:
  struct TReply {
    int Code = 0;
    std::string Text;  // all lines of the reply, as received
  };

  bool OpenSocket(const std::wstring& Host, int Port, TSocketHandle& Socket);
  bool SendCommand(const std::string& Command);
  bool ReadReply(TReply& Reply, uint32_t TimeoutMs);
  bool Command(const std::string& Text, TReply& Reply);
  bool Expect(const TReply& Reply, int FirstDigit);
  bool OpenPassiveData(TSocketHandle& DataSocket);
  bool Fail(const std::wstring& Message);
  bool FailSocket(const std::wstring& What, int ErrorCode);
  void CloseAll();
  void Status(const std::wstring& Text);

  std::wstring FHost;
  int FPort = 21;
  std::wstring FUserName;
  std::wstring FPassword;
  TFtpProxyMode FProxyMode = fpmNone;
  std::wstring FProxyHost;
  int FProxyPort = 21;
  uint32_t FConnectTimeout = 10000;
  uint32_t FReadTimeout = 60000;
  TSocketHandle FControl;
  std::string FReceived;  // control bytes read but not yet consumed
  std::wstring FLastError;
  bool FWinsockStarted = false;
};
