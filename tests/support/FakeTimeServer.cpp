/*
 * Serves NTP-shaped time replies over UDP on a loopback port from a background thread. The
 * constructor binds a socket to a free port and starts the thread, and the destructor stops it.
 * Each request of at least 48 bytes increments Requests and is answered according to Answer, which
 * the test may change between requests. The reply carries the request's transmit time as its
 * origin and the local clock plus Offset as its receive and transmit times.
 */
#include "support/FakeTimeServer.h"

#include <cstdint>
#include <cstring>

namespace {

// Seconds since 1900-01-01, the time servers' era.
double NowNtp() {
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  ULARGE_INTEGER Ticks{{Now.dwLowDateTime, Now.dwHighDateTime}};
  // Dividing by 1e7 turns FILETIME's 100-ns ticks into seconds before the shift to the 1900 era.
  return static_cast<double>(Ticks.QuadPart) / 1e7 - 9435484800.0;
}

// Writes Seconds as a big-endian 32.32 fixed-point value: 5.5 gives Whole 5 and fraction 0.5 *
// 2^32 = 0x80000000, so Data[3] = 5 and Data[4] = 0x80.
void PutTimestamp(char* Data, double Seconds) {
  const uint64_t Whole = static_cast<uint64_t>(Seconds);
  const uint64_t Value =
      (Whole << 32) | static_cast<uint64_t>((Seconds - static_cast<double>(Whole)) * 4294967296.0);
  for (int i = 7, Shift = 0; i >= 0; --i, Shift += 8)
    Data[i] = static_cast<char>((Value >> Shift) & 0xFF);
}

SOCKET BoundLoopbackSocket(int& Port) {
  SOCKET Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in Address lets the system choose the port, which getsockname then reads back.
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
  int Size = sizeof(Address);
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
  Port = ntohs(Address.sin_port);
  return Socket;
}

}  // namespace

TFakeTimeServer::TFakeTimeServer(double OffsetSeconds) : Offset(OffsetSeconds) {
  WSADATA Data;
  WSAStartup(MAKEWORD(2, 2), &Data);
  FSocket = BoundLoopbackSocket(FPort);
  FThread = std::thread([this] { Serve(); });
}

TFakeTimeServer::~TFakeTimeServer() {
  // FStop is set before the socket is closed, so the failed recvfrom that follows the close makes
  // Serve see the flag and return.
  FStop = true;
  closesocket(FSocket);
  FThread.join();
  WSACleanup();
}

void TFakeTimeServer::Serve() {
  while (!FStop) {
    char Request[128];
    sockaddr_in From{};
    int FromSize = sizeof(From);
    int Got = recvfrom(FSocket, Request, sizeof(Request), 0, reinterpret_cast<sockaddr*>(&From),
                       &FromSize);
    if (Got < 48) continue;
    ++Requests;
    // Answer is read once, so one reply never mixes two modes.
    const TAnswer Kind = Answer;
    if (Kind == TAnswer::Silent) continue;
    char Reply[48] = {};
    Reply[0] = static_cast<char>((4 << 3) |
                                 (Kind == TAnswer::ClientMode ? 3 : 4));  // version 4, server mode
    Reply[1] = 2;                                                         // stratum
    std::memcpy(Reply + 24, Request + 40, 8);  // origin: the request's transmit time
    // Flips the lowest bit of the copied origin, so the reply no longer matches the request.
    if (Kind == TAnswer::WrongOrigin) Reply[31] ^= 1;
    const double ServerNow = NowNtp() + Offset;
    PutTimestamp(Reply + 32, ServerNow);
    // With ZeroTransmit, bytes 40 to 47 stay at zero from the array's initialiser.
    if (Kind != TAnswer::ZeroTransmit) PutTimestamp(Reply + 40, ServerNow);
    // Short sends only the first 40 bytes, which leaves out the transmit timestamp.
    sendto(FSocket, Reply, Kind == TAnswer::Short ? 40 : 48, 0, reinterpret_cast<sockaddr*>(&From),
           FromSize);
  }
}

int SilentUdpPort() {
  WSADATA Data;
  WSAStartup(MAKEWORD(2, 2), &Data);
  int Port = 0;
  // The socket is closed before returning, so this process no longer listens on the port it
  // reports.
  closesocket(BoundLoopbackSocket(Port));
  WSACleanup();
  return Port;
}
