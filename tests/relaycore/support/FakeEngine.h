// A stand-in for the Tamsolin engine on loopback: it reads the relay's framed packets, records
// every "glp" packet in a flat text form and answers each as the test's script says.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ovXMLClientServer.h"
#include "net/support/NetTestTools.h"

// One thread serves one connection at a time and accepts the next one after it ends. FLock guards
// FPeer, FScript and FPackets, which the test thread reads or sets while that thread runs.
class TFakeEngine {
public:
  struct TReceived {
    std::wstring SubType;
    std::wstring Body;  // the root's children in order: name=text, name{...}, name[attr=value ...]
  };
  // Reply sends a "reply" packet with SubType and Text, Silent records the packet and sends
  // nothing, and Drop ends the connection. DelayMs runs on the serving thread, so later packets
  // wait behind it.
  struct TAnswer {
    enum TAction { Reply, Silent, Drop } Action = Reply;
    std::wstring SubType = L"1";
    std::wstring Text = L"ok";
    DWORD DelayMs = 0;
  };
  using TScript = std::function<TAnswer(const TReceived& Packet)>;
  // An engine that takes every packet and never answers.
  static TAnswer NeverAnswers(const TReceived&) { return TAnswer{TAnswer::Silent}; }

  // The listener exists before the thread starts, so Port() is valid as soon as the constructor
  // returns.
  TFakeEngine() : FListener(LoopbackListener()) {
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeEngine() { Stop(); }

  // The engine goes away: its connection closes and nothing listens on its port any more.
  void Stop() {
    // The listener is closed so AcceptSocket returns null, and the peer is closed so ServeOne's
    // wait ends. The joinable check lets the destructor call Stop again after an explicit Stop.
    FStopping = true;
    FListener->Close();
    DropConnection();
    if (FThread.joinable()) FThread.join();
  }

  uint16_t Port() const { return FListener->Port(); }
  void SetScript(TScript Script) {
    std::lock_guard<std::mutex> Guard(FLock);
    FScript = std::move(Script);
  }
  // While false, the engine reads nothing (its receive buffer fills up).
  void SetReading(bool Value) { FReading = Value; }
  std::vector<TReceived> Packets() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FPackets;
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FPackets.size();
  }
  int Connections() const { return FConnections.load(); }
  // Closes the connection being served.
  void DropConnection() {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FPeer) FPeer->Close();
  }

  // For the children <a>1</a><b x="2"/><c><d>3</d></c>, the result is "a=1 b[x=2] c{d=3}". An
  // element that has attributes but no children loses its text.
  static std::wstring Render(const ovXMLUnicode::TXMLElement& Parent) {
    std::wstring Out;
    for (int32_t i = 0; i < Parent.Count(); ++i) {
      const ovXMLUnicode::TXMLElement& E = *Parent.GetElement(i);
      if (!Out.empty()) Out += L' ';
      Out += E.Name;
      if (E.AttributeCount() > 0) {
        Out += L'[';
        for (int32_t a = 0; a < E.AttributeCount(); ++a) {
          const ovXMLUnicode::TXMLAttribute& Attr = *E.Attributes()->GetValue(a);
          Out += (a ? L" " : L"") + Attr.Name + L"=" + Attr.Value;
        }
        Out += L']';
      }
      if (E.Count() > 0)
        Out += L"{" + Render(E) + L"}";
      else if (E.AttributeCount() == 0)
        Out += L"=" + E.Text().Value;
    }
    return Out;
  }

private:
  void Serve() {
    while (!FStopping) {
      std::unique_ptr<TdsSocket> Peer = FListener->AcceptSocket();
      if (!Peer) return;
      Peer->SetLowLatencyOverBandWidth(true);
      {
        std::lock_guard<std::mutex> Guard(FLock);
        FPeer = std::move(Peer);
      }
      ++FConnections;
      // FPeer is replaced only on this thread, so the reference stays valid while DropConnection
      // closes it from another thread.
      ServeOne(*FPeer);
      std::lock_guard<std::mutex> Guard(FLock);
      FPeer->Close();
    }
  }

  void ServeOne(TdsSocket& Peer) {
    TXMLFrameReader Reader([](const std::wstring&) {});
    while (!FStopping && Peer.Connected()) {
      if (!FReading) {
        Sleep(5);
        continue;
      }
      // The wait is given in microseconds, so FStopping and FReading are checked again every 20
      // ms.
      if (Peer.WaitForData(0, 20000) != 1) continue;
      if (Peer.ReadStream(Reader.Buffer()) <= 0) return;
      // Takes every complete packet in the buffer before reading again.
      for (;;) {
        TXMLPacket Packet;
        if (Reader.Next(Packet, int64_t(1) << 30) != TXMLFrameReader::frPacket) break;
        // Packets that are not "glp" are neither recorded nor answered.
        if (Packet.PacketType != L"glp") continue;
        TReceived Got{Packet.PacketSubType,
                      Packet.Data().Root() ? Render(*Packet.Data().Root()) : L""};
        TScript Script;
        {
          std::lock_guard<std::mutex> Guard(FLock);
          FPackets.push_back(Got);
          Script = FScript;
        }
        // The script is copied under the lock and called outside it, so SetScript cannot change it
        // in the middle of a call. Without a script, the default answer is a reply with subtype
        // "1" and text "ok".
        TAnswer Answer = Script ? Script(Got) : TAnswer();
        // Without a script, "clear" packets get no reply at all.
        if (Got.SubType == L"clear" && !Script) Answer.Action = TAnswer::Silent;
        if (Answer.DelayMs) Sleep(Answer.DelayMs);
        // Returning lets Serve close the socket and accept the relay's next connection.
        if (Answer.Action == TAnswer::Drop) return;
        if (Answer.Action == TAnswer::Reply && !SendReply(Peer, Answer)) return;
      }
      Reader.Compact();
    }
  }

  static bool SendReply(TdsSocket& Peer, const TAnswer& Answer) {
    std::unique_ptr<TXMLPacket> Reply = NewXMLPacket(L"reply", Answer.SubType);
    Reply->Data().WriteElement(L"reply", Answer.Text);
    TMemoryStream Frame;
    TMemoryFrameSink Sink(Frame);
    if (!WriteXMLFrame(*Reply, Sink, false, nullptr)) return false;
    return Peer.WriteAll(Frame.Memory(), static_cast<int>(Frame.Size()));
  }

  std::unique_ptr<TdsSocket> FListener;
  std::mutex FLock;
  std::unique_ptr<TdsSocket> FPeer;
  TScript FScript;
  std::vector<TReceived> FPackets;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FReading{true};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};
