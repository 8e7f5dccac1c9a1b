/*
 * Queries an SNTP server once over UDP. It resolves the host and sends a 48-byte client packet
 * carrying a hard-to-guess transmit time. It then waits with select until the deadline, skipping
 * packets from other addresses and replies that fail the checks. The first reply that passes sets
 * the clock offset from the four timestamps, and both local times. Each failure goes through Fail,
 * which stores the reason for LastError. Winsock is started in the constructor and cleaned up in
 * the destructor only if that start succeeded.
 */
#include "platform/ovSntpClient.h"

#include "foundation/ovHandles.h"
#include "foundation/ovWinsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

namespace {

constexpr int PacketSize = 48;
constexpr uint8_t ModeClient = 3;
constexpr uint8_t ModeServer = 4;
constexpr uint8_t Version = 4;
// Seconds from 1601-01-01 (FILETIME) to 1900-01-01 (NTP era 0).
constexpr double FileTimeToNtpSeconds = 9435484800.0;
// FILETIME counts 100-nanosecond units, which is ten million per second.
constexpr double TicksPerSecond = 10000000.0;

double NowNtp() {
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  ULARGE_INTEGER Ticks;
  Ticks.LowPart = Now.dwLowDateTime;
  Ticks.HighPart = Now.dwHighDateTime;
  return static_cast<double>(Ticks.QuadPart) / TicksPerSecond - FileTimeToNtpSeconds;
}

// NTP timestamps are big-endian: 32 bits of seconds, then 32 bits of fraction.
uint64_t ReadTimestamp(const uint8_t* Data) {
  uint64_t Value = 0;
  for (int i = 0; i < 8; ++i) Value = (Value << 8) | Data[i];
  return Value;
}

void WriteTimestamp(uint8_t* Data, uint64_t Value) {
  for (int i = 7; i >= 0; --i) {
    Data[i] = static_cast<uint8_t>(Value & 0xFF);
    Value >>= 8;
  }
}

// Seconds since 1900; a small seconds field means the era after 2036.
double TimestampSeconds(uint64_t Value) {
  const uint32_t Seconds = static_cast<uint32_t>(Value >> 32);
  // Example: a seconds field of 5 has the top bit clear, so it reads as 4294967296 + 5 seconds,
  // while a field of 0x80000000 reads as itself.
  const double Era = (Seconds & 0x80000000u) ? 0.0 : 4294967296.0;
  return Era + Seconds + static_cast<double>(Value & 0xFFFFFFFFu) / 4294967296.0;
}

uint64_t ToTimestamp(double Seconds) {
  // Splits Seconds into whole and fractional parts. For 10.5 the fraction field is 0.5 * 2^32 =
  // 0x80000000, and masking the whole part to 32 bits drops the era, since the wire carries only
  // the seconds modulo 2^32.
  const double Whole = static_cast<double>(static_cast<uint64_t>(Seconds));
  const uint64_t Fraction = static_cast<uint64_t>((Seconds - Whole) * 4294967296.0) & 0xFFFFFFFFu;
  return ((static_cast<uint64_t>(Whole) & 0xFFFFFFFFu) << 32) | Fraction;
}

SYSTEMTIME LocalTimeOf(double NtpSeconds) {
  ULARGE_INTEGER Ticks;
  Ticks.QuadPart = static_cast<uint64_t>((NtpSeconds + FileTimeToNtpSeconds) * TicksPerSecond);
  FILETIME Utc{Ticks.LowPart, Ticks.HighPart};
  SYSTEMTIME UtcTime{}, Local{};
  FileTimeToSystemTime(&Utc, &UtcTime);
  // The zone rules of that date, so a daylight-saving change in between does not matter.
  SystemTimeToTzSpecificLocalTime(nullptr, &UtcTime, &Local);
  return Local;
}

std::wstring SocketMessage(const std::wstring& What, int Code) {
  return What + L" (socket error " + std::to_wstring(Code) + L").";
}

}  // namespace

TSntpClient::TSntpClient() { FWinsockStarted = WinsockStartup() == 0; }

TSntpClient::~TSntpClient() {
  if (FWinsockStarted) WinsockCleanup();
}

bool TSntpClient::Fail(const std::wstring& Message) {
  FLastError = Message;
  return false;
}

bool TSntpClient::Connect() {
  FConnected = false;
  FLastError.clear();
  if (!Query()) return false;
  FConnected = true;
  if (OnConnected) OnConnected();
  return true;
}

void TSntpClient::Disconnect() { FConnected = false; }

bool TSntpClient::Query() {
  if (!FWinsockStarted) return Fail(L"Winsock could not be started.");
  if (FHost.empty()) return Fail(L"No time server is set.");
  if (FPort < 1 || FPort > 65535)
    return Fail(L"The port " + std::to_wstring(FPort) + L" is not valid.");
  ADDRINFOW Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_DGRAM;
  Hints.ai_protocol = IPPROTO_UDP;
  ADDRINFOW* Found = nullptr;
  const std::wstring Service = std::to_wstring(FPort);
  if (int Error = GetAddrInfoW(FHost.c_str(), Service.c_str(), &Hints, &Found); Error != 0)
    return Fail(SocketMessage(L"Cannot resolve " + FHost, Error));
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> Addresses(Found, FreeAddrInfoW);
  sockaddr_in Server{};
  // Only the first resolved IPv4 address is used, and replies are matched against it later.
  std::memcpy(&Server, Found->ai_addr, sizeof(Server));

  const TSocketHandle Owned(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!Owned) return Fail(SocketMessage(L"Cannot create a socket", WSAGetLastError()));
  const SOCKET Socket = Owned.Get();

  uint8_t Request[PacketSize] = {};
  // The first byte holds the version in bits 3 to 5 and the mode in bits 0 to 2, so 4 << 3 | 3 is
  // 35.
  Request[0] = (Version << 3) | ModeClient;
  // Our transmit time, its lowest fraction bits unpredictable: a reply must echo exactly these
  // bytes.
  LARGE_INTEGER Counter;
  QueryPerformanceCounter(&Counter);
  const double T1 = NowNtp();
  const uint64_t Origin =
      (ToTimestamp(T1) & ~0xFFFFull) | (static_cast<uint64_t>(Counter.QuadPart) & 0xFFFF);
  WriteTimestamp(Request + 40, Origin);
  if (sendto(Socket, reinterpret_cast<const char*>(Request), PacketSize, 0,
             reinterpret_cast<const sockaddr*>(&Server), sizeof(Server)) == SOCKET_ERROR)
    return Fail(SocketMessage(L"Cannot send to " + FHost, WSAGetLastError()));

  const ULONGLONG Deadline = GetTickCount64() + FReceiveTimeout;
  std::wstring Rejected;
  for (;;) {
    const ULONGLONG Now = GetTickCount64();
    // Once the deadline has passed, Left is 0 and select only polls, so a reply that is already
    // waiting is still read before the time-out failure.
    const ULONGLONG Left = Now < Deadline ? Deadline - Now : 0;
    fd_set Readable;
    FD_ZERO(&Readable);
    FD_SET(Socket, &Readable);
    timeval Timeout{static_cast<long>(Left / 1000), static_cast<long>((Left % 1000) * 1000)};
    const int Ready = select(0, &Readable, nullptr, nullptr, &Timeout);
    if (Ready == SOCKET_ERROR)
      return Fail(SocketMessage(L"Waiting for " + FHost + L" failed", WSAGetLastError()));
    if (Ready == 0) {
      // A time-out that saw only rejected packets reports the last rejection rather than silence.
      return Fail(Rejected.empty() ? L"No answer from " + FHost + L" within " +
                                         std::to_wstring(FReceiveTimeout) + L" ms."
                                   : L"No valid answer from " + FHost + L": " + Rejected);
    }
    uint8_t Reply[512];
    sockaddr_in From{};
    int FromSize = sizeof(From);
    const int Got = recvfrom(Socket, reinterpret_cast<char*>(Reply), sizeof(Reply), 0,
                             reinterpret_cast<sockaddr*>(&From), &FromSize);
    const double T4 = NowNtp();
    if (Got == SOCKET_ERROR)
      return Fail(SocketMessage(L"No answer from " + FHost, WSAGetLastError()));
    // Anything else that arrives is ignored; the wait goes on until the time-out.
    if (From.sin_addr.s_addr != Server.sin_addr.s_addr || From.sin_port != Server.sin_port)
      continue;
    if (Got < PacketSize) {
      Rejected = L"reply too short";
      continue;
    }
    // The mode is the low three bits of the first byte.
    if ((Reply[0] & 7) != ModeServer) {
      Rejected = L"reply not in server mode";
      continue;
    }
    const uint64_t Transmit = ReadTimestamp(Reply + 40);
    if (Transmit == 0) {
      Rejected = L"reply without a transmit time";
      continue;
    }
    // The origin field at offset 24 must equal the exact bytes that were sent at offset 40.
    if (ReadTimestamp(Reply + 24) != Origin) {
      Rejected = L"reply to another request";
      continue;
    }
    const uint64_t Received = ReadTimestamp(Reply + 32);
    const double T3 = TimestampSeconds(Transmit);
    // A zero receive time is replaced by the transmit time.
    const double T2 = Received ? TimestampSeconds(Received) : T3;
    const double Sent = TimestampSeconds(Origin);
    // Example: sent at 100, received by the server at 105, sent back at 105 and arrived at 102
    // gives ((105 - 100) + (105 - 102)) / 2 = 4 s, so the server is 4 s ahead.
    FClockOffset = ((T2 - Sent) + (T3 - T4)) / 2;
    FComputerTime = LocalTimeOf(T4);
    FServerTime = LocalTimeOf(T4 + FClockOffset);
    return true;
  }
}
