#pragma once
// Loopback helpers shared by the socket tests: a listening socket on a free port, a port that
// refuses, polling with a generous limit, and the process's thread count.

#include "net/ovSocket.h"

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <memory>

constexpr uint32_t Loopback = 0x0100007F;  // 127.0.0.1 in network byte order

// Polls Condition every few milliseconds; false when it is still not met after LimitMs.
inline bool WaitUntil(const std::function<bool()>& Condition, DWORD LimitMs = 20000) {
  const ULONGLONG End = GetTickCount64() + LimitMs;
  while (!Condition()) {
    if (GetTickCount64() > End) return false;
    Sleep(2);
  }
  return true;
}

// A stream socket listening on 127.0.0.1 at a port the system chose.
inline std::unique_ptr<TdsSocket> LoopbackListener() {
  auto Listener = std::make_unique<TdsSocket>();
  Listener->SetAddress(Loopback);
  Listener->SetPort(0);
  if (!Listener->CreateSocket() || !Listener->Bind() || !Listener->Listen()) return nullptr;
  return Listener;
}

// A loopback port nobody listens on (bound once, then released).
inline uint16_t RefusingPort() {
  auto Probe = LoopbackListener();
  return Probe ? Probe->Port() : 1;
}

// A connected pair over loopback: Client made here, Server accepted from Listener.
struct TSocketPair {
  std::unique_ptr<TdsSocket> Listener = LoopbackListener();
  std::unique_ptr<TdsSocket> Client = std::make_unique<TdsSocket>();
  std::unique_ptr<TdsSocket> Server;
  TSocketPair() {
    Client->CreateSocket();
    Client->ConnectTo(Loopback, Listener->Port());
    Server = Listener->AcceptSocket();
  }
};

inline int ThreadCount() {
  HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (Snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof(Entry);
  int Count = 0;
  for (BOOL More = Thread32First(Snapshot, &Entry); More; More = Thread32Next(Snapshot, &Entry))
    if (Entry.th32OwnerProcessID == GetCurrentProcessId()) ++Count;
  CloseHandle(Snapshot);
  return Count;
}
