#pragma once
// glprelay.exe and the engine simulator as processes of their own, for the benchmarks that drive
// the real relay from outside.
//
// The relay runs from a copy of glprelay.exe in a folder of its own beside the benchmark, so its
// settings file and logs are its own and a relay set up by hand keeps its settings. A relay that
// is running already is not touched: the benchmark then stops at once.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/LoopbackPeers.h"
#include "foundation/ovHandles.h"
#include "foundation/ovTools.h"

namespace bench {

const wchar_t* const RelayClass = L"TamsolinGLPRelay";
// Read take 5 on channel 1: one record, one engine round trip, answered "*".
const std::string ReadTakeLine = "Y\\\xC5\xF8\\\\\r\n";
const std::string Ack = "*\r\n";

[[noreturn]] inline void Fail(const char* Bench, const char* What) {
  std::fprintf(stderr, "%s: %s\n", Bench, What);
  std::fflush(stderr);
  ExitProcess(1);
}

inline std::wstring ProgramFolder() {
  wchar_t Path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, Path, MAX_PATH);
  std::wstring Folder = Path;
  return Folder.substr(0, Folder.rfind(L'\\') + 1);
}

// A loopback port that was free a moment ago.
inline uint16_t FreePort() {
  uint16_t Port = 0;
  closesocket(Listen(Port));
  return Port;
}

// A child process, optionally with its standard input and output on pipes of ours.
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
      std::fprintf(stderr, "a child did not end in time\n");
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

// Sends ReadTakeLine on a new connection until the relay answers "*" (engine connected) or
// LimitMs pass.
inline bool WaitUntilRelaying(uint16_t Port, DWORD LimitMs) {
  const ULONGLONG End = GetTickCount64() + LimitMs;
  const int Size = static_cast<int>(ReadTakeLine.size());
  char Answer[3];
  while (GetTickCount64() < End) {
    const SOCKET S = Connect(Port);
    if (S != INVALID_SOCKET) {
      const bool Answered = send(S, ReadTakeLine.data(), Size, 0) == Size &&
                            RecvAll(S, Answer, sizeof(Answer)) &&
                            std::memcmp(Answer, Ack.data(), sizeof(Answer)) == 0;
      closesocket(S);
      if (Answered) return true;
    }
    Sleep(250);
  }
  return false;
}

// The engine simulator and a relay from the copy in Folder (beside the benchmark) that takes
// GLP senders on a free loopback port and relays to that engine.
class TRelayUnderTest {
public:
  TRelayUnderTest(const char* Bench, const wchar_t* Folder) : FBench(Bench), FFolder(Folder) {}
  ~TRelayUnderTest() { Stop(); }
  TRelayUnderTest(const TRelayUnderTest&) = delete;
  TRelayUnderTest& operator=(const TRelayUnderTest&) = delete;

  void Start() {
    if (FindWindowW(RelayClass, nullptr))
      Fail(FBench, "a relay is running already; stop it first (glprelay -STOP)");
    const std::wstring Build = ProgramFolder() + L"..\\";
    const std::wstring Folder = ProgramFolder() + FFolder + L"\\";
    CreateDirectoryW(Folder.c_str(), nullptr);
    const std::wstring RelayExe = Folder + L"glprelay.exe";
    if (!CopyFileW((Build + L"relayapp\\glprelay.exe").c_str(), RelayExe.c_str(), FALSE))
      Fail(FBench, "cannot copy relayapp\\glprelay.exe (build it first)");

    if (!FEngine.Start(Build + L"tools\\engine_simulator.exe", L"0 --quiet", true))
      Fail(FBench, "cannot start tools\\engine_simulator.exe (build it first)");
    std::string Said;
    if (!FEngine.ReadLine(Said) || Said.rfind("listening on 127.0.0.1:", 0) != 0)
      Fail(FBench, "the engine simulator did not start");
    const uint16_t EnginePort = static_cast<uint16_t>(std::stoi(Said.substr(Said.find(':') + 1)));

    const std::wstring DataFolder = GetProductDataPath() + FFolder + L"\\";
    SHCreateDirectoryExW(nullptr, DataFolder.c_str(), nullptr);
    FPort = FreePort();
    WriteSettings(DataFolder + L"settings.ini", EnginePort);

    if (!FRelay.Start(RelayExe, L"", false)) Fail(FBench, "cannot start glprelay.exe");
    if (!WaitUntilRelaying(FPort, 120000)) {
      Stop();
      Fail(FBench, "the relay did not answer \"*\" within 120 s");
    }
  }

  // Stops the relay by its stop request, then the engine.
  void Stop() {
    if (!FRelay.Process()) return;
    if (HWND Window = FindWindowW(RelayClass, nullptr)) {
      const wchar_t StopText[] = L"-STOP";
      COPYDATASTRUCT Copy{555, sizeof(StopText), const_cast<wchar_t*>(StopText)};
      DWORD_PTR Result = 0;
      SendMessageTimeoutW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy), SMTO_NORMAL,
                          30000, &Result);
    }
    FRelay.Finish(60000);
    FEngine.Write("quit\n");
    FEngine.Finish(30000);
  }

  uint16_t Port() const { return FPort; }
  HANDLE Process() const { return FRelay.Process(); }

private:
  void WriteSettings(const std::wstring& Path, uint16_t EnginePort) {
    // No serial port: COM 250 is not there, so the relay runs on TCP alone.
    const std::string Xml =
        "<?xml version=\"1.0\"?>\r\n<glp>\r\n  <port>250</port>\r\n  <tcpport>" +
        std::to_string(FPort) + "</tcpport>\r\n  <tshost>127.0.0.1</tshost>\r\n  <tsport>" +
        std::to_string(EnginePort) + "</tsport>\r\n</glp>\r\n";
    TFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD Written = 0;
    if (!File.Valid() ||
        !WriteFile(File.Get(), Xml.data(), static_cast<DWORD>(Xml.size()), &Written, nullptr))
      Fail(FBench, "cannot write the relay's settings file");
  }

  const char* FBench;
  std::wstring FFolder;
  TChild FEngine;
  TChild FRelay;
  uint16_t FPort = 0;
};

}  // namespace bench
