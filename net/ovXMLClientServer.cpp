/*
 * Builds, sends and receives XML packets, each an XML document plus owned attachment streams and
 * borrowed streaming streams whose bytes follow the frame. WriteXMLFrame lays a packet out through
 * a TFrameSink: a memory stream for UDP, or TSocketFrameSink for TCP. TXMLFrameReader cuts frames
 * back out of the bytes TXMLClient reads from its socket. A received packet goes to the one reply
 * waiter, to OnPacket on the reading thread, or through TProcessThread's queue, while TSendThread
 * sends queued packets in the background. The reader's buffer and streaming sizes are shared by
 * the reading and processing threads, so a streaming packet holds the reader until its handler is
 * done.
 */
#include "net/ovXMLClientServer.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/ovLogFile.h"
#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXMLBase.h"
#include "net/ovNetClock.h"
#include "net/ovRLE.h"

namespace {

// Bytes of a stream from its position to its end (0 when the position lies beyond it).
int64_t RemainingBytes(TStream& Stream) {
  // Clamping to zero keeps a position past the end from giving a negative length, which callers
  // would turn into a huge size_t.
  return std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
}

// Restores a stream's position when the scope ends, whatever happened in between.
class TPositionKeeper {
public:
  explicit TPositionKeeper(TStream& Stream) : FStream(Stream), FPosition(Stream.GetPosition()) {}
  ~TPositionKeeper() {
    try {
      FStream.SetPosition(FPosition);
    } catch (...) {
      // A destructor must not throw; the next reader of the stream finds the failure itself.
    }
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
  TStream& FStream;
  int64_t FPosition;
};

template <class T>
T ReadLE(const uint8_t* P) {
  // memcpy reads the bytes whatever the alignment of P, in host byte order.
  T Value;
  std::memcpy(&Value, P, sizeof(T));
  return Value;
}

}  // namespace

// ---- TXMLPacket -----------------------------------------------------------------------

TXMLPacket::TXMLPacket() { FData.SetWriteDocType(false); }

// Release runs on destruction, so a dispatcher blocked on this packet's FSync is let go whenever
// the packet dies.
TXMLPacket::~TXMLPacket() { Release(); }

void TXMLPacket::AddStream(std::unique_ptr<TStream> Stream, int64_t Position) {
  if (!Stream) return;
  // A negative Position keeps the stream where it is; the bytes from that position on are what a
  // frame sends.
  if (Position >= 0) Stream->SetPosition(Position);
  FStreams.push_back(std::move(Stream));
}

// Hands the stream to the caller and closes the gap, so later indices shift down by one.
std::unique_ptr<TStream> TXMLPacket::RemoveStream(int32_t Index) {
  if (Index < 0 || Index >= StreamCount()) throw std::out_of_range("List index out of bounds");
  std::unique_ptr<TStream> Result = std::move(FStreams[static_cast<size_t>(Index)]);
  FStreams.erase(FStreams.begin() + Index);
  return Result;
}

// Swapping leaves the packet with no attachments and gives the caller all of them in their order.
std::vector<std::unique_ptr<TStream>> TXMLPacket::RemoveStreams() {
  std::vector<std::unique_ptr<TStream>> Result;
  Result.swap(FStreams);
  return Result;
}

TStream& TXMLPacket::GetStream(int32_t Index) const {
  if (Index < 0 || Index >= StreamCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  return *FStreams[static_cast<size_t>(Index)];
}

void TXMLPacket::AddStreamingStream(TStream* Stream) {
  if (!Stream) return;
  // Only the pointer is kept: the caller keeps the stream alive until the packet is sent, and a
  // send with streaming clears this list.
  FStreamingStreams.push_back(Stream);
  HasStreamingStream = true;
}

// The same id is kept in MessageID and written as a msgid attribute, which ReadBody reads back
// into MessageID.
GUID TXMLPacket::AddMessageID() {
  GUID Id{};
  CoCreateGuid(&Id);
  MessageID = Id;
  FData.AddAttrib(L"msgid", Id);
  return Id;
}

void TXMLPacket::AddMessageResponse(const GUID& MsgID) {
  // A value-initialized GUID is skipped, so answering a packet whose msgid was absent (ReadBody
  // gives that same value) adds no attribute.
  if (MsgID == GUID{}) return;
  FData.AddAttrib(L"msgid", MsgID);
}

void TXMLPacket::AddBufferRLE(const void* Buffer, size_t Size) {
  auto Stream = std::make_unique<TMemoryStream>();
  // The stream is sized for RLE's worst case so the encoder writes straight into its memory, then
  // cut to the bytes actually written.
  Stream->SetSize(static_cast<int64_t>(RLEMaxSize(Size)));
  size_t Written = 0;
  RLEEncode(Buffer, Stream->Memory(), Size, Written);
  Stream->SetSize(static_cast<int64_t>(Written));
  AddStream(std::move(Stream), 0);
}

// The returned pointer is owned by the packet and is valid only while the stream stays attached;
// any failure, thrown or reported, gives nullptr and adds nothing.
TMemoryStream* TXMLPacket::AddJPEGStream(HBITMAP Bitmap, int32_t Quality) {
  try {
    auto Stream = std::make_unique<TMemoryStream>();
    if (!EncodeJpeg(Bitmap, Quality, *Stream)) return nullptr;
    TMemoryStream* Result = Stream.get();
    AddStream(std::move(Stream), 0);
    return Result;
  } catch (...) {
    return nullptr;
  }
}

TGdiBitmap TXMLPacket::GetBitmap(int32_t StreamIndex) {
  if (StreamIndex < 0 || StreamIndex >= StreamCount()) return TGdiBitmap();
  TStream& Stream = *FStreams[static_cast<size_t>(StreamIndex)];
  try {
    // Streams of at most 100 bytes give an empty bitmap without decoding.
    if (Stream.GetSize() <= 100) return TGdiBitmap();
    // The JPEG is taken from the current position, not byte 0, and the keeper puts the position
    // back so the packet can still be sent or decoded again.
    TPositionKeeper Keep(Stream);
    const int64_t Left = RemainingBytes(Stream);
    // Guards the size_t conversion where size_t is narrower than 64 bits.
    if (static_cast<uint64_t>(Left) > SIZE_MAX) return TGdiBitmap();
    std::vector<uint8_t> Bytes(static_cast<size_t>(Left));
    Stream.ReadBuffer(Bytes.data(), Bytes.size());
    return DecodeJpeg(Bytes.data(), Bytes.size());
  } catch (...) {
    return TGdiBitmap();
  }
}

void TXMLPacket::Release() {
  if (FSync) FSync->Set();
}

void TXMLPacket::Assign(TXMLPacket& Packet) {
  // Self-assignment returns early, because clearing FStreams below would destroy the very streams
  // to be copied.
  if (&Packet == this) return;
  PacketType = Packet.PacketType;
  PacketSubType = Packet.PacketSubType;
  HasStreamingStream = Packet.HasStreamingStream;
  FData.Assign(&Packet.FData);
  // Streaming streams are borrowed pointers, so the copy shares them with the original instead of
  // duplicating their bytes.
  FStreamingStreams = Packet.FStreamingStreams;
  FStreams.clear();
  // Attachments become independent memory streams, each source's position restored by the keeper,
  // so the copy does not depend on the original's streams.
  for (const auto& Source : Packet.FStreams) {
    TPositionKeeper Keep(*Source);
    auto Copy = std::make_unique<TMemoryStream>();
    Copy->CopyFrom(*Source, 0);
    AddStream(std::move(Copy), 0);
  }
}

void TXMLPacket::Clear() {
  PacketType.clear();
  PacketSubType.clear();
  FData.Clear();
  FStreams.clear();
}

void TXMLPacket::DoStreamProgress(TStream& Stream, int64_t Count) {
  if (OnStreamProgress) OnStreamProgress(Stream, Count);
}

std::unique_ptr<TXMLPacket> NewXMLPacket(const std::wstring& PacketType,
                                         const std::wstring& PacketSubType) {
  auto Packet = std::make_unique<TXMLPacket>();
  Packet->PacketType = PacketType;
  Packet->PacketSubType = PacketSubType;
  // The packet element becomes the root, carrying type and, only when given, subtype; ReadBody
  // reads both back from there.
  Packet->Data().CreateElement(L"packet", L"");
  Packet->Data().AddAttrib(L"type", PacketType);
  if (!PacketSubType.empty()) Packet->Data().AddAttrib(L"subtype", PacketSubType);
  return Packet;
}

// ---- Frame writer ---------------------------------------------------------------------

bool TMemoryFrameSink::WriteBytes(const void* Data, size_t Size) {
  // A short write counts as failure.
  return FOut.Write(Data, Size) == Size;
}

// Progress is reported for every read, including the final read of 0 bytes that ends the copy.
bool TMemoryFrameSink::WriteStream(TStream& Stream, TXMLPacket* Progress) {
  uint8_t Chunk[65536];
  for (;;) {
    const size_t Got = Stream.Read(Chunk, sizeof(Chunk));
    if (Progress) Progress->DoStreamProgress(Stream, static_cast<int64_t>(Got));
    if (Got == 0) return true;
    if (FOut.Write(Chunk, Got) != Got) return false;
  }
}

bool WriteXMLFrame(TXMLPacket& Packet, TFrameSink& Sink, bool WithStreaming, int32_t* TXSize) {
  // TXSize is zeroed first so a failed send never leaves a stale count.
  if (TXSize) *TXSize = 0;
  // The streaming list is spent by this send, whatever becomes of it.
  std::vector<TStream*> Streaming;
  if (WithStreaming) {
    // The list is taken even if the frame fails, so a later send carries no streaming bytes unless
    // the caller adds them again.
    Streaming = Packet.StreamingStreams();
    Packet.ClearStreamingStreams();
  }
  TXMLUnicode& Doc = Packet.Data();
  // CloseElement ends any element still open before saving; SetRoot moves back to the root so sc
  // lands where ReadBody looks for it.
  Doc.CloseElement();
  if (!Streaming.empty() && Doc.SetRoot())
    Doc.AddAttrib(L"sc", static_cast<int32_t>(Streaming.size()));

  TMemoryStream Xml;
  // RawData, when set, is sent instead of the document and is consumed by this send.
  if (Packet.RawData) {
    Packet.RawData->SetPosition(0);
    Xml.CopyFrom(*Packet.RawData, Packet.RawData->GetSize());
    Packet.RawData.reset();
  } else {
    Doc.SaveToStream(Xml, true);
  }

  // Every length in the header and the attachment prefixes is a 32-bit field, so each attachment
  // and the whole frame must fit in int32 or nothing is written.
  constexpr int64_t kMaxField = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> Attached;
  // The body counts 8 bytes of XML length and attachment count, the XML, and a 4-byte prefix per
  // attachment: with 100 bytes of XML, one 50-byte attachment and one streaming stream, N is 108,
  // then 162, then 170 after the 8-byte streaming length.
  int64_t N = 8 + static_cast<int64_t>(Xml.Size());
  for (int32_t i = 0; i < Packet.StreamCount(); ++i) {
    Attached.push_back(RemainingBytes(Packet.GetStream(i)));
    if (Attached.back() > kMaxField) return false;
    N += 4 + Attached.back();
  }
  // TransferSize, reported through TXSize, leaves out the streaming length fields; the frame's
  // size includes them but never the streaming bytes, which follow the frame.
  const int64_t TransferSize = N;
  N += 8 * static_cast<int64_t>(Streaming.size());
  if (N > kMaxField) return false;

  TXMLPacketHeader Header{};
  Header.Size = static_cast<int32_t>(N);
  Header.XMLSize = static_cast<int32_t>(Xml.Size());
  Header.StreamCount = Packet.StreamCount();
  // With streaming streams but no attachments the count is -1, which ReadBody takes as a sign of
  // streaming even if no sc attribute arrived.
  if (!Streaming.empty() && Header.StreamCount == 0) Header.StreamCount = -1;
  if (TXSize) *TXSize = static_cast<int32_t>(TransferSize);

  if (!Sink.WriteBytes(&Header, sizeof(Header))) return false;
  Xml.SetPosition(0);
  if (!Sink.WriteStream(Xml, nullptr)) return false;
  for (int32_t i = 0; i < Packet.StreamCount(); ++i) {
    // Lengths measured before writing are reused, so each prefix matches what was counted into the
    // header.
    const auto Length = static_cast<int32_t>(Attached[static_cast<size_t>(i)]);
    if (!Sink.WriteBytes(&Length, sizeof(Length))) return false;
    TStream& Stream = Packet.GetStream(i);
    // The keeper restores each stream's position after sending, so the same packet can be sent
    // again.
    TPositionKeeper Keep(Stream);
    if (!Sink.WriteStream(Stream, nullptr)) return false;
  }
  // These 8-byte lengths close the frame body; every size is known to the receiver before the
  // first streaming byte, which follows outside the frame.
  for (TStream* Stream : Streaming) {
    const int64_t Length = RemainingBytes(*Stream);
    if (!Sink.WriteBytes(&Length, sizeof(Length))) return false;
  }
  // Progress goes only to streaming streams, and only when the packet has a handler.
  TXMLPacket* Progress = Packet.OnStreamProgress ? &Packet : nullptr;
  for (TStream* Stream : Streaming) {
    TPositionKeeper Keep(*Stream);
    if (!Sink.WriteStream(*Stream, Progress)) return false;
  }
  // Flush sends what the sink still gathers; without it a socket sink could keep the frame's tail.
  return Sink.Flush();
}

// ---- Frame reader ---------------------------------------------------------------------

TXMLFrameReader::TResult TXMLFrameReader::Next(TXMLPacket& Packet, int64_t Limit) {
  for (;;) {
    // FSize 0 means the 4-byte length of the next frame is still awaited; a frame of length 0 thus
    // reads as nothing and the next length follows.
    if (FSize == 0) {
      if (Buffered() < 4) return frNeedMore;
      FSize = ReadLE<int32_t>(FBuffer.Memory() + FPosition);
      FPosition += 4;
      // A negative length is logged and dropped, and the following 4 bytes are taken as the next
      // length.
      if (FSize < 0) {
        FLog(L"Invalid socket size " + std::to_wstring(FSize) + L" message received.");
        FSize = 0;
      }
      continue;
    }
    // The check comes before the body is buffered, so an oversized frame is refused as soon as its
    // length is known; the caller then closes the connection.
    if (FSize > Limit) {
      FLog(L"XML packet of " + std::to_wstring(FSize) + L" bytes exceeds the limit of " +
           std::to_wstring(std::max<int64_t>(Limit, 0)) + L" bytes; connection closed.");
      return frTooLarge;
    }
    if (Buffered() < static_cast<size_t>(FSize)) return frNeedMore;
    const int32_t N = FSize;
    std::wstring Problem;
    const bool Read = ReadBody(FBuffer.Memory() + FPosition, N, Packet, Problem);
    // The body is consumed even when malformed, so the buffer stays aligned to the next frame.
    FPosition += static_cast<size_t>(N);
    FSize = 0;
    if (Read) {
      FLastFrameBytes = 4 + static_cast<int64_t>(N);
      return frPacket;
    }
    // The partly filled packet is cleared before the loop tries the next frame in the buffer.
    Packet.Clear();
    FLog(L"Malformed XML packet of " + std::to_wstring(N) + L" bytes dropped: " + Problem + L".");
  }
}

bool TXMLFrameReader::ReadBody(const uint8_t* Body, int32_t N, TXMLPacket& Packet,
                               std::wstring& Problem) {
  // Every check compares int64 values with the frame length N, so no offset or sum can wrap; no
  // attachment is added until all checks pass.
  if (N < 8) {
    Problem = L"shorter than its header";
    return false;
  }
  const int64_t Size = N;
  int32_t XmlSize = ReadLE<int32_t>(Body);
  const int32_t Count = ReadLE<int32_t>(Body + 4);
  // A negative XML length means the rest of the frame.
  if (XmlSize < 0) XmlSize = N - 8;
  if (XmlSize > Size - 8) {
    Problem = L"XML length " + std::to_wstring(XmlSize) + L" beyond the frame";
    return false;
  }
  int64_t At = 8 + XmlSize;
  // -1 is the writer's mark for streaming without attachments; a positive count is first bounded
  // by the room for its 4-byte prefixes, so the loop cannot run past what the frame can hold.
  if (Count < -1 || (Count > 0 && Count > (Size - At) / 4)) {
    Problem = L"attachment count " + std::to_wstring(Count) + L" beyond the frame";
    return false;
  }
  // Every attachment must lie inside the frame before any is taken.
  std::vector<std::pair<int64_t, int32_t>> Attachments;
  // With N 170, XML length 100 and one attachment, At starts at 108; a prefix of 50 moves At to
  // 112, 50 fits in the 58 bytes left, and At ends at 162.
  for (int32_t i = 0; i < Count; ++i) {
    if (Size - At < 4) {
      Problem = L"attachment " + std::to_wstring(i + 1) + L" beyond the frame";
      return false;
    }
    // A negative attachment length reads as an empty attachment.
    const int32_t Length = std::max<int32_t>(0, ReadLE<int32_t>(Body + At));
    At += 4;
    if (Length > Size - At) {
      Problem = L"attachment length " + std::to_wstring(Length) + L" beyond the frame";
      return false;
    }
    Attachments.emplace_back(At, Length);
    At += Length;
  }

  TXMLUnicode& Doc = Packet.Data();
  // The document is parsed before the streaming lengths are checked, because their count comes
  // from its sc attribute.
  Doc.LoadFromBuffer(Body + 8, XmlSize, nullptr);
  ovXMLUnicode::TXMLElement* Root = Doc.Root();
  int32_t StreamingCount = 0;
  if (Root) {
    Packet.PacketType = Root->Attrib(L"type").AsString(L"");
    Packet.PacketSubType = Root->Attrib(L"subtype").AsString(L"");
    const GUID Null{};
    Packet.MessageID = Root->Attrib(L"msgid").AsGUID(&Null);
    StreamingCount = Root->Attrib(L"sc").AsInteger(0);
  }
  // Each streaming length takes 8 bytes after the attachments: with At 162 and N 170, at most one
  // fits.
  if (StreamingCount < 0 || StreamingCount > (Size - At) / 8) {
    Problem = L"streaming count " + std::to_wstring(StreamingCount) + L" beyond the frame";
    return false;
  }
  std::vector<int64_t> Streaming;
  for (int32_t i = 0; i < StreamingCount; ++i, At += 8) {
    Streaming.push_back(ReadLE<int64_t>(Body + At));
    if (Streaming.back() < 0) {
      Problem = L"negative streaming length";
      return false;
    }
  }

  for (const auto& [Offset, Length] : Attachments) {
    auto Stream = std::make_unique<TMemoryStream>();
    Stream->WriteBuffer(Body + Offset, static_cast<size_t>(Length));
    Packet.AddStream(std::move(Stream), 0);
  }
  // A count of -1 from the writer marks streaming even when sc is absent.
  Packet.HasStreamingStream = StreamingCount > 0 || Count == -1;
  Packet.StreamingStreamCount = StreamingCount;
  // FStreamingSizes always keeps at least one entry, so index 0 is valid for StreamSize even
  // without streaming.
  if (Streaming.empty()) Streaming.push_back(0);
  FStreamingSizes = std::move(Streaming);
  return true;
}

void TXMLFrameReader::Reset() {
  FBuffer.Clear();
  FPosition = 0;
  FSize = 0;
  FStreamingSizes.assign(1, 0);
}

// Moves the unread bytes to the front and leaves the buffer's position at their end, so the next
// socket read appends after them.
void TXMLFrameReader::Compact() {
  if (FPosition == 0) return;
  const size_t Left = Buffered();
  if (Left) std::memmove(FBuffer.Memory(), FBuffer.Memory() + FPosition, Left);
  FBuffer.SetSize(static_cast<int64_t>(Left));
  FBuffer.SetPosition(static_cast<int64_t>(Left));
  FPosition = 0;
}

int64_t TXMLFrameReader::StreamingBytesLeft() const {
  // Each size is at most the 64-bit maximum; the sum saturates there.
  int64_t Left = 0;
  for (const int64_t Size : FStreamingSizes)
    Left = Size > std::numeric_limits<int64_t>::max() - Left ? std::numeric_limits<int64_t>::max()
                                                             : Left + Size;
  return Left;
}

// A null Dest discards the bytes; either way the read position moves by what was taken, never more
// than is buffered.
size_t TXMLFrameReader::TakeBuffered(void* Dest, size_t Count) {
  const size_t Taken = std::min(Count, Buffered());
  if (Dest && Taken) std::memcpy(Dest, FBuffer.Memory() + FPosition, Taken);
  FPosition += Taken;
  return Taken;
}

// ---- TXMLClient -----------------------------------------------------------------------

namespace {

void LogInfo(const std::wstring& Message) { LogMsg(Message, ilInfo, 1); }

// Writes a frame to a connected socket. Small pieces are gathered, so a small frame leaves in
// one send and the peer wakes once for it; large streams go out in the socket's own chunks.
class TSocketFrameSink : public TFrameSink {
public:
  explicit TSocketFrameSink(TdsSocket& Socket) : FSocket(Socket) {}

  bool WriteBytes(const void* Data, size_t Size) override {
    // FGathered never exceeds kGatherLimit: it is flushed before any piece that would overflow it,
    // and a piece larger than the limit goes straight out after what was gathered.
    if (FGathered.size() + Size > kGatherLimit && !Flush()) return false;
    if (Size > kGatherLimit) return Send(Data, Size);
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    FGathered.insert(FGathered.end(), Bytes, Bytes + Size);
    return true;
  }
  bool WriteStream(TStream& Stream, TXMLPacket* Progress) override {
    const int64_t Left = RemainingBytes(Stream);
    // Small streams without progress are copied into the gather buffer; the limit kept above stops
    // the subtraction from wrapping.
    if (!Progress && Left <= int64_t(kGatherLimit - FGathered.size())) {
      const size_t At = FGathered.size();
      FGathered.resize(At + static_cast<size_t>(Left));
      Stream.ReadBuffer(FGathered.data() + At, static_cast<size_t>(Left));
      return true;
    }
    // What was gathered goes first, so the stream's bytes keep their place in the frame.
    if (!Flush()) return false;
    if (Progress)
      FSocket.OnStreamProgress = [Progress](TStream& S, int64_t Count) {
        Progress->DoStreamProgress(S, Count);
      };
    const bool Result = FSocket.WriteStream(Stream);
    FSocket.OnStreamProgress = nullptr;
    return Result;
  }
  bool Flush() override {
    const bool Result = FGathered.empty() || Send(FGathered.data(), FGathered.size());
    FGathered.clear();
    return Result;
  }

private:
  static constexpr size_t kGatherLimit = 65536;

  bool Send(const void* Data, size_t Size) {
    // WriteAll takes an int size, so anything above INT32_MAX fails instead of being truncated.
    return Size <= size_t(INT32_MAX) && FSocket.WriteAll(Data, static_cast<int>(Size));
  }

  TdsSocket& FSocket;
  std::vector<uint8_t> FGathered;
};

}  // namespace

TXMLClient::TXMLClient() : FFrameReader(LogInfo) {
  // FReceivePacket is reused for every frame read without threaded processing, so a send must
  // never free it.
  FReceivePacket.FreeAfterSend = false;
  // Started with the first packet, so its start hook never meets a half-built subclass.
  FProcessThread = std::make_unique<TProcessThread>(this);
}

TXMLClient::~TXMLClient() { StopProcessing(); }

// Callbacks stop first, Close wakes any reply waiter, the send thread goes under its lock so
// SendPacketAsync sees it gone, and the process thread goes last, draining its queue for up to
// ProcessDrainMs.
void TXMLClient::StopProcessing() {
  StopCallbacks();
  Close();
  {
    TLockGuard Guard(FSendThreadLock);
    FSendThread.reset();
  }
  FProcessThread.reset();
}

void TXMLClient::Close() {
  ReleaseWaiter();
  TSocketClient::Close();
}

void TXMLClient::ReleaseWaiter() {
  TLockGuard Guard(FWaiterLock);
  if (!FWaiter) return;
  // Closed makes EndWait return at once and hand no reply to the waiting sender.
  FWaiter->Closed = true;
  SetEvent(FWaiterEvent.Get());
}

std::unique_ptr<TXMLPacket> TXMLClient::CreatePacket(const std::wstring& PacketType,
                                                     const std::wstring& PacketSubType) {
  return NewXMLPacket(PacketType, PacketSubType);
}

std::unique_ptr<TXMLPacket> TXMLClient::CreatePacket(const std::wstring& PacketType,
                                                     bool PacketSubType) {
  // The flag is sent as subtype 1 or 0.
  return NewXMLPacket(PacketType, PacketSubType ? L"1" : L"0");
}

bool TXMLClient::Connected() const {
  TdsSocket* S = Socket();
  // A UDP client counts as connected whenever it has a socket, since datagrams need no connection.
  return S && (UDP() || S->Connected());
}

void TXMLClient::FreeAfterSend(TXMLPacket* Packet) {
  // Only packets marked FreeAfterSend are deleted; others, such as FReceivePacket, stay with their
  // owner.
  if (!Packet || !Packet->FreeAfterSend) return;
  try {
    delete Packet;
  } catch (...) {
    // The packet is gone either way; its failing end must not fail the send that freed it.
  }
}

bool TXMLClient::SendPacket(TXMLPacket* Packet, std::unique_ptr<TXMLPacket>* Reply,
                            int32_t SendTimeout, const std::wstring& ReplyType,
                            uint32_t ReplyTimeout, int32_t* TXSize) {
  // UDP sends go out as one datagram with no reply wait; Reply and the time-outs are not used
  // there.
  if (UDP()) return SendUDPPacket(Packet, TXSize);
  if (TXSize) *TXSize = 0;
  if (Reply) Reply->reset();
  if (!Packet) return false;
  bool Result = false;
  if (Connected()) {
    // The try below keeps every failure of the send, so the time-outs and the send mark always
    // go back after it.
    TLockGuard Sender(*this);
    // DisableTimeout and BeginSend pair with EndSend and EnableTimeout below, which run on every
    // path out of this lock; a negative SendTimeout counts as 0.
    DisableTimeout();
    BeginSend(static_cast<uint32_t>(std::max<int32_t>(SendTimeout, 0)));
    bool Waiting = false;
    try {
      if (Reply) {
        // The waiter is set before the frame is written, so a reply arriving right after the send
        // already finds it.
        BeginWait(Reply, ReplyType);
        Waiting = true;
      }
      TdsSocket* S = Socket();
      if (S) {
        S->SetBytesWritten(0);
        TSocketFrameSink Sink(*S);
        Result = WriteXMLFrame(*Packet, Sink, true, TXSize);
        if (Result) ProbeReport(TProbeEvent::PacketSent);
      }
      if (Result && Waiting) {
        Waiting = false;
        // EndWait blocks for at most ReplyTimeout milliseconds and moves any reply into *Reply.
        EndWait(ReplyTimeout);
      }
      if (Result) UpdateLastUsed();
    } catch (...) {
      // The send failed: Result stays false, and that is how the caller learns it.
    }
    // A wait whose request never went out ends here, empty: nothing is handed to a caller
    // that has left.
    if (Waiting) {
      EndWait(0);
      if (Reply) Reply->reset();
    }
    EndSend();
    EnableTimeout();
  }
  // The packet is freed, when marked, even if nothing was sent, so the caller must not use it
  // after the call.
  FreeAfterSend(Packet);
  return Result;
}

bool TXMLClient::SendPacket(const std::wstring& PacketType, const std::wstring& Command,
                            std::unique_ptr<TXMLPacket>* Reply, int32_t SendTimeout) {
  // Command becomes the subtype; a reply, if wanted, may be of any type and is awaited for 10000
  // ms.
  return SendPacket(CreatePacket(PacketType, Command).release(), Reply, SendTimeout, L"", 10000,
                    nullptr);
}

bool TXMLClient::SendPacket(const std::wstring& PacketType, std::unique_ptr<TXMLPacket>* Reply,
                            int32_t SendTimeout) {
  return SendPacket(PacketType, L"", Reply, SendTimeout);
}

bool TXMLClient::SendUDPPacket(TXMLPacket* Packet, int32_t* TXSize) {
  if (TXSize) *TXSize = 0;
  if (!Packet) return false;
  bool Result = false;
  if (Connected()) {
    TLockGuard Sender(*this);
    try {
      TMemoryStream Frame;
      TMemoryFrameSink Sink(Frame);
      TdsSocket* S = Socket();
      // The whole frame is built in memory without streaming streams, because a datagram carries
      // nothing outside its frame.
      if (S && WriteXMLFrame(*Packet, Sink, false, nullptr) && Frame.Size() <= size_t(INT32_MAX)) {
        // TXSize counts the frame without its 4-byte length field.
        if (TXSize) *TXSize = static_cast<int32_t>(Frame.Size() - 4);
        Result = S->WriteTo(UDPAddr(), Port(), Frame.Memory(), static_cast<int>(Frame.Size()));
      }
    } catch (...) {
      // The datagram did not go: Result stays false.
    }
  }
  FreeAfterSend(Packet);
  return Result;
}

bool TXMLClient::SendPacketAsync(TXMLPacket* Packet) {
  if (!Packet) return false;
  // Turning threaded send on makes the send thread if needed; it stays until StopProcessing.
  SetThreadedSend(true);
  TLockGuard Guard(FSendThreadLock);
  if (!FSendThread) {  // the client is going
    FreeAfterSend(Packet);
    return false;
  }
  // Enqueue takes the packet either way: a full queue frees it when marked and returns false.
  return FSendThread->Enqueue(Packet);
}

bool TXMLClient::ThreadedSend() const {
  TLockGuard Guard(FSendThreadLock);
  return FSendThread != nullptr;
}

void TXMLClient::SetThreadedSend(bool Value) {
  // false is ignored: a send thread is removed only by StopProcessing, and none is made once the
  // process thread is gone, so a stopping client refuses new ones.
  if (!Value) return;
  TLockGuard Guard(FSendThreadLock);
  if (!FSendThread && FProcessThread) FSendThread = MakeThread<TSendThread>(this);
}

bool TXMLClient::WaitForPacket(std::unique_ptr<TXMLPacket>& Packet, int32_t TimeOut) {
  Packet.reset();
  TLockGuard Waiter(*this);
  bool Result = false;
  try {
    BeginWait(&Packet, L"");
    // A negative TimeOut waits without limit; any packet type is accepted.
    Result = EndWait(TimeOut < 0 ? INFINITE : static_cast<uint32_t>(TimeOut));
  } catch (...) {
    // No packet came: Result stays false.
  }
  return Result;
}

void TXMLClient::BeginWait(std::unique_ptr<TXMLPacket>* Reply, const std::wstring& ReplyType) {
  auto Waiter = std::make_unique<TReplyWaiter>();
  Waiter->Type = ReplyType;
  Waiter->Slot = Reply;
  TLockGuard Guard(FWaiterLock);
  // A signal left by a hand-over that met the end of the previous wait is not for this one.
  ResetEvent(FWaiterEvent.Get());
  // One waiter exists at a time; the senders hold the client's lock from BeginWait through
  // EndWait, and a new waiter replaces any other.
  FWaiter = std::move(Waiter);
}

bool TXMLClient::EndWait(uint32_t Timeout) {
  {
    TLockGuard Guard(FWaiterLock);
    if (!FWaiter) return false;
  }
  // The wait runs outside FWaiterLock so DispatchPacket and HandOverOnReader can take the lock to
  // hand a reply over.
  const bool Signalled = WaitEventFor(FWaiterEvent.Get(), Timeout);
  std::unique_ptr<TReplyWaiter> Waiter;
  {
    // Decided under the lock: a reply is either in the waiter now (and delivered) or will
    // find no waiter (and go to OnPacket).
    TLockGuard Guard(FWaiterLock);
    Waiter = std::move(FWaiter);
  }
  // A reply is kept only when there is a slot and the wait was not closed; otherwise it dies with
  // the waiter.
  if (Waiter->Reply && !Waiter->Closed && Waiter->Slot) *Waiter->Slot = std::move(Waiter->Reply);
  // True when the event fired, the wait was closed, or a reply landed after the time-out but
  // before the lock; a closed wait gives true with an empty slot, so callers must check the slot.
  return Signalled || Waiter->Closed || (Waiter->Slot && *Waiter->Slot);
}

TXMLPacket* TXMLClient::DispatchPacket(TXMLPacket* Packet) {
  UpdateLastUsed();
  std::shared_ptr<TStreamingRelease> Sync;
  bool Handed = false;
  {
    TLockGuard Guard(FWaiterLock);
    // A reply matches when the waiter is open, still empty, and wants any type or exactly this
    // packet's type.
    if (FWaiter && !FWaiter->Closed && !FWaiter->Reply &&
        (FWaiter->Type.empty() || FWaiter->Type == Packet->PacketType)) {
      // The waiter gets a copy because the incoming packet may be FReceivePacket, reused for the
      // next frame.
      auto Copy = std::make_unique<TXMLPacket>();
      Copy->Assign(*Packet);
      // For a streaming reply the copy's FSync is what its Release later sets.
      if (Copy->HasStreamingStream) Sync = Copy->FSync = std::make_shared<TStreamingRelease>();
      FWaiter->Reply = std::move(Copy);
      ProbeReport(TProbeEvent::HandOff);
      SetEvent(FWaiterEvent.Get());
      Handed = true;
    }
  }
  if (Handed) {
    // The sender reads the streaming bytes, then releases or frees its copy.
    if (Sync) Sync->Wait();
    return nullptr;
  }
  // FClient lets OnPacket's code reach the client through the packet.
  Packet->FClient = this;
  TXMLPacket* Reply = nullptr;
  if (OnPacket) {
    try {
      // OnPacket may set Reply to a packet to send back; ProcessReceivedPacket sends it.
      OnPacket(this, Packet, Reply);
    } catch (...) {
      FreeAfterSend(Reply);
      throw;
    }
  }
  return Reply;
}

bool TXMLClient::HandOverOnReader(std::unique_ptr<TXMLPacket>& Packet) {
  TLockGuard Guard(FWaiterLock);
  if (!FWaiter || FWaiter->Closed || FWaiter->Reply ||
      !(FWaiter->Type.empty() || FWaiter->Type == Packet->PacketType))
    return false;
  UpdateLastUsed();
  // No one else ever sees this packet, so the sender gets it instead of a copy.
  Packet->FreeAfterSend = true;
  FWaiter->Reply = std::move(Packet);
  ProbeReport(TProbeEvent::HandOff);
  SetEvent(FWaiterEvent.Get());
  return true;
}

void TXMLClient::ProcessReceivedPacket(TXMLPacket* Packet) {
  try {
    TXMLPacket* Reply = DispatchPacket(Packet);
    // A reply from OnPacket is sent at once with no reply of its own awaited, and is freed after
    // the send when marked.
    if (Reply) SendPacket(Reply, nullptr, 0, L"", 10000, nullptr);
  } catch (...) {
    // A failing handler costs only its own packet; the next one is processed as usual.
  }
}

void TXMLClient::DoDataAvailable() {
  TdsSocket* S = Socket();
  if (!S) return;
  // What the socket has is appended to the frame reader's buffer.
  const int Got = S->ReadStream(FFrameReader.Buffer());
  if (FFrameReader.PendingSize() == 0 && Got <= 0) return;
  for (;;) {
    std::unique_ptr<TXMLPacket> Fresh;
    TXMLPacket* Packet = &FReceivePacket;
    // With threaded processing each frame gets its own packet, because the queue keeps it past
    // this loop; otherwise FReceivePacket is reused.
    if (FThreadedProcess) {
      Fresh = std::make_unique<TXMLPacket>();
      Fresh->FreeAfterSend = false;
      Packet = Fresh.get();
    }
    const int64_t Queued = FProcessThread ? FProcessThread->QueuedBytes() : 0;
    // The limit shrinks by the bytes still queued for processing, so queued frames plus the new
    // one stay within FMaxFrameSize: with 1000 bytes queued and a maximum of 5000, a 4500-byte
    // frame is refused.
    const auto Result = FFrameReader.Next(*Packet, FMaxFrameSize.load() - Queued);
    if (Result == TXMLFrameReader::frNeedMore) break;
    if (Result == TXMLFrameReader::frTooLarge) {
      S->Close();
      break;
    }
    ProbeReport(TProbeEvent::ReplyRead);
    const bool Streaming = Packet->HasStreamingStream;
    if (Fresh) {
      // A non-streaming packet goes straight to a waiting sender only when the process thread has
      // nothing queued or running, so it cannot overtake earlier packets; otherwise it is queued.
      if (Streaming || !FProcessThread->Idle() || !HandOverOnReader(Fresh)) {
        FProcessThread->AddPacket(std::move(Fresh), FFrameReader.LastFrameBytes());
        // The reader blocks until the process thread has run the handler, which reads the
        // streaming bytes from this socket and buffer.
        if (Streaming) FProcessThread->WaitForStreaming();
      }
    } else {
      ProcessReceivedPacket(Packet);
      // Clearing readies the shared packet for the next frame.
      FReceivePacket.Clear();
    }
    // Streaming bytes the handler left unread are skipped, so the next read starts at a frame
    // length.
    if (Streaming) SkipUnreadStreaming();
  }
  // Unread bytes move to the buffer's front once per call, not once per frame.
  FFrameReader.Compact();
}

void TXMLClient::SkipUnreadStreaming() {
  int64_t Left = FFrameReader.StreamingBytesLeft();
  // Buffered bytes are discarded first, up to what is left; the rest is read from the socket in 64
  // KiB pieces until it is used up, a read fails, or the socket disconnects.
  Left -= static_cast<int64_t>(FFrameReader.TakeBuffered(
      nullptr,
      static_cast<size_t>(std::min<int64_t>(Left, static_cast<int64_t>(FFrameReader.Buffered())))));
  TdsSocket* S = Socket();
  std::vector<uint8_t> Scratch;
  while (Left > 0 && S && S->Connected()) {
    Scratch.resize(65536);
    const int Got = S->Read(Scratch.data(), static_cast<int>(std::min<int64_t>(Left, 65536)));
    if (Got <= 0) break;
    Left -= Got;
  }
  // The sizes go back to one zero entry, so ReadStream finds nothing left to read.
  FFrameReader.StreamingSizes().assign(1, 0);
}

int32_t TXMLClient::ReadStream(void* Buffer, int32_t Size, int32_t StreamIndex) {
  std::vector<int64_t>& Sizes = FFrameReader.StreamingSizes();
  // Returns 0 for a bad argument, an out-of-range index, or a stream with nothing left.
  if (!Buffer || Size <= 0 || StreamIndex < 0 || size_t(StreamIndex) >= Sizes.size()) return 0;
  // The streams lie one after the other: what is left of earlier ones goes first.
  for (int32_t i = 0; i < StreamIndex; ++i) {
    std::vector<uint8_t> Scratch(65536);
    // Each recursive call lowers Sizes[i]; a failed read gives up and returns 0.
    while (Sizes[i] > 0) {
      const int32_t Got =
          ReadStream(Scratch.data(), static_cast<int32_t>(std::min<int64_t>(Sizes[i], 65536)), i);
      if (Got <= 0) return 0;
    }
  }
  int64_t& Left = Sizes[size_t(StreamIndex)];
  if (Left <= 0) return 0;
  auto* Out = static_cast<uint8_t*>(Buffer);
  const int64_t Wanted = std::min<int64_t>(Size, Left);
  // Buffered bytes come first and one socket read tops up, so the result may be shorter than Size:
  // with 10 buffered and Size 100 on a stream of 500, 10 come from the buffer and up to 90 from
  // the socket.
  auto Delivered =
      static_cast<int32_t>(FFrameReader.TakeBuffered(Out, static_cast<size_t>(Wanted)));
  Left -= Delivered;
  TdsSocket* S = Socket();
  if (Delivered < Wanted && S) {
    const int Got = S->Read(Out + Delivered, static_cast<int>(Wanted - Delivered));
    if (Got > 0) {
      Delivered += Got;
      Left -= Got;
    }
  }
  return Delivered;
}

int64_t TXMLClient::StreamSize() const { return StreamingSize(0); }

int64_t TXMLClient::StreamingSize(int32_t Index) const {
  const std::vector<int64_t>& Sizes = FFrameReader.StreamingSizes();
  // The unread bytes of that stream, or 0 for an index out of range.
  return Index >= 0 && size_t(Index) < Sizes.size() ? Sizes[size_t(Index)] : 0;
}

void TXMLClient::DoReaderStart() {
  // Bytes left over from an earlier connection belong to no frame of this one.
  FFrameReader.Reset();
}

void TXMLClient::DoDisconnect() {
  if (OnDisconnect) OnDisconnect(this);
}
void TXMLClient::DoConnectFailure() {
  if (OnConnectFailure) OnConnectFailure(this);
}
void TXMLClient::DoResolveFailure() {
  if (OnResolveFailure) OnResolveFailure(this);
}
void TXMLClient::DoReconnect() {
  if (OnReconnect) OnReconnect(this);
}
void TXMLClient::DoStateChange() {
  if (OnStateChanged) OnStateChanged(this);
}

void TXMLClient::DoConnect() {
  // Handler exceptions are logged and not passed on to the connect logic.
  try {
    if (OnConnect) OnConnect(this);
  } catch (const std::exception& E) {
    LogInfo(L"Exception in XML Client OnConnect: " + Utf8ToWide(E.what()));
  } catch (...) {
    LogInfo(L"Exception in XML Client OnConnect: unknown exception");
  }
}

// The noop packet is sent without waiting for a reply.
void TXMLClient::DoNOOP() { SendPacket(CreatePacket(L"noop", L"").release(), nullptr, 0); }

void TXMLClient::DoSendTimeout() {
  if (OnSendTimeout) OnSendTimeout(this);
  // After the handler the socket is closed and the client reports itself disconnected, firing
  // OnDisconnect.
  if (TdsSocket* S = Socket()) S->Close();
  SetState(csDisconnected);
  DoDisconnect();
}

// ---- TProcessThread -------------------------------------------------------------------

TProcessThread::TProcessThread(TXMLClient* Client) : TovThread(true), FClient(Client) {}

// Waits up to ProcessDrainMs for the queue to drain, drops what remains, then sets both events so
// Execute and any reader blocked in WaitForStreaming wake to a terminated thread.
TProcessThread::~TProcessThread() {
  WaitForDrain();
  ClearQueue();
  Terminate();
  SetEvent(FEvent.Get());
  SetEvent(FStreamingEvent.Get());
  WaitFor();
}

void TProcessThread::AddPacket(std::unique_ptr<TXMLPacket> Packet, int64_t Bytes) {
  {
    TLockGuard Guard(FLock);
    FQueue.push_back({std::move(Packet), Bytes});
    FQueuedBytes += Bytes;
  }
  // Start is called on every add; the thread, created suspended, begins running at the first
  // packet.
  Start();
  ProbeReport(TProbeEvent::HandOff);
  SetEvent(FEvent.Get());
}

bool TProcessThread::Idle() {
  TLockGuard Guard(FLock);
  // FBusy counts too, so a packet being processed keeps the thread from reading as idle.
  return FQueue.empty() && !FBusy;
}

void TProcessThread::WaitForStreaming() {
  // Blocks without limit until Execute has processed a streaming packet or the destructor sets the
  // event.
  if (!Terminated()) WaitForSingleObject(FStreamingEvent.Get(), INFINITE);
}

void TProcessThread::WaitForDrain() {
  HANDLE Drain;
  {
    TLockGuard Guard(FLock);
    if (FQueue.empty() && !FBusy) return;
    // The drain event is manual-reset and made only when someone waits; Execute sets it each time
    // it finds the queue empty.
    if (!FDrainEvent) FDrainEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Drain = FDrainEvent.Get();
  }
  // A thread never started would never set it, so a suspended thread is not waited for.
  if (Drain && !Suspended()) WaitForSingleObject(Drain, ProcessDrainMs);
}

void TProcessThread::ClearQueue() {
  std::deque<TQueued> Dropped;
  {
    TLockGuard Guard(FLock);
    // Packets are moved out under the lock and destroyed after its release, when Dropped goes out
    // of scope.
    Dropped.swap(FQueue);
    for (const TQueued& Q : Dropped) FQueuedBytes -= Q.Bytes;
  }
}

void TProcessThread::Execute() {
  // The start and stop hooks run on this thread.
  FClient->DoProcessThreadStart();
  while (!Terminated()) {
    WaitForSingleObject(FEvent.Get(), INFINITE);
    while (!Terminated()) {
      TQueued Next;
      {
        TLockGuard Guard(FLock);
        if (FQueue.empty()) {
          // An empty queue ends the inner loop and signals anyone waiting for a drain.
          if (FDrainEvent) SetEvent(FDrainEvent.Get());
          break;
        }
        Next = std::move(FQueue.front());
        FQueue.pop_front();
        // FBusy is set under the same lock as the pop, so Idle never sees an empty queue while a
        // packet is in hand.
        FBusy = true;
      }
      FClient->ProcessReceivedPacket(Next.Packet.get());
      const bool Streaming = Next.Packet->HasStreamingStream;
      // A packet not marked FreeAfterProcess is released from the unique_ptr rather than deleted.
      if (!Next.Packet->FreeAfterProcess) Next.Packet.release();
      Next.Packet.reset();
      FQueuedBytes -= Next.Bytes;
      {
        TLockGuard Guard(FLock);
        FBusy = false;
      }
      // Wakes the reader blocked in WaitForStreaming once the handler has finished with the
      // streaming bytes.
      if (Streaming) SetEvent(FStreamingEvent.Get());
    }
  }
  FClient->DoProcessThreadStop();
}

// ---- TSendThread ----------------------------------------------------------------------

TSendThread::TSendThread(TXMLClient* Client)
    : TovThread(false, "XMLClientSendThread"), FClient(Client) {}

TSendThread::~TSendThread() {
  Terminate();
  SetEvent(FEvent.Get());
  WaitFor();
  // Packets still queued after the thread stops are deleted only when marked FreeAfterSend.
  for (TXMLPacket* Packet : FQueue)
    if (Packet->FreeAfterSend) delete Packet;
}

bool TSendThread::Enqueue(TXMLPacket* Packet) {
  {
    TLockGuard Guard(FLock);
    // At most QueueLimit packets wait; a further one is freed, when marked, and refused.
    if (static_cast<int32_t>(FQueue.size()) < QueueLimit) {
      FQueue.push_back(Packet);
      SetEvent(FEvent.Get());
      return true;
    }
  }
  if (Packet->FreeAfterSend) delete Packet;
  return false;
}

void TSendThread::Execute() {
  while (!Terminated()) {
    WaitForSingleObject(FEvent.Get(), INFINITE);
    while (!Terminated()) {
      TXMLPacket* Packet;
      {
        TLockGuard Guard(FLock);
        if (FQueue.empty()) break;
        Packet = FQueue.front();
        FQueue.pop_front();
      }
      // SendPacket frees the packet itself when marked, so the thread keeps no pointer after this
      // call.
      FClient->SendPacket(Packet, nullptr, 0);
    }
  }
}
