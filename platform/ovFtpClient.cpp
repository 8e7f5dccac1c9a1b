/*
 * A blocking FTP client over Winsock that connects (directly or through a user@site proxy), logs
 * in, changes folder and uploads one file per Put in passive binary mode. Every operation writes
 * on the control socket with SendCommand and reads through ReadReply, which keeps partial lines in
 * FReceived between calls; Command pairs the two and Expect checks a reply's first digit. Any
 * failure goes through Fail, which records FLastError and closes the control connection, so after
 * a false return a new Connect is needed. Connect comes first: each other operation fails with
 * "Not connected." without it. Progress reaches the owner through OnStatus, OnWorkBegin and
 * OnWork.
 */
#include "platform/ovFtpClient.h"

#include "foundation/ovHandles.h"
#include "foundation/ovWinsock.h"

#include "foundation/ovStringTools.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <memory>

namespace {

// An upload reads the file in chunks of this size, sends each one in as many send calls as it
// needs, and reports it once to OnWork.
constexpr size_t TransferChunk = 256 * 1024;
constexpr uint32_t QuitReplyTimeout = 5000;
// Most bytes one reply (all its lines) may take; the greeting's "120" replies count together.
constexpr size_t MaxReplyBytes = 64 * 1024;
// Most bytes dropped from the data connection after an upload while its close is awaited.
constexpr size_t MaxDrainBytes = 64 * 1024;

// Replies are UTF-8 on current servers; older ones send the ANSI code page.
std::wstring FromServer(const std::string& Text) {
  // MB_ERR_INVALID_CHARS makes the size query fail on any invalid UTF-8 sequence, so a single bad
  // byte sends the whole reply through the ANSI code page. An empty text counts as UTF-8.
  const bool IsUtf8 =
      Text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(),
                                          static_cast<int>(Text.size()), nullptr, 0) > 0;
  return CodePageToWide(Text, IsUtf8 ? CP_UTF8 : CP_ACP);
}

std::wstring SystemMessage(int Code) {
  wchar_t* Buffer = nullptr;
  DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(Code), 0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
  const TLocalMemory BufferMemory(Buffer);
  std::wstring Text = Length ? std::wstring(Buffer, Length) : std::wstring();
  // System messages end in a period and a line break; these are trimmed so that the code can
  // follow in parentheses, as "text (10061)". An unknown code gives "Socket error # 10061".
  while (!Text.empty() && (Text.back() == L'\n' || Text.back() == L'\r' || Text.back() == L' ' ||
                           Text.back() == L'.'))
    Text.pop_back();
  return Text.empty() ? L"Socket error # " + std::to_wstring(Code)
                      : Text + L" (" + std::to_wstring(Code) + L")";
}

// Waits until the socket can be read, or a connection being made is made or failed; select's
// result. A reading wait needs only the readable set: a closed or reset connection shows as
// readable. A failed connection is reported only among the errors, so that wait lists both.
int WaitFor(SOCKET Socket, bool Connect, uint32_t TimeoutMs) {
  fd_set Set;
  FD_ZERO(&Set);
  FD_SET(Socket, &Set);
  fd_set Errors;
  FD_ZERO(&Errors);
  FD_SET(Socket, &Errors);
  // Example: 2500 ms gives 2 seconds and 500000 microseconds.
  timeval Timeout{static_cast<long>(TimeoutMs / 1000),
                  static_cast<long>((TimeoutMs % 1000) * 1000)};
  // Winsock ignores select's first argument. Zero means a time-out, negative a select error.
  if (!Connect) return select(0, &Set, nullptr, nullptr, &Timeout);
  return select(0, nullptr, &Set, &Errors, &Timeout);
}

// Arguments with a line break would smuggle further commands onto the control connection.
bool HasLineBreak(const std::wstring& Text) {
  return Text.find_first_of(L"\r\n") != std::wstring::npos;
}

}  // namespace

// A failed startup is remembered, so OpenSocket refuses to run and the destructor does not clean
// up what never started.
TFtpClient::TFtpClient() { FWinsockStarted = WinsockStartup() == 0; }

TFtpClient::~TFtpClient() {
  // Disconnect comes before the cleanup so that QUIT can still be sent.
  Disconnect();
  if (FWinsockStarted) WinsockCleanup();
}

bool TFtpClient::Connected() const { return FControl.Valid(); }

void TFtpClient::Status(const std::wstring& Text) {
  if (OnStatus) OnStatus(Text);
}

bool TFtpClient::Fail(const std::wstring& Message) {
  FLastError = Message;
  // Because of this close, every failing call leaves the client disconnected. A data socket of an
  // upload is closed by its own holder when Put returns.
  CloseAll();
  return false;
}

bool TFtpClient::FailSocket(const std::wstring& What, int ErrorCode) {
  return Fail(What + L": " + SystemMessage(ErrorCode));
}

void TFtpClient::CloseAll() {
  const bool WasConnected = Connected();
  FControl.Reset();
  // Bytes left over from the old connection must not be taken as the next connection's reply.
  FReceived.clear();
  // Status is reported only on a real change, so repeated failures do not repeat "Disconnected.".
  if (WasConnected) Status(L"Disconnected.");
}

bool TFtpClient::OpenSocket(const std::wstring& Host, int Port, TSocketHandle& Socket) {
  if (!FWinsockStarted) return Fail(L"Winsock could not be started.");
  if (Host.empty()) return Fail(L"No host name is set.");
  if (Port < 1 || Port > 65535)
    return Fail(L"The port " + std::to_wstring(Port) + L" is not valid.");
  Status(L"Resolving hostname " + Host + L".");
  ADDRINFOW Hints{};
  // Only IPv4 addresses are asked for; OpenPassiveData relies on this when it reads the peer as
  // sockaddr_in.
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* Found = nullptr;
  const std::wstring Service = std::to_wstring(Port);
  if (int Error = GetAddrInfoW(Host.c_str(), Service.c_str(), &Hints, &Found); Error != 0)
    return FailSocket(L"Cannot resolve " + Host, Error);
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> Addresses(Found, FreeAddrInfoW);
  // Each failing address overwrites LastError, so the final message carries the error of the last
  // address tried.
  int LastError = WSAETIMEDOUT;
  for (ADDRINFOW* Address = Found; Address; Address = Address->ai_next) {
    wchar_t Text[64] = L"";
    DWORD TextLength = 64;
    WSAAddressToStringW(Address->ai_addr, static_cast<DWORD>(Address->ai_addrlen), nullptr, Text,
                        &TextLength);
    Status(L"Connecting to " + std::wstring(Text) + L".");
    // A socket that fails to connect is closed when Owned leaves the iteration; only a connected
    // one is moved out to the caller.
    TSocketHandle Owned(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!Owned) return FailSocket(L"Cannot create a socket", WSAGetLastError());
    const SOCKET Candidate = Owned.Get();
    // Non-blocking only while connecting, so the wait has our time-out.
    u_long NonBlocking = 1;
    ioctlsocket(Candidate, FIONBIO, &NonBlocking);
    int Result = connect(Candidate, Address->ai_addr, static_cast<int>(Address->ai_addrlen));
    if (Result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      int Ready = WaitFor(Candidate, true, FConnectTimeout);
      int SocketError = 0;
      int Size = sizeof(SocketError);
      getsockopt(Candidate, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&SocketError), &Size);
      // A socket that becomes writable can still have failed, and SO_ERROR tells which. Ready 0 is
      // a time-out; a select error with no SO_ERROR is reported as WSAECONNREFUSED.
      Result = Ready > 0 && SocketError == 0 ? 0 : SOCKET_ERROR;
      LastError = Ready == 0 ? WSAETIMEDOUT : (SocketError ? SocketError : WSAECONNREFUSED);
    } else if (Result == SOCKET_ERROR) {
      LastError = WSAGetLastError();
    }
    if (Result == 0) {
      NonBlocking = 0;
      ioctlsocket(Candidate, FIONBIO, &NonBlocking);
      // Back in blocking mode, FReadTimeout bounds each send; reads are bounded by WaitFor
      // instead.
      DWORD Timeout = FReadTimeout;
      setsockopt(Candidate, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&Timeout),
                 sizeof(Timeout));
      Socket = std::move(Owned);
      return true;
    }
  }
  return FailSocket(L"Cannot connect to " + Host + L":" + Service, LastError);
}

bool TFtpClient::SendCommand(const std::string& Command) {
  // The text is sent as given; each caller checks its arguments for line breaks before building
  // the command.
  std::string Line = Command + "\r\n";
  const char* Next = Line.data();
  int Left = static_cast<int>(Line.size());
  // send may take fewer bytes than asked, so the loop goes on until the whole line is out.
  while (Left > 0) {
    int Sent = send(FControl.Get(), Next, Left, 0);
    if (Sent == SOCKET_ERROR) return FailSocket(L"Sending to the server failed", WSAGetLastError());
    Next += Sent;
    Left -= Sent;
  }
  return true;
}

// One reply, single or multi-line ("123-" ... "123 ").
bool TFtpClient::ReadReply(TReply& Reply, uint32_t TimeoutMs) {
  Reply = TReply();
  for (;;) {
    // Lines end at '\n', and a trailing '\r' is removed below, so servers that send bare LF also
    // work.
    size_t End = FReceived.find('\n');
    if (End == std::string::npos) {
      // Checked only while no complete line is buffered, so a single line cannot grow past
      // MaxReplyBytes by more than one receive buffer.
      if (FReceived.size() > MaxReplyBytes) return Fail(L"The server's reply is too long.");
      int Ready = WaitFor(FControl.Get(), false, TimeoutMs);
      if (Ready == 0) return Fail(L"The server did not answer in time.");
      char Buffer[4096];
      // A select error counts as a failed read and reports WSAGetLastError.
      int Got = Ready > 0 ? recv(FControl.Get(), Buffer, sizeof(Buffer), 0) : SOCKET_ERROR;
      if (Got == SOCKET_ERROR)
        return FailSocket(L"Reading from the server failed", WSAGetLastError());
      if (Got == 0) return Fail(L"The server closed the connection.");
      FReceived.append(Buffer, static_cast<size_t>(Got));
      continue;
    }
    std::string Line = FReceived.substr(0, End);
    FReceived.erase(0, End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Reply.Text.empty()) Reply.Text += "\r\n";
    Reply.Text += Line;
    // A multi-line reply that never ends must not grow without limit.
    if (Reply.Text.size() > MaxReplyBytes) return Fail(L"The server's reply is too long.");
    // Inside a multi-line reply, a line without a three-digit code is continuation text; as the
    // first line, it means the peer does not speak FTP.
    const bool HasCode =
        Line.size() >= 3 &&
        std::all_of(Line.begin(), Line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    if (!HasCode) {
      if (Reply.Code == 0) return Fail(L"The server's reply is not FTP: " + FromServer(Line));
      continue;
    }
    int Code = 0;
    TryStrToInt(std::string_view(Line).substr(0, 3), Code);
    if (Reply.Code == 0) Reply.Code = Code;
    // The reply ends at a line with the opening code followed by a space or by nothing. Example:
    // "230-Welcome", "rules", "230 Done" gives Code 230 and a Text of three lines joined by CRLF;
    // lines with other codes do not end it.
    if (Code == Reply.Code && (Line.size() == 3 || Line[3] == ' ')) return true;
  }
}

bool TFtpClient::Command(const std::string& Text, TReply& Reply) {
  return SendCommand(Text) && ReadReply(Reply, FReadTimeout);
}

bool TFtpClient::Expect(const TReply& Reply, int FirstDigit) {
  // Example: 331 / 100 = 3, so Expect(Reply, 2) fails on a 331 and closes with the server's text
  // as the error.
  if (Reply.Code / 100 == FirstDigit) return true;
  return Fail(FromServer(Reply.Text));
}

bool TFtpClient::Connect() {
  Disconnect();
  FLastError.clear();
  // In user@site mode the control connection goes to the proxy, and the real host travels in the
  // USER name that Login builds.
  const bool ViaProxy = FProxyMode == fpmUserSite;
  TSocketHandle Socket;
  if (!OpenSocket(ViaProxy ? FProxyHost : FHost, ViaProxy ? FProxyPort : FPort, Socket))
    return false;
  FControl = std::move(Socket);
  TReply Greeting;
  size_t GreetingBytes = 0;
  do {  // 120: ready in a moment, the real greeting follows
    if (!ReadReply(Greeting, FReadTimeout)) return false;
    GreetingBytes += Greeting.Text.size();
    if (GreetingBytes > MaxReplyBytes) return Fail(L"The server's reply is too long.");
  } while (Greeting.Code == 120);
  if (!Expect(Greeting, 2)) return false;
  Status(L"Connected.");
  if (OnConnected) OnConnected();
  // OnConnected may itself disconnect, so the result reports the control socket's state after the
  // callback.
  return Connected();
}

bool TFtpClient::Login() {
  if (!Connected()) return Fail(L"Not connected.");
  // The host is checked too, because in proxy mode it is appended to the USER line.
  if (HasLineBreak(FUserName) || HasLineBreak(FPassword) || HasLineBreak(FHost))
    return Fail(L"The user name, password or host holds a line break.");
  std::wstring User = FUserName;
  if (FProxyMode == fpmUserSite) {
    User += L"@" + FHost;
    // Example: user "u", host "h" and port 2121 give "u@h:2121"; with port 21 the result is just
    // "u@h".
    if (FPort != 21) User += L":" + std::to_wstring(FPort);
  }
  TReply Reply;
  if (!Command("USER " + WideToUtf8(User), Reply)) return false;
  // A 2xx answer to USER logs in without a password; only a 331 sends PASS, and any other code
  // fails in Expect.
  if (Reply.Code == 331 && !Command("PASS " + WideToUtf8(FPassword), Reply)) return false;
  if (!Expect(Reply, 2)) return false;
  return Command("TYPE I", Reply) && Expect(Reply, 2);
}

bool TFtpClient::ChangeDir(const std::wstring& Dir) {
  if (!Connected()) return Fail(L"Not connected.");
  if (HasLineBreak(Dir)) return Fail(L"The folder name holds a line break.");
  TReply Reply;
  return Command("CWD " + WideToUtf8(Dir), Reply) && Expect(Reply, 2);
}

// PASV's answer names the port; the address is the one the control
// connection already reaches, so a server cannot point us elsewhere.
bool TFtpClient::OpenPassiveData(TSocketHandle& DataSocket) {
  TReply Reply;
  if (!Command("PASV", Reply) || !Expect(Reply, 2)) return false;
  size_t Open = Reply.Text.find('(');
  int Numbers[6] = {};
  int Count = 0;
  // A bare "227" has no text after its code to start from.
  const char* Next =
      Reply.Text.c_str() +
      (Open == std::string::npos ? std::min<size_t>(4, Reply.Text.size()) : Open + 1);
  while (*Next && Count < 6) {
    if (*Next >= '0' && *Next <= '9') {
      int Value = 0;
      while (*Next >= '0' && *Next <= '9' && Value < 256) Value = Value * 10 + (*Next++ - '0');
      Numbers[Count++] = Value;
    } else {
      ++Next;
    }
  }
  if (Count < 6 || Numbers[4] > 255 || Numbers[5] > 255)
    return Fail(L"The server's passive mode answer is not valid: " + FromServer(Reply.Text));
  sockaddr_in Peer{};
  int PeerSize = sizeof(Peer);
  if (getpeername(FControl.Get(), reinterpret_cast<sockaddr*>(&Peer), &PeerSize) != 0)
    return FailSocket(L"The server's address is unknown", WSAGetLastError());
  wchar_t Address[32] = L"";
  InetNtopW(AF_INET, &Peer.sin_addr, Address, 32);
  const bool HadStatus = static_cast<bool>(OnStatus);
  TStatusEvent Saved;
  // OnStatus is swapped out so that OpenSocket's resolve and connect messages stay silent, and it
  // is swapped back even when the connection fails.
  if (HadStatus) std::swap(Saved, OnStatus);  // the data connection is not news to the user
  // A failure here goes through Fail, so it closes the control connection too.
  const bool Ok = OpenSocket(Address, Numbers[4] * 256 + Numbers[5], DataSocket);
  if (HadStatus) std::swap(Saved, OnStatus);
  return Ok;
}

bool TFtpClient::Put(const std::wstring& LocalFile, const std::wstring& RemoteName) {
  if (!Connected()) return Fail(L"Not connected.");
  if (HasLineBreak(RemoteName)) return Fail(L"The file name holds a line break.");
  const TFileHandle File(CreateFileW(LocalFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!File)
    return Fail(L"Cannot open " + LocalFile + L": " +
                SystemMessage(static_cast<int>(GetLastError())));
  LARGE_INTEGER Size{};
  // If the size query fails, Size stays 0 and OnWorkBegin is told 0.
  GetFileSizeEx(File.Get(), &Size);

  TSocketHandle Data;
  TReply Reply;
  // The passive data connection is opened before STOR; a 1xx preliminary reply to STOR means the
  // server is ready for the data.
  if (!Command("TYPE I", Reply) || !Expect(Reply, 2) || !OpenPassiveData(Data)) return false;
  if (!Command("STOR " + WideToUtf8(RemoteName), Reply) || !Expect(Reply, 1)) return false;

  Status(L"Uploading " + RemoteName + L".");
  if (OnWorkBegin) OnWorkBegin(Size.QuadPart);
  std::unique_ptr<char[]> Buffer(new char[TransferChunk]);
  int64_t Sent = 0;
  for (;;) {
    DWORD Got = 0;
    if (!ReadFile(File.Get(), Buffer.get(), static_cast<DWORD>(TransferChunk), &Got, nullptr))
      return Fail(L"Reading " + LocalFile + L" failed: " +
                  SystemMessage(static_cast<int>(GetLastError())));
    // ReadFile reports 0 bytes at the end of the file, which ends the upload loop.
    if (Got == 0) break;
    for (DWORD Done = 0; Done < Got;) {
      int Result = send(Data.Get(), Buffer.get() + Done, static_cast<int>(Got - Done), 0);
      if (Result == SOCKET_ERROR)
        return FailSocket(L"Sending " + RemoteName + L" failed", WSAGetLastError());
      Done += static_cast<DWORD>(Result);
    }
    Sent += Got;
    if (OnWork) OnWork(Sent);
  }
  // End of file for the server: half-close, wait for its close, then the final reply. What it
  // sends meanwhile is dropped, up to a bound: a server that never stops is not waited for.
  shutdown(Data.Get(), SD_SEND);
  char Drain[512];
  size_t Drained = 0;
  // The bound is tested before each receive, so up to one Drain buffer more than MaxDrainBytes may
  // be read. A time-out, an error or the server's close all end the wait.
  while (Drained <= MaxDrainBytes && WaitFor(Data.Get(), false, FReadTimeout) > 0) {
    const int Got = recv(Data.Get(), Drain, sizeof(Drain), 0);
    if (Got <= 0) break;
    Drained += static_cast<size_t>(Got);
  }
  // The data socket is closed before the final reply is read; that reply comes on the control
  // connection.
  Data.Reset();
  if (!ReadReply(Reply, FReadTimeout) || !Expect(Reply, 2)) return false;
  Status(L"Upload complete.");
  return true;
}

void TFtpClient::Disconnect() {
  if (!Connected()) return;
  Status(L"Disconnecting.");
  const std::wstring Error = FLastError;  // a server that hangs up on QUIT is no news
  TReply Reply;
  // QUIT's reply is waited for at most QuitReplyTimeout. A failure in either call has already
  // closed the connection, and CloseAll then finds nothing left to close.
  if (SendCommand("QUIT")) ReadReply(Reply, std::min(FReadTimeout, QuitReplyTimeout));
  CloseAll();
  // The restored error keeps the message of an earlier failure instead of any message caused by
  // QUIT.
  FLastError = Error;
}
