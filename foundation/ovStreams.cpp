#include "foundation/ovStreams.h"

#include "foundation/ovTools.h"

#include <algorithm>
#include <cstring>

int64_t TStream::GetSize() {
  const int64_t Pos = Seek(0, soCurrent);
  const int64_t Result = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Result;
}

void TStream::ReadBuffer(void* Buffer, size_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, size_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  const int64_t Result = Count;
  std::vector<uint8_t> Buf(static_cast<size_t>(std::min<int64_t>(Count, 65536)) + 1);
  while (Count > 0) {
    const size_t N = static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(Buf.size())));
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Count -= static_cast<int64_t>(N);
  }
  return Result;
}

// ---- TMemoryStream ----

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
  if (FPosition >= FData.size()) return 0;
  const size_t N = std::min(Count, FData.size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += N;
  return N;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
  if (Count == 0) return 0;
  const size_t End = FPosition + Count;
  if (End > FData.size()) {
    if (End > FData.capacity()) FData.reserve(std::max(End, FData.capacity() + FData.capacity() / 2));
    FData.resize(End);
  }
  std::memcpy(FData.data() + FPosition, Buffer, Count);
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  if (Origin == soCurrent) Base = static_cast<int64_t>(FPosition);
  else if (Origin == soEnd) Base = static_cast<int64_t>(FData.size());
  const int64_t NewPos = Base + Offset;
  FPosition = NewPos < 0 ? 0 : static_cast<size_t>(NewPos);
  return static_cast<int64_t>(FPosition);
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(NewSize < 0 ? 0 : static_cast<size_t>(NewSize));
  if (FPosition > FData.size()) FPosition = FData.size();
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

// ---- TStreamOnFile ----

size_t TStreamOnFile::Read(void* Buffer, size_t Count) { return FFile.Read(Buffer, Count); }

size_t TStreamOnFile::Write(const void* Buffer, size_t Count) { return FFile.Write(Buffer, Count); }

int64_t TStreamOnFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FFile.Seek(Offset, Origin == soBeginning ? FILE_BEGIN : Origin == soCurrent ? FILE_CURRENT : FILE_END);
}

void TStreamOnFile::SetSize(int64_t NewSize) {
  if (!FFile.SetSize(NewSize)) throw EStreamError("Cannot set file size");
}
