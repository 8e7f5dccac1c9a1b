/*
 * Tests TdsSocket over a loopback pair from TSocketPair (Listener, accepted Server, connected
 * Client), and over two UDP sockets. The tests cover how a peer's close shows at a read, the byte
 * bounds of ReadLN and ReadStr, and what WaitForData and ReceiveAhead return on time-out, on data
 * and on a Close from another thread. They also cover refusing to send while an error is recorded,
 * stream progress, a large transfer, options and handle adoption. Each test builds its own pair,
 * so no state passes between tests.
 */
#include "net/ovSocket.h"

#include "support/NetTestTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A read of 0 bytes is how the peer's close shows: the socket then counts as closed gracefully,
// records error 10054, reports not connected and holds INVALID_SOCKET.
TEST(TdsSocket, PeerCloseReadsZeroAndClosesWith10054) {
  TSocketPair Pair;
  ASSERT_TRUE(Pair.Server);
  ASSERT_TRUE(Pair.Client->Connected());
  Pair.Server->Close();
  char Byte;
  EXPECT_EQ(Pair.Client->Read(&Byte, 1), 0);
  EXPECT_TRUE(Pair.Client->ClosedGracefully());
  EXPECT_EQ(Pair.Client->LastError(), 10054);
  EXPECT_FALSE(Pair.Client->Connected());
  EXPECT_EQ(Pair.Client->Socket(), INVALID_SOCKET);
}

TEST(TdsSocket, AcceptedSocketKnowsBothEnds) {
  TSocketPair Pair;
  ASSERT_TRUE(Pair.Server);
  // Both ends are loopback; the remote port is whatever the client got, so only nonzero is
  // checked.
  EXPECT_EQ(Pair.Server->RemoteAddress(), Loopback);
  EXPECT_EQ(Pair.Server->Address(), Loopback);
  EXPECT_EQ(Pair.Server->Port(), Pair.Listener->Port());
  EXPECT_NE(Pair.Server->RemotePort(), 0);
  EXPECT_TRUE(Pair.Server->Connected());
}

// ReadLN drops the CR LF, so "abc\r\ndef" gives "abc" and leaves the 3 bytes "def" for a plain
// Read of up to 8.
TEST(TdsSocket, ReadLNLeavesWhatFollowsTheLineInTheSocket) {
  TSocketPair Pair;
  ASSERT_TRUE(Pair.Client->WriteStr("abc\r\ndef"));
  std::string Line;
  EXPECT_TRUE(Pair.Server->ReadLN(Line));
  EXPECT_EQ(Line, "abc");
  char Rest[8] = {};
  EXPECT_EQ(Pair.Server->Read(Rest, sizeof(Rest)), 3);
  EXPECT_EQ(std::string(Rest, 3), "def");

  // A line that never ends within the bound is cut and reported as such.
  Pair.Client->WriteStr(std::string(10241, 'x'));
  EXPECT_FALSE(Pair.Server->ReadLN(Line));
  // All 10241 bytes are kept in Line even though the call returns false.
  EXPECT_EQ(Line.size(), 10241u);
}

// ReadStr appends to the string it is given and returns false once it holds 10240 bytes: 10238 +
// "b" is 10239 and true, + "c" is 10240 and false, with no socket error.
TEST(TdsSocket, ReadStrTurnsFalseAt10240Bytes) {
  TSocketPair Pair;
  std::string Str(10238, 'a');
  Pair.Client->WriteStr("b");
  EXPECT_TRUE(Pair.Server->ReadStr(Str));  // 10239 bytes
  Pair.Client->WriteStr("c");
  EXPECT_FALSE(Pair.Server->ReadStr(Str));  // 10240 bytes
  EXPECT_EQ(Str.size(), 10240u);
  EXPECT_FALSE(Pair.Server->Error());
}

TEST(TdsSocket, WaitForDataTimesOutAndSeesData) {
  TSocketPair Pair;
  EXPECT_EQ(Pair.Server->WaitForData(0, 50000), 0);
  std::thread Late([&] {
    Sleep(50);
    Pair.Client->WriteStr("x");
  });
  // The waiting call is made before the late byte can arrive, so it must block for it rather than
  // time out.
  EXPECT_EQ(Pair.Server->WaitForData(-1, -1), 1);  // no limit: returns only for the byte
  Late.join();
}

// The waiter's result stays at its start value -1 while it blocks; after Close it becomes
// something other than 0, the time-out result.
TEST(TdsSocket, CloseFromAnotherThreadWakesAWaitWithoutLimit) {
  TSocketPair Pair;
  std::atomic<int> Result{-1};
  std::thread Waiter([&] { Result = Pair.Server->WaitForData(-1, -1); });
  Sleep(100);
  EXPECT_EQ(Result.load(), -1);
  Pair.Server->Close();
  EXPECT_TRUE(WaitUntil([&] { return Result.load() != -1; }));
  Waiter.join();
  EXPECT_NE(Result.load(), 0);
}

// ReceiveAhead returns 0 on time-out and 1 once bytes arrived; those bytes count in
// PendingDataSize and WaitForData, and reads get them before the rest of the socket.
TEST(TdsSocket, ReceiveAheadHandsItsBytesToTheReadsInOrder) {
  TSocketPair Pair;
  // A time-out leaves the receive under way; what arrives later still comes first.
  EXPECT_EQ(Pair.Server->ReceiveAhead(50, 4), 0);
  ASSERT_TRUE(Pair.Client->WriteStr("ab\r\ncdefgh"));
  EXPECT_EQ(Pair.Server->ReceiveAhead(INFINITE, 4), 1);
  EXPECT_EQ(Pair.Server->PendingDataSize(), 10);  // 4 taken ahead, 6 still in the socket
  EXPECT_EQ(Pair.Server->WaitForData(0, 0), 1);
  std::string Line;
  EXPECT_TRUE(Pair.Server->ReadLN(Line));
  EXPECT_EQ(Line, "ab");
  std::string Rest;
  // ReadStr may return only part of the 6 remaining bytes, so it is looped until all arrived.
  while (Rest.size() < 6 && Pair.Server->ReadStr(Rest)) {
  }
  EXPECT_EQ(Rest, "cdefgh");

  // A read that meets a receive under way waits for it and takes its bytes.
  EXPECT_EQ(Pair.Server->ReceiveAhead(20, 16), 0);
  std::thread Late([&] {
    Sleep(50);
    Pair.Client->WriteStr("xyz");
  });
  char Buffer[16];
  // The Read gets 3 bytes, fewer than the 16 asked, because the pending receive completed with
  // just "xyz".
  EXPECT_EQ(Pair.Server->Read(Buffer, sizeof(Buffer)), 3);
  EXPECT_EQ(std::string(Buffer, 3), "xyz");
  Late.join();

  // The peer's end, taken ahead, shows at the read as a read of 0 bytes does.
  Pair.Client->Close();
  EXPECT_EQ(Pair.Server->ReceiveAhead(INFINITE, 16), 1);
  EXPECT_EQ(Pair.Server->Read(Buffer, sizeof(Buffer)), 0);
  EXPECT_TRUE(Pair.Server->ClosedGracefully());
  EXPECT_EQ(Pair.Server->LastError(), 10054);
  EXPECT_FALSE(Pair.Server->Connected());
}

// Woken by Close, both an unlimited and a 30000 receive return 2, apart from 0 for time-out and 1
// for data.
TEST(TdsSocket, CloseFromAnotherThreadWakesAReceiveAhead) {
  for (const DWORD Limit : {DWORD(INFINITE), DWORD(30000)}) {
    TSocketPair Pair;
    std::atomic<int> Result{-1};
    std::thread Waiter([&] { Result = Pair.Server->ReceiveAhead(Limit, 4096); });
    Sleep(100);
    EXPECT_EQ(Result.load(), -1);
    Pair.Server->Close();
    EXPECT_TRUE(WaitUntil([&] { return Result.load() != -1; }, 5000));
    Waiter.join();
    EXPECT_EQ(Result.load(), 2);
  }
}

// With an error set by hand, WriteAll and WriteStream both fail, and the server then finds nothing
// to read or pending.
TEST(TdsSocket, NothingIsSentWhileAnErrorIsRecorded) {
  TSocketPair Pair;
  Pair.Client->SetLastError(WSAECONNABORTED);
  EXPECT_FALSE(Pair.Client->WriteAll("abc", 3));
  TMemoryStream Stream;
  Stream.Write("abc", 3);
  Stream.SetPosition(0);
  EXPECT_FALSE(Pair.Client->WriteStream(Stream));
  EXPECT_EQ(Pair.Server->WaitForData(0, 100000), 0);
  EXPECT_EQ(Pair.Server->PendingDataSize(), 0);
}

// An empty stream still fires OnStreamProgress exactly once with 0, and nothing reaches the peer.
TEST(TdsSocket, EmptyStreamReportsOneProgressOfZero) {
  TSocketPair Pair;
  TMemoryStream Stream;
  std::vector<int64_t> Progress;
  Pair.Client->OnStreamProgress = [&](TStream&, int64_t Count) { Progress.push_back(Count); };
  EXPECT_TRUE(Pair.Client->WriteStream(Stream));
  EXPECT_EQ(Progress, std::vector<int64_t>{0});
  EXPECT_EQ(Pair.Server->WaitForData(0, 100000), 0);
}

TEST(TdsSocket, EightMegabyteStreamReachesASlowReaderIntact) {
  TSocketPair Pair;
  constexpr size_t Size = 8 * 1024 * 1024;
  TMemoryStream Stream;
  std::vector<uint8_t> Data(Size);
  uint32_t Seed = 12345;
  // A fixed seed gives the same varied bytes on each run, so a lost or shifted block changes the
  // comparison.
  for (auto& Byte : Data) Byte = static_cast<uint8_t>((Seed = Seed * 1103515245 + 12345) >> 16);
  Stream.Write(Data.data(), Data.size());
  Stream.SetPosition(0);
  int64_t Reported = 0;
  Pair.Client->OnStreamProgress = [&](TStream&, int64_t Count) { Reported += Count; };

  std::vector<uint8_t> Received;
  std::thread Reader([&] {
    char Buffer[1500];
    for (int Turn = 0; Received.size() < Size; ++Turn) {
      const int Got = Pair.Server->Read(Buffer, sizeof(Buffer));
      // A read of 0 or less ends the loop early; the size check after join reports it.
      if (Got <= 0) break;
      Received.insert(Received.end(), Buffer, Buffer + Got);
      if (Turn % 64 == 0) Sleep(1);  // slower than the writer: its sends block on a full window
    }
  });
  EXPECT_TRUE(Pair.Client->WriteStream(Stream));
  Reader.join();
  EXPECT_EQ(Reported, static_cast<int64_t>(Size));
  ASSERT_EQ(Received.size(), Size);
  EXPECT_TRUE(Received == Data);
}

// On UDP a read of 0 is an empty datagram, not the peer's end: the socket stays open and the next
// datagram still arrives with its sender.
TEST(TdsSocket, ZeroByteDatagramDoesNotCloseAUdpSocket) {
  TdsSocket Receiver(true);
  Receiver.SetAddress(Loopback);
  ASSERT_TRUE(Receiver.CreateSocket());
  ASSERT_TRUE(Receiver.Bind());
  TdsSocket Sender(true);
  ASSERT_TRUE(Sender.CreateSocket());
  ASSERT_TRUE(Sender.WriteTo(Loopback, Receiver.Port(), "", 0));
  ASSERT_TRUE(Sender.WriteTo(Loopback, Receiver.Port(), "ping", 4));

  char Buffer[16];
  EXPECT_EQ(Receiver.Read(Buffer, sizeof(Buffer)), 0);
  EXPECT_FALSE(Receiver.ClosedGracefully());
  EXPECT_NE(Receiver.Socket(), INVALID_SOCKET);
  uint32_t From = 0;
  uint16_t FromPort = 0;
  EXPECT_EQ(Receiver.ReadFrom(Buffer, sizeof(Buffer), From, FromPort), 4);
  EXPECT_EQ(std::string(Buffer, 4), "ping");
  EXPECT_EQ(From, Loopback);
  EXPECT_NE(FromPort, 0);
}

TEST(TdsSocket, OptionsAndAdoption) {
  TSocketPair Pair;
  EXPECT_TRUE(Pair.Client->SetKeepAlive(true));
  EXPECT_TRUE(Pair.Client->SetBlocking(false));
  char Byte;
  // Once non-blocking, a read with nothing available returns -1 with WSAEWOULDBLOCK instead of
  // waiting.
  EXPECT_EQ(Pair.Client->Read(&Byte, 1), -1);
  EXPECT_EQ(Pair.Client->LastError(), WSAEWOULDBLOCK);

  // Adopting a handle clears the error and the old handle goes.
  const SOCKET Handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  Pair.Client->SetSocket(Handle);
  EXPECT_EQ(Pair.Client->LastError(), 0);
  EXPECT_EQ(Pair.Client->Socket(), Handle);
  // Connected() is true for the adopted handle, though it was never connected.
  EXPECT_TRUE(Pair.Client->Connected());
}
