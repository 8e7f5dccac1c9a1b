/*
 * Runs one thread that accepts loopback connections one at a time, greets each, then reads
 * length-prefixed XML frames until the peer closes or sends something malformed. Received packets
 * are appended under FMutex and signalled on FChanged, which WaitFor sleeps on. The destructor
 * ends the thread by closing the listener and shutting down the client socket that Serve publishes
 * in FClient.
 */
#include "support/FakeMonitorService.h"

#include <objbase.h>

#include <chrono>
#include <cstring>
#include <string>

#include "foundation/ovHash.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXMLUnicode.h"

namespace {

// Loops because recv may return fewer bytes than asked; a return of 0 (peer closed) or an error
// both give false.
bool ReadExactly(SOCKET Socket, char* Buffer, int Size) {
  while (Size > 0) {
    const int Got = recv(Socket, Buffer, Size, 0);
    if (Got <= 0) return false;
    Buffer += Got;
    Size -= Got;
  }
  return true;
}

int32_t ReadInt32(const char* Bytes) {
  int32_t Value;
  memcpy(&Value, Bytes, 4);  // little-endian, as the processor
  return Value;
}

std::wstring NewUid() {
  GUID Guid;
  CoCreateGuid(&Guid);
  wchar_t Text[64];
  StringFromGUID2(Guid, Text, 64);
  return Text;
}

}  // namespace

TFakeMonitorService::TFakeMonitorService(std::wstring Secret, uint16_t Port, int ProtocolVersion)
    : FSecret(std::move(Secret)), FProtocolVersion(ProtocolVersion), FUid(NewUid()) {
  WSADATA Data;
  WSAStartup(MAKEWORD(2, 2), &Data);
  FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const BOOL Reuse = TRUE;
  // A restarted service takes its old port again.
  setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&Reuse),
             sizeof(Reuse));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(Port);
  // On failure the thread is never started and FPort stays 0, so a test sees the failure through
  // Port().
  if (bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
      listen(FListener, 4) != 0) {
    closesocket(FListener);
    FListener = INVALID_SOCKET;
    return;
  }
  int Length = sizeof(Address);
  getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length);
  FPort = ntohs(Address.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TFakeMonitorService::~TFakeMonitorService() {
  // Stopping is set first; closing the listener fails a blocked accept and shutting down the
  // client ends a blocked recv, so the join below can finish.
  FStopping.store(true);
  if (FListener != INVALID_SOCKET) closesocket(FListener);
  // The exchange hands the client socket to one closer only, this destructor or Serve.
  const SOCKET Client = FClient.exchange(INVALID_SOCKET);
  if (Client != INVALID_SOCKET) {
    shutdown(Client, SD_BOTH);
    closesocket(Client);
  }
  if (FThread.joinable()) FThread.join();
  WSACleanup();
}

void TFakeMonitorService::Serve() {
  while (!FStopping.load()) {
    const SOCKET Client = accept(FListener, nullptr, nullptr);
    if (Client == INVALID_SOCKET) return;
    FConnections.fetch_add(1);
    FClient.store(Client);
    // The destructor may have run between accept and the store and found no client; the socket is
    // then closed here instead.
    if (FStopping.load()) {
      closesocket(FClient.exchange(INVALID_SOCKET));
      return;
    }
    HandleConnection(Client);
    const SOCKET Open = FClient.exchange(INVALID_SOCKET);
    if (Open != INVALID_SOCKET) closesocket(Open);
  }
}

bool TFakeMonitorService::SendFrame(SOCKET Client, const std::wstring& Xml) {
  const std::string Utf8 = WideToUtf8(Xml);
  // The first word counts the body after it: the XML-size word, a zero word and the XML. For a
  // 10-byte UTF-8 document the header is {18, 10, 0} and the frame is 22 bytes.
  const int32_t Header[3] = {static_cast<int32_t>(8 + Utf8.size()),
                             static_cast<int32_t>(Utf8.size()), 0};
  std::string Frame(reinterpret_cast<const char*>(Header), sizeof(Header));
  Frame += Utf8;
  return send(Client, Frame.data(), static_cast<int>(Frame.size()), 0) ==
         static_cast<int>(Frame.size());
}

void TFakeMonitorService::HandleConnection(SOCKET Client) {
  SendFrame(Client, L"<packet type=\"serverinfo\"><version>5.2</version><protocolversion>" +
                        std::to_wstring(FProtocolVersion) + L"</protocolversion><uid>" + FUid +
                        L"</uid></packet>");
  for (;;) {
    char SizeBytes[4];
    if (!ReadExactly(Client, SizeBytes, 4)) return;
    const int32_t Size = ReadInt32(SizeBytes);
    // A body under 8 bytes cannot hold the two words before the XML.
    if (Size < 8) return;
    std::string Body(static_cast<size_t>(Size), '\0');
    if (!ReadExactly(Client, Body.data(), Size)) return;
    const int32_t XmlSize = ReadInt32(Body.data());
    // The declared XML must fit in the body after its 8-byte lead; bytes beyond it are ignored.
    if (XmlSize < 0 || XmlSize > Size - 8) return;

    TServicePacket Packet;
    Packet.Xml = Utf8ToWide(std::string_view(Body).substr(8, static_cast<size_t>(XmlSize)));
    TXMLUnicode Doc;
    if (!Doc.LoadFromString(Packet.Xml) || !Doc.Root()) return;
    Packet.Type = Doc.Root()->Attrib(L"type").AsString(L"");
    Packet.SubType = Doc.Root()->Attrib(L"subtype").AsString(L"");
    // Keep-alives are neither recorded nor signalled, so WaitFor conditions never see them.
    if (Packet.Type == L"noop") continue;
    if (Packet.Type == L"login") {
      const bool Good = Packet.SubType == MD5String(FSecret + FUid);
      (Good ? FGoodLogins : FBadLogins).fetch_add(1);
      SendFrame(Client, std::wstring(L"<packet type=\"msg\" subtype=\"login\"><success>") +
                            (Good ? L"1" : L"0") + L"</success></packet>");
    }
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      FPackets.push_back(std::move(Packet));
    }
    FChanged.notify_all();
  }
}

std::vector<TServicePacket> TFakeMonitorService::Packets() {
  std::lock_guard<std::mutex> Guard(FMutex);
  return FPackets;
}

bool TFakeMonitorService::WaitFor(
    const std::function<bool(const std::vector<TServicePacket>&)>& Condition) {
  std::unique_lock<std::mutex> Lock(FMutex);
  // After 30 s it returns the condition's last result.
  return FChanged.wait_for(Lock, std::chrono::seconds(30), [&] { return Condition(FPackets); });
}
