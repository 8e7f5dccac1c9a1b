// glprelay.exe under load, driven from outside as an operator would: 1, 64, 256 and 1000 GLP
// senders connect at once and each sends its lines one after another (the next when the answer
// to the last came). Per round: lines per second, latency of each line (the first from its
// sender's connect on) to its answer, lines answered out of sent, senders reset, and the relay's
// resident memory per connected sender beside the resident cost of an idle thread of this
// process, measured in the same run. Then the accept rate: connect/close pairs, 8 at a time.
// The relay's resident memory is taken before the first sender, after the last one has left,
// and again after a second round of 1000. The relay runs from a copy in
// "glprelay_load_bench_relay" beside this program.
//
// The senders are served by one completion port, so a thousand of them cost this process a few
// threads and the shared wineserver no more than the relay's own work does.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/LoopbackPeers.h"
#include "bench/support/RelayProcess.h"

namespace {

using namespace bench;

const char* const Name = "glprelay_load_bench";
constexpr int AcceptPairs = 2000;
constexpr int AcceptParallel = 8;
constexpr int IdleThreads = 1000;
constexpr DWORD RoundLimitMs = 300000;

[[noreturn]] void Fail(const char* What) { bench::Fail(Name, What); }

double ResidentKB(HANDLE Process) {
  PROCESS_MEMORY_COUNTERS Counters{};
  Counters.cb = sizeof(Counters);
  if (!GetProcessMemoryInfo(Process, &Counters, sizeof(Counters))) Fail("no memory counters");
  return double(Counters.WorkingSetSize) / 1024;
}

int ThreadCount(DWORD ProcessID) {
  TKernelHandle Snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof(Entry);
  int Count = 0;
  for (BOOL More = Thread32First(Snapshot.Get(), &Entry); More;
       More = Thread32Next(Snapshot.Get(), &Entry))
    if (Entry.th32OwnerProcessID == ProcessID) ++Count;
  return Count;
}

// Waits until the relay runs no more threads than Baseline (its senders' readers are gone).
bool WaitForThreads(DWORD ProcessID, int Baseline, DWORD LimitMs) {
  const ULONGLONG End = GetTickCount64() + LimitMs;
  while (ThreadCount(ProcessID) > Baseline) {
    if (GetTickCount64() > End) return false;
    Sleep(100);
  }
  return true;
}

// The resident cost of one thread of this process that waits on an event, and what the ended
// threads leave behind (the system's own).
double IdleThreadKB(double& LeftKB) {
  TKernelHandle Release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> Waiting{0};
  const double Before = ResidentKB(GetCurrentProcess());
  std::vector<std::thread> Threads;
  for (int i = 0; i < IdleThreads; ++i)
    Threads.emplace_back([&] {
      ++Waiting;
      WaitForSingleObject(Release.Get(), INFINITE);
    });
  while (Waiting.load() < IdleThreads) Sleep(10);
  Sleep(1000);
  const double With = ResidentKB(GetCurrentProcess());
  SetEvent(Release.Get());
  for (std::thread& T : Threads) T.join();
  Sleep(1000);
  LeftKB = ResidentKB(GetCurrentProcess()) - Before;
  return (With - Before) / IdleThreads;
}

double Now() {
  LARGE_INTEGER C;
  QueryPerformanceCounter(&C);
  static const LARGE_INTEGER Zero = C;
  return Microseconds(Zero, C) / 1e3;  // ms
}

// One sender: its connection, its outstanding receive and its lines' times.
struct TSender {
  OVERLAPPED Overlapped{};
  SOCKET Socket = INVALID_SOCKET;
  char Buffer[256];
  std::string Pending;
  int Sent = 0;
  int Answered = 0;
  double SentAt = 0;
  std::vector<double> Latencies;
  bool Reset = false;
  std::atomic<bool> Over{false};  // answered in full, or broken
};

struct TRoundResult {
  int Senders = 0;
  int Sent = 0;
  int Answered = 0;
  int Reset = 0;
  double Seconds = 0;
  std::vector<double> Latencies;
  double PerSenderKB = 0;
};

class TRound {
public:
  TRound(uint16_t Port, int Senders, int Lines)
      : FPort(Port),
        FLines(Lines),
        FSenders(static_cast<size_t>(Senders)),
        FDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        FPortHandle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)) {}
  ~TRound() {
    CloseAll();
    for (size_t i = 0; i < FWorkers.size(); ++i)
      PostQueuedCompletionStatus(FPortHandle, 0, 0, nullptr);
    for (std::thread& T : FWorkers) T.join();
    CloseHandle(FPortHandle);
  }

  // Connects every sender at once (8 threads) and lets each send its lines; true when all ended.
  bool Run() {
    for (int i = 0; i < 2; ++i) FWorkers.emplace_back([this] { Work(); });
    FStart = Now();
    std::vector<std::thread> Connectors;
    for (int c = 0; c < 8; ++c)
      Connectors.emplace_back([this, c] {
        for (size_t i = static_cast<size_t>(c); i < FSenders.size(); i += 8) Open(FSenders[i]);
        // A thread's receives may be cancelled when it ends.
        WaitForSingleObject(FDone.Get(), RoundLimitMs);
      });
    const bool Ended = WaitForSingleObject(FDone.Get(), RoundLimitMs) == WAIT_OBJECT_0;
    for (std::thread& T : Connectors) T.join();
    FSeconds = (Now() - FStart) / 1e3;
    return Ended;
  }

  void CloseAll() {
    for (TSender& S : FSenders)
      if (S.Socket != INVALID_SOCKET) closesocket(std::exchange(S.Socket, INVALID_SOCKET));
  }

  void Collect(TRoundResult& R) {
    R.Senders = static_cast<int>(FSenders.size());
    R.Seconds = FSeconds;
    for (const TSender& S : FSenders) {
      R.Sent += S.Sent;
      R.Answered += S.Answered;
      R.Reset += S.Reset ? 1 : 0;
      R.Latencies.insert(R.Latencies.end(), S.Latencies.begin(), S.Latencies.end());
    }
  }

private:
  void Open(TSender& S) {
    S.SentAt = Now();  // the first line waits from the connect on
    S.Socket = Connect(FPort);
    if (S.Socket == INVALID_SOCKET ||
        !CreateIoCompletionPort(reinterpret_cast<HANDLE>(S.Socket), FPortHandle,
                                reinterpret_cast<ULONG_PTR>(&S), 0) ||
        !Receive(S) || !SendLine(S, false))
      Broken(S);
  }

  bool Receive(TSender& S) {
    S.Overlapped = OVERLAPPED{};
    WSABUF Buf{sizeof(S.Buffer), S.Buffer};
    DWORD Flags = 0;
    return WSARecv(S.Socket, &Buf, 1, nullptr, &Flags, &S.Overlapped, nullptr) == 0 ||
           WSAGetLastError() == WSA_IO_PENDING;
  }

  bool SendLine(TSender& S, bool Timed = true) {
    if (Timed) S.SentAt = Now();
    ++S.Sent;
    return send(S.Socket, ReadTakeLine.data(), static_cast<int>(ReadTakeLine.size()), 0) ==
           static_cast<int>(ReadTakeLine.size());
  }

  void Broken(TSender& S) {
    if (S.Over.exchange(true)) return;
    S.Reset = true;
    Ended();
  }

  void Answered(TSender& S) {
    if (!S.Over.exchange(true)) Ended();
  }

  void Ended() {
    if (++FEnded == static_cast<int>(FSenders.size())) SetEvent(FDone.Get());
  }

  void Work() {
    for (;;) {
      DWORD Bytes = 0;
      ULONG_PTR Key = 0;
      OVERLAPPED* Overlapped = nullptr;
      const BOOL Ok = GetQueuedCompletionStatus(FPortHandle, &Bytes, &Key, &Overlapped, INFINITE);
      if (!Overlapped) return;
      TSender& S = *reinterpret_cast<TSender*>(Key);
      if (!Ok || Bytes == 0) {
        // A reset or a close by the relay before the sender had all its answers.
        if (S.Answered < FLines) Broken(S);
        continue;
      }
      S.Pending.append(S.Buffer, Bytes);
      bool Alive = true;
      for (size_t End; Alive && (End = S.Pending.find("\r\n")) != std::string::npos;) {
        const bool Star = S.Pending.compare(0, End + 2, Ack) == 0;
        S.Pending.erase(0, End + 2);
        if (!Star) continue;  // an unasked line (noop, X request) is not an answer
        S.Latencies.push_back(Now() - S.SentAt);
        if (++S.Answered == FLines) {
          Answered(S);
          Alive = false;
        } else if (!SendLine(S)) {
          Broken(S);
          Alive = false;
        }
      }
      if (Alive && !Receive(S)) Broken(S);
    }
  }

  uint16_t FPort;
  int FLines;
  std::vector<TSender> FSenders;
  TKernelHandle FDone;
  HANDLE FPortHandle;
  std::vector<std::thread> FWorkers;
  std::atomic<int> FEnded{0};
  double FStart = 0;
  double FSeconds = 0;
};

// Connections that are opened and closed again at once, Parallel at a time, as fast as the system
// takes them; the relay has accepted every one when a sender that connects after them is answered
// (connections are accepted in order). Pairs per second up to that answer; Failed counts the
// connects refused or reset.
double AcceptRate(uint16_t Port, int& Failed) {
  std::atomic<int> Next{0}, Bad{0};
  const double From = Now();
  std::vector<std::thread> Threads;
  for (int t = 0; t < AcceptParallel; ++t)
    Threads.emplace_back([&] {
      while (Next++ < AcceptPairs) {
        const SOCKET S = Connect(Port);
        if (S == INVALID_SOCKET)
          ++Bad;
        else
          closesocket(S);
      }
    });
  for (std::thread& T : Threads) T.join();
  Failed = Bad.load();
  if (!WaitUntilRelaying(Port, 120000))
    Fail("the relay did not answer after the connect/close pairs");
  return AcceptPairs / ((Now() - From) / 1e3);
}

double Percentile(std::vector<double>& Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t At = std::min(Values.size() - 1, static_cast<size_t>(Fraction * Values.size()));
  return Values[At];
}

}  // namespace

int main() {
  WSADATA Data;
  if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) Fail("no Winsock");
  double ThreadsLeftKB = 0;
  const double ThreadKB = IdleThreadKB(ThreadsLeftKB);

  TRelayUnderTest Relay(Name, L"glprelay_load_bench_relay");
  Relay.Start();
  const DWORD RelayID = GetProcessId(Relay.Process());
  Sleep(2000);  // the first sender's reader has ended
  const int BaseThreads = ThreadCount(RelayID);
  const double BeforeKB = ResidentKB(Relay.Process());

  auto RunRound = [&](int Senders) {
    const int Lines = std::max(8, 2000 / Senders);
    TRoundResult R;
    {
      const double RoundBaseKB = ResidentKB(Relay.Process());
      TRound Round(Relay.Port(), Senders, Lines);
      if (!Round.Run()) std::fprintf(stderr, "%s: %d senders did not end in time\n", Name, Senders);
      Sleep(1000);  // every sender connected and idle
      R.PerSenderKB = (ResidentKB(Relay.Process()) - RoundBaseKB) / Senders;
      Round.Collect(R);
      Round.CloseAll();
    }
    if (!WaitForThreads(RelayID, BaseThreads, 60000))
      std::fprintf(stderr, "%s: the relay kept threads of its senders\n", Name);
    std::printf("%d senders: %d of %d lines answered, %d reset, %.1f s\n", Senders, R.Answered,
                R.Sent, R.Reset, R.Seconds);
    std::fflush(stdout);
    return R;
  };
  std::vector<TRoundResult> Results;
  for (const int Senders : {1, 64, 256, 1000}) Results.push_back(RunRound(Senders));

  int AcceptFailed = 0;
  const double Accepts = AcceptRate(Relay.Port(), AcceptFailed);
  if (!WaitForThreads(RelayID, BaseThreads, 60000))
    std::fprintf(stderr, "%s: the relay kept threads of its connect/close pairs\n", Name);
  Sleep(2000);
  const double AfterKB = ResidentKB(Relay.Process());
  // What stays is the high-water mark of the first thousand, not a cost per sender.
  RunRound(1000);
  Sleep(2000);
  const double AfterAgainKB = ResidentKB(Relay.Process());
  Relay.Stop();

  for (TRoundResult& R : Results) {
    const std::string Of = std::to_string(R.Senders) + " senders";
    std::printf("lines per second, %s: %.0f\n", Of.c_str(), R.Answered / R.Seconds);
    std::printf("median latency, %s: %.1f ms\n", Of.c_str(), Percentile(R.Latencies, 0.5));
    std::printf("p99 latency, %s: %.1f ms\n", Of.c_str(), Percentile(R.Latencies, 0.99));
    std::printf("max latency, %s: %.1f ms\n", Of.c_str(), Percentile(R.Latencies, 1.0));
    std::printf("lines answered, %s: %d of %d\n", Of.c_str(), R.Answered, R.Sent);
    std::printf("senders reset, %s: %d\n", Of.c_str(), R.Reset);
    std::printf("resident per connected sender, %s: %.0f KB\n", Of.c_str(), R.PerSenderKB);
  }
  std::printf("resident per idle thread: %.0f KB\n", ThreadKB);
  std::printf("resident left by %d ended idle threads: %.0f KB\n", IdleThreads, ThreadsLeftKB);
  std::printf("relay resident before senders: %.0f KB\n", BeforeKB);
  std::printf("relay resident after senders: %.0f KB\n", AfterKB);
  std::printf("relay resident after 1000 senders once more: %.0f KB\n", AfterAgainKB);
  std::printf("accepts per second, %d connect/close pairs %d at a time: %.0f\n", AcceptPairs,
              AcceptParallel, Accepts);
  std::printf("connect/close pairs failed: %d\n", AcceptFailed);
  return 0;
}
