#pragma once
// Raw Winsock pieces the relay benchmarks share: loopback sockets without Nagle's delay, whole
// reads, and a peer that serves every accepted connection on a thread of its own.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

constexpr uint32_t Loopback = 0x0100007F;

inline bool RecvAll(SOCKET Socket, char* Buffer, int Size) {
  for (int Got = 0; Got < Size;) {
    const int N = recv(Socket, Buffer + Got, Size - Got, 0);
    if (N <= 0) return false;
    Got += N;
  }
  return true;
}

inline void NoDelay(SOCKET Socket) {
  const int On = 1;
  setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof(On));
}

// A listening socket on a free loopback port, which goes to Port.
inline SOCKET Listen(uint16_t& Port) {
  const SOCKET Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = Loopback;
  bind(Listener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
  int Len = sizeof(Addr);
  getsockname(Listener, reinterpret_cast<sockaddr*>(&Addr), &Len);
  Port = ntohs(Addr.sin_port);
  listen(Listener, 16);
  return Listener;
}

// A connection to the loopback Port, or INVALID_SOCKET.
inline SOCKET Connect(uint16_t Port) {
  const SOCKET Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  NoDelay(Socket);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = Loopback;
  Addr.sin_port = htons(Port);
  if (connect(Socket, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
    closesocket(Socket);
    return INVALID_SOCKET;
  }
  return Socket;
}

// Serves every accepted connection on a thread of its own with Serve(Peer).
template <class TServe>
class TPeer {
public:
  explicit TPeer(TServe Serve) : FServe(Serve) {
    FListener = Listen(FPort);
    FThread = std::thread([this] {
      for (;;) {
        const SOCKET Peer = accept(FListener, nullptr, nullptr);
        if (Peer == INVALID_SOCKET) return;
        NoDelay(Peer);
        FPeers.emplace_back([this, Peer] {
          FServe(Peer);
          closesocket(Peer);
        });
      }
    });
  }
  ~TPeer() {
    closesocket(FListener);
    FThread.join();
    for (std::thread& T : FPeers) T.join();
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;
  uint16_t Port() const { return FPort; }

private:
  TServe FServe;
  SOCKET FListener;
  uint16_t FPort = 0;
  std::thread FThread;
  std::vector<std::thread> FPeers;
};

inline double Microseconds(LARGE_INTEGER From, LARGE_INTEGER To) {
  static const LARGE_INTEGER Frequency = [] {
    LARGE_INTEGER F;
    QueryPerformanceFrequency(&F);
    return F;
  }();
  return double(To.QuadPart - From.QuadPart) * 1e6 / double(Frequency.QuadPart);
}

inline double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace bench
