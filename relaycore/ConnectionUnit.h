// The relay's connection to the Tamsolin engine: each GLP line's command records go out as "glp"
// packets, one at a time, and the engine's "reply" packets come back as the line's error lines.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"
#include "net/ovConnectionMonitor.h"
#include "net/ovXMLClientServer.h"
#include "relaycore/Global.h"

// The error line a GLP sender gets for Text: every "\" becomes "/" and every control character a
// blank, so a text from the engine can never end the line early or forge a further one.
std::wstring CommandErrorReply(const std::wstring& Text);

// The engine packet of one record, and its log text (without "Incoming: "). Throws
// std::invalid_argument for a payload kind without its payload.
std::unique_ptr<TXMLPacket> BuildCommandPacket(TXMLClient& Client, const TCommandRecord& Command,
                                               TRepeatedPageReads RepeatedPageReads);

// Sends each batch on the caller's thread, which waits for it in any case: a thread of its own
// cost two thread wake-ups per GLP line for nothing the callers see.
class TRemoteConnection {
public:
  static constexpr uint32_t ReconnectPeriodMs = 2000;

  using TNotifyEvent = std::function<void(TRemoteConnection* Sender)>;
  // Stands for the machine's beep: a batch must never block on the speaker.
  using TBeepEvent = std::function<void(DWORD Frequency, DWORD DurationMs)>;

  // The owner sets the endpoint, time-out and events, then calls Start.
  TRemoteConnection();
  // Stops what still runs; queued records are freed.
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  // Starts the reconnect monitor (when there is none); batches may go out from then on.
  void Start();
  // Ends the monitor and closes the engine link; returns once a batch under way has ended (the
  // closed link ends it at once, its sender answered); later batches are answered "not
  // connected".
  void Stop();

  // One batch per GLP line, always on one thread: BeforeCommand, AddCommand per record,
  // AfterCommand. The locks are held from BeforeCommand to AfterCommand, so batches never
  // overlap; AfterCommand leaves them on every path.
  void BeforeCommand();
  // Takes Command (and its payload). Without a connection the record is freed at once and the
  // whole batch is answered "not connected".
  void AddCommand(PCommandRecord Command);
  // Sends the batch and returns its error lines; leaves the locks.
  std::wstring AfterCommand();

  // Monitor: connects when not connected, then reports the (maybe changed) state.
  void EngineReconnect();

  bool Connected() const { return FClient->Connected(); }
  TXMLClient* Client() const { return FClient.get(); }
  std::wstring RemoteHost() const;
  void SetRemoteHost(const std::wstring& Value);
  uint16_t RemotePort() const;
  void SetRemotePort(uint16_t Value);
  // Milliseconds a command waits for its reply.
  int32_t Timeout() const { return FTimeout.load(); }
  void SetTimeout(int32_t Value);
  // Endpoint, time-out and repeated-read policy at once.
  void SetEngineSettings(const TEngineSettings& Value);
  TRepeatedPageReads RepeatedPageReads() const { return FRepeatedPageReads.load(); }
  void SetRepeatedPageReads(TRepeatedPageReads Value) { FRepeatedPageReads = Value; }

  // Set these before Start.
  void SetOnLogMessage(relaycore::TLogMessage Value) { FOnLogMessage = std::move(Value); }
  void SetOnStateChange(TNotifyEvent Value) { FOnStateChange = std::move(Value); }
  // The default writes the beep to the log.
  void SetOnBeep(TBeepEvent Value) { FOnBeep = std::move(Value); }

private:
  // What the engine answered one command.
  struct TEngineReply {
    bool Success = false;
    std::wstring Text;
  };
  enum class TWaitResult { Reply, TimedOut, Disconnected };
  // The locks of one batch, from BeforeCommand to the end of AfterCommand; whoever holds the
  // batch last leaves them. A batch whose AfterCommand never came is ended by the next
  // BeforeCommand on its thread or by the destructor.
  class TBatch {
  public:
    TBatch() = default;
    explicit TBatch(TRemoteConnection& Owner)
        : FSending(Owner.FBatchLock), FBuilding(Owner.FLock) {}
    // The records are all in: the queue's lock goes, the batch's stays until it has gone out.
    void EndBuilding() { FBuilding.unlock(); }

  private:
    std::unique_lock<TCriticalSection> FSending;
    std::unique_lock<TCriticalSection> FBuilding;
  };

  void Log(const std::wstring& Msg, const std::wstring& Details);
  void StateChanged();
  void Beep(DWORD Frequency, DWORD DurationMs);
  void AppendNote(const std::wstring& Text);
  void LogIncomingCommand(const std::wstring& Text, int32_t Channel);

  // One batch, on the caller's thread: every record leaves FCommands and the sender gets its
  // answer whatever a handler of ours throws.
  void RunBatch();
  void ExecuteBatch();
  void SendCommand(const TCommandRecord& Command);
  void SendCommandPacket(std::unique_ptr<TXMLPacket> Packet);
  void SendCommandPacketNoReply(std::unique_ptr<TXMLPacket> Packet);
  // A record the engine did not confirm: Note goes to the log and, as an error line, to the sender.
  void NotConfirmed(const std::wstring& Note);
  // Frees every record still queued; the caller holds FLock or owns the batch.
  void DisposeQueued();
  // The batch could not reach the engine: what is left is freed and the sender told.
  void DropBatchNotConnected();

  // Reply matching, see ConnectionUnit.cpp.
  uint64_t ExpectReply();
  TWaitResult WaitForReply(uint64_t Index, TEngineReply& Reply);
  void ReplyReceived(TXMLPacket& Packet);
  void ResetReplies();

  std::unique_ptr<TXMLClient> FClient;
  std::wstring FReply;
  relaycore::TLogMessage FOnLogMessage;
  // Held from BeforeCommand until the batch has gone out; Stop waits on it for a batch under way.
  TCriticalSection FBatchLock;
  // Set by Stop: no batch goes out after it.
  std::atomic<bool> FStopped{false};
  // Held by the caller while it builds a batch; guards FCommands, FBatchDropped and FTimeout
  // writes.
  TCriticalSection FLock;
  std::deque<PCommandRecord> FCommands;
  // The batch under way; declared after both of its locks, so it goes first.
  TBatch FBatch;
  // A record of this batch was freed for want of a connection.
  bool FBatchDropped = false;
  std::atomic<int32_t> FTimeout{10000};
  TNotifyEvent FOnStateChange;
  // Reconnects the engine client while it is down.
  std::unique_ptr<TConnectionMonitor> FMonitor;
  mutable TCriticalSection FEndpointLock;  // host and port: the monitor reads them
  uint16_t FRemotePort = 8001;
  std::wstring FRemoteHost = L"localhost";
  std::atomic<TRepeatedPageReads> FRepeatedPageReads{rprRestart};
  TBeepEvent FOnBeep;
  std::wstring FNotes;  // the notes of the current batch

  TCriticalSection FReplyLock;  // the reply counters and the slot
  uint64_t FRepliesExpected = 0;
  uint64_t FRepliesReceived = 0;
  uint64_t FWaitingFor = 0;  // the reply index the batch waits for; 0 = none
  bool FReplyArrived = false;
  TEngineReply FWaitingReply;
  TConditionVariable FReplyChanged;  // a reply arrived, or the replies were reset
};
