/*
 * Implements the byte streams. TStream builds sized reads and writes, copies and size queries on
 * four virtual primitives. TMemoryStream keeps one contiguous block that starts on the heap and
 * moves to a VirtualAlloc reservation once it outgrows HeapLimit. TStreamOnFile forwards each
 * primitive to a borrowed TFileStream.
 */
#include "foundation/ovStreams.h"

#include "foundation/ovTools.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Seeks to the end to learn the size, then restores the earlier position.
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

// A Count of zero or less rewinds Source and copies all of it. With a buffer of min(Count, 65536)
// + 1 bytes, 100000 bytes go as 65537 then 34463. A short source throws EStreamError through
// ReadBuffer.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  const int64_t Result = Count;
  std::vector<uint8_t> Buf(static_cast<size_t>(std::min<int64_t>(Count, 65536)) + 1);
  while (Count > 0) {
    const size_t N =
        static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(Buf.size())));
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Count -= static_cast<int64_t>(N);
  }
  return Result;
}

// ---- TMemoryStream ----

namespace {
// Up to this capacity a stream grows on the heap; beyond it in reserved address space.
constexpr size_t HeapLimit = size_t(1) << 20;
// Smallest reservation; address space is cheap, copying a large block is not.
constexpr size_t MinReserve = size_t(64) << 20;
constexpr size_t Granularity = size_t(64) << 10;

// Example: RoundUp(100000, 65536) = 131072; a value whose sum would overflow comes back unchanged.
size_t RoundUp(size_t Value, size_t Step) {
  return Value > SIZE_MAX - Step ? Value : (Value + Step - 1) / Step * Step;
}

// A reservation with its first Commit bytes committed, or nullptr.
uint8_t* ReserveBlock(size_t Reserve, size_t Commit) {
  void* P = VirtualAlloc(nullptr, Reserve, MEM_RESERVE, PAGE_READWRITE);
  if (!P) return nullptr;
  if (!VirtualAlloc(P, Commit, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(P, 0, MEM_RELEASE);
    return nullptr;
  }
  return static_cast<uint8_t*>(P);
}
}  // namespace

TMemoryStream::~TMemoryStream() { Release(); }

void TMemoryStream::Release() {
  if (FReserved)
    VirtualFree(FMemory, 0, MEM_RELEASE);
  else
    std::free(FMemory);
  FMemory = nullptr;
  FCapacity = FReserved = 0;
}

void TMemoryStream::Grow(size_t Capacity) {
  if (Capacity <= FCapacity) return;
  // Half as much again, so a stream written in small pieces grows in few steps.
  const size_t Wanted = std::max(Capacity, FCapacity + FCapacity / 2);
  // A heap block is at least 256 bytes. A 1000-byte block asked for 1001 bytes gets max(1001,
  // 1500) = 1500 through realloc, which keeps the content.
  if (Wanted <= HeapLimit) {
    void* P = std::realloc(FMemory, std::max<size_t>(Wanted, 256));
    if (!P) throw std::bad_alloc();
    FMemory = static_cast<uint8_t*>(P);
    FCapacity = std::max<size_t>(Wanted, 256);
    return;
  }
  const size_t Commit = RoundUp(Wanted, Granularity);
  // A reservation with room left commits more pages in place, capped at the reservation, so the
  // bytes stay put.
  if (FReserved && Capacity <= FReserved) {
    const size_t NewCapacity = std::min(Commit, FReserved);
    if (!VirtualAlloc(FMemory + FCapacity, NewCapacity - FCapacity, MEM_COMMIT, PAGE_READWRITE))
      throw std::bad_alloc();
    FCapacity = NewCapacity;
    return;
  }
  // A new reservation with room for the stream to grow fourfold; a smaller one when the
  // address space cannot offer that.
  size_t Reserve = std::max(
      Commit, RoundUp(Capacity <= SIZE_MAX / 4 ? std::max(Capacity * 4, MinReserve) : Capacity,
                      Granularity));
  // Leaving the heap at 1 MiB, Grow(1 MiB + 1) commits 1.5 MiB and reserves 64 MiB. If that fails,
  // a reservation just big enough is tried.
  uint8_t* P = ReserveBlock(Reserve, Commit);
  if (!P) {
    Reserve = Commit;
    P = ReserveBlock(Reserve, Commit);
    if (!P) throw std::bad_alloc();
  }
  // Only the FSize live bytes are copied; Release frees the old block the way it was allocated.
  if (FSize) std::memcpy(P, FMemory, FSize);
  Release();
  FMemory = P;
  FCapacity = Commit;
  FReserved = Reserve;
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
  if (FPosition >= FSize) return 0;
  const size_t N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, N);
  FPosition += N;
  return N;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
  if (Count == 0) return 0;
  // Rejects an end past SIZE_MAX before FPosition + Count can wrap.
  if (Count > SIZE_MAX - FPosition) throw std::bad_alloc();
  const size_t End = FPosition + Count;
  if (End > FSize) {
    // Grow comes first because the zero fill below writes past the old size.
    Grow(End);
    // Writing past the end leaves zeros in the gap.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, FPosition - FSize);
    FSize = End;
  }
  std::memcpy(FMemory + FPosition, Buffer, Count);
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  if (Origin == soCurrent)
    Base = static_cast<int64_t>(FPosition);
  else if (Origin == soEnd)
    Base = static_cast<int64_t>(FSize);
  const int64_t NewPos = Base + Offset;
  // A negative target clamps to 0. A target past the end is kept: Read there returns 0, and the
  // next Write zero-fills the gap.
  FPosition = NewPos < 0 ? 0 : static_cast<size_t>(NewPos);
  return static_cast<int64_t>(FPosition);
}

void TMemoryStream::SetSize(int64_t NewSize) {
  // Sizes past SIZE_MAX throw and negative ones mean 0. Shrinking keeps the capacity and pulls the
  // position back to the new end.
  if (static_cast<uint64_t>(NewSize) > SIZE_MAX && NewSize > 0) throw std::bad_alloc();
  const size_t Size = NewSize < 0 ? 0 : static_cast<size_t>(NewSize);
  if (Size > FSize) {
    Grow(Size);
    std::memset(FMemory + FSize, 0, Size - FSize);
  }
  FSize = Size;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  // Unlike SetSize(0), this frees the block.
  Release();
  FSize = 0;
  FPosition = 0;
}

// ---- TStreamOnFile ----

size_t TStreamOnFile::Read(void* Buffer, size_t Count) { return FFile.Read(Buffer, Count); }

size_t TStreamOnFile::Write(const void* Buffer, size_t Count) { return FFile.Write(Buffer, Count); }

int64_t TStreamOnFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Maps the stream origins onto the Win32 move methods passed to TFileStream's Seek.
  return FFile.Seek(Offset, Origin == soBeginning ? FILE_BEGIN
                            : Origin == soCurrent ? FILE_CURRENT
                                                  : FILE_END);
}

void TStreamOnFile::SetSize(int64_t NewSize) {
  if (!FFile.SetSize(NewSize)) throw EStreamError("Cannot set file size");
}
