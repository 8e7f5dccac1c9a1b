// glprelay.exe itself as a process, relaying GLP lines from 1 and then 8 TCP clients to the engine
// simulator, beside a raw Winsock echo of the same size in this process; the blocks of both
// alternate so they see the same machine load. The relay's window stays shown, so it takes every
// line into its message log while it works.
//
// The relay runs from a copy of glprelay.exe in a folder of its own ("glprelay_bench_relay" beside
// this program), so its settings file and logs are its own and a relay set up by hand keeps its
// settings. A relay that is running already is not touched: the benchmark then stops at once.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackPeers.h"
#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovTools.h"

namespace {

using namespace bench;

constexpr int Blocks = 5;
constexpr int TripsPerBlock = 240;
constexpr int Clients = 8;
const wchar_t* const RelayClass = L"TamsolinGLPRelay";
const wchar_t* const RelayFolder = L"glprelay_bench_relay";
// Read take 5 on channel 1: one record, one engine round trip, answered "*".
const std::string Line = "Y\\\xC5\xF8\\\\\r\n";
const std::string Ack = "*\r\n";

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "glprelay_bench: %s\n", What);
  std::fflush(stderr);
  ExitProcess(1);
}

std::wstring ProgramFolder() {
  wchar_t Path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, Path, MAX_PATH);
  std::wstring Folder = Path;
  return Folder.substr(0, Folder.rfind(L'\\') + 1);
}

// A loopback port that was free a moment ago.
uint16_t FreePort() {
  uint16_t Port = 0;
  closesocket(Listen(Port));
  return Port;
}

// The raw echo: sends back every request of the line's size.
void Echo(SOCKET Peer) {
  char Buffer[64];
  const int Size = static_cast<int>(Line.size());
  while (RecvAll(Peer, Buffer, Size) && send(Peer, Buffer, Size, 0) == Size) {
  }
}

// A child process whose standard input and output are pipes of ours.
class TChild {
public:
  bool Start(const std::wstring& Program, const std::wstring& Args, bool Pipes) {
    SECURITY_ATTRIBUTES Inherit{sizeof(Inherit), nullptr, TRUE};
    HANDLE OutRead = nullptr, OutWrite = nullptr, InRead = nullptr, InWrite = nullptr;
    STARTUPINFOW Startup{};
    Startup.cb = sizeof(Startup);
    if (Pipes) {
      if (!CreatePipe(&OutRead, &OutWrite, &Inherit, 0) ||
          !CreatePipe(&InRead, &InWrite, &Inherit, 0))
        return false;
      SetHandleInformation(OutRead, HANDLE_FLAG_INHERIT, 0);
      SetHandleInformation(InWrite, HANDLE_FLAG_INHERIT, 0);
      FOutput.Reset(OutRead);
      FInput.Reset(InWrite);
      Startup.dwFlags = STARTF_USESTDHANDLES;
      Startup.hStdInput = InRead;
      Startup.hStdOutput = OutWrite;
      Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    std::wstring CommandLine = L"\"" + Program + L"\" " + Args;
    PROCESS_INFORMATION Info{};
    const BOOL Made = CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, Pipes,
                                     0, nullptr, nullptr, &Startup, &Info);
    if (Pipes) {
      CloseHandle(OutWrite);
      CloseHandle(InRead);
    }
    if (!Made) return false;
    FProcess.Reset(Info.hProcess);
    CloseHandle(Info.hThread);
    return true;
  }

  // The next line of the child's output, without its line end; false at its end.
  bool ReadLine(std::string& Text) {
    Text.clear();
    for (;;) {
      const size_t End = FPending.find('\n');
      if (End != std::string::npos) {
        Text = FPending.substr(0, End);
        FPending.erase(0, End + 1);
        while (!Text.empty() && Text.back() == '\r') Text.pop_back();
        return true;
      }
      char Buffer[512];
      DWORD Got = 0;
      if (!ReadFile(FOutput.Get(), Buffer, sizeof(Buffer), &Got, nullptr) || Got == 0) return false;
      FPending.append(Buffer, Got);
    }
  }

  void Write(const std::string& Text) {
    DWORD Written = 0;
    WriteFile(FInput.Get(), Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  }

  // Waits up to LimitMs for the child to end, then ends it.
  void Finish(DWORD LimitMs) {
    if (!FProcess.Valid()) return;
    if (WaitForSingleObject(FProcess.Get(), LimitMs) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "glprelay_bench: a child did not end in time\n");
      TerminateProcess(FProcess.Get(), 99);
      WaitForSingleObject(FProcess.Get(), 10000);
    }
    FProcess.Reset();
  }

  HANDLE Process() const { return FProcess.Get(); }

private:
  TKernelHandle FProcess;
  TKernelHandle FOutput;
  TKernelHandle FInput;
  std::string FPending;
};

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
  if (!Ok) Fail("a round trip failed or was answered wrongly");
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
    if (S == INVALID_SOCKET) Fail("cannot connect");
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

// Sends the line until the relay answers "*" (engine connected) or LimitMs pass.
bool WaitUntilRelaying(uint16_t Port, DWORD LimitMs) {
  const ULONGLONG End = GetTickCount64() + LimitMs;
  while (GetTickCount64() < End) {
    const SOCKET S = Connect(Port);
    if (S != INVALID_SOCKET) {
      std::vector<double> Ignored;
      const bool Answered = Trips(S, Ack, 1, Ignored);
      closesocket(S);
      if (Answered) return true;
    }
    Sleep(250);
  }
  return false;
}

void WriteSettings(const std::wstring& Path, uint16_t TcpPort, uint16_t EnginePort) {
  // No serial port: COM 250 is not there, so the relay runs on TCP alone.
  const std::string Xml = "<?xml version=\"1.0\"?>\r\n<glp>\r\n  <port>250</port>\r\n  <tcpport>" +
                          std::to_string(TcpPort) +
                          "</tcpport>\r\n  <tshost>127.0.0.1</tshost>\r\n  <tsport>" +
                          std::to_string(EnginePort) + "</tsport>\r\n</glp>\r\n";
  TFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD Written = 0;
  if (!File.Valid() ||
      !WriteFile(File.Get(), Xml.data(), static_cast<DWORD>(Xml.size()), &Written, nullptr))
    Fail("cannot write the relay's settings file");
}

void StopRelay(TChild& Relay) {
  if (HWND Window = FindWindowW(RelayClass, nullptr)) {
    const wchar_t Stop[] = L"-STOP";
    COPYDATASTRUCT Copy{555, sizeof(Stop), const_cast<wchar_t*>(Stop)};
    DWORD_PTR Result = 0;
    SendMessageTimeoutW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy), SMTO_NORMAL, 30000,
                        &Result);
  }
  Relay.Finish(60000);
}

void Print(const char* Name, const char* What, const char* Clients, TRun& Run) {
  std::printf("%s %s per second, %s: %.0f\n", Name, What, Clients, Run.Rate());
  std::printf("%s median round trip, %s: %.1f us\n", Name, Clients, Run.Median());
}

}  // namespace

int main() {
  WSADATA Data;
  if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) Fail("no Winsock");
  if (FindWindowW(RelayClass, nullptr))
    Fail("a relay is running already; stop it first (glprelay -STOP)");

  const std::wstring Build = ProgramFolder() + L"..\\";
  const std::wstring Folder = ProgramFolder() + RelayFolder + L"\\";
  CreateDirectoryW(Folder.c_str(), nullptr);
  const std::wstring RelayExe = Folder + L"glprelay.exe";
  if (!CopyFileW((Build + L"relayapp\\glprelay.exe").c_str(), RelayExe.c_str(), FALSE))
    Fail("cannot copy relayapp\\glprelay.exe (build it first)");

  TChild Engine;
  if (!Engine.Start(Build + L"tools\\engine_simulator.exe", L"0 --quiet", true))
    Fail("cannot start tools\\engine_simulator.exe (build it first)");
  std::string Said;
  if (!Engine.ReadLine(Said) || Said.rfind("listening on 127.0.0.1:", 0) != 0)
    Fail("the engine simulator did not start");
  const uint16_t EnginePort = static_cast<uint16_t>(std::stoi(Said.substr(Said.find(':') + 1)));

  const std::wstring DataFolder = GetProductDataPath() + RelayFolder + L"\\";
  SHCreateDirectoryExW(nullptr, DataFolder.c_str(), nullptr);
  const uint16_t RelayPort = FreePort();
  WriteSettings(DataFolder + L"settings.ini", RelayPort, EnginePort);

  TChild Relay;
  if (!Relay.Start(RelayExe, L"", false)) Fail("cannot start glprelay.exe");
  if (!WaitUntilRelaying(RelayPort, 120000)) {
    StopRelay(Relay);
    Fail("the relay did not answer \"*\" within 120 s");
  }
  // The window shows the message log while it works (it may start in the tray).
  if (HWND Window = FindWindowW(RelayClass, nullptr)) ShowWindow(Window, SW_SHOWNORMAL);

  TPeer EchoPeer(Echo);
  TRun RelayOne, EchoOne, RelayEight, EchoEight;
  Compare(RelayPort, EchoPeer.Port(), 1, RelayOne, EchoOne);
  Compare(RelayPort, EchoPeer.Port(), Clients, RelayEight, EchoEight);

  StopRelay(Relay);
  Engine.Write("quit\n");
  Engine.Finish(30000);

  Print("relay", "commands", "1 client", RelayOne);
  Print("raw echo", "round trips", "1 client", EchoOne);
  Print("relay", "commands", "8 clients", RelayEight);
  Print("raw echo", "round trips", "8 clients", EchoEight);
  return 0;
}
