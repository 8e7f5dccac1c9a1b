// GLP lines through the whole relay (TCP client, GLP server, parser, engine connection, a loopback
// engine that answers at once) beside a raw Winsock echo of the same size, in interleaved blocks
// so both see the same machine load. One GLP client, then eight at a time. While one client
// relays, a probe times each stage of its lines and counts the relay's Winsock calls and thread
// hand-offs; the echo peer counts its own calls. While eight relay, a second probe times the
// engine link's cycle per line.

#include "bench/support/LoopbackPeers.h"
#include "foundation/ovProbe.h"
#include "net/ovSocket.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "relaycore/glpTCPServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr int Blocks = 6;
constexpr int TripsPerBlock = 300;
constexpr int Clients = 8;
// Read take 5 on channel 1: one record, one engine round trip, answered "*".
const std::string Line = "Y\\\xC5\xF8\\\\\r\n";
const std::string Ack = "*\r\n";

SOCKET ConnectOrExit(uint16_t Port) {
  const SOCKET Socket = Connect(Port);
  if (Socket == INVALID_SOCKET) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  return Socket;
}

// The echo's Winsock calls, and its round trips, while counted.
std::atomic<bool> EchoCounted{false};
std::atomic<int64_t> EchoCalls{0};
std::atomic<int64_t> EchoTrips{0};

bool CountedRecvAll(SOCKET Socket, char* Buffer, int Size) {
  for (int Got = 0; Got < Size;) {
    const int N = recv(Socket, Buffer + Got, Size - Got, 0);
    if (EchoCounted) ++EchoCalls;
    if (N <= 0) return false;
    Got += N;
  }
  return true;
}

// Echoes requests of the GLP line's size.
void Echo(SOCKET Peer) {
  char Buffer[64];
  const int Size = static_cast<int>(Line.size());
  while (CountedRecvAll(Peer, Buffer, Size) && send(Peer, Buffer, Size, 0) == Size) {
    if (EchoCounted) {
      ++EchoCalls;
      ++EchoTrips;
    }
  }
}

// The stages of one relayed line, between the moments the relay reports.
constexpr TProbeEvent Marks[] = {TProbeEvent::LineReceived, TProbeEvent::LineParsed,
                                 TProbeEvent::PacketSent,   TProbeEvent::ReplyRead,
                                 TProbeEvent::BatchDone,    TProbeEvent::AckWritten};
constexpr int MarkCount = static_cast<int>(std::size(Marks));
const char* const StageNames[MarkCount - 1] = {
    "stage a, GLP receive to parser", "stage b, parser to engine packet sent",
    "stage c, engine packet sent to reply read", "stage d, reply read to batch done",
    "stage e, batch done to reply written"};

// Times the stages of each line and counts Winsock calls and hand-offs while armed. One client
// at a time: a line's moments follow each other, each on whichever thread reached it.
class TLineProbe : public TProbe {
public:
  void Arm(bool On) { FArmed = On; }
  void Report(TProbeEvent Event) override {
    if (!FArmed.load(std::memory_order_relaxed)) return;
    if (Event == TProbeEvent::WinsockCall) {
      ++FWinsockCalls;
      return;
    }
    if (Event == TProbeEvent::HandOff) {
      ++FHandOffs;
      return;
    }
    const int Index =
        static_cast<int>(std::find(std::begin(Marks), std::end(Marks), Event) - std::begin(Marks));
    if (Index >= MarkCount) return;
    LARGE_INTEGER Now;
    QueryPerformanceCounter(&Now);
    FAt[Index] = Now.QuadPart;
    if (Index == MarkCount - 1) LineDone();
  }
  double WinsockCallsPerLine() const { return FLines ? double(FWinsockCalls) / FLines : 0; }
  double HandOffsPerLine() const { return FLines ? double(FHandOffs) / FLines : 0; }
  double StageMedian(int Stage) const { return Median(FStages[Stage]); }

private:
  void LineDone() {
    ++FLines;
    LARGE_INTEGER At[MarkCount];
    for (int i = 0; i < MarkCount; ++i) At[i].QuadPart = FAt[i].load();
    // A stage is timed only when this line reached every moment after the last line's end.
    if (At[0].QuadPart <= FLastEnd) return;
    for (int i = 1; i < MarkCount; ++i)
      if (At[i].QuadPart < At[i - 1].QuadPart) return;
    FLastEnd = At[MarkCount - 1].QuadPart;
    for (int i = 0; i + 1 < MarkCount; ++i) FStages[i].push_back(Microseconds(At[i], At[i + 1]));
  }

  std::atomic<bool> FArmed{false};
  std::atomic<int64_t> FWinsockCalls{0};
  std::atomic<int64_t> FHandOffs{0};
  std::atomic<int64_t> FAt[MarkCount] = {};
  int64_t FLines = 0;  // AckWritten comes on the one client's reader thread
  int64_t FLastEnd = 0;
  std::vector<double> FStages[MarkCount - 1];
};

// With many clients, times the engine link's cycle: lines pass it one at a time (batches never
// overlap), so its moments follow each other whichever client they belong to. Shows whether a
// line waits on the engine's round trip or on the hand-offs between the relay's threads.
class TCycleProbe : public TProbe {
public:
  static constexpr TProbeEvent Moments[] = {TProbeEvent::LineParsed, TProbeEvent::PacketSent,
                                            TProbeEvent::ReplyRead, TProbeEvent::BatchDone};
  static constexpr int MomentCount = static_cast<int>(std::size(Moments));
  static constexpr const char* StepNames[MomentCount] = {
      "parser to engine packet sent", "engine packet sent to reply read",
      "reply read to batch done", "batch done to the next line parsed"};

  explicit TCycleProbe(TProbe& Next) : FNext(Next), FSeen(200000) {}
  void Arm(bool On) { FArmed = On; }
  void Report(TProbeEvent Event) override {
    FNext.Report(Event);
    if (!FArmed.load(std::memory_order_relaxed)) return;
    const auto* Found = std::find(std::begin(Moments), std::end(Moments), Event);
    if (Found == std::end(Moments)) return;
    const size_t Slot = FCount++;
    if (Slot >= FSeen.size()) return;
    LARGE_INTEGER Now;
    QueryPerformanceCounter(&Now);
    FSeen[Slot] = {static_cast<int>(Found - std::begin(Moments)), Now};
  }
  // Medians of each step and of the whole cycle, over the cycles whose moments came in order.
  void Medians(double (&Steps)[MomentCount], double& Cycle) const {
    std::vector<TSeen> Seen(FSeen.begin(),
                            FSeen.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(FCount.load(), FSeen.size())));
    std::sort(Seen.begin(), Seen.end(),
              [](const TSeen& A, const TSeen& B) { return A.At.QuadPart < B.At.QuadPart; });
    std::vector<double> Times[MomentCount], Cycles;
    for (size_t i = 0; i + MomentCount < Seen.size(); ++i) {
      bool InOrder = true;
      for (int Step = 0; Step <= MomentCount; ++Step)
        InOrder = InOrder && Seen[i + Step].Moment == Step % MomentCount;
      if (!InOrder) continue;
      for (int Step = 0; Step < MomentCount; ++Step)
        Times[Step].push_back(Microseconds(Seen[i + Step].At, Seen[i + Step + 1].At));
      Cycles.push_back(Microseconds(Seen[i].At, Seen[i + MomentCount].At));
    }
    for (int Step = 0; Step < MomentCount; ++Step) Steps[Step] = Median(Times[Step]);
    Cycle = Median(Cycles);
  }

private:
  struct TSeen {
    int Moment;
    LARGE_INTEGER At;
  };

  TProbe& FNext;
  std::atomic<bool> FArmed{false};
  std::vector<TSeen> FSeen;
  std::atomic<size_t> FCount{0};
};

// The engine: answers every "glp" frame with one prepared "reply" frame of subtype "1".
void Engine(SOCKET Peer) {
  auto Reply = NewXMLPacket(L"reply", L"1");
  Reply->Data().WriteElement(L"reply", L"ok");
  TMemoryStream Frame;
  TMemoryFrameSink Sink(Frame);
  WriteXMLFrame(*Reply, Sink, false, nullptr);
  // Whatever has arrived is read at once, so a frame costs one receive like the echo's request.
  std::string Received;
  char Buffer[4096];
  for (;;) {
    const int Got = recv(Peer, Buffer, sizeof(Buffer), 0);
    if (Got <= 0) return;
    Received.append(Buffer, static_cast<size_t>(Got));
    while (Received.size() >= 4) {
      int32_t Size;
      std::memcpy(&Size, Received.data(), 4);
      if (Size < 8) return;
      if (Received.size() < 4 + static_cast<size_t>(Size)) break;
      const bool Command = Received.find("\"glp\"") < 4 + static_cast<size_t>(Size);
      Received.erase(0, 4 + static_cast<size_t>(Size));
      if (!Command) continue;  // the client's keep-alive
      if (send(Peer, reinterpret_cast<const char*>(Frame.Memory()), static_cast<int>(Frame.Size()),
               0) != static_cast<int>(Frame.Size()))
        return;
    }
  }
}

struct TRun {
  std::vector<double> Trips;
  double Seconds = 0;
  int64_t Count = 0;
  double Rate() const { return Count / Seconds; }
};

// Trips round trips on Socket: Request out, Expected back.
void Measure(TRun& Run, SOCKET Socket, const std::string& Request, size_t ReplySize, int Trips) {
  char Reply[64];
  LARGE_INTEGER Start, Before, After;
  QueryPerformanceCounter(&Start);
  Before = Start;
  for (int i = 0; i < Trips; ++i) {
    if (send(Socket, Request.data(), static_cast<int>(Request.size()), 0) !=
            static_cast<int>(Request.size()) ||
        !RecvAll(Socket, Reply, static_cast<int>(ReplySize))) {
      std::fprintf(stderr, "round trip failed\n");
      std::exit(1);
    }
    QueryPerformanceCounter(&After);
    Run.Trips.push_back(Microseconds(Before, After));
    Before = After;
  }
  Run.Seconds += Microseconds(Start, After) / 1e6;
  Run.Count += Trips;
}

// Clients connections at once, each doing Trips round trips.
void MeasureConcurrent(TRun& Run, uint16_t Port, const std::string& Request, size_t ReplySize,
                       int Trips) {
  std::vector<SOCKET> Sockets;
  for (int i = 0; i < Clients; ++i) Sockets.push_back(ConnectOrExit(Port));
  std::vector<TRun> Runs(Clients);
  LARGE_INTEGER Start, End;
  QueryPerformanceCounter(&Start);
  std::vector<std::thread> Threads;
  for (int i = 0; i < Clients; ++i)
    Threads.emplace_back([&, i] { Measure(Runs[i], Sockets[i], Request, ReplySize, Trips); });
  for (std::thread& T : Threads) T.join();
  QueryPerformanceCounter(&End);
  Run.Seconds += Microseconds(Start, End) / 1e6;
  Run.Count += int64_t(Clients) * Trips;
  for (SOCKET S : Sockets) closesocket(S);
}

}  // namespace

int main() {
  static TLineProbe Probe;
  static TCycleProbe Cycle(Probe);
  SetProbe(&Cycle);
  TPeer EchoPeer(Echo);
  TPeer EnginePeer(Engine);

  TGLP GLP;
  TRemoteConnection Connection;
  Connection.SetRemoteHost(L"127.0.0.1");
  Connection.SetRemotePort(EnginePeer.Port());
  GLP.SetOnBeforeCommand([&](TGLP*) { Connection.BeforeCommand(); });
  GLP.SetOnCommand([&](TGLP*, PCommandRecord R) { Connection.AddCommand(std::move(R)); });
  GLP.SetOnAfterCommand([&](TGLP*, std::wstring& Reply) { Reply = Connection.AfterCommand(); });
  TGLPServer Server;
  Server.OnClientConnect = [&](TSocketServer*, TSocketClient* Client) {
    auto* GLPClient = static_cast<TGLPClient*>(Client);
    GLPClient->SetForceEnglish(true);
    GLPClient->SetOnDataEvent([&](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
      GLP.ProcessBuffer(Data, Reply);
    });
  };
  Connection.Start();
  if (!Server.Start(0)) return 1;
  for (int i = 0; i < 500 && !Connection.Connected(); ++i) Sleep(10);
  if (!Connection.Connected()) {
    std::fprintf(stderr, "engine not connected\n");
    return 1;
  }

  const std::string EchoRequest = Line;
  TRun RawOne, RelayOne, RawMany, RelayMany, WarmUp;
  for (int Block = 0; Block <= Blocks; ++Block) {
    TRun& Raw = Block == 0 ? WarmUp : RawOne;
    TRun& Relay = Block == 0 ? WarmUp : RelayOne;
    const SOCKET RawSocket = ConnectOrExit(EchoPeer.Port());
    EchoCounted = Block > 0;
    Measure(Raw, RawSocket, EchoRequest, EchoRequest.size(), TripsPerBlock);
    EchoCounted = false;
    closesocket(RawSocket);
    const SOCKET RelaySocket = ConnectOrExit(Server.Port());
    Probe.Arm(Block > 0);
    Measure(Relay, RelaySocket, Line, Ack.size(), TripsPerBlock);
    Probe.Arm(false);
    closesocket(RelaySocket);
  }
  for (int Block = 0; Block < Blocks; ++Block) {
    MeasureConcurrent(RawMany, EchoPeer.Port(), EchoRequest, EchoRequest.size(),
                      TripsPerBlock / Clients * 2);
    Cycle.Arm(true);
    MeasureConcurrent(RelayMany, Server.Port(), Line, Ack.size(), TripsPerBlock / Clients * 2);
    Cycle.Arm(false);
  }
  Server.Stop();
  Connection.Stop();

  for (int Stage = 0; Stage + 1 < MarkCount; ++Stage)
    std::printf("%s, median: %.1f us\n", StageNames[Stage], Probe.StageMedian(Stage));
  double CycleSteps[TCycleProbe::MomentCount], CycleMedian;
  Cycle.Medians(CycleSteps, CycleMedian);
  for (int Step = 0; Step < TCycleProbe::MomentCount; ++Step)
    std::printf("%d clients, %s, median: %.1f us\n", Clients, TCycleProbe::StepNames[Step],
                CycleSteps[Step]);
  std::printf("%d clients, engine link cycle per line, median: %.1f us\n", Clients, CycleMedian);
  std::printf("winsock calls per relayed line: %.2f\n", Probe.WinsockCallsPerLine());
  std::printf("winsock calls per raw echo round trip: %.2f\n",
              EchoTrips ? double(EchoCalls) / double(EchoTrips) : 0.0);
  std::printf("thread hand-offs per relayed line: %.2f\n", Probe.HandOffsPerLine());
  std::printf("thread hand-offs per raw echo round trip: 0\n");
  const double RawMedian = Median(RawOne.Trips);
  const double RelayMedian = Median(RelayOne.Trips);
  std::printf("raw echo round trip median: %.1f us\n", RawMedian);
  std::printf("raw echo requests per second, 1 client: %.0f\n", RawOne.Rate());
  std::printf("raw echo requests per second, %d clients: %.0f\n", Clients, RawMany.Rate());
  std::printf("relay round trip median, 1 client: %.1f us\n", RelayMedian);
  std::printf("relay lines per second, 1 client: %.0f\n", RelayOne.Rate());
  std::printf("relay lines per second, %d clients: %.0f\n", Clients, RelayMany.Rate());
  std::printf("relay to raw echo round trip ratio, 1 client: %.2f\n", RelayMedian / RawMedian);
  std::printf("relay %d clients to raw echo 1 client rate ratio: %.2f\n", Clients,
              RelayMany.Rate() / RawOne.Rate());
  return 0;
}
