/*
 * Runs a loopback SNTP responder on its own thread and hands out loopback UDP ports that nothing
 * answers on. The constructor binds a free port, records it and starts Serve. Serve answers each
 * 48-byte request with the local clock shifted by FOffset until the destructor sets FStop and
 * joins.
 */
#include "support/FakeSntpServer.h"

#include <winsock2.h>

#include <cmath>
#include <cstring>

namespace {

const unsigned long long NtpEpochToFileTime = 9435484800ULL; // seconds from 1601 to 1900, negated below

// Writes the whole seconds big-endian, then the fraction scaled by 2^32; for 10.5 the bytes are 00
// 00 00 0A 80 00 00 00.
void PutTimestamp(unsigned char *At, double SecondsSince1900) {
  unsigned long long seconds = static_cast<unsigned long long>(SecondsSince1900);
  unsigned long long fraction =
      static_cast<unsigned long long>((SecondsSince1900 - static_cast<double>(seconds)) * 4294967296.0);
  for (int i = 0; i < 4; ++i) At[i] = static_cast<unsigned char>(seconds >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) At[4 + i] = static_cast<unsigned char>(fraction >> (24 - 8 * i));
}

double NowSince1900() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 1601-01-01 to 1900-01-01 is 9435484800 seconds.
  return static_cast<double>(ticks) / 1e7 - static_cast<double>(NtpEpochToFileTime);
}

} // namespace

TFakeSntpServer::TFakeSntpServer(double OffsetSeconds) : FOffset(OffsetSeconds) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zero-initialised address leaves port zero, so the system picks a free port, which
  // getsockname then reads back.
  bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
  FPort = ntohs(address.sin_port);
  // The 100 ms receive time-out makes recvfrom return regularly so Serve can see FStop; without it
  // the destructor's join could wait forever.
  DWORD timeout = 100;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof(timeout));
  FSocket = s;
  FThread = std::thread([this] { Serve(); });
}

TFakeSntpServer::~TFakeSntpServer() {
  FStop = true;
  FThread.join();
  // The socket is closed only after the join, so Serve never uses a closed socket.
  closesocket(static_cast<SOCKET>(FSocket));
}

void TFakeSntpServer::Serve() {
  SOCKET s = static_cast<SOCKET>(FSocket);
  while (!FStop) {
    unsigned char packet[48];
    sockaddr_in from{};
    int fromLength = sizeof(from);
    int got = recvfrom(s, reinterpret_cast<char *>(packet), sizeof(packet), 0, reinterpret_cast<sockaddr *>(&from),
                       &fromLength);
    // A time-out returns SOCKET_ERROR, which is skipped like any short datagram and not counted.
    if (got < 48) continue;
    ++FRequests;
    unsigned char reply[48] = {};
    reply[0] = (0 << 6) | (4 << 3) | 4; // no warning, version 4, server mode
    reply[1] = 2;                         // stratum
    memcpy(reply + 24, packet + 40, 8);   // origin = the request's transmit time
    double now = NowSince1900() + FOffset;
    // Offsets 16, 32 and 40 are the reference, receive and transmit timestamps, and all three get
    // the same shifted time.
    PutTimestamp(reply + 16, now);
    PutTimestamp(reply + 32, now);
    PutTimestamp(reply + 40, now);
    sendto(s, reinterpret_cast<const char *>(reply), sizeof(reply), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
  }
}

// Binds a socket and closes it at once, so the returned port has no listener at that moment.
int SilentUdpPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}
