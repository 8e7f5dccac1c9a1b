#pragma once
// Framed XML packets and the client that exchanges them.
//
// A frame, all integers little-endian: Size N (the bytes after this field up to and including
// the streaming lengths), XMLSize L, StreamCount (attached streams; -1 when only streaming
// streams follow), the UTF-8 document, each attached stream as a 32-bit length and its bytes,
// one 64-bit length per streaming stream, then the streaming bytes themselves, which N does
// not count. The peers are other programs: every length read from a frame is checked against
// the frame before it is used.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovHandles.h"
#include "foundation/ovStreams.h"
#include "foundation/ovThreads.h"
#include "foundation/ovXMLUnicode.h"
#include "net/ovSocketServer.h"
#include "platform/ovJpegImage.h"

class TXMLClient;

using TStreamEvent = std::function<void(TStream& Stream, int64_t Count)>;

#pragma pack(push, 1)
struct TXMLPacketHeader {
  int32_t Size;
  int32_t XMLSize;
  int32_t StreamCount;
};
#pragma pack(pop)
static_assert(sizeof(TXMLPacketHeader) == 12);

// Tells the reader that a received packet's streaming bytes have been read. Shared by the
// packet handed to a waiting sender and the thread that waits for it, so neither outlives it.
class TStreamingRelease {
public:
  TStreamingRelease() : FEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void Set() { SetEvent(FEvent.Get()); }
  void Wait() { WaitForSingleObject(FEvent.Get(), INFINITE); }

private:
  TKernelHandle FEvent;
};

class TXMLPacket {
public:
  TXMLPacket();
  virtual ~TXMLPacket();
  TXMLPacket(const TXMLPacket&) = delete;
  TXMLPacket& operator=(const TXMLPacket&) = delete;

  // The client that received the packet; set on dispatch.
  TXMLClient* Client() const { return FClient; }
  TXMLUnicode& Data() { return FData; }
  int32_t StreamCount() const { return static_cast<int32_t>(FStreams.size()); }
  bool Success() const { return PacketSubType == L"1"; }

  // Moves Stream to Position when that is 0 or more; the packet owns it from now on. A stream
  // is sent from its position at send time to its end.
  void AddStream(std::unique_ptr<TStream> Stream, int64_t Position);
  // Hand the streams back without freeing them.
  std::unique_ptr<TStream> RemoveStream(int32_t Index);
  std::vector<std::unique_ptr<TStream>> RemoveStreams();
  // std::out_of_range for an index outside the list.
  TStream& GetStream(int32_t Index) const;

  // Streaming streams are sent raw after the frame; the packet does not own them.
  void AddStreamingStream(TStream* Stream);
  const std::vector<TStream*>& StreamingStreams() const { return FStreamingStreams; }
  void ClearStreamingStreams() { FStreamingStreams.clear(); }

  // A new GUID, kept in MessageID and written as "msgid" on the current element.
  GUID AddMessageID();
  // Writes MsgID as "msgid" on the current element unless it is the null GUID.
  void AddMessageResponse(const GUID& MsgID);
  // Size bytes run-length coded as 32-bit words, attached at position 0.
  void AddBufferRLE(const void* Buffer, size_t Size);
  // Bitmap as JPEG of Quality, attached at position 0; none (nothing attached) on failure.
  TMemoryStream* AddJPEGStream(HBITMAP Bitmap, int32_t Quality);
  // The JPEG of attached stream StreamIndex, read from its position (which is restored);
  // none for an index out of range, a stream of 100 bytes or fewer, or any failure.
  TGdiBitmap GetBitmap(int32_t StreamIndex);

  // Tells the receiving side that this packet's streaming bytes have been read.
  void Release();
  // Copies type, subtype, the streaming flag and references, the document and a copy of every
  // attached stream (whole, at position 0). Identity, flags and raw data stay as they are.
  void Assign(TXMLPacket& Packet);
  // Empties type, subtype, the document and the attached streams.
  void Clear();
  void DoStreamProgress(TStream& Stream, int64_t Count);

  bool FreeAfterSend = true;
  std::wstring PacketType;
  std::wstring PacketSubType;
  TStreamEvent OnStreamProgress;
  bool HasStreamingStream = false;
  GUID MessageID{};
  bool FreeAfterProcess = true;
  // Sent in place of the document when set; the send frees it.
  std::unique_ptr<TStream> RawData;
  // On a received packet: its "sc" value.
  int32_t StreamingStreamCount = 0;

private:
  friend class TXMLClient;

  TXMLClient* FClient = nullptr;
  TXMLUnicode FData;
  std::vector<std::unique_ptr<TStream>> FStreams;
  std::vector<TStream*> FStreamingStreams;
  std::shared_ptr<TStreamingRelease> FSync;
};

// A packet whose document has the root "packet" (left current) with "type" and, when given,
// "subtype".
std::unique_ptr<TXMLPacket> NewXMLPacket(const std::wstring& PacketType,
                                         const std::wstring& PacketSubType);

// Where an outgoing frame goes, piece by piece.
class TFrameSink {
public:
  virtual ~TFrameSink() = default;
  virtual bool WriteBytes(const void* Data, size_t Size) = 0;
  // Writes Stream from its position to its end, reporting progress to Progress when given.
  virtual bool WriteStream(TStream& Stream, TXMLPacket* Progress) = 0;
  // Called once the whole frame has been written.
  virtual bool Flush() { return true; }
};

// Collects a frame in memory (datagrams, tests).
class TMemoryFrameSink : public TFrameSink {
public:
  explicit TMemoryFrameSink(TMemoryStream& Out) : FOut(Out) {}
  bool WriteBytes(const void* Data, size_t Size) override;
  bool WriteStream(TStream& Stream, TXMLPacket* Progress) override;

private:
  TMemoryStream& FOut;
};

// Writes Packet as one frame to Sink: closes the document's open element, marks "sc" on the
// root when streaming streams go along (only with WithStreaming), then header, document (or
// RawData, which is freed), attached streams, streaming lengths and streaming bytes. Every
// stream's position is restored; the streaming list is emptied. TXSize, when given, receives
// N without the streaming lengths. False when a write fails or the frame would not fit the
// 32-bit size field.
bool WriteXMLFrame(TXMLPacket& Packet, TFrameSink& Sink, bool WithStreaming, int32_t* TXSize);

// Cuts the received byte stream into frames. Received bytes are appended to Buffer(); Next
// reads the frames they complete. A frame whose fields do not fit inside it is logged and
// dropped, and the reader stays in step by its size.
class TXMLFrameReader {
public:
  using TLogger = std::function<void(const std::wstring& Message)>;
  enum TResult { frNeedMore, frPacket, frTooLarge };

  explicit TXMLFrameReader(TLogger Log) : FLog(std::move(Log)) {}

  TMemoryStream& Buffer() { return FBuffer; }
  // Forgets everything received (a new connection starts a new byte stream).
  void Reset();
  // Reads the next whole frame into Packet (which must be empty). frTooLarge, logged, when a
  // frame announces more than Limit bytes; the connection cannot be kept in step then.
  TResult Next(TXMLPacket& Packet, int64_t Limit);
  // Moves the unread bytes to the front of the buffer.
  void Compact();
  // N of the frame being received; 0 while the next size field is awaited.
  int32_t PendingSize() const { return FSize; }
  // Size of the frame that Next returned last (with its size field).
  int64_t LastFrameBytes() const { return FLastFrameBytes; }

  // Bytes still unread of each streaming stream of the last frame (one 0 when none).
  std::vector<int64_t>& StreamingSizes() { return FStreamingSizes; }
  const std::vector<int64_t>& StreamingSizes() const { return FStreamingSizes; }
  int64_t StreamingBytesLeft() const;
  size_t Buffered() const { return FBuffer.Size() - FPosition; }
  // Moves up to Count buffered bytes to Dest (dropped when Dest is null).
  size_t TakeBuffered(void* Dest, size_t Count);

private:
  bool ReadBody(const uint8_t* Body, int32_t N, TXMLPacket& Packet, std::wstring& Problem);

  TLogger FLog;
  TMemoryStream FBuffer;
  size_t FPosition = 0;
  int32_t FSize = 0;
  int64_t FLastFrameBytes = 0;
  std::vector<int64_t> FStreamingSizes{0};
};

// ---- The XML client -------------------------------------------------------------------

class TProcessThread;
class TSendThread;

using TPacketEvent =
    std::function<void(TXMLClient* Client, TXMLPacket* Packet, TXMLPacket*& aReply)>;
using TXMLClientEvent = std::function<void(TXMLClient* Sender)>;

// Largest frame (with what is queued for processing) a client buffers by default.
constexpr int64_t DefaultMaxFrameSize = int64_t(256) << 20;
// Longest time a client's end waits for the packets still queued for processing.
constexpr DWORD ProcessDrainMs = 15000;

// The TSocketClient that speaks framed XML packets. Senders hold the client lock for a whole
// send and its reply wait, so one request and its reply are outstanding at a time. Received
// packets go to a processing thread, which hands each to a waiting sender or to OnPacket and
// sends back the reply OnPacket returns; a reply that a sender waits for while nothing is
// queued before it goes to that sender straight from the reader thread. An idle outgoing
// client sends a "noop" packet.
//
// Packets given to SendPacket or SendPacketAsync are freed after the attempt when their
// FreeAfterSend is set; a reply handed to a sender is a copy the sender owns.
//
// A subclass that overrides DispatchPacket or the processing-thread hooks calls StopProcessing
// first in its destructor.
class TXMLClient : public TSocketClient {
public:
  TXMLClient();
  ~TXMLClient() override;

  // Ends a sender's reply wait at once (no reply), then closes the connection.
  void Close() override;

  std::unique_ptr<TXMLPacket> CreatePacket(const std::wstring& PacketType,
                                           const std::wstring& PacketSubType);
  // True gives the subtype "1", False "0".
  std::unique_ptr<TXMLPacket> CreatePacket(const std::wstring& PacketType, bool PacketSubType);
  // Keeps a text literal from taking the Boolean form.
  std::unique_ptr<TXMLPacket> CreatePacket(const std::wstring& PacketType,
                                           const wchar_t* PacketSubType) {
    return CreatePacket(PacketType, std::wstring(PacketSubType ? PacketSubType : L""));
  }

  // Sends Packet; with Reply, waits at most ReplyTimeout ms for the next received packet of
  // ReplyType (empty: any type) and hands it over there (none when it did not come or the
  // client was closed). True when the packet went out. SendTimeout (ms, 0 = none) lets the
  // reader cut a send that hangs. TXSize receives the frame size.
  bool SendPacket(TXMLPacket* Packet, std::unique_ptr<TXMLPacket>* Reply = nullptr,
                  int32_t SendTimeout = 0, const std::wstring& ReplyType = L"",
                  uint32_t ReplyTimeout = 10000, int32_t* TXSize = nullptr);
  bool SendPacket(const std::wstring& PacketType, const std::wstring& Command,
                  std::unique_ptr<TXMLPacket>* Reply, int32_t SendTimeout);
  bool SendPacket(const std::wstring& PacketType, std::unique_ptr<TXMLPacket>* Reply,
                  int32_t SendTimeout);
  // The whole frame (no streaming streams) in one datagram to UDPAddr:Port.
  bool SendUDPPacket(TXMLPacket* Packet, int32_t* TXSize = nullptr);
  // Queues Packet on the send thread (made on first use); False when the queue is full (the
  // packet is then freed when FreeAfterSend).
  bool SendPacketAsync(TXMLPacket* Packet);
  // Waits at most TimeOut ms (negative: no limit) for the next received packet of any type,
  // sending nothing. True when one was handed over or the client was closed meanwhile.
  bool WaitForPacket(std::unique_ptr<TXMLPacket>& Packet, int32_t TimeOut);
  // Raw bytes of streaming stream StreamIndex of the last received packet: what is buffered,
  // then at most one socket read. The bytes delivered.
  int32_t ReadStream(void* Buffer, int32_t Size, int32_t StreamIndex);

  bool Connected() const;
  int64_t StreamSize() const;
  int64_t StreamingSize(int32_t Index) const;
  bool ThreadedProcess() const { return FThreadedProcess; }
  void SetThreadedProcess(bool Value) { FThreadedProcess = Value; }
  bool ThreadedSend() const;
  // True makes the send thread; False changes nothing.
  void SetThreadedSend(bool Value);
  // A frame above this (less what waits for processing) closes the connection.
  int64_t MaxFrameSize() const { return FMaxFrameSize.load(); }
  void SetMaxFrameSize(int64_t Value) { FMaxFrameSize = Value; }

  TXMLClientEvent OnDisconnect;
  TXMLClientEvent OnConnect;
  TPacketEvent OnPacket;
  TXMLClientEvent OnConnectFailure;
  TXMLClientEvent OnResolveFailure;
  TXMLClientEvent OnReconnect;
  TXMLClientEvent OnStateChanged;
  TXMLClientEvent OnSendTimeout;

protected:
  friend class TProcessThread;

  void DoReaderStart() override;
  void DoDisconnect() override;
  void DoConnectFailure() override;
  void DoResolveFailure() override;
  void DoDataAvailable() override;
  void DoConnect() override;
  void DoNOOP() override;
  void DoReconnect() override;
  void DoStateChange() override;
  void DoSendTimeout() override;

  virtual void DoProcessThreadStart() {}
  virtual void DoProcessThreadStop() {}
  // Hands Packet to a waiting sender, or to OnPacket; the reply to send back, or none.
  virtual TXMLPacket* DispatchPacket(TXMLPacket* Packet);
  // DispatchPacket, then sends its reply; nothing escapes.
  void ProcessReceivedPacket(TXMLPacket* Packet);

  // A sender's reply wait: registered before the first byte goes out, ended on every path.
  void BeginWait(std::unique_ptr<TXMLPacket>* Reply, const std::wstring& ReplyType);
  // Waits at most Timeout ms; hands over what arrived. True when the wait was ended by a
  // hand-over or by Close.
  bool EndWait(uint32_t Timeout);

  // Ends the reader, the connection, the send thread and the processing thread (which first
  // lets queued packets through for up to ProcessDrainMs). No hook runs afterwards.
  void StopProcessing();

private:
  struct TReplyWaiter {
    std::wstring Type;
    std::unique_ptr<TXMLPacket>* Slot = nullptr;
    std::unique_ptr<TXMLPacket> Reply;
    bool Closed = false;
  };

  // The reader's part of a received packet with streaming bytes: what no one read is skipped.
  void SkipUnreadStreaming();
  // A reply that a sender waits for, with nothing queued before it, goes to the sender from
  // the reader thread: one thread hop less on every request. False: it takes the queue.
  bool HandOverOnReader(std::unique_ptr<TXMLPacket>& Packet);
  void ReleaseWaiter();
  static void FreeAfterSend(TXMLPacket* Packet);

  TXMLFrameReader FFrameReader;
  TXMLPacket FReceivePacket;
  TCriticalSection FWaiterLock;
  std::unique_ptr<TReplyWaiter> FWaiter;
  // Set only while a waiter is registered; one wait at a time (the client lock).
  TKernelHandle FWaiterEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  bool FThreadedProcess = true;
  std::atomic<int64_t> FMaxFrameSize{DefaultMaxFrameSize};
  std::unique_ptr<TProcessThread> FProcessThread;
  mutable TCriticalSection FSendThreadLock;
  std::unique_ptr<TSendThread> FSendThread;
};

// Runs the dispatch of received packets for one client, in arrival order.
class TProcessThread : public TovThread {
public:
  // Made suspended; the first queued packet starts it.
  explicit TProcessThread(TXMLClient* Client);
  // Lets queued packets through for up to ProcessDrainMs, frees the rest, ends the thread.
  ~TProcessThread() override;

  // Queues Packet (owned from now on), counting Bytes against the client's frame cap.
  void AddPacket(std::unique_ptr<TXMLPacket> Packet, int64_t Bytes);
  // Blocks the reader until the packet with streaming bytes has been processed.
  void WaitForStreaming();
  // Returns once nothing is queued or being processed, or after ProcessDrainMs.
  void WaitForDrain();
  void ClearQueue();
  int64_t QueuedBytes() const { return FQueuedBytes.load(); }
  // Nothing queued and nothing being processed.
  bool Idle();

protected:
  void Execute() override;

private:
  struct TQueued {
    std::unique_ptr<TXMLPacket> Packet;
    int64_t Bytes;
  };

  TXMLClient* FClient;
  TKernelHandle FEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  TCriticalSection FLock;
  std::deque<TQueued> FQueue;
  bool FBusy = false;
  TKernelHandle FStreamingEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  TKernelHandle FDrainEvent;
  std::atomic<int64_t> FQueuedBytes{0};
};

// Sends queued packets for one client in the background, without reply waits.
class TSendThread : public TovThread {
public:
  // Made running, named "XMLClientSendThread".
  explicit TSendThread(TXMLClient* Client);
  // Ends the thread and frees what is still queued.
  ~TSendThread() override;

  // False, and the packet freed when FreeAfterSend, when QueueLimit packets wait already.
  bool Enqueue(TXMLPacket* Packet);

  int32_t QueueLimit = 250;

protected:
  void Execute() override;

private:
  TCriticalSection FLock;
  TXMLClient* FClient;
  TKernelHandle FEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::deque<TXMLPacket*> FQueue;
};
