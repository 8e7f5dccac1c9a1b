#pragma once
// A thin object over one blocking IPv4 Winsock socket. Failures come back as a Boolean or
// count result plus LastError (a Winsock error number); nothing here raises.
//
// The object has no lock for its I/O: one thread reads while senders write under their
// connection's lock. Another thread ends a connection with Shutdown, which wakes a blocked select
// or recv but keeps the handle; only the thread that knows nobody waits on the socket any more
// closes it, so no wait or read ever meets a closed handle, or one reused by another socket.

#include "foundation/ovHandles.h"
#include "foundation/ovStreams.h"

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TdsSocket {
public:
  // Called by WriteStream after every chunk read from the stream (the last read gives 0).
  using TStreamEvent = std::function<void(TStream& Stream, int64_t Count)>;

  // No handle.
  TdsSocket();
  // Adopts Handle; connected.
  explicit TdsSocket(SOCKET Handle);
  // Adopts an accepted Handle: the peer from PeerAddr, the local end from the socket.
  TdsSocket(SOCKET Handle, const sockaddr_in& PeerAddr);
  // No handle; the next CreateSocket makes a datagram socket when UDP.
  explicit TdsSocket(bool UDP);
  virtual ~TdsSocket();
  TdsSocket(const TdsSocket&) = delete;
  TdsSocket& operator=(const TdsSocket&) = delete;

  // ---- set-up and connection
  // Closes any open handle, clears the error and the line buffer and makes a new handle with
  // the options set before (Broadcast, ReuseAddress, LowLatencyOverBandWidth).
  bool CreateSocket();
  // Binds to Address:Port, then reads both back from the socket.
  bool Bind();
  // Listens with the system's longest backlog (SOMAXCONN).
  bool Listen();
  bool Connect();
  bool ConnectTo(uint32_t Address, uint16_t Port);
  // Blocking accept; nullptr with the error recorded here when it fails. Virtual so a listener
  // can take its connections another way.
  virtual std::unique_ptr<TdsSocket> AcceptSocket();
  // Shuts the sending side down and closes the handle; always clears the connected flag.
  void Close();
  // Ends both directions and cancels the socket's pending I/O without closing the handle: a
  // thread blocked on the socket returns and finds the end. Clears the connected flag.
  void Shutdown();
  // Closed, or shut down by Shutdown: nothing more is to be read here.
  bool Ended() const { return FShutDown || FHandle.Get() == INVALID_SOCKET; }
  SOCKET Socket() const { return FHandle.Get(); }
  // Closes the current handle, clears the error and the line buffer and adopts Handle.
  void SetSocket(SOCKET Handle);

  // ---- reading
  // One recv: the bytes received, or -1 with the error recorded. 0 on a stream socket means
  // the peer closed: ClosedGracefully, LastError 10054 and the socket closed. A datagram of
  // 0 bytes is just that and closes nothing.
  int Read(void* Buffer, int Size);
  // Appends one Read of at most 4096 bytes to Str; False on an error or once Str holds
  // 10240 bytes or more.
  bool ReadStr(std::string& Str);
  // One line without its CR LF, read a byte at a time so nothing behind it is consumed;
  // False when the line did not end cleanly (error, closed, or longer than 10240 bytes).
  bool ReadLN(std::string& Str);
  // Appends one Read of at most 65536 bytes at the stream's end; the bytes added.
  int ReadStream(TStream& Stream);
  // One recvfrom: the sender's address (network order) and port (host order).
  int ReadFrom(void* Buffer, int Size, uint32_t& SenderAddress, uint16_t& SenderPort);
  // Bytes waiting to be read; 0 with the error recorded when the query fails.
  int PendingDataSize();
  // Waits for this socket to become readable: 0 time-out, 1 readable, 2 select failed (not
  // recorded) or the socket ended meanwhile. Both arguments negative: no time limit. Bytes a
  // ReceiveAhead took count as readable at once.
  int WaitForData(int Sec, int USec);
  // Waits at most Ms (INFINITE: no limit) for data in a receive of its own (at most MaxBytes,
  // overlapped), whose bytes the next reads take before they ask the socket again: the wait is
  // the read. 0 time-out (the receive stays under way for the next wait), 1 data, the peer's end
  // or an error (for the next read to find), 2 the socket ended meanwhile. A Shutdown from
  // another thread ends the wait. One thread waits and reads.
  int ReceiveAhead(uint32_t Ms, int MaxBytes);
  // Hooks around a wait loop.
  virtual void InitWaitFor() {}
  virtual void DeInitWaitFor() {}
  void ClearLineBuffer() { FLineBuffer.clear(); }

  // ---- writing (nothing is sent while an error is recorded)
  // One send: bytes sent, or -1 with the error recorded; 0 bytes records 10054 and closes.
  int Write(const void* Buffer, int Size);
  // Sends until all Size bytes are out or an error is recorded. A send that runs past the
  // send time-out closes the socket: the peer's stream is out of step from then on.
  bool WriteAll(const void* Buffer, int Size);
  bool WriteStr(const std::string& Str);
  bool WriteLN(const std::string& Str);
  // Sends the stream from its position in chunks of SendPacketSize, each chunk whole.
  bool WriteStream(TStream& Stream);
  bool WriteTo(uint32_t Address, uint16_t Port, const void* Data, int Size);

  // ---- options
  bool SetBlocking(bool Blocking);
  bool SetAsync(HWND WindowHandle, UINT Message, long Flags);
  // TCP keep-alive after 15 minutes of silence, probes 1 s apart; LastError is not touched.
  bool SetKeepAlive(bool Enable);
  // Longest time one send may block (SO_SNDTIMEO); 0 = no limit.
  bool SetSendTimeout(uint32_t Ms);

  // ---- properties
  bool Connected() const { return FConnected && FLastError == 0; }
  bool Error() const { return FLastError != 0; }
  bool HasLine() const { return FLineBuffer.find("\r\n") != std::string::npos; }
  int LastError() const { return FLastError; }
  void SetLastError(int Value) { FLastError = Value; }
  bool UDP() const { return FUDP; }
  void SetUDP(bool Value) { FUDP = Value; }
  uint32_t Address() const { return FAddress; }
  void SetAddress(uint32_t Value) { FAddress = Value; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t Value) { FPort = Value; }
  uint32_t RemoteAddress() const { return FRemoteAddress; }
  uint16_t RemotePort() const { return FRemotePort; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  bool LowLatencyOverBandWidth() const { return FLowLatencyOverBandWidth; }
  void SetLowLatencyOverBandWidth(bool Value) { FLowLatencyOverBandWidth = Value; }
  int64_t BytesWritten() const { return FBytesWritten; }
  void SetBytesWritten(int64_t Value) { FBytesWritten = Value; }
  int SendPacketSize() const { return FSendPacketSize; }
  void SetSendPacketSize(int Value) { FSendPacketSize = Value; }
  int TTL() const { return FTTL; }
  void SetTTL(int Value);
  bool Broadcast() const { return FBroadcast; }
  void SetBroadcast(bool Value) { FBroadcast = Value; }
  bool ReuseAddress() const { return FReuseAddress; }
  void SetReuseAddress(bool Value) { FReuseAddress = Value; }

  TStreamEvent OnStreamProgress;

private:
  void RecordError();
  // The peer is gone (0 bytes moved): 10054 and close.
  void PeerClosed();
  // What a finished receive ahead brought: Got bytes, or Failure (0: none).
  void TakeAheadResult(DWORD Got, int Failure);
  // Waits for a receive ahead that is under way to end (the read comes after it) and takes its result.
  void FinishAhead();
  // Takes the result of a receive ahead known to have ended (its event is set).
  void CollectAhead();
  // Once the handle is closed: lets a receive ahead still under way end before its buffer goes.
  void DropAhead();
  int AheadBytes() const { return FAheadEnd - FAheadBegin; }
  bool AheadReady() const { return AheadBytes() > 0 || FAheadPeerClosed || FAheadError != 0; }

  TCriticalSection FHandleLock;  // handle changes only; I/O runs outside it
  TSocketHandle FHandle;
  bool FUDP = false;
  std::atomic<int> FLastError{0};
  uint32_t FAddress = 0;
  uint32_t FRemoteAddress = 0;
  uint16_t FPort = 0;
  uint16_t FRemotePort = 0;
  fd_set FDSet{};
  std::string FLineBuffer;
  std::atomic<bool> FClosedGracefully{false};
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FShutDown{false};  // by Shutdown, until a new handle comes
  bool FLowLatencyOverBandWidth = false;
  int64_t FBytesWritten = 0;
  int FSendPacketSize = 65536;
  int FTTL = 0;
  bool FBroadcast = false;
  bool FReuseAddress = false;
  std::unique_ptr<char[]> FReadBuffer;  // ReadStream's, made at its first call
  // The receive ahead: its buffer and event are made at its first call.
  std::unique_ptr<char[]> FAhead;
  int FAheadSize = 0;
  int FAheadBegin = 0;  // the bytes FAhead[FAheadBegin, FAheadEnd) are not yet read
  int FAheadEnd = 0;
  bool FAheadPending = false;  // a receive is under way into FAhead
  bool FAheadPeerClosed = false;
  int FAheadError = 0;
  WSAOVERLAPPED FAheadOverlapped{};
  TKernelHandle FAheadEvent;
};
