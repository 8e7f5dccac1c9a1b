// Round trips over loopback through TdsSocket beside the same loop on raw Winsock, against one
// echo peer, in interleaved blocks so both see the same machine load.

#include "net/ovSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int RequestSize = 64;
constexpr int Blocks = 10;
constexpr int TripsPerBlock = 500;
constexpr uint32_t Loopback = 0x0100007F;

bool RecvAll(SOCKET Socket, char* Buffer, int Size) {
  for (int Got = 0; Got < Size;) {
    const int N = recv(Socket, Buffer + Got, Size - Got, 0);
    if (N <= 0) return false;
    Got += N;
  }
  return true;
}

// Echoes fixed-size requests on every connection it accepts, one connection at a time.
class TEchoPeer {
public:
  TEchoPeer() {
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = Loopback;
    bind(FListener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
    int Len = sizeof(Addr);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&Addr), &Len);
    FPort = ntohs(Addr.sin_port);
    listen(FListener, 5);
    FThread = std::thread([this] { Serve(); });
  }
  ~TEchoPeer() {
    closesocket(FListener);
    FThread.join();
  }
  uint16_t Port() const { return FPort; }

private:
  void Serve() {
    for (;;) {
      const SOCKET Peer = accept(FListener, nullptr, nullptr);
      if (Peer == INVALID_SOCKET) return;
      const int NoDelay = 1;
      setsockopt(Peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay),
                 sizeof(NoDelay));
      char Buffer[RequestSize];
      while (RecvAll(Peer, Buffer, RequestSize) &&
             send(Peer, Buffer, RequestSize, 0) == RequestSize) {
      }
      closesocket(Peer);
    }
  }

  SOCKET FListener;
  uint16_t FPort = 0;
  std::thread FThread;
};

double Microseconds(LARGE_INTEGER From, LARGE_INTEGER To, LARGE_INTEGER Frequency) {
  return double(To.QuadPart - From.QuadPart) * 1e6 / double(Frequency.QuadPart);
}

struct TRun {
  std::vector<double> Trips;
  double Seconds = 0;
};

template <class TTrip>
void Measure(TRun& Run, TTrip Trip) {
  LARGE_INTEGER Frequency, Start, Before, After;
  QueryPerformanceFrequency(&Frequency);
  QueryPerformanceCounter(&Start);
  Before = Start;
  for (int i = 0; i < TripsPerBlock; ++i) {
    if (!Trip()) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    QueryPerformanceCounter(&After);
    Run.Trips.push_back(Microseconds(Before, After, Frequency));
    Before = After;
  }
  Run.Seconds += Microseconds(Start, After, Frequency) / 1e6;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace

int main() {
  TEchoPeer Peer;  // TdsSocket's unit has Winsock started already

  const SOCKET Raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const int NoDelay = 1;
  setsockopt(Raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay),
             sizeof(NoDelay));
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = Loopback;
  Addr.sin_port = htons(Peer.Port());
  if (connect(Raw, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) return 1;
  char Request[RequestSize] = {'r'};
  char Reply[RequestSize];
  auto RawTrip = [&] {
    return send(Raw, Request, RequestSize, 0) == RequestSize && RecvAll(Raw, Reply, RequestSize);
  };
  TRun RawRun;
  Measure(RawRun, RawTrip);  // warm-up
  RawRun = TRun();
  closesocket(Raw);  // the peer serves one connection at a time

  TdsSocket Socket;
  Socket.SetLowLatencyOverBandWidth(true);
  auto SocketTrip = [&] {
    if (!Socket.WriteAll(Request, RequestSize)) return false;
    for (int Got = 0; Got < RequestSize;) {
      const int N = Socket.Read(Reply + Got, RequestSize - Got);
      if (N <= 0) return false;
      Got += N;
    }
    return true;
  };

  // Each block reconnects, so both loops share the single echo peer in turn.
  TRun SocketRun;
  for (int Block = 0; Block < Blocks; ++Block) {
    const SOCKET Next = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    setsockopt(Next, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay),
               sizeof(NoDelay));
    if (connect(Next, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) return 1;
    auto NextTrip = [&] {
      return send(Next, Request, RequestSize, 0) == RequestSize &&
             RecvAll(Next, Reply, RequestSize);
    };
    Measure(RawRun, NextTrip);
    closesocket(Next);

    if (!Socket.CreateSocket() || !Socket.ConnectTo(Loopback, Peer.Port())) return 1;
    Measure(SocketRun, SocketTrip);
    Socket.Close();
  }

  const double RawRate = RawRun.Trips.size() / RawRun.Seconds;
  const double SocketRate = SocketRun.Trips.size() / SocketRun.Seconds;
  const double RawMedian = Median(RawRun.Trips);
  const double SocketMedian = Median(SocketRun.Trips);
  std::printf("raw winsock requests per second: %.0f\n", RawRate);
  std::printf("raw winsock median microseconds: %.1f\n", RawMedian);
  std::printf("TdsSocket requests per second: %.0f\n", SocketRate);
  std::printf("TdsSocket median microseconds: %.1f\n", SocketMedian);
  std::printf("TdsSocket median to raw ratio: %.2f\n", SocketMedian / RawMedian);
  return 0;
}
