// The engine's side of the external-update link on loopback: it records every packet the relay
// sends, in a flat text form, and sends the packets the test gives it on the connection it
// serves. A dropped connection is followed by the next one the relay makes.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ovXMLClientServer.h"
#include "net/support/NetTestTools.h"
#include "support/FakeEngine.h"

class TFakeLinkEngine {
public:
  struct TReceived {
    std::wstring Type;
    std::wstring SubType;
    std::wstring Body;  // as TFakeEngine::Render writes it
  };

  TFakeLinkEngine() : FListener(LoopbackListener()) {
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeLinkEngine() {
    FStopping = true;
    FListener->Close();
    Drop();
    FThread.join();
  }
  TFakeLinkEngine(const TFakeLinkEngine&) = delete;
  TFakeLinkEngine& operator=(const TFakeLinkEngine&) = delete;

  uint16_t Port() const { return FListener->Port(); }
  int Connections() const { return FConnections.load(); }

  // The packets of one subtype received so far ("noop" keep-alives are never kept).
  std::vector<TReceived> Received(const std::wstring& SubType) {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TReceived> result;
    for (const TReceived& packet : FReceived)
      if (packet.SubType == SubType) result.push_back(packet);
    return result;
  }
  size_t Count(const std::wstring& SubType) { return Received(SubType).size(); }

  // Sends Packet on the connection being served; false without one.
  bool Send(TXMLPacket& Packet) {
    TMemoryStream frame;
    TMemoryFrameSink sink(frame);
    if (!WriteXMLFrame(Packet, sink, false, nullptr)) return false;
    std::lock_guard<std::mutex> guard(FLock);
    return FPeer && FPeer->WriteAll(frame.Memory(), static_cast<int>(frame.Size()));
  }
  // False: the engine stops reading the link (a hung engine); its socket buffers fill.
  void SetReading(bool Value) { FReading = Value; }
  // Closes the connection being served.
  void Drop() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FPeer) FPeer->Close();
  }

private:
  void Serve() {
    while (!FStopping) {
      std::unique_ptr<TdsSocket> peer = FListener->AcceptSocket();
      if (!peer) return;
      peer->SetLowLatencyOverBandWidth(true);
      TdsSocket* served = peer.get();
      {
        std::lock_guard<std::mutex> guard(FLock);
        FPeer = std::move(peer);
      }
      ++FConnections;
      ServeOne(*served);
      std::lock_guard<std::mutex> guard(FLock);
      FPeer->Close();
    }
  }

  void ServeOne(TdsSocket& Peer) {
    TXMLFrameReader reader([](const std::wstring&) {});
    while (!FStopping && Peer.Connected()) {
      if (!FReading) {
        Sleep(20);
        continue;
      }
      if (Peer.WaitForData(0, 20000) != 1) continue;
      if (Peer.ReadStream(reader.Buffer()) <= 0) return;
      for (;;) {
        TXMLPacket packet;
        if (reader.Next(packet, int64_t(1) << 30) != TXMLFrameReader::frPacket) break;
        if (packet.PacketType == L"noop") continue;
        TReceived got{packet.PacketType, packet.PacketSubType,
                      packet.Data().Root() ? TFakeEngine::Render(*packet.Data().Root()) : L""};
        std::lock_guard<std::mutex> guard(FLock);
        FReceived.push_back(std::move(got));
      }
      reader.Compact();
    }
  }

  std::unique_ptr<TdsSocket> FListener;
  std::mutex FLock;
  std::unique_ptr<TdsSocket> FPeer;
  std::vector<TReceived> FReceived;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FReading{true};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};
