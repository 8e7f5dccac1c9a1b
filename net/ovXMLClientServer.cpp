#include "net/ovXMLClientServer.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/ovXMLBase.h"
#include "net/ovRLE.h"

namespace {

// Bytes of a stream from its position to its end (0 when the position lies beyond it).
int64_t RemainingBytes(TStream& Stream) {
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
  T Value;
  std::memcpy(&Value, P, sizeof(T));
  return Value;
}

}  // namespace

// ---- TXMLPacket -----------------------------------------------------------------------

TXMLPacket::TXMLPacket() { FData.SetWriteDocType(false); }

TXMLPacket::~TXMLPacket() { Release(); }

void TXMLPacket::AddStream(std::unique_ptr<TStream> Stream, int64_t Position) {
  if (!Stream) return;
  if (Position >= 0) Stream->SetPosition(Position);
  FStreams.push_back(std::move(Stream));
}

std::unique_ptr<TStream> TXMLPacket::RemoveStream(int32_t Index) {
  if (Index < 0 || Index >= StreamCount()) throw std::out_of_range("List index out of bounds");
  std::unique_ptr<TStream> Result = std::move(FStreams[static_cast<size_t>(Index)]);
  FStreams.erase(FStreams.begin() + Index);
  return Result;
}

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
  FStreamingStreams.push_back(Stream);
  HasStreamingStream = true;
}

GUID TXMLPacket::AddMessageID() {
  GUID Id{};
  CoCreateGuid(&Id);
  MessageID = Id;
  FData.AddAttrib(L"msgid", Id);
  return Id;
}

void TXMLPacket::AddMessageResponse(const GUID& MsgID) {
  if (MsgID == GUID{}) return;
  FData.AddAttrib(L"msgid", MsgID);
}

void TXMLPacket::AddBufferRLE(const void* Buffer, size_t Size) {
  auto Stream = std::make_unique<TMemoryStream>();
  Stream->SetSize(static_cast<int64_t>(RLEMaxSize(Size)));
  size_t Written = 0;
  RLEEncode(Buffer, Stream->Memory(), Size, Written);
  Stream->SetSize(static_cast<int64_t>(Written));
  AddStream(std::move(Stream), 0);
}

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
    if (Stream.GetSize() <= 100) return TGdiBitmap();
    TPositionKeeper Keep(Stream);
    const int64_t Left = RemainingBytes(Stream);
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
  if (&Packet == this) return;
  PacketType = Packet.PacketType;
  PacketSubType = Packet.PacketSubType;
  HasStreamingStream = Packet.HasStreamingStream;
  FData.Assign(&Packet.FData);
  FStreamingStreams = Packet.FStreamingStreams;
  FStreams.clear();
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
  Packet->Data().CreateElement(L"packet", L"");
  Packet->Data().AddAttrib(L"type", PacketType);
  if (!PacketSubType.empty()) Packet->Data().AddAttrib(L"subtype", PacketSubType);
  return Packet;
}

// ---- Frame writer ---------------------------------------------------------------------

bool TMemoryFrameSink::WriteBytes(const void* Data, size_t Size) {
  return FOut.Write(Data, Size) == Size;
}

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
  if (TXSize) *TXSize = 0;
  // The streaming list is spent by this send, whatever becomes of it.
  std::vector<TStream*> Streaming;
  if (WithStreaming) {
    Streaming = Packet.StreamingStreams();
    Packet.ClearStreamingStreams();
  }
  TXMLUnicode& Doc = Packet.Data();
  Doc.CloseElement();
  if (!Streaming.empty() && Doc.SetRoot())
    Doc.AddAttrib(L"sc", static_cast<int32_t>(Streaming.size()));

  TMemoryStream Xml;
  if (Packet.RawData) {
    Packet.RawData->SetPosition(0);
    Xml.CopyFrom(*Packet.RawData, Packet.RawData->GetSize());
    Packet.RawData.reset();
  } else {
    Doc.SaveToStream(Xml, true);
  }

  constexpr int64_t kMaxField = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> Attached;
  int64_t N = 8 + static_cast<int64_t>(Xml.Size());
  for (int32_t i = 0; i < Packet.StreamCount(); ++i) {
    Attached.push_back(RemainingBytes(Packet.GetStream(i)));
    if (Attached.back() > kMaxField) return false;
    N += 4 + Attached.back();
  }
  const int64_t TransferSize = N;
  N += 8 * static_cast<int64_t>(Streaming.size());
  if (N > kMaxField) return false;

  TXMLPacketHeader Header{};
  Header.Size = static_cast<int32_t>(N);
  Header.XMLSize = static_cast<int32_t>(Xml.Size());
  Header.StreamCount = Packet.StreamCount();
  if (!Streaming.empty() && Header.StreamCount == 0) Header.StreamCount = -1;
  if (TXSize) *TXSize = static_cast<int32_t>(TransferSize);

  if (!Sink.WriteBytes(&Header, sizeof(Header))) return false;
  Xml.SetPosition(0);
  if (!Sink.WriteStream(Xml, nullptr)) return false;
  for (int32_t i = 0; i < Packet.StreamCount(); ++i) {
    const auto Length = static_cast<int32_t>(Attached[static_cast<size_t>(i)]);
    if (!Sink.WriteBytes(&Length, sizeof(Length))) return false;
    TStream& Stream = Packet.GetStream(i);
    TPositionKeeper Keep(Stream);
    if (!Sink.WriteStream(Stream, nullptr)) return false;
  }
  for (TStream* Stream : Streaming) {
    const int64_t Length = RemainingBytes(*Stream);
    if (!Sink.WriteBytes(&Length, sizeof(Length))) return false;
  }
  TXMLPacket* Progress = Packet.OnStreamProgress ? &Packet : nullptr;
  for (TStream* Stream : Streaming) {
    TPositionKeeper Keep(*Stream);
    if (!Sink.WriteStream(*Stream, Progress)) return false;
  }
  return true;
}

// ---- Frame reader ---------------------------------------------------------------------

TXMLFrameReader::TResult TXMLFrameReader::Next(TXMLPacket& Packet, int64_t Limit) {
  for (;;) {
    if (FSize == 0) {
      if (Buffered() < 4) return frNeedMore;
      FSize = ReadLE<int32_t>(FBuffer.Memory() + FPosition);
      FPosition += 4;
      if (FSize < 0) {
        FLog(L"Invalid socket size " + std::to_wstring(FSize) + L" message received.");
        FSize = 0;
      }
      continue;
    }
    if (FSize > Limit) {
      FLog(L"XML packet of " + std::to_wstring(FSize) + L" bytes exceeds the limit of " +
           std::to_wstring(std::max<int64_t>(Limit, 0)) + L" bytes; connection closed.");
      return frTooLarge;
    }
    if (Buffered() < static_cast<size_t>(FSize)) return frNeedMore;
    const int32_t N = FSize;
    std::wstring Problem;
    const bool Read = ReadBody(FBuffer.Memory() + FPosition, N, Packet, Problem);
    FPosition += static_cast<size_t>(N);
    FSize = 0;
    if (Read) {
      FLastFrameBytes = 4 + static_cast<int64_t>(N);
      return frPacket;
    }
    Packet.Clear();
    FLog(L"Malformed XML packet of " + std::to_wstring(N) + L" bytes dropped: " + Problem + L".");
  }
}

bool TXMLFrameReader::ReadBody(const uint8_t* Body, int32_t N, TXMLPacket& Packet,
                               std::wstring& Problem) {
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
  if (Count < -1 || (Count > 0 && Count > (Size - At) / 4)) {
    Problem = L"attachment count " + std::to_wstring(Count) + L" beyond the frame";
    return false;
  }
  // Every attachment must lie inside the frame before any is taken.
  std::vector<std::pair<int64_t, int32_t>> Attachments;
  for (int32_t i = 0; i < Count; ++i) {
    if (Size - At < 4) {
      Problem = L"attachment " + std::to_wstring(i + 1) + L" beyond the frame";
      return false;
    }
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
  Packet.HasStreamingStream = StreamingCount > 0 || Count == -1;
  Packet.StreamingStreamCount = StreamingCount;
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

size_t TXMLFrameReader::TakeBuffered(void* Dest, size_t Count) {
  const size_t Taken = std::min(Count, Buffered());
  if (Dest && Taken) std::memcpy(Dest, FBuffer.Memory() + FPosition, Taken);
  FPosition += Taken;
  return Taken;
}
