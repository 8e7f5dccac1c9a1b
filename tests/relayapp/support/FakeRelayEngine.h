#pragma once
// The engine as the relay meets it on loopback: every connection the relay makes (the command
// link and the external-update link) is served at once, every packet is recorded by type and
// subtype, and every "glp" packet but a clear is answered with a "reply" of success.

#include "net/ovXMLClientServer.h"
#include "net/support/NetTestTools.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TFakeRelayEngine {
public:
  TFakeRelayEngine() : FListener(LoopbackListener()) {
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~TFakeRelayEngine() {
    FStopping = true;
    FListener->Close();
    FAcceptor.join();
    {
      std::lock_guard<std::mutex> Guard(FLock);
      for (auto& Peer : FPeers) Peer->Close();
    }
    for (auto& Server : FServers) Server.join();
  }
  TFakeRelayEngine(const TFakeRelayEngine&) = delete;
  TFakeRelayEngine& operator=(const TFakeRelayEngine&) = delete;

  uint16_t Port() const { return FListener->Port(); }
  // Packets of Type and SubType received so far.
  size_t Count(const std::wstring& Type, const std::wstring& SubType) {
    std::lock_guard<std::mutex> Guard(FLock);
    size_t Result = 0;
    for (const auto& [T, S] : FReceived) Result += T == Type && S == SubType;
    return Result;
  }
  // Packets of Type received so far.
  size_t Count(const std::wstring& Type) {
    std::lock_guard<std::mutex> Guard(FLock);
    size_t Result = 0;
    for (const auto& Packet : FReceived) Result += Packet.first == Type;
    return Result;
  }

private:
  void Accept() {
    while (!FStopping) {
      std::unique_ptr<TdsSocket> Peer = FListener->AcceptSocket();
      if (!Peer) return;
      std::lock_guard<std::mutex> Guard(FLock);
      TdsSocket* Socket = Peer.get();
      FPeers.push_back(std::move(Peer));
      FServers.emplace_back([this, Socket] { Serve(*Socket); });
    }
  }

  void Serve(TdsSocket& Peer) {
    TXMLFrameReader Reader([](const std::wstring&) {});
    while (!FStopping && Peer.Connected()) {
      if (Peer.WaitForData(0, 20000) != 1) continue;
      if (Peer.ReadStream(Reader.Buffer()) <= 0) return;
      for (;;) {
        TXMLPacket Packet;
        if (Reader.Next(Packet, int64_t(1) << 30) != TXMLFrameReader::frPacket) break;
        {
          std::lock_guard<std::mutex> Guard(FLock);
          FReceived.emplace_back(Packet.PacketType, Packet.PacketSubType);
        }
        if (Packet.PacketType == L"glp" && Packet.PacketSubType != L"clear" && !Reply(Peer)) return;
      }
      Reader.Compact();
    }
  }

  static bool Reply(TdsSocket& Peer) {
    std::unique_ptr<TXMLPacket> Answer = NewXMLPacket(L"reply", L"1");
    Answer->Data().WriteElement(L"reply", std::wstring(L"ok"));
    TMemoryStream Frame;
    TMemoryFrameSink Sink(Frame);
    if (!WriteXMLFrame(*Answer, Sink, false, nullptr)) return false;
    return Peer.WriteAll(Frame.Memory(), static_cast<int>(Frame.Size()));
  }

  std::unique_ptr<TdsSocket> FListener;
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<std::unique_ptr<TdsSocket>> FPeers;
  std::vector<std::thread> FServers;
  std::vector<std::pair<std::wstring, std::wstring>> FReceived;
  std::atomic<bool> FStopping{false};
};
