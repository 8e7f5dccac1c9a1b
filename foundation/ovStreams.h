#pragma once
// Byte streams shared by the XML documents and packets: an abstract stream, a growable
// memory stream and a view of an ovTools file stream.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Raised by WriteBuffer/ReadBuffer when a stream moves fewer bytes than asked.
class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Both answer the number of bytes actually moved (0 at the end or on failure).
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  virtual size_t Write(const void* Buffer, size_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  int64_t GetSize();

  void ReadBuffer(void* Buffer, size_t Count);
  void WriteBuffer(const void* Buffer, size_t Count);
  // Copies Count bytes (0: everything from Source's start) and answers the bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// Keeps its bytes in one contiguous block. Small streams live on the heap; a stream that
// grows large moves to reserved address space and commits pages as it grows, so growing
// never copies the bytes written so far nor touches memory before it is written.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  void Clear();
  const uint8_t* Memory() const { return FMemory; }
  uint8_t* Memory() { return FMemory; }
  size_t Size() const { return FSize; }

private:
  // Makes room for at least Capacity bytes, keeping the content; throws std::bad_alloc.
  void Grow(size_t Capacity);
  void Release();

  uint8_t* FMemory = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;  // bytes usable at FMemory (committed, for a reserved block)
  size_t FReserved = 0;  // address space reserved at FMemory; 0 while on the heap
  size_t FPosition = 0;
};

class TFileStream;  // ovTools

// A TStream over an open TFileStream of ovTools (which it does not own).
class TStreamOnFile : public TStream {
public:
  explicit TStreamOnFile(TFileStream& File) : FFile(File) {}

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

private:
  TFileStream& FFile;
};
