#include "relaycore/ExternalUpdate.h"

#include <exception>
#include <utility>
#include <vector>

#include "foundation/ovStringTools.h"
#include "net/ovNetClock.h"

namespace {

constexpr int32_t SendTimeoutMs = 10000;
constexpr uint32_t ReplyTimeoutMs = 10000;

// The values of an R line's rest after its first field: the fields up to the terminator, then
// one empty value where the terminator stands. What follows the terminator (a checksum) is no
// value. Empty fields vanish as in the line parser.
std::vector<std::wstring> ResponseValues(std::wstring_view Response) {
  const size_t terminator = Response.find(L"\\\\");
  if (terminator != std::wstring_view::npos) Response = Response.substr(0, terminator);
  std::vector<std::wstring> values;
  bool first = true;
  size_t pos = 0;
  while (pos < Response.size()) {
    const size_t start = Response.find_first_not_of(L'\\', pos);
    if (start == std::wstring_view::npos) break;
    const size_t sep = Response.find(L'\\', start);
    const size_t end = sep == std::wstring_view::npos ? Response.size() : sep;
    if (!first) values.emplace_back(Response.substr(start, end - start));
    first = false;
    pos = end;
  }
  values.emplace_back();
  return values;
}

}  // namespace

TExternalUpdateConnection::TExternalUpdateConnection(TExternalUpdateOwner& Owner)
    : TovThread(false, "ExternalUpdateThread"),
      FOwner(Owner),
      FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      FResponseEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FClient(std::make_unique<TXMLClient>()) {
  FClient->OnConnect = [this](TXMLClient* Client) {
    // An engine that stops reading the link fails a send after this time (the link then
    // closes) instead of holding the GLP input that answers its requests for ever.
    if (TdsSocket* Socket = Client->Socket()) Socket->SetSendTimeout(SendTimeoutMs);
    SendRegister();
  };
  FClient->OnPacket = [this](TXMLClient*, TXMLPacket* Packet, TXMLPacket*&) {
    if (Packet) HandlePacket(*Packet);
  };
  // A lost link is made again by the reconnect pool, also while the monitor is stopped. The pool
  // thread must not block: the connect runs on a connect thread.
  FClient->OnReconnect = [this](TXMLClient*) {
    if (FClient->Connected()) return;  // the monitor was quicker
    const TEndpoint endpoint = Endpoint();
    FClient->ConnectToAsync(endpoint.Host, endpoint.Port);
  };
  FClient->SetReconnectOnFailure(true);
  FClient->SetLowLatencyOverBandwidth(true);
}

TExternalUpdateConnection::~TExternalUpdateConnection() {
  Terminate();
  {
    // Also ends a response wait at once.
    TLockGuard guard(FLock);
    SetEvent(FEvent.Get());
    SetEvent(FResponseEvent.Get());
  }
  WaitFor();
  Stop();
  FClient.reset();
}

void TExternalUpdateConnection::Start() {
  if (FMonitor) return;
  const TEngineSettings engine = FOwner.EngineSettings();
  const TEndpoint endpoint{engine.Host, engine.Port};
  {
    TLockGuard guard(FLock);
    FEndpoint = endpoint;
  }
  // The engine moved: the link must not stay on, or still be connecting to, the old one. A
  // reconnect already due goes to the new endpoint.
  if (FClient->Host() != endpoint.Host || FClient->Port() != endpoint.Port) FClient->Close();
  FMonitor = MakeThread<TConnectionMonitor>(
      ReconnectPeriodMs, [](HANDLE WakeEvent, uint32_t Ms) { WaitEventFor(WakeEvent, Ms); });
  FMonitor->SetOnCheck([this] { CheckConnection(); });
  FMonitor->Start();
}

void TExternalUpdateConnection::CheckConnection() {
  if (FClient->Connected()) return;
  const TEndpoint endpoint = Endpoint();
  FClient->ConnectTo(endpoint.Host, endpoint.Port);
}

TExternalUpdateConnection::TEndpoint TExternalUpdateConnection::Endpoint() {
  TLockGuard guard(FLock);
  return FEndpoint;
}

void TExternalUpdateConnection::Stop() { FMonitor.reset(); }

void TExternalUpdateConnection::SendRegister() {
  std::unique_ptr<TXMLPacket> packet = NewXMLPacket(L"glpx", L"register");
  FClient->SendPacket(packet.release(), nullptr, SendTimeoutMs, L"", ReplyTimeoutMs);
}

void TExternalUpdateConnection::HandlePacket(TXMLPacket& Packet) {
  try {
    if (Packet.PacketSubType == L"x-request") HandleXRequest(Packet);
  } catch (const std::exception& e) {
    FOwner.Log(
        L"Exception in TExternalUpdateConnection.OnPacket: " + CodePageToWide(e.what(), CP_ACP),
        std::wstring());
  } catch (...) {
    FOwner.Log(L"Exception in TExternalUpdateConnection.OnPacket: unknown exception",
               std::wstring());
  }
}

void TExternalUpdateConnection::HandleXRequest(TXMLPacket& Packet) {
  TXMLUnicode& doc = Packet.Data();
  if (!doc.SetRoot()) return;
  const int32_t takeID = doc.ElementExists(L"takeid") ? doc.TextByName(L"takeid").AsInteger(0) : 0;
  const std::wstring dataID = doc.TextByName(L"dataid").AsString(std::wstring());
  const std::wstring descID = doc.TextByName(L"descid").AsString(std::wstring());
  if (!doc.MoveTo(L"fields", false)) return;

  std::wstring line = L"X\\" + std::to_wstring(FOwner.MachineID()) + L"\\" + LineSafeText(dataID) +
                      L"\\" + LineSafeText(descID) + L"\\";
  if (doc.MoveTo(L"field", false)) {
    do {
      line += LineSafeText(doc.GetAttrib(L"id").AsString(std::wstring()) +
                           doc.TextByName(L"name").AsString(std::wstring())) +
              L"\\";
    } while (doc.Next(L"field"));
  }
  line += L"\\\r\n";

  bool dropped;
  bool firstDrop = false;
  {
    TLockGuard guard(FLock);
    dropped = FRequestList.size() >= MaxWaitingRequests ||
              (!FRequestList.empty() && FWaitingChars + line.size() > MaxWaitingChars);
    if (dropped) {
      firstDrop = !FDropping;
      FDropping = true;
    } else {
      FDropping = false;
      FWaitingChars += line.size();
      FRequestList.push_back(TRequestItem{takeID, std::move(line)});
      SetEvent(FEvent.Get());
    }
  }
  if (firstDrop)
    FOwner.Log(L"Error: Too many X\\ requests waiting, further requests are dropped.",
               std::wstring());
}

void TExternalUpdateConnection::Execute() {
  NameForDebugger();
  while (!Terminated()) {
    WaitForSingleObject(FEvent.Get(), INFINITE);
    while (!Terminated()) {
      std::wstring request;
      {
        TLockGuard guard(FLock);
        if (FRequestList.empty()) break;
        TRequestItem item = std::move(FRequestList.front());
        FRequestList.pop_front();
        FWaitingChars -= item.Request.size();
        if (item.Request.empty()) continue;
        request = std::move(item.Request);
        // The take id and the event change together: an answer is always paired with the
        // request that was current when it came.
        FProcessingTakeID = item.TakeID;
        ResetEvent(FResponseEvent.Get());
      }
      try {
        FOwner.SendXRequest(WideToCodePage(request, CP_ACP));
        if (!WaitEventFor(FResponseEvent.Get(), ResponseWaitMs) && !Terminated())
          FOwner.Log(L"Error: Response to X\\ command not received.", std::wstring());
        TLockGuard guard(FLock);
        FProcessingTakeID = -1;
      } catch (...) {
        // The owner failed to send or to log it (its log may be what threw): a request is
        // never sent twice, so on to the next one.
      }
    }
  }
}

void TExternalUpdateConnection::ProcessXResponse(const std::wstring& Response) {
  int32_t takeID;
  {
    TLockGuard guard(FLock);
    takeID = FProcessingTakeID;
    SetEvent(FResponseEvent.Get());
  }
  std::unique_ptr<TXMLPacket> packet = NewXMLPacket(L"glpx", L"x-response");
  TXMLUnicode& doc = packet->Data();
  doc.WriteElement(L"takeid", takeID);
  doc.CreateElement(L"fields", std::wstring());
  for (const std::wstring& value : ResponseValues(Response)) {
    doc.CreateElement(L"field", std::wstring());
    doc.WriteElement(L"value", value);
    doc.CloseElement();
  }
  doc.CloseElement();
  // Unconnected, the send just fails; nobody is told.
  FClient->SendPacket(packet.release(), nullptr, SendTimeoutMs, L"", ReplyTimeoutMs);
}
