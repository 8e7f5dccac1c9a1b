// The external-update link: a second connection to the engine on which the engine asks the GLP
// side for data. Each "x-request" becomes one "X\" line to every GLP input; the R line that
// answers it goes back to the engine as an "x-response".
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"
#include "net/ovConnectionMonitor.h"
#include "net/ovXMLClientServer.h"
#include "relaycore/Global.h"

// Receives the rest of every R line (the answers to the engine's data requests).
class TXResponseReceiver {
public:
  virtual ~TXResponseReceiver() = default;
  virtual void ProcessXResponse(const std::wstring& Response) = 0;
};

// What the link needs of its owner, the GLP side.
class TExternalUpdateOwner {
public:
  virtual ~TExternalUpdateOwner() = default;
  // The engine the link connects to (host and port).
  virtual TEngineSettings EngineSettings() const = 0;
  // Carried by every X line.
  virtual int32_t MachineID() const = 0;
  // Sends one X line (8-bit text with its CR LF) to every GLP input.
  virtual bool SendXRequest(const std::string& Request) = 0;
  virtual void Log(const std::wstring& Msg, const std::wstring& Details) = 0;
};

// One data request waiting for its turn.
struct TRequestItem {
  int32_t TakeID = 0;
  std::wstring Request;  // the whole X line with its CR LF
};

// The worker thread "ExternalUpdateThread" sends the queued requests one at a time and waits for
// each answer. Created running by its owner (MakeThread), freed by it.
class TExternalUpdateConnection : public TovThread, public TXResponseReceiver {
public:
  static constexpr uint32_t ReconnectPeriodMs = 3000;
  static constexpr uint32_t ResponseWaitMs = 3000;
  // Requests waiting for their turn, and their characters, at most (a request that finds the
  // list empty is always taken): an engine that asks faster than the GLP side answers must not
  // make the list grow without limit. What comes beyond is dropped, logged once per run.
  static constexpr size_t MaxWaitingRequests = 1000;
  static constexpr size_t MaxWaitingChars = size_t(8) << 20;

  explicit TExternalUpdateConnection(TExternalUpdateOwner& Owner);
  ~TExternalUpdateConnection() override;

  // Starts the reconnect monitor (when there is none). A link to another endpoint than the
  // owner's engine host and port is closed first, so the monitor connects to the engine as it is
  // now set.
  void Start() override;
  // Ends the reconnect monitor; the connection stays as it is.
  void Stop();

  // The rest of an R line after "R\": sent to the engine for the request being answered, which
  // then ends. On the GLP input's thread, under its owner's lock.
  void ProcessXResponse(const std::wstring& Response) override;

  TXMLClient& Client() { return *FClient; }

protected:
  void Execute() override;

private:
  struct TEndpoint {
    std::wstring Host;
    uint16_t Port = 0;
  };

  // The monitor's check: connects to the endpoint taken at Start when the link is down.
  void CheckConnection();
  TEndpoint Endpoint();
  void SendRegister();
  void HandlePacket(TXMLPacket& Packet);
  void HandleXRequest(TXMLPacket& Packet);

  TExternalUpdateOwner& FOwner;
  std::unique_ptr<TConnectionMonitor> FMonitor;
  // The request list, the take id with the response event, and the endpoint.
  TCriticalSection FLock;
  // The engine as the last Start found it: the monitor and the reconnect pool connect there.
  TEndpoint FEndpoint;
  std::deque<TRequestItem> FRequestList;
  size_t FWaitingChars = 0;       // of the requests in FRequestList
  bool FDropping = false;         // the list was full; logged once until it has room again
  TKernelHandle FEvent;           // auto-reset: a request was queued, or the worker is to end
  TKernelHandle FResponseEvent;   // manual-reset: the current request was answered
  int32_t FProcessingTakeID = 0;  // -1 between requests
  // Last: it calls back into the members above until it is gone.
  std::unique_ptr<TXMLClient> FClient;
};
