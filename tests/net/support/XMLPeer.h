/*
 * One test drives the peer step by step on its own thread: Accept takes the connection, then Send,
 * SendPacket and the Read calls act on it, each bounded by a timeout checked with select.
 * ReadPacket and ReadBytes share FReader's buffer, so bytes fetched for one are not lost to the
 * other.
 */
#pragma once
// A scripted peer for XML client tests: listens on a free loopback port, accepts one
// connection and sends and reads frames or raw bytes as the test says.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ovXMLClientServer.h"
#include "support/NetTestTools.h"

using TBytes = std::vector<uint8_t>;

// Serialises the packet through WriteXMLFrame into memory and copies the bytes out.
inline TBytes FrameBytes(TXMLPacket& Packet) {
  TMemoryStream Out;
  TMemoryFrameSink Sink(Out);
  WriteXMLFrame(Packet, Sink, true, nullptr);
  return TBytes(Out.Memory(), Out.Memory() + Out.Size());
}

class TScriptedPeer {
public:
  TScriptedPeer() {
    WSADATA Data;
    WSAStartup(MAKEWORD(2, 2), &Data);
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads it back.
    Addr.sin_port = 0;
    bind(FListener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
    listen(FListener, 5);
    int Len = sizeof(Addr);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&Addr), &Len);
    FPort = ntohs(Addr.sin_port);
  }
  ~TScriptedPeer() {
    CloseConnection();
    closesocket(FListener);
    WSACleanup();
  }
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  uint16_t Port() const { return FPort; }

  // Waits through select so that, with no incoming client, the test fails after TimeoutMs instead
  // of blocking in accept.
  bool Accept(DWORD TimeoutMs = 10000) {
    if (!Readable(FListener, TimeoutMs)) return false;
    FConnection = accept(FListener, nullptr, nullptr);
    // TCP_NODELAY sends small frames at once rather than holding them back to coalesce.
    const BOOL NoDelay = TRUE;
    setsockopt(FConnection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay),
               sizeof(NoDelay));
    // Drops bytes buffered from an earlier connection.
    FReader.Reset();
    return FConnection != INVALID_SOCKET;
  }

  bool Send(const TBytes& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
      const int Sent = send(FConnection, reinterpret_cast<const char*>(Bytes.data() + Done),
                            static_cast<int>(Bytes.size() - Done), 0);
      if (Sent <= 0) return false;
      Done += static_cast<size_t>(Sent);
    }
    return true;
  }
  bool SendPacket(TXMLPacket& Packet) { return Send(FrameBytes(Packet)); }

  // The next frame the client sent; none when nothing whole came in time or the client left.
  std::unique_ptr<TXMLPacket> ReadPacket(DWORD TimeoutMs = 10000) {
    const ULONGLONG End = GetTickCount64() + TimeoutMs;
    for (;;) {
      auto Packet = std::make_unique<TXMLPacket>();
      // Tries the buffered bytes first, since one recv may have brought several frames.
      if (FReader.Next(*Packet, INT32_MAX) == TXMLFrameReader::frPacket) return Packet;
      FReader.Compact();
      const ULONGLONG Now = GetTickCount64();
      if (Now >= End || !Readable(FConnection, static_cast<DWORD>(End - Now))) return nullptr;
      uint8_t Chunk[65536];
      const int Got = recv(FConnection, reinterpret_cast<char*>(Chunk), sizeof(Chunk), 0);
      if (Got <= 0) return nullptr;
      // Appends at the buffer's end, as the reader's position may be elsewhere after Next.
      FReader.Buffer().Seek(0, soEnd);
      FReader.Buffer().WriteBuffer(Chunk, static_cast<size_t>(Got));
    }
  }
  // Raw bytes the client sent, up to Count, within TimeoutMs.
  TBytes ReadBytes(size_t Count, DWORD TimeoutMs = 10000) {
    // Starts with the bytes FReader already holds, so none are lost after a ReadPacket. The result
    // can exceed Count, since whole chunks are appended, or fall short on timeout or close.
    TBytes Out(FReader.Buffered());
    FReader.TakeBuffered(Out.data(), Out.size());
    const ULONGLONG End = GetTickCount64() + TimeoutMs;
    while (Out.size() < Count) {
      const ULONGLONG Now = GetTickCount64();
      if (Now >= End || !Readable(FConnection, static_cast<DWORD>(End - Now))) break;
      uint8_t Chunk[4096];
      const int Got = recv(FConnection, reinterpret_cast<char*>(Chunk), sizeof(Chunk), 0);
      if (Got <= 0) break;
      Out.insert(Out.end(), Chunk, Chunk + Got);
    }
    return Out;
  }
  // True when the client closed the connection within TimeoutMs.
  bool ClosedByClient(DWORD TimeoutMs = 10000) {
    const ULONGLONG End = GetTickCount64() + TimeoutMs;
    for (;;) {
      const ULONGLONG Now = GetTickCount64();
      if (Now >= End || !Readable(FConnection, static_cast<DWORD>(End - Now))) return false;
      uint8_t Chunk[4096];
      // Data that arrives while waiting is discarded; 0 or an error from recv counts as closed.
      if (recv(FConnection, reinterpret_cast<char*>(Chunk), sizeof(Chunk), 0) <= 0) return true;
    }
  }
  void CloseConnection() {
    if (FConnection != INVALID_SOCKET) closesocket(FConnection);
    FConnection = INVALID_SOCKET;
  }

private:
  static bool Readable(SOCKET S, DWORD TimeoutMs) {
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(S, &Set);
    // Splits milliseconds into seconds and microseconds: 2500 ms gives {2, 500000}.
    timeval Wait{static_cast<long>(TimeoutMs / 1000), static_cast<long>(TimeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. A pending connection on a listener or a closed peer also
    // counts as readable.
    return select(0, &Set, nullptr, nullptr, &Wait) == 1;
  }

  SOCKET FListener = INVALID_SOCKET;
  SOCKET FConnection = INVALID_SOCKET;
  uint16_t FPort = 0;
  TXMLFrameReader FReader{[](const std::wstring&) {}};
};
