// Round trips over loopback through TdsSocket beside the same loop on raw Winsock, against one
// echo peer, in interleaved blocks so both see the same machine load.

#include "bench/support/LoopbackPeers.h"
#include "net/ovSocket.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::Loopback;
using bench::RecvAll;

// Every trip sends 64 bytes and waits for all 64 to come back. Each of the two paths makes 10
// blocks of 500 trips, 5,000 in all.
constexpr int RequestSize = 64;
constexpr int Blocks = 10;
constexpr int TripsPerBlock = 500;

// Trips holds one duration in microseconds per round trip. Seconds sums the block spans across all
// blocks.
struct TRun {
  std::vector<double> Trips;
  double Seconds = 0;
};

// Each trip is measured from the previous counter read, so the push_back cost lands in the next
// trip. Any failed trip ends the process with exit code 1.
template <class TTrip>
void Measure(TRun& Run, TTrip Trip) {
  LARGE_INTEGER Start, Before, After;
  QueryPerformanceCounter(&Start);
  Before = Start;
  for (int i = 0; i < TripsPerBlock; ++i) {
    if (!Trip()) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    QueryPerformanceCounter(&After);
    Run.Trips.push_back(bench::Microseconds(Before, After));
    Before = After;
  }
  // Adds this block's span from Start to the last After, which equals the sum of its trips.
  Run.Seconds += bench::Microseconds(Start, After) / 1e6;
}

}  // namespace

int main() {
  // Echoes fixed-size requests; TdsSocket's unit has Winsock started already.
  bench::TPeer Peer([](SOCKET Connection) {
    char Buffer[RequestSize];
    while (RecvAll(Connection, Buffer, RequestSize) &&
           send(Connection, Buffer, RequestSize, 0) == RequestSize) {
    }
  });

  const SOCKET Raw = bench::Connect(Peer.Port());
  if (Raw == INVALID_SOCKET) return 1;
  // Only the first byte is 'r'; the other 63 are zero-initialized.
  char Request[RequestSize] = {'r'};
  char Reply[RequestSize];
  auto RawTrip = [&] {
    return send(Raw, Request, RequestSize, 0) == RequestSize && RecvAll(Raw, Reply, RequestSize);
  };
  TRun RawRun;
  Measure(RawRun, RawTrip);  // warm-up
  RawRun = TRun();
  closesocket(Raw);

  TdsSocket Socket;
  Socket.SetLowLatencyOverBandWidth(true);
  auto SocketTrip = [&] {
    if (!Socket.WriteAll(Request, RequestSize)) return false;
    // Read may return fewer bytes than asked, so this loops until all 64 have arrived. A result of
    // 0 or less counts as a failed trip.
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
    const SOCKET Next = bench::Connect(Peer.Port());
    if (Next == INVALID_SOCKET) return 1;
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

  // Trips per second over the summed block time. For example, 5,000 trips in 0.25 s give 20,000.
  const double RawRate = RawRun.Trips.size() / RawRun.Seconds;
  const double SocketRate = SocketRun.Trips.size() / SocketRun.Seconds;
  const double RawMedian = bench::Median(RawRun.Trips);
  const double SocketMedian = bench::Median(SocketRun.Trips);
  std::printf("raw winsock requests per second: %.0f\n", RawRate);
  std::printf("raw winsock median microseconds: %.1f\n", RawMedian);
  std::printf("TdsSocket requests per second: %.0f\n", SocketRate);
  std::printf("TdsSocket median microseconds: %.1f\n", SocketMedian);
  // For example, medians of 40 us and 20 us give 2.00.
  std::printf("TdsSocket median to raw ratio: %.2f\n", SocketMedian / RawMedian);
  return 0;
}
