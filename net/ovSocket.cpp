/*
 * Wraps one IPv4 Winsock socket: set-up, reads, writes and options, with failures kept in
 * FLastError. Reads pass through a receive-ahead buffer: WaitForData or ReceiveAhead may start an
 * overlapped WSARecv into FAhead, and Read first waits for such a receive, then drains FAhead
 * before it calls recv again. The handle is swapped only under FHandleLock, while I/O runs outside
 * it. Close takes the handle away, while Shutdown keeps it and cancels pending I/O so a blocked
 * thread returns and sees Ended.
 */
#include "net/ovSocket.h"

#include "foundation/ovProbe.h"
#include "net/ovWinsockTools.h"

#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Every program that links sockets has Winsock started for its whole run.
TWinsockUser WinsockUser;

// The bound for ReadStr and ReadLN.
constexpr int MaxLine = 10240;

// The result is ignored: a failing option records no error.
void SetIntOption(SOCKET Handle, int Level, int Name, int Value) {
  setsockopt(Handle, Level, Name, reinterpret_cast<const char*>(&Value), sizeof(Value));
}

}  // namespace

TdsSocket::TdsSocket() = default;

// Addresses and ports stay 0.
TdsSocket::TdsSocket(SOCKET Handle) : FHandle(Handle), FConnected(true) {}

TdsSocket::TdsSocket(SOCKET Handle, const sockaddr_in& PeerAddr)
    : FHandle(Handle),
      FRemoteAddress(PeerAddr.sin_addr.s_addr),
      FRemotePort(ntohs(PeerAddr.sin_port)),
      FConnected(true) {
  sockaddr_in Local{};
  int Len = sizeof(Local);
  // On failure FAddress and FPort keep 0.
  if (getsockname(Handle, reinterpret_cast<sockaddr*>(&Local), &Len) == 0) {
    FAddress = Local.sin_addr.s_addr;
    FPort = ntohs(Local.sin_port);
  }
}

TdsSocket::TdsSocket(bool UDP) : FUDP(UDP) {}

// Close takes the handle first, then DropAhead waits until the system has finished with FAhead and
// FAheadOverlapped, before the members are freed.
TdsSocket::~TdsSocket() {
  Close();
  DropAhead();
  DeInitWaitFor();
}

void TdsSocket::RecordError() { FLastError = WSAGetLastError(); }

void TdsSocket::PeerClosed() {
  FLastError = WSAECONNRESET;
  Close();
}

bool TdsSocket::CreateSocket() {
  // A receive ahead on the old handle must end before the new handle is made, or its result would
  // be taken for the new one.
  Close();
  DropAhead();
  FLastError = 0;
  FLineBuffer.clear();
  const SOCKET Handle =
      FUDP ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (Handle == INVALID_SOCKET) {
    RecordError();
    return false;
  }
  if (FUDP) {
    if (FBroadcast) SetIntOption(Handle, SOL_SOCKET, SO_BROADCAST, 1);
    if (FReuseAddress) SetIntOption(Handle, SOL_SOCKET, SO_REUSEADDR, 1);
  } else if (FLowLatencyOverBandWidth) {
    SetIntOption(Handle, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  // Published under the lock so Shutdown sees either no handle or this one; FShutDown is cleared
  // so Ended is false for the new handle.
  TLockGuard Guard(FHandleLock);
  FHandle.Reset(Handle);
  FShutDown = false;
  return true;
}

bool TdsSocket::Bind() {
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = FAddress;
  Addr.sin_port = htons(FPort);
  if (bind(FHandle.Get(), reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
    RecordError();
    return false;
  }
  // Cleared so that a failing getsockname leaves these values instead of the requested ones;
  // binding to port 0 reads the system's chosen port back here.
  FPort = 0;
  FAddress = 0xFFFFFFFF;
  sockaddr_in Local{};
  int Len = sizeof(Local);
  if (getsockname(FHandle.Get(), reinterpret_cast<sockaddr*>(&Local), &Len) != 0) {
    RecordError();
    return false;
  }
  FAddress = Local.sin_addr.s_addr;
  FPort = ntohs(Local.sin_port);
  return true;
}

bool TdsSocket::Listen() {
  // The system's longest queue: a burst of connects waits for accept instead of being refused.
  if (listen(FHandle.Get(), SOMAXCONN) != 0) RecordError();
  // An error recorded earlier also makes this fail.
  return !Error();
}

bool TdsSocket::Connect() { return ConnectTo(FAddress, FPort); }

bool TdsSocket::ConnectTo(uint32_t Address, uint16_t Port) {
  FRemoteAddress = Address;
  FRemotePort = Port;
  // Cleared so Connected reflects only this attempt.
  FLastError = 0;
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = Address;
  Addr.sin_port = htons(Port);
  if (connect(FHandle.Get(), reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) RecordError();
  FConnected = !Error();
  return FConnected;
}

std::unique_ptr<TdsSocket> TdsSocket::AcceptSocket() {
  sockaddr_in Peer{};
  int Len = sizeof(Peer);
  const SOCKET Handle = accept(FHandle.Get(), reinterpret_cast<sockaddr*>(&Peer), &Len);
  if (Handle == INVALID_SOCKET) {
    RecordError();
    // FConnected on the listening socket follows each accept's result.
    FConnected = false;
    return nullptr;
  }
  FConnected = true;
  return std::make_unique<TdsSocket>(Handle, Peer);
}

void TdsSocket::Close() {
  TSocketHandle Closing;
  {
    TLockGuard Guard(FHandleLock);
    // Taken out under the lock, so Ended sees INVALID_SOCKET from here; the shutdown runs outside
    // the lock on Closing, which now owns the handle.
    Closing.Reset(FHandle.Release());
  }
  // SD_SEND lets the peer read the end of the stream.
  if (Closing) shutdown(Closing.Get(), SD_SEND);
  FConnected = false;
}

void TdsSocket::Shutdown() {
  {
    // Held across the check and both calls, so Close cannot take the handle between them.
    TLockGuard Guard(FHandleLock);
    if (FHandle) {
      FShutDown = true;  // before the wake, which the waiting thread may see at once
      shutdown(FHandle.Get(), SD_BOTH);
      // Not every system ends a blocked receive on shutdown alone.
      CancelIoEx(reinterpret_cast<HANDLE>(FHandle.Get()), nullptr);
    }
  }
  FConnected = false;
}

void TdsSocket::SetSocket(SOCKET Handle) {
  Close();
  DropAhead();
  FLastError = 0;
  FLineBuffer.clear();
  {
    TLockGuard Guard(FHandleLock);
    FHandle.Reset(Handle);
    FShutDown = false;
  }
  FConnected = Handle != 0;
}

// ---------------------------------------------------------------- reading

int TdsSocket::Read(void* Buffer, int Size) {
  // A receive ahead under way would take bytes meant for this call; waiting for it keeps them in
  // order.
  FinishAhead();
  // Drained in order: bytes first, then a stored error, then the peer's end. With 10 bytes ahead,
  // reads of 4 give 4, 4, then 2 before the socket is asked again.
  if (AheadReady() && Size > 0) {
    if (const int Taken = std::min(Size, AheadBytes()); Taken > 0) {
      std::memcpy(Buffer, FAhead.get() + FAheadBegin, static_cast<size_t>(Taken));
      FAheadBegin += Taken;
      return Taken;
    }
    if (FAheadError != 0) {
      // Handed over once, so the next Read goes to the socket.
      FLastError = std::exchange(FAheadError, 0);
      return SOCKET_ERROR;
    }
    // Cleared so the end is reported once, in the same way as recv returning 0.
    FAheadPeerClosed = false;
    FClosedGracefully = true;
    PeerClosed();
    return 0;
  }
  ProbeReport(TProbeEvent::WinsockCall);
  const int Got = recv(FHandle.Get(), static_cast<char*>(Buffer), Size, 0);
  if (Got == SOCKET_ERROR) {
    RecordError();
  } else if (Got == 0 && !FUDP) {
    FClosedGracefully = true;
    PeerClosed();
  }
  return Got;
}

bool TdsSocket::ReadStr(std::string& Str) {
  char Buffer[4096];
  const int Got = Read(Buffer, sizeof(Buffer));
  if (Got > 0) Str.append(Buffer, Got);
  if (Error()) return false;
  // False once Str reaches MaxLine, even after a good read, so a caller stops growing it.
  return Str.size() < static_cast<size_t>(MaxLine);
}

bool TdsSocket::ReadLN(std::string& Str) {
  Str.clear();
  FLineBuffer.clear();
  bool LastReadGood = false;
  for (;;) {
    char Byte;
    // One byte per Read leaves everything behind the CR LF in the socket.
    const int Got = Read(&Byte, 1);
    LastReadGood = Got == 1 && !Error();
    if (!LastReadGood) break;
    FLineBuffer += Byte;
    // The loop stops at CR LF, on a failed read, or at 10241 bytes without a line end.
    if (HasLine() || FLineBuffer.size() > static_cast<size_t>(MaxLine)) break;
  }
  const size_t End = FLineBuffer.find("\r\n");
  const bool WithinBound = FLineBuffer.size() <= static_cast<size_t>(MaxLine);
  // Without a CR LF the whole buffer is returned; the result is then False, because the read
  // failed or the bound was passed.
  Str = End == std::string::npos ? FLineBuffer : FLineBuffer.substr(0, End);
  FLineBuffer.clear();
  return LastReadGood && WithinBound;
}

int TdsSocket::ReadStream(TStream& Stream) {
  constexpr int Size = 65536;
  // Kept for the socket's next reads: a frame's read then neither allocates nor clears 64 KB.
  if (!FReadBuffer) FReadBuffer = std::make_unique_for_overwrite<char[]>(Size);
  Stream.Seek(0, soEnd);
  const int Got = Read(FReadBuffer.get(), Size);
  // An error and the peer's end both give 0 here.
  if (Got <= 0) return 0;
  Stream.WriteBuffer(FReadBuffer.get(), static_cast<size_t>(Got));
  return Got;
}

int TdsSocket::ReadFrom(void* Buffer, int Size, uint32_t& SenderAddress, uint16_t& SenderPort) {
  ProbeReport(TProbeEvent::WinsockCall);
  sockaddr_in From{};
  int Len = sizeof(From);
  // Bypasses the receive ahead; the sender outputs are untouched on error.
  const int Got = recvfrom(FHandle.Get(), static_cast<char*>(Buffer), Size, 0,
                           reinterpret_cast<sockaddr*>(&From), &Len);
  if (Got == SOCKET_ERROR) {
    RecordError();
    return Got;
  }
  SenderAddress = From.sin_addr.s_addr;
  SenderPort = ntohs(From.sin_port);
  return Got;
}

int TdsSocket::PendingDataSize() {
  ProbeReport(TProbeEvent::WinsockCall);
  u_long Pending = 0;
  if (ioctlsocket(FHandle.Get(), FIONREAD, &Pending) != 0) {
    RecordError();
    return 0;
  }
  // Includes bytes the receive ahead took that are not read yet.
  return static_cast<int>(Pending) + AheadBytes();
}

int TdsSocket::WaitForData(int Sec, int USec) {
  // Only when both are negative; a single negative value is clamped to 0, e.g. Sec 2 and USec
  // 500000 give 2500 ms.
  const bool Unlimited = Sec < 0 && USec < 0;
  // A receive ahead under way takes the data before select could see it.
  if (FAheadPending || AheadReady())
    return ReceiveAhead(Unlimited ? INFINITE
                                  : static_cast<uint32_t>(std::max(Sec, 0)) * 1000 +
                                        static_cast<uint32_t>(std::max(USec, 0)) / 1000,
                        FAheadSize);
  ProbeReport(TProbeEvent::WinsockCall);
  const SOCKET Handle = FHandle.Get();
  FD_ZERO(&FDSet);
  FD_SET(Handle, &FDSet);
  timeval Limit{Sec, USec};
  // Winsock ignores select's first argument.
  const int Result = select(0, &FDSet, nullptr, nullptr, Unlimited ? nullptr : &Limit);
  if (Result == 0) return 0;
  // Checked before the readable bit, so a Shutdown that woke select gives 2, not 1.
  if (Ended()) return 2;
  if (Result > 0 && FD_ISSET(Handle, &FDSet)) return 1;
  // A select failure lands here and records nothing.
  return 2;
}

int TdsSocket::ReceiveAhead(uint32_t Ms, int MaxBytes) {
  if (AheadReady()) return 1;
  if (!FAheadPending) {
    // The buffer is sized only at the first call; a later MaxBytes is ignored.
    if (!FAhead) {
      FAheadEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!FAheadEvent) return 2;
      FAheadSize = std::max(MaxBytes, 1);
      FAhead = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(FAheadSize));
    }
    FAheadOverlapped = {};
    FAheadOverlapped.hEvent = FAheadEvent.Get();
    WSABUF Into{static_cast<ULONG>(FAheadSize), FAhead.get()};
    DWORD Got = 0;
    DWORD Flags = 0;
    ProbeReport(TProbeEvent::WinsockCall);
    if (WSARecv(FHandle.Get(), &Into, 1, &Got, &Flags, &FAheadOverlapped, nullptr) == 0) {
      // Finished at once: the bytes, or 0 for the peer's end, are ready for the next Read.
      TakeAheadResult(Got, 0);
      return 1;
    }
    const int Failure = WSAGetLastError();
    if (Failure != WSA_IO_PENDING) {
      // A failure caused by Shutdown reports the end; any other failure is kept for the next Read.
      if (Ended()) return 2;
      TakeAheadResult(0, Failure);
      return 1;
    }
    // Stays set across time-outs, so the next call only waits again.
    FAheadPending = true;
  }
  // On a time-out the receive stays under way.
  if (WaitForSingleObject(FAheadEvent.Get(), Ms) != WAIT_OBJECT_0) return 0;
  CollectAhead();  // the event says the receive has ended: no second wait for it
  if (Ended()) return 2;
  return AheadReady() ? 1 : 0;
}

void TdsSocket::FinishAhead() {
  if (!FAheadPending) return;
  // Blocks without a limit until the pending receive ends.
  WaitForSingleObject(FAheadEvent.Get(), INFINITE);
  CollectAhead();
}

void TdsSocket::CollectAhead() {
  // Cleared first, so a closed handle is not waited on again.
  FAheadPending = false;
  const SOCKET Handle = FHandle.Get();
  if (Handle == INVALID_SOCKET) return;  // closed meanwhile: the read finds the closed socket
  DWORD Got = 0;
  DWORD Flags = 0;
  // No wait is asked for: the event is already set.
  if (WSAGetOverlappedResult(Handle, &FAheadOverlapped, &Got, FALSE, &Flags)) {
    TakeAheadResult(Got, 0);
    return;
  }
  // The end of the thread that started the receive cancels it: nothing came, the next wait asks again.
  const int Failure = WSAGetLastError();
  // An aborted receive leaves nothing ready, so ReceiveAhead returns 0 or 2 and the next call
  // starts a new one.
  if (Failure != WSA_OPERATION_ABORTED) TakeAheadResult(0, Failure);
}

void TdsSocket::TakeAheadResult(DWORD Got, int Failure) {
  FAheadBegin = 0;
  FAheadEnd = Failure == 0 ? static_cast<int>(Got) : 0;
  // An empty datagram leaves nothing ready and is passed over; on a stream it marks the peer's
  // end.
  FAheadPeerClosed = Failure == 0 && Got == 0 && !FUDP;
  FAheadError = Failure;
}

void TdsSocket::DropAhead() {
  // Closing the handle cancels the receive, but the system still ends it in this object's memory.
  if (FAheadPending) WaitForSingleObject(FAheadEvent.Get(), INFINITE);
  // The buffer and event are kept for reuse.
  FAheadPending = false;
  FAheadBegin = FAheadEnd = 0;
  FAheadPeerClosed = false;
  FAheadError = 0;
}

// ---------------------------------------------------------------- writing

int TdsSocket::Write(const void* Buffer, int Size) {
  ProbeReport(TProbeEvent::WinsockCall);
  const int Sent = send(FHandle.Get(), static_cast<const char*>(Buffer), Size, 0);
  if (Sent == SOCKET_ERROR) {
    RecordError();
    // A send cut off by the send time-out leaves the peer's stream out of step.
    if (FLastError == WSAETIMEDOUT) Close();
  } else if (Sent == 0 && Size > 0) {
    // Zero bytes sent for a non-empty buffer counts as the peer being gone.
    PeerClosed();
  }
  return Sent;
}

bool TdsSocket::WriteAll(const void* Buffer, int Size) {
  const char* Next = static_cast<const char*>(Buffer);
  int Left = Size;
  // Nothing goes out while an error is recorded. For example, 100 bytes sent as 60 then 40 return
  // True.
  if (Error()) return false;
  while (Left > 0) {
    const int Sent = Write(Next, Left);
    if (Sent <= 0) return false;
    Next += Sent;
    Left -= Sent;
    // The reader may record the peer's end meanwhile: that fails what is still to go, not the
    // bytes that went.
    if (Left > 0 && Error()) return false;
  }
  return true;
}

bool TdsSocket::WriteStr(const std::string& Str) {
  return WriteAll(Str.data(), static_cast<int>(Str.size()));
}

// The CR LF is appended and sent in the same WriteAll.
bool TdsSocket::WriteLN(const std::string& Str) { return WriteStr(Str + "\r\n"); }

bool TdsSocket::WriteStream(TStream& Stream) {
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  // Fixed for the whole loop: 150000 bytes left with a packet size of 65536 give reads of 65536,
  // 65536 and 18928, then a read of 0 that ends it. With nothing left, Chunk is 0 and the loop
  // ends after one progress call with 0.
  const int Chunk =
      static_cast<int>(std::clamp<int64_t>(Left, 0, FSendPacketSize > 0 ? FSendPacketSize : 65536));
  // At least one byte, so data() is valid when Chunk is 0.
  std::vector<char> Buffer(static_cast<size_t>(std::max(Chunk, 1)));
  while (!Error()) {
    const size_t Got = Chunk > 0 ? Stream.Read(Buffer.data(), static_cast<size_t>(Chunk)) : 0;
    if (OnStreamProgress) OnStreamProgress(Stream, static_cast<int64_t>(Got));
    if (Got == 0) break;
    if (!WriteAll(Buffer.data(), static_cast<int>(Got))) break;
  }
  // A failed WriteAll always has an error recorded, so this result reports it.
  return !Error();
}

bool TdsSocket::WriteTo(uint32_t Address, uint16_t Port, const void* Data, int Size) {
  ProbeReport(TProbeEvent::WinsockCall);
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_addr.s_addr = Address;
  To.sin_port = htons(Port);
  if (sendto(FHandle.Get(), static_cast<const char*>(Data), Size, 0,
             reinterpret_cast<sockaddr*>(&To), sizeof(To)) == SOCKET_ERROR) {
    RecordError();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- options

bool TdsSocket::SetBlocking(bool Blocking) {
  // FIONBIO enables non-blocking mode for any nonzero value.
  u_long Mode = Blocking ? 0 : 0xFFFF;
  if (ioctlsocket(FHandle.Get(), FIONBIO, &Mode) != 0) RecordError();
  return !Error();
}

bool TdsSocket::SetAsync(HWND WindowHandle, UINT Message, long Flags) {
  // WSAAsyncSelect also makes the socket non-blocking.
  if (WSAAsyncSelect(FHandle.Get(), WindowHandle, Message, Flags) != 0) RecordError();
  return !Error();
}

bool TdsSocket::SetKeepAlive(bool Enable) {
  tcp_keepalive Values{};
  Values.onoff = Enable ? 1 : 0;
  // 900000 ms is 15 minutes; probes go 1000 ms apart.
  Values.keepalivetime = 900000;
  Values.keepaliveinterval = 1000;
  DWORD Returned = 0;
  // A failure here is returned but never recorded.
  return WSAIoctl(FHandle.Get(), SIO_KEEPALIVE_VALS, &Values, sizeof(Values), nullptr, 0, &Returned,
                  nullptr, nullptr) == 0;
}

bool TdsSocket::SetSendTimeout(uint32_t Ms) {
  const DWORD Value = Ms;
  if (setsockopt(FHandle.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&Value),
                 sizeof(Value)) != 0)
    RecordError();
  return !Error();
}

void TdsSocket::SetTTL(int Value) {
  // Stored even when setting the option fails or there is no handle.
  FTTL = Value;
  SetIntOption(FHandle.Get(), IPPROTO_IP, IP_TTL, Value);
}
