// Drives a TComPort for com_port_test.py, which plays the other end of the line through a Linux
// pseudo-terminal mapped as a COM port. Commands come one per line on standard input; a reader
// thread hands them to the main thread, which pumps messages, so receive events synchronised to
// it arrive while it waits. Every answer is one line on standard output.
//
//   open PORT SYNC EVENTS BAUD DATA PARITY STOP   SYNC thread|window|none; EVENTS all|none;
//                                               the rest are ordinals; answers "open 1|0" and
//                                               the state the driver reports back
//   write TEXT          WriteStr; answers "wrote N"
//   throw N             the next N receive handlers throw after reading
//   waitevent MS        WaitForEvent for received data; answers "events rx|none"
//   busyclose MS        answers "busy", blocks the main thread MS ms without pumping, then closes
//   signals             answers "signals ..." or the error
//   pump MS             serves messages for MS ms; answers "pumped"
//   status              answers "status connected=N threaderror=N received=N"
//   failopen PORT       Open with an OnAfterOpen that throws; answers "failopen error N
//   connected=N" custom RATE         BaudRate brCustom with CustomBaudRate RATE (applied at once
//   when open) baud ORDINAL        BaudRate (applied at once when open) sync NAME SyncMethod;
//   answers "sync ok" or the error setport PORT        Port (an open port is reopened on it)
//   writetimeout MS     write time-outs MS ms in all; answers "timeouts"
//   bigwrite N          WriteStr of N bytes; answers "wrote N"
//   writerclose MS      a second thread writes until its writes fail; the main thread closes the
//                       port after MS ms; answers "writer stopped error N after=N"
//   closeonrx           the next receive handler closes the port; it answers "closed in handler"
//   close, quit

#include "net/ovComPort.h"
#include "tests/support/ProbeCommands.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

DWORD MainThread = 0;
TComPort* Port = nullptr;
std::string Received;
int ThrowsLeft = 0;
bool CloseOnRx = false;

void Say(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

std::string Escaped(const std::string& Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    if (C >= 32 && C < 127 && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof(Hex), "\\x%02x", C);
      Out += Hex;
    }
  }
  return Out;
}

void RxChar(TCustomComPort* Sender, int Count) {
  std::string Bytes;
  Sender->ReadStr(Bytes, Count);
  Received += Bytes;
  Say("rx " + std::to_string(Count) + " " + Escaped(Bytes) +
      (GetCurrentThreadId() == MainThread ? " main" : " other"));
  if (CloseOnRx) {
    CloseOnRx = false;
    Sender->Close();
    Say("closed in handler");
  }
  if (ThrowsLeft > 0) {
    --ThrowsLeft;
    throw std::runtime_error("handler failure on purpose");
  }
}

// Serves messages (and so the synchronised receive events) for Ms milliseconds.
void Pump(DWORD Ms) {
  const ULONGLONG End = GetTickCount64() + Ms;
  for (;;) {
    const ULONGLONG Now = GetTickCount64();
    if (Now >= End) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(End - Now), QS_ALLINPUT);
    MSG Msg;
    while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&Msg);
  }
}

TSyncMethod SyncOf(const std::string& Name) {
  return Name == "thread" ? smThreadSync : Name == "window" ? smWindowSync : smNone;
}

// The line settings as the driver reports them back.
void SayState() {
  DCB Dcb{};
  Dcb.DCBlength = sizeof(Dcb);
  GetCommState(Port->Handle(), &Dcb);
  Say("state baud=" + std::to_string(Dcb.BaudRate) + " bytesize=" + std::to_string(Dcb.ByteSize) +
      " parity=" + std::to_string(Dcb.Parity) + " stopbits=" + std::to_string(Dcb.StopBits));
}

void Open(std::istringstream& Args) {
  int Number, Baud, Data, Parity, Stop;
  std::string Sync, Events;
  Args >> Number >> Sync >> Events >> Baud >> Data >> Parity >> Stop;
  Port->SetPort(static_cast<uint16_t>(Number));
  Port->SetSyncMethod(SyncOf(Sync));
  Port->SetEvents(Events == "all" ? AllComEvents : TComEvents{});
  Port->SetBaudRate(static_cast<TBaudRate>(Baud));
  Port->SetDataBits(static_cast<TDataBits>(Data));
  Port->Parity().SetBits(static_cast<TParityBits>(Parity));
  Port->SetStopBits(static_cast<TStopBits>(Stop));
  const bool Opened = Port->Open();
  Say(std::string("open ") + (Opened ? "1" : "0"));
  if (!Opened) return;
  SayState();
  for (const TComRefusedSetting& Refused : Port->TakeRefusedSettings())
    Say("refused " + std::to_string(Refused.Code) + " " + std::to_string(Refused.WinCode));
}

struct TWriter {
  std::atomic<int> Error{0};
  std::atomic<int> Writes{0};
  std::atomic<bool> Closed{false};
  std::atomic<int> AfterClose{0};
};

DWORD WINAPI WriteUntilFailure(void* Param) {
  auto* Writer = static_cast<TWriter*>(Param);
  const std::string Bytes(64, 'w');
  for (;;) {
    try {
      Port->WriteStr(Bytes);
      ++Writer->Writes;
      if (Writer->Closed.load()) ++Writer->AfterClose;
    } catch (const EComPort& E) {
      Writer->Error = E.Code();
      return 0;
    }
  }
}

void Run(const std::string& Line) {
  std::istringstream Args(Line);
  std::string Command;
  Args >> Command;
  try {
    if (Command == "open") {
      Open(Args);
    } else if (Command == "failopen") {
      int Number = 0;
      Args >> Number;
      Port->SetPort(static_cast<uint16_t>(Number));
      Port->OnAfterOpen = [](TCustomComPort*) { throw EComPort::CreateNoWinCode(19); };
      try {
        Port->Open();
        Say("failopen none");
      } catch (const EComPort& E) {
        Say("failopen error " + std::to_string(E.Code()) +
            " connected=" + std::to_string(Port->Connected()));
      }
      Port->OnAfterOpen = nullptr;
    } else if (Command == "custom") {
      int Rate = 0;
      Args >> Rate;
      Port->SetBaudRate(brCustom);
      Port->SetCustomBaudRate(Rate);
      for (const TComRefusedSetting& Refused : Port->TakeRefusedSettings())
        Say("refused " + std::to_string(Refused.Code) + " " + std::to_string(Refused.WinCode));
      Say("custom set");
      SayState();
    } else if (Command == "baud") {
      int Ordinal = 0;
      Args >> Ordinal;
      Port->SetBaudRate(static_cast<TBaudRate>(Ordinal));
      Say("baud set");
    } else if (Command == "sync") {
      std::string Name;
      Args >> Name;
      Port->SetSyncMethod(SyncOf(Name));
      Say("sync ok");
    } else if (Command == "setport") {
      int Number = 0;
      Args >> Number;
      Port->SetPort(static_cast<uint16_t>(Number));
      Say("port set");
    } else if (Command == "writetimeout") {
      int Ms = 0;
      Args >> Ms;
      Port->Timeouts().SetWriteTotalMultiplier(0);
      Port->Timeouts().SetWriteTotalConstant(Ms);
      Say("timeouts");
    } else if (Command == "bigwrite") {
      int Count = 0;
      Args >> Count;
      Say("wrote " +
          std::to_string(Port->WriteStr(std::string(static_cast<std::size_t>(Count), 'b'))));
    } else if (Command == "writerclose") {
      DWORD Ms = 0;
      Args >> Ms;
      TWriter Writer;
      HANDLE Thread = CreateThread(nullptr, 0, WriteUntilFailure, &Writer, 0, nullptr);
      Sleep(Ms);
      Port->Close();
      Writer.Closed = true;
      const bool Ended = WaitForSingleObject(Thread, 30000) == WAIT_OBJECT_0;
      CloseHandle(Thread);
      Say("writer stopped error " + std::to_string(Writer.Error.load()) +
          " writes=" + std::to_string(Writer.Writes.load()) +
          " after=" + std::to_string(Writer.AfterClose.load()) + (Ended ? "" : " hung"));
    } else if (Command == "write") {
      std::string Text;
      std::getline(Args >> std::ws, Text);
      Say("wrote " + std::to_string(Port->WriteStr(Text)));
    } else if (Command == "throw") {
      Args >> ThrowsLeft;
      Say("armed");
    } else if (Command == "waitevent") {
      DWORD Ms = 0;
      Args >> Ms;
      TComEvents Events{evRxChar};
      Port->WaitForEvent(Events, Ms);
      Say(std::string("events ") + (Events.Contains(evRxChar) ? "rx" : "none"));
    } else if (Command == "busyclose") {
      DWORD Ms = 0;
      Args >> Ms;
      Say("busy");
      Sleep(Ms);
      Port->Close();
      Say("closed");
    } else if (Command == "signals") {
      const TComSignals Signals = Port->Signals();
      Say("signals " + std::to_string(Signals.ToBits()));
    } else if (Command == "pump") {
      DWORD Ms = 0;
      Args >> Ms;
      Pump(Ms);
      Say("pumped");
    } else if (Command == "status") {
      Say("status connected=" + std::to_string(Port->Connected()) +
          " threaderror=" + std::to_string(Port->EventThreadError()) +
          " received=" + std::to_string(Received.size()));
    } else if (Command == "closeonrx") {
      CloseOnRx = true;
      Say("armed");
    } else if (Command == "close") {
      Port->Close();
      Say("closed");
    } else {
      Say("unknown " + Command);
    }
  } catch (const EComPort& E) {
    Say("error " + std::to_string(E.Code()) + " " + std::to_string(E.WinCode()));
  }
}

}  // namespace

int main() {
  TProbeCommands Commands;
  MainThread = Commands.MainThread();
  TComPort ComPort;
  Port = &ComPort;
  ComPort.OnRxChar = RxChar;
  Say("ready");
  Commands.Run(Run);
  ComPort.Close();
  Say("bye");
  return 0;
}
