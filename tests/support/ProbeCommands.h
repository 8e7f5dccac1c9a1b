#pragma once
// The command loop of a probe that a Python test drives: lines from standard input, read on a
// thread of their own, run one at a time on the main thread between the window messages that the
// units under test need there. "quit" or the end of input ends the loop.

#include <windows.h>

#include <iostream>
#include <memory>
#include <string>

class TProbeCommands {
public:
  // Made on the main thread; the thread's queue exists before the reader posts to it.
  TProbeCommands() : FMainThread(GetCurrentThreadId()) {
    MSG Msg;
    PeekMessageW(&Msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  DWORD MainThread() const { return FMainThread; }

  // Starts reading and calls Handle(Line) for each command until "quit".
  template <class THandle>
  void Run(THandle Handle) {
    CloseHandle(CreateThread(nullptr, 0, ReadCommands, this, 0, nullptr));
    MSG Msg;
    while (GetMessageW(&Msg, nullptr, 0, 0) > 0) {
      if (Msg.hwnd == nullptr && Msg.message == CommandMessage) {
        std::unique_ptr<std::string> Line(reinterpret_cast<std::string*>(Msg.lParam));
        if (*Line == "quit") break;
        Handle(*Line);
        continue;
      }
      DispatchMessageW(&Msg);
    }
  }

private:
  static constexpr UINT CommandMessage = WM_APP + 1;

  static DWORD WINAPI ReadCommands(void* Param) {
    const DWORD Target = static_cast<TProbeCommands*>(Param)->FMainThread;
    std::string Line;
    while (std::getline(std::cin, Line)) {
      while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
      auto* Copy = new std::string(Line);
      if (!PostThreadMessageW(Target, CommandMessage, 0, reinterpret_cast<LPARAM>(Copy)))
        delete Copy;
    }
    auto* Quit = new std::string("quit");
    if (!PostThreadMessageW(Target, CommandMessage, 0, reinterpret_cast<LPARAM>(Quit))) delete Quit;
    return 0;
  }

  DWORD FMainThread;
};
