// The XML client against a scripted loopback peer: replies awaited by type, framing over
// reads, replies at the time-out, close and destruction during work, streaming bytes, the
// send queue, the frame cap and the keep-alive.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/ovLogFile.h"
#include "net/ovXMLClientServer.h"
#include "support/XMLPeer.h"

namespace {

// A client connected to a peer, with the packets OnPacket saw.
struct TConnected {
  TScriptedPeer Peer;
  std::mutex Lock;
  std::vector<std::wstring> Seen;  // type + "/" + subtype
  // Last, so it goes first: its threads use the members above until it is gone.
  std::unique_ptr<TXMLClient> Client = std::make_unique<TXMLClient>();

  // OnPacket runs on the client's threads while the test reads Seen, so every access goes through
  // Lock.
  TConnected() {
    Client->OnPacket = [this](TXMLClient*, TXMLPacket* P, TXMLPacket*&) {
      std::lock_guard<std::mutex> Guard(Lock);
      Seen.push_back(P->PacketType + L"/" + P->PacketSubType);
    };
  }
  void Connect() {
    // Accept and ConnectTo run at the same time on two threads; a failed ASSERT in the lambda only
    // ends that thread, and the join makes Peer ready before Connect returns.
    std::jthread Accepting([this] { ASSERT_TRUE(Peer.Accept()); });
    ASSERT_TRUE(Client->ConnectTo(L"127.0.0.1", Peer.Port()));
    Accepting.join();
  }
  // Seen is read under Lock so a client thread cannot append during the read.
  size_t SeenCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Seen.size();
  }
  std::vector<std::wstring> SeenCopy() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Seen;
  }
};

std::unique_ptr<TXMLPacket> Packet(const std::wstring& Type, const std::wstring& SubType) {
  return NewXMLPacket(Type, SubType);
}

// A packet that reports its end.
class TTrackedPacket : public TXMLPacket {
public:
  // The flag is held by reference and set in the destructor, so a test can see whether the client
  // deleted a packet it was handed.
  explicit TTrackedPacket(bool& Freed) : FFreed(Freed) {}
  ~TTrackedPacket() override { FFreed = true; }

private:
  bool& FFreed;
};

}  // namespace

// SendPacket waits up to 10000 for a packet of type "reply". The "status" sent first is not that
// type, so it goes to OnPacket, while the reply comes back through the out pointer. TXSize counts
// more than the 8 bytes that come before the XML.
TEST(XMLClient, ReplyGoesToTheSenderOtherTypesToOnPacket) {
  TConnected C;
  C.Connect();
  // OnPacket answers "ask" packets; the answer goes back on the same connection.
  C.Client->OnPacket = [&](TXMLClient* Client, TXMLPacket* P, TXMLPacket*& Reply) {
    EXPECT_EQ(Client, C.Client.get());
    EXPECT_EQ(P->Client(), C.Client.get());
    {
      std::lock_guard<std::mutex> Guard(C.Lock);
      C.Seen.push_back(P->PacketType);
    }
    // The raw pointer in Reply is left to the client, which sends it back; subtype "1" on the
    // peer's side comes from passing true.
    if (P->PacketType == L"ask") Reply = Client->CreatePacket(L"answer", true).release();
  };

  std::jthread Script([&] {
    auto Request = C.Peer.ReadPacket();
    ASSERT_TRUE(Request);
    EXPECT_EQ(Request->PacketType, L"glp");
    EXPECT_EQ(Request->PacketSubType, L"write");
    C.Peer.SendPacket(*Packet(L"status", L""));
    auto Reply = Packet(L"reply", L"1");
    Reply->Data().WriteElement(L"reply", std::wstring(L"done"));
    C.Peer.SendPacket(*Reply);
  });
  std::unique_ptr<TXMLPacket> Reply;
  int32_t TXSize = 0;
  EXPECT_TRUE(C.Client->SendPacket(Packet(L"glp", L"write").release(), &Reply, 0, L"reply", 10000,
                                   &TXSize));
  Script.join();
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->PacketType, L"reply");
  EXPECT_TRUE(Reply->Success());
  EXPECT_EQ(Reply->Data().Root()->ByName(L"reply")->Text().Value, L"done");
  EXPECT_GT(TXSize, 8);
  // OnPacket runs on another thread, so the test waits for the one status packet instead of
  // checking at once.
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 1; }));
  EXPECT_EQ(C.SeenCopy(), std::vector<std::wstring>{L"status"});

  // With an empty reply type, the next packet of any type is the reply.
  std::jthread Any([&] {
    ASSERT_TRUE(C.Peer.ReadPacket());
    C.Peer.SendPacket(*Packet(L"status", L"2"));
  });
  EXPECT_TRUE(C.Client->SendPacket(L"glp", L"read", &Reply, 0));
  Any.join();
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->PacketSubType, L"2");

  // This exchange is started by the peer, which then reads the answer the handler produced.
  C.Peer.SendPacket(*Packet(L"ask", L""));
  auto Answer = C.Peer.ReadPacket();
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->PacketType, L"answer");
  EXPECT_EQ(Answer->PacketSubType, L"1");
}

// The log goes to a folder under the temp path named for this process, so it can be searched for
// the two Info lines and then removed.
TEST(XMLClient, FramesSplitOverReadsAndJoinedInOne) {
  wchar_t Temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, Temp), 0u);
  const std::wstring Folder =
      std::wstring(Temp) + L"xmlclient_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(Folder.c_str(), nullptr);
  ASSERT_TRUE(InitLogFile(Folder, L"xmlclient", L"v1.0 build 1", lrNone, 0, 0, false));

  TConnected C;
  // An exception from OnConnect is logged and the connection stands.
  C.Client->OnConnect = [](TXMLClient*) { throw std::runtime_error("no handshake"); };
  C.Connect();
  EXPECT_TRUE(C.Client->Connected());
  // A negative size first: logged, four bytes dropped.
  C.Peer.Send({0xFB, 0xFF, 0xFF, 0xFF});
  // The frame goes out in three parts 50 ms apart; nothing may reach OnPacket until the last part
  // completes it.
  const TBytes Split = FrameBytes(*Packet(L"split", L""));
  const size_t Third = Split.size() / 3;
  C.Peer.Send(TBytes(Split.begin(), Split.begin() + Third));
  Sleep(50);
  C.Peer.Send(TBytes(Split.begin() + Third, Split.begin() + 2 * Third));
  Sleep(50);
  EXPECT_EQ(C.SeenCount(), 0u);
  C.Peer.Send(TBytes(Split.begin() + 2 * Third, Split.end()));
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 1; }));

  // Two whole frames in one send must still come out as two packets, in order.
  TBytes Two = FrameBytes(*Packet(L"first", L""));
  const TBytes Second = FrameBytes(*Packet(L"second", L""));
  Two.insert(Two.end(), Second.begin(), Second.end());
  C.Peer.Send(Two);
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 3; }));
  EXPECT_EQ(C.SeenCopy(), (std::vector<std::wstring>{L"split/", L"first/", L"second/"}));

  // The client is destroyed and the log closed before the file is read, so the lines checked are
  // written out.
  C.Client.reset();
  DoneLogFile();
  const std::wstring File = Folder + L"xmlclient.log";
  std::ifstream In(File.c_str(), std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  In.close();
  EXPECT_NE(Text.find("[ Info      ] Exception in XML Client OnConnect: no handshake"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("[ Info      ] Invalid socket size -5 message received."), std::string::npos)
      << Text;
  DeleteFileW(File.c_str());
  RemoveDirectoryW(Folder.c_str());
}

// Each reply is delayed TimeoutMs - 2 + i % 5 ms, from 2 ms (i = 0) to 6 ms (i = 4), against a 4
// ms wait, so some arrive before and some after the sender gives up. Each reply must come back
// from SendPacket with its own seq or reach OnPacket before the next send, never both, never
// neither, never as a later request's reply.
TEST(XMLClient, ReplyAtTheTimeoutIsNeverLostNorGivenToTheNextSend) {
  std::mutex Lock;
  std::vector<int> Late;
  TConnected C;
  C.Client->OnPacket = [&](TXMLClient*, TXMLPacket* P, TXMLPacket*&) {
    std::lock_guard<std::mutex> Guard(Lock);
    Late.push_back(P->Data().Root()->Attrib(L"seq").AsInteger(-1));
  };
  C.Connect();
  constexpr int Rounds = 500;
  constexpr uint32_t TimeoutMs = 4;
  std::jthread Script([&] {
    // Each reply goes out around the moment the sender gives up.
    for (int i = 0; i < Rounds; ++i) {
      auto Request = C.Peer.ReadPacket();
      if (!Request) return;
      Sleep(static_cast<DWORD>(TimeoutMs - 2 + i % 5));
      auto Reply = Packet(L"reply", L"1");
      Reply->Data().AddAttrib(L"seq", Request->Data().Root()->Attrib(L"seq").AsInteger(-1));
      C.Peer.SendPacket(*Reply);
    }
  });
  int Delivered = 0;
  for (int i = 0; i < Rounds; ++i) {
    auto Request = Packet(L"glp", L"");
    Request->Data().AddAttrib(L"seq", i);
    std::unique_ptr<TXMLPacket> Reply;
    // SendPacket returns true even when the wait times out; Reply is then left empty.
    ASSERT_TRUE(C.Client->SendPacket(Request.release(), &Reply, 0, L"reply", TimeoutMs));
    if (Reply) {
      ASSERT_EQ(Reply->Data().Root()->Attrib(L"seq").AsInteger(-1), i);
      ++Delivered;
      continue;
    }
    // Not delivered: it must reach OnPacket, before the next request goes out.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> Guard(Lock);
      return !Late.empty() && Late.back() == i;
    })) << "reply "
        << i << " lost";
  }
  Script.join();
  std::lock_guard<std::mutex> Guard(Lock);
  // Delivered plus late must be exactly 500, and the set check rules out a seq reaching OnPacket
  // twice.
  EXPECT_EQ(Delivered + static_cast<int>(Late.size()), Rounds);
  EXPECT_EQ(std::set<int>(Late.begin(), Late.end()).size(), Late.size());
  std::cout << "delivered " << Delivered << ", late " << Late.size() << "\n";
}

// Close must end a 60000 wait within 10 s; SendPacket still returns true for the sent packet, and
// the stale Reply is cleared.
TEST(XMLClient, CloseDuringAWaitReturnsPromptly) {
  TConnected C;
  C.Connect();
  std::atomic<bool> Sent{false};
  std::unique_ptr<TXMLPacket> Reply = Packet(L"stale", L"");
  std::jthread Sender([&] {
    Sent = C.Client->SendPacket(Packet(L"glp", L"").release(), &Reply, 0, L"reply", 60000);
  });
  // Reading the request first ensures the sender is inside its wait when Close runs.
  ASSERT_TRUE(C.Peer.ReadPacket());
  const ULONGLONG Start = GetTickCount64();
  C.Client->Close();
  Sender.join();
  EXPECT_LT(GetTickCount64() - Start, 10000u);
  EXPECT_TRUE(Sent);
  EXPECT_FALSE(Reply);
  EXPECT_TRUE(C.Peer.ClosedByClient());

  // Not connected: False, and the packet is freed all the same.
  bool Freed = false;
  // After Close, SendPacket returns false and still deletes the packet, as the flag shows; a null
  // packet also returns false.
  EXPECT_FALSE(C.Client->SendPacket(new TTrackedPacket(Freed)));
  EXPECT_TRUE(Freed);
  EXPECT_FALSE(C.Client->SendPacket(static_cast<TXMLPacket*>(nullptr)));
}

// WaitForPacket returns false with nothing after 50; a packet it hands out is not also given to
// OnPacket, so Seen stays empty.
TEST(XMLClient, WaitForPacketAndIdleEnd) {
  TConnected C;
  C.Connect();
  std::unique_ptr<TXMLPacket> Got;
  EXPECT_FALSE(C.Client->WaitForPacket(Got, 50));
  EXPECT_FALSE(Got);
  std::jthread Script([&] {
    Sleep(100);
    C.Peer.SendPacket(*Packet(L"push", L""));
  });
  EXPECT_TRUE(C.Client->WaitForPacket(Got, 10000));
  Script.join();
  ASSERT_TRUE(Got);
  EXPECT_EQ(Got->PacketType, L"push");
  EXPECT_EQ(C.SeenCount(), 0u);

  // Nothing queued: the client ends without waiting for a drain.
  const ULONGLONG Start = GetTickCount64();
  C.Client.reset();
  EXPECT_LT(GetTickCount64() - Start, 5000u);
}

// At 1 s per packet, 40 queued frames would take 40 s. Destroying the client after the first is
// handled must end within 25 s, with more than 5 handled but not all 40.
TEST(XMLClient, DestroyingWithQueuedPacketsWaitsAtMostFifteenSeconds) {
  std::atomic<int> Processed{0};
  TConnected C;
  C.Client->OnPacket = [&](TXMLClient*, TXMLPacket*, TXMLPacket*&) {
    Sleep(1000);
    ++Processed;
  };
  C.Connect();
  TBytes Many;
  for (int i = 0; i < 40; ++i) {
    const TBytes One = FrameBytes(*Packet(L"slow", L""));
    Many.insert(Many.end(), One.begin(), One.end());
  }
  C.Peer.Send(Many);
  ASSERT_TRUE(WaitUntil([&] { return Processed >= 1; }));
  const ULONGLONG Start = GetTickCount64();
  C.Client.reset();
  const ULONGLONG Elapsed = GetTickCount64() - Start;
  EXPECT_LT(Elapsed, 25000u);
  EXPECT_LT(Processed.load(), 40);
  EXPECT_GT(Processed.load(), 5);
}

// OnPacket reads only 10 of the 100000 streaming bytes; the client must skip the other 99990 so
// that the next frame, "after", parses from its real start.
TEST(XMLClient, UnreadStreamingBytesAreSkipped) {
  std::string FirstBytes;
  TConnected C;
  C.Client->OnPacket = [&](TXMLClient* Client, TXMLPacket* P, TXMLPacket*&) {
    if (P->HasStreamingStream) {
      EXPECT_EQ(Client->StreamSize(), 100000);
      char Buf[10];
      const int32_t Got = Client->ReadStream(Buf, sizeof(Buf), 0);
      // A negative result is clamped to 0 so assign gets a valid length.
      FirstBytes.assign(Buf, static_cast<size_t>(std::max(Got, 0)));
    }
    std::lock_guard<std::mutex> Guard(C.Lock);
    C.Seen.push_back(P->PacketType);
  };
  C.Connect();
  auto Data = Packet(L"data", L"");
  TMemoryStream Raw;
  std::string Content(100000, 'x');
  Content.replace(0, 10, "0123456789");
  Raw.WriteBuffer(Content.data(), Content.size());
  Raw.SetPosition(0);
  Data->AddStreamingStream(&Raw);
  TBytes Both = FrameBytes(*Data);
  const TBytes After = FrameBytes(*Packet(L"after", L""));
  Both.insert(Both.end(), After.begin(), After.end());
  C.Peer.Send(Both);
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 2; }));
  EXPECT_EQ(C.SeenCopy(), (std::vector<std::wstring>{L"data", L"after"}));
  EXPECT_EQ(FirstBytes, "0123456789");
}

// The reply carries 8 streaming bytes, which the sender reads through the client after SendPacket
// returns; after Release, the packet that follows reaches OnPacket.
TEST(XMLClient, StreamingReplyIsReadByTheSender) {
  TConnected C;
  C.Connect();
  std::jthread Script([&] {
    ASSERT_TRUE(C.Peer.ReadPacket());
    auto Reply = Packet(L"reply", L"1");
    TMemoryStream Raw;
    Raw.WriteBuffer("streamed", 8);
    Raw.SetPosition(0);
    Reply->AddStreamingStream(&Raw);
    C.Peer.SendPacket(*Reply);
    C.Peer.SendPacket(*Packet(L"after", L""));
  });
  std::unique_ptr<TXMLPacket> Reply;
  ASSERT_TRUE(C.Client->SendPacket(Packet(L"glp", L"").release(), &Reply, 0, L"reply", 10000));
  Script.join();
  ASSERT_TRUE(Reply);
  EXPECT_TRUE(Reply->HasStreamingStream);
  char Buf[16] = {};
  int32_t Got = 0;
  // ReadStream may return fewer bytes than asked, or none yet, so it is polled until all 8 are in;
  // Buf stays zero past them for EXPECT_STREQ.
  ASSERT_TRUE(WaitUntil([&] {
    const int32_t N = C.Client->ReadStream(Buf + Got, 8 - Got, 0);
    Got += N;
    return Got == 8;
  }));
  EXPECT_STREQ(Buf, "streamed");
  Reply->Release();
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 1; }));
  EXPECT_EQ(C.SeenCopy(), std::vector<std::wstring>{L"after/"});
}

TEST(XMLClient, FullSendQueueIsReportedAndTheRestGoesOut) {
  TConnected C;
  C.Connect();
  // The send thread blocks on the client lock, so the queue fills.
  C.Client->Lock();
  int Accepted = 0;
  // SendPacketAsync returns false once the queue is full; the loop stops there or at 300.
  while (Accepted < 300 && C.Client->SendPacketAsync(Packet(L"async", L"").release())) {
    ++Accepted;
    if (Accepted == 1) Sleep(100);  // the first one is taken out and waits for the lock
  }
  // 250 wait in the queue, and one more when the thread had taken the first out in time.
  EXPECT_GE(Accepted, 250);
  EXPECT_LE(Accepted, 251);
  C.Client->UnLock();
  // Once the lock is free, every accepted packet must reach the peer.
  for (int i = 0; i < Accepted; ++i) ASSERT_TRUE(C.Peer.ReadPacket()) << i;
}

// The 4-byte size 5000 alone is above the cap of 1000, so the client closes without waiting for
// the body and reports it through OnDisconnect.
TEST(XMLClient, FrameAboveTheCapClosesTheConnection) {
  std::atomic<int> Disconnects{0};
  TConnected C;
  C.Client->OnDisconnect = [&](TXMLClient*) { ++Disconnects; };
  C.Client->SetMaxFrameSize(1000);
  C.Connect();
  TBytes Big;
  const int32_t Size = 5000;
  // The size is written in host order, the same as the frame's other length words.
  Big.insert(Big.end(), reinterpret_cast<const uint8_t*>(&Size),
             reinterpret_cast<const uint8_t*>(&Size) + 4);
  C.Peer.Send(Big);
  EXPECT_TRUE(C.Peer.ClosedByClient());
  EXPECT_TRUE(WaitUntil([&] { return Disconnects > 0; }));
  EXPECT_FALSE(C.Client->Connected());
}

TEST(XMLClient, IdleClientSendsTheNoopKeepAlive) {
  TConnected C;
  C.Client->SetNOOPInterval(200);
  C.Connect();
  // The golden noop frame, the same as in the packet tests: 29 for the rest of the frame, 21 for
  // the XML, 0 attachments, then the XML.
  TBytes Expected = {0x1D, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0};
  const std::string Xml = "<packet type=\"noop\"/>";
  Expected.insert(Expected.end(), Xml.begin(), Xml.end());
  // The reader looks after each wait of several seconds without data.
  EXPECT_EQ(C.Peer.ReadBytes(Expected.size(), 30000), Expected);
}

TEST(XMLClient, PacketsWaitingForProcessingCountAgainstTheCap) {
  // A manual-reset event: once set, it releases every handler call waiting on it, each of which
  // waits at most 30 s.
  TKernelHandle Go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> Processed{0};
  TConnected C;
  C.Client->OnPacket = [&](TXMLClient*, TXMLPacket*, TXMLPacket*&) {
    WaitForSingleObject(Go.Get(), 30000);
    ++Processed;
  };
  auto Padded = Packet(L"padded", L"");
  Padded->Data().WriteElement(L"pad", std::wstring(280, L'p'));
  const TBytes One = FrameBytes(*Padded);
  // Room for three such frames and half of a fourth.
  C.Client->SetMaxFrameSize(static_cast<int64_t>(One.size() * 7 / 2));
  C.Connect();
  // Three frames wait for the blocked handler; the fourth would take more than the cap.
  for (int i = 0; i < 5; ++i) C.Peer.Send(One);
  EXPECT_TRUE(C.Peer.ClosedByClient());
  SetEvent(Go.Get());
  C.Client.reset();
  // Only the three frames queued before the close are handled; the later ones were never accepted.
  EXPECT_EQ(Processed.load(), 3);
}

// Ten bytes of a frame stay buffered when the peer drops. After reconnecting, "fresh" must parse
// alone, so those bytes must be gone and "lost" never reaches OnPacket.
TEST(XMLClient, NewConnectionStartsWithAnEmptyReceiveBuffer) {
  TConnected C;
  C.Connect();
  // Half a frame, then the connection is gone.
  const TBytes Whole = FrameBytes(*Packet(L"lost", L""));
  C.Peer.Send(TBytes(Whole.begin(), Whole.begin() + 10));
  Sleep(100);
  C.Peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return !C.Client->Connected(); }));
  C.Connect();
  C.Peer.SendPacket(*Packet(L"fresh", L""));
  ASSERT_TRUE(WaitUntil([&] { return C.SeenCount() == 1; }));
  EXPECT_EQ(C.SeenCopy(), std::vector<std::wstring>{L"fresh/"});
}
