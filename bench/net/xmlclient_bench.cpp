// Round trips through TXMLClient to a loopback peer that answers each "glp" packet with a
// "reply", beside a raw Winsock echo of the same bytes in the same run.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "net/ovXMLClientServer.h"

namespace {

// The first 200 iterations of both paths go untimed, and the next 5,000 of each are recorded.
constexpr int Warmup = 200;
constexpr int Rounds = 5000;

// The tick frequency is read once, on the first call, into a static local. PerUs is ticks per
// microsecond: at 10 MHz it is 10, so 25,000,000 ticks read as 2,500,000 us.
double NowUs() {
  static const double PerUs = [] {
    LARGE_INTEGER F;
    QueryPerformanceFrequency(&F);
    return double(F.QuadPart) / 1e6;
  }();
  LARGE_INTEGER C;
  QueryPerformanceCounter(&C);
  return double(C.QuadPart) / PerUs;
}

void NoDelay(SOCKET S) {
  const BOOL On = TRUE;
  setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof(On));
}

// send may take only part of the data, so this loops until everything is sent. An error or a zero
// result returns false.
bool SendAll(SOCKET S, const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    const int Sent = send(S, reinterpret_cast<const char*>(Data), static_cast<int>(Size), 0);
    if (Sent <= 0) return false;
    Data += Sent;
    Size -= static_cast<size_t>(Sent);
  }
  return true;
}

// A loopback listener on a free port that serves one connection on its own thread.
class TLoopbackServer {
public:
  // Addr is zeroed, so the port is 0 and the system picks a free one, which getsockname reads
  // back. The thread accepts exactly one connection.
  explicit TLoopbackServer(std::function<void(SOCKET)> Serve) {
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr));
    listen(FListener, 1);
    int Len = sizeof(Addr);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&Addr), &Len);
    FPort = ntohs(Addr.sin_port);
    FThread = std::thread([this, Serve] {
      SOCKET Connection = accept(FListener, nullptr, nullptr);
      if (Connection == INVALID_SOCKET) return;
      NoDelay(Connection);
      Serve(Connection);
      closesocket(Connection);
    });
  }
  // Closing the listener makes an accept that is still waiting fail, so join cannot hang on it.
  // Once a connection is being served, join waits until Serve returns.
  ~TLoopbackServer() {
    closesocket(FListener);
    FThread.join();
  }
  uint16_t Port() const { return FPort; }

private:
  SOCKET FListener;
  uint16_t FPort = 0;
  std::thread FThread;
};

// Answers every "glp" frame with a "reply" frame.
void ServeReplies(SOCKET Connection) {
  TXMLFrameReader Reader([](const std::wstring&) {});
  uint8_t Chunk[65536];
  for (;;) {
    const int Got = recv(Connection, reinterpret_cast<char*>(Chunk), sizeof(Chunk), 0);
    if (Got <= 0) return;
    // Seeking to the end makes the write append the new bytes after any partial frame already
    // held.
    Reader.Buffer().Seek(0, soEnd);
    Reader.Buffer().WriteBuffer(Chunk, static_cast<size_t>(Got));
    for (;;) {
      TXMLPacket Request;
      // Drains every whole packet the buffered bytes hold. It stops at the first result that is
      // not a packet, leaving the rest for a later recv.
      if (Reader.Next(Request, INT32_MAX) != TXMLFrameReader::frPacket) break;
      // Packets of any other type are consumed without an answer.
      if (Request.PacketType != L"glp") continue;
      auto Reply = NewXMLPacket(L"reply", L"1");
      Reply->Data().WriteElement(L"reply", std::wstring(L"Executed"));
      TMemoryStream Frame;
      TMemoryFrameSink Sink(Frame);
      WriteXMLFrame(*Reply, Sink, false, nullptr);
      if (!SendAll(Connection, Frame.Memory(), Frame.Size())) return;
    }
    Reader.Compact();
  }
}

// Returns the bytes unchanged, in whatever chunks they arrive, until the peer closes or a send
// fails.
void ServeEcho(SOCKET Connection) {
  uint8_t Chunk[65536];
  for (;;) {
    const int Got = recv(Connection, reinterpret_cast<char*>(Chunk), sizeof(Chunk), 0);
    if (Got <= 0 || !SendAll(Connection, Chunk, static_cast<size_t>(Got))) return;
  }
}

std::unique_ptr<TXMLPacket> GlpPacket(TXMLClient& Client) {
  auto Packet = Client.CreatePacket(L"glp", L"write");
  Packet->Data().WriteElement(L"channel", 1);
  Packet->Data().WriteElement(L"layer", 2);
  Packet->Data().WriteElement(L"data", std::wstring(L"Take 5 with some page data"));
  return Packet;
}

// Takes a copy, so the caller's vector stays in order. For an even count this returns the upper
// middle: with 5,000 values, index 2,500.
double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace

int main() {
  WSADATA Data;
  WSAStartup(MAKEWORD(2, 2), &Data);
  {
    TLoopbackServer Peer(ServeReplies);
    TLoopbackServer Echo(ServeEcho);
    TXMLClient Client;
    if (!Client.ConnectTo(L"127.0.0.1", Peer.Port())) {
      std::printf("cannot connect to the peer\n");
      return 1;
    }
    SOCKET Raw = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    NoDelay(Raw);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Addr.sin_port = htons(Echo.Port());
    if (connect(Raw, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
      std::printf("cannot connect to the echo\n");
      return 1;
    }
    // The raw echo carries the very bytes of one request frame.
    std::vector<uint8_t> FrameOfOne;
    {
      TMemoryStream Frame;
      TMemoryFrameSink Sink(Frame);
      // One frame's bytes are written once and reused for every raw trip. Back is sized to match,
      // so each raw trip reads back exactly one frame.
      WriteXMLFrame(*GlpPacket(Client), Sink, false, nullptr);
      FrameOfOne.assign(Frame.Memory(), Frame.Memory() + Frame.Size());
    }
    std::vector<uint8_t> Back(FrameOfOne.size());

    // Alternating trips, so both paths meet the same load on a shared machine.
    std::vector<double> XmlTrips, RawTrips;
    for (int i = 0; i < Warmup + Rounds; ++i) {
      // T0 is read before GlpPacket runs, so building the packet counts toward the XML trip.
      double T0 = NowUs();
      std::unique_ptr<TXMLPacket> Reply;
      // release hands the packet to SendPacket. The run ends unless the call succeeds and also
      // yields a Reply.
      if (!Client.SendPacket(GlpPacket(Client).release(), &Reply, 0, L"reply", 10000) || !Reply) {
        std::printf("round %d: no reply\n", i);
        return 1;
      }
      if (i >= Warmup) XmlTrips.push_back(NowUs() - T0);

      T0 = NowUs();
      SendAll(Raw, FrameOfOne.data(), FrameOfOne.size());
      size_t Got = 0;
      // The echo may return the frame in pieces, so this reads until all of Back is filled.
      while (Got < Back.size()) {
        const int N = recv(Raw, reinterpret_cast<char*>(Back.data() + Got),
                           static_cast<int>(Back.size() - Got), 0);
        if (N <= 0) return 1;
        Got += static_cast<size_t>(N);
      }
      if (i >= Warmup) RawTrips.push_back(NowUs() - T0);
    }
    // Closing both connections makes each server's recv return 0. Their threads then end, and the
    // destructors' joins return.
    closesocket(Raw);
    Client.Close();

    double XmlSum = 0, RawSum = 0;
    for (double T : XmlTrips) XmlSum += T;
    for (double T : RawTrips) RawSum += T;
    const double XmlMedian = Median(XmlTrips);
    const double RawMedian = Median(RawTrips);
    std::printf("request frame bytes: %zu\n", FrameOfOne.size());
    // Only the timed trips are summed. For example, 250,000 us in total gives 5,000 / 0.25 s =
    // 20,000 per second.
    std::printf("xml packets per second: %.0f\n", Rounds / (XmlSum / 1e6));
    std::printf("xml round trip median: %.1f us\n", XmlMedian);
    std::printf("raw echo round trips per second: %.0f\n", Rounds / (RawSum / 1e6));
    std::printf("raw echo round trip median: %.1f us\n", RawMedian);
    // For example, medians of 60 us and 20 us give 3.00.
    std::printf("xml to raw round trip ratio: %.2f\n", XmlMedian / RawMedian);
  }
  WSACleanup();
  return 0;
}
