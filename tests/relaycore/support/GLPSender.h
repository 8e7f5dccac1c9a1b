// A GLP sender on loopback and the UTF-16LE form of a text, shared by the relay-core tests.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "net/ovSocket.h"
#include "net/support/NetTestTools.h"

inline std::string Utf16Bytes(const std::wstring& Text) {
  std::string Bytes;
  for (wchar_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>((C >> 8) & 0xFF);
  }
  return Bytes;
}

// A GLP sender on loopback.
class TSender {
public:
  explicit TSender(uint16_t Port) {
    FSocket.SetLowLatencyOverBandWidth(true);
    FSocket.CreateSocket();
    FSocket.ConnectTo(Loopback, Port);
  }
  bool Send(const std::string& Bytes) { return FSocket.WriteStr(Bytes); }
  // Reads until Received holds at least Count CR LF-ended lines (or 20 s went by).
  std::string Lines(size_t Count) {
    const ULONGLONG End = GetTickCount64() + 20000;
    while (LineCount() < Count && GetTickCount64() < End) {
      if (FSocket.WaitForData(0, 50000) != 1) continue;
      char Buffer[65536];
      const int Got = FSocket.Read(Buffer, sizeof(Buffer));
      if (Got <= 0) break;
      FReceived.append(Buffer, Got);
    }
    return std::exchange(FReceived, std::string());
  }
  // Nothing arrives within Ms.
  bool Quiet(int Ms) { return FSocket.WaitForData(0, Ms * 1000) == 0; }
  TdsSocket& Socket() { return FSocket; }

private:
  size_t LineCount() const {
    size_t Count = 0;
    for (size_t At = FReceived.find("\r\n"); At != std::string::npos;
         At = FReceived.find("\r\n", At + 2))
      ++Count;
    return Count;
  }
  TdsSocket FSocket;
  std::string FReceived;
};
