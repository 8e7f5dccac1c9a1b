// glprelay.exe itself as a process, relaying GLP lines from 1 and then 8 TCP clients to the engine
// simulator, beside a raw Winsock echo of the same size in this process; the blocks of both
// alternate so they see the same machine load. The relay's window stays shown, so it takes every
// line into its message log while it works. The relay runs from a copy in "glprelay_bench_relay"
// beside this program.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackPeers.h"
#include "bench/support/RelayProcess.h"

namespace {

using namespace bench;

constexpr int Blocks = 5;
constexpr int TripsPerBlock = 240;
constexpr int Clients = 8;
const std::string& Line = ReadTakeLine;

// The raw echo: sends back every request of the line's size.
void Echo(SOCKET Peer) {
  char Buffer[64];
  const int Size = static_cast<int>(Line.size());
  while (RecvAll(Peer, Buffer, Size) && send(Peer, Buffer, Size, 0) == Size) {
  }
}

struct TRun {
  std::vector<double> Trips;
  double Seconds = 0;
  int64_t Count = 0;
  double Rate() const { return Seconds > 0 ? Count / Seconds : 0; }
  double Median() {
    if (Trips.empty()) return 0;
    std::nth_element(Trips.begin(), Trips.begin() + Trips.size() / 2, Trips.end());
    return Trips[Trips.size() / 2];
  }
};

// Trips round trips of Line on Socket, each answered by Expected; false on a wrong answer.
bool Trips(SOCKET Socket, const std::string& Expected, int Count, std::vector<double>& Times) {
  std::vector<char> Answer(Expected.size());
  for (int i = 0; i < Count; ++i) {
    LARGE_INTEGER From, To;
    QueryPerformanceCounter(&From);
    if (send(Socket, Line.data(), static_cast<int>(Line.size()), 0) !=
            static_cast<int>(Line.size()) ||
        !RecvAll(Socket, Answer.data(), static_cast<int>(Answer.size())) ||
        std::memcmp(Answer.data(), Expected.data(), Expected.size()) != 0)
      return false;
    QueryPerformanceCounter(&To);
    Times.push_back(Microseconds(From, To));
  }
  return true;
}

// One block: Sockets.size() clients at once, PerClient round trips each.
void Block(const std::vector<SOCKET>& Sockets, const std::string& Expected, int PerClient,
           TRun& Run) {
  std::vector<std::vector<double>> Times(Sockets.size());
  std::atomic<bool> Ok{true};
  LARGE_INTEGER From, To;
  QueryPerformanceCounter(&From);
  std::vector<std::thread> Threads;
  for (size_t i = 0; i < Sockets.size(); ++i)
    Threads.emplace_back([&, i] {
      if (!Trips(Sockets[i], Expected, PerClient, Times[i])) Ok = false;
    });
  for (std::thread& T : Threads) T.join();
  QueryPerformanceCounter(&To);
  if (!Ok) Fail("glprelay_bench", "a round trip failed or was answered wrongly");
  Run.Seconds += Microseconds(From, To) / 1e6;
  for (const auto& T : Times) {
    Run.Trips.insert(Run.Trips.end(), T.begin(), T.end());
    Run.Count += static_cast<int64_t>(T.size());
  }
}

std::vector<SOCKET> ConnectAll(uint16_t Port, int Count) {
  std::vector<SOCKET> Sockets;
  for (int i = 0; i < Count; ++i) {
    const SOCKET S = Connect(Port);
    if (S == INVALID_SOCKET) Fail("glprelay_bench", "cannot connect");
    Sockets.push_back(S);
  }
  return Sockets;
}

void CloseAll(std::vector<SOCKET>& Sockets) {
  for (SOCKET S : Sockets) closesocket(S);
  Sockets.clear();
}

void Compare(uint16_t RelayPort, uint16_t EchoPort, int ClientCount, TRun& Relay, TRun& Echo) {
  std::vector<SOCKET> RelaySockets = ConnectAll(RelayPort, ClientCount);
  std::vector<SOCKET> EchoSockets = ConnectAll(EchoPort, ClientCount);
  const int PerClient = TripsPerBlock / ClientCount;
  for (int b = 0; b < Blocks; ++b) {
    Block(RelaySockets, Ack, PerClient, Relay);
    Block(EchoSockets, Line, PerClient, Echo);
  }
  CloseAll(RelaySockets);
  CloseAll(EchoSockets);
}

void Print(const char* Name, const char* What, const char* Clients, TRun& Run) {
  std::printf("%s %s per second, %s: %.0f\n", Name, What, Clients, Run.Rate());
  std::printf("%s median round trip, %s: %.1f us\n", Name, Clients, Run.Median());
}

}  // namespace

int main() {
  WSADATA Data;
  if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) Fail("glprelay_bench", "no Winsock");
  TRelayUnderTest Relay("glprelay_bench", L"glprelay_bench_relay");
  Relay.Start();
  // The window shows the message log while it works (it may start in the tray).
  if (HWND Window = FindWindowW(RelayClass, nullptr)) ShowWindow(Window, SW_SHOWNORMAL);

  TPeer EchoPeer(Echo);
  TRun RelayOne, EchoOne, RelayEight, EchoEight;
  Compare(Relay.Port(), EchoPeer.Port(), 1, RelayOne, EchoOne);
  Compare(Relay.Port(), EchoPeer.Port(), Clients, RelayEight, EchoEight);
  Relay.Stop();

  Print("relay", "commands", "1 client", RelayOne);
  Print("raw echo", "round trips", "1 client", EchoOne);
  Print("relay", "commands", "8 clients", RelayEight);
  Print("raw echo", "round trips", "8 clients", EchoEight);
  return 0;
}
