#include "relaycore/glpTCPServer.h"

#include "foundation/ovStringTools.h"
#include "net/support/FakeNetClock.h"
#include "net/support/NetTestTools.h"
#include "support/GLPSender.h"
#include "relaycore/GLPUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The server with every client wired as the relay wires it, to a handler the test chooses.
class GLPServerTest : public ::testing::Test {
protected:
  TGLPServer Server;
  std::mutex Lock;
  std::vector<std::wstring> Logs;
  bool UCS2 = false;
  bool ForceEnglish = true;
  TTCPDataEvent Handler;
  std::vector<std::wstring> Raw;

  void SetUp() override {
    Server.SetOnLog([this](const std::wstring& Msg) {
      std::lock_guard<std::mutex> Guard(Lock);
      Logs.push_back(Msg);
    });
    Server.OnClientConnect = [this](TSocketServer*, TSocketClient* Client) {
      auto* GLPClient = static_cast<TGLPClient*>(Client);
      GLPClient->SetDataIsUCS2(UCS2);
      GLPClient->SetForceEnglish(ForceEnglish);
      GLPClient->SetOnDataEvent(Handler);
      GLPClient->SetOnRawDataEvent([this](TGLPClient*, const std::wstring& Data) {
        std::lock_guard<std::mutex> Guard(Lock);
        Raw.push_back(Data);
      });
    };
  }
  void Start() { ASSERT_TRUE(Server.Start(0)); }

  bool Logged(const std::wstring& Msg) {
    std::lock_guard<std::mutex> Guard(Lock);
    return std::find(Logs.begin(), Logs.end(), Msg) != Logs.end();
  }
  size_t RawCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Raw.size();
  }
};

// Consumes every complete line and answers "ok " + line for each.
void EchoLines(TGLPClient*, std::wstring& Data, std::wstring& Reply) {
  for (size_t End; (End = Data.find(L"\r\n")) != std::wstring::npos; Data.erase(0, End + 2))
    Reply += L"ok " + Data.substr(0, End) + L"\r\n";
}

}  // namespace

TEST_F(GLPServerTest, EachClientIsAnsweredOnItsOwnConnectionInAnsi) {
  Handler = EchoLines;
  Start();
  TSender A(Server.Port()), B(Server.Port());
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 2; }));
  ASSERT_TRUE(A.Send("V\\6\\1\\\\\r\n"));
  ASSERT_TRUE(B.Send("V\\7\\\xE9\\\\\r\nV\\8\\"));
  EXPECT_EQ(A.Lines(1), "ok V\\6\\1\\\\\r\n");
  // 8-bit input read in code page 1252 and answered in the system's ANSI code page.
  EXPECT_EQ(B.Lines(1), WideToCodePage(L"ok V\\7\\\x00E9\\\\\r\n", CP_ACP));
  ASSERT_TRUE(B.Send("1\\\\\r\n"));
  EXPECT_EQ(B.Lines(1), "ok V\\8\\1\\\\\r\n");
}

TEST_F(GLPServerTest, ForceEnglishReadsDirectKeyCodesWhateverTheCodePage) {
  Start();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("\xC0\xF8"));
  ASSERT_TRUE(WaitUntil([&] { return RawCount() == 1; }));
  EXPECT_EQ(Raw[0], L"\x00C0\x00F8");
}

TEST_F(GLPServerTest, Ucs2LinesSplitAcrossReadsAndLinesLeftWaitingStay) {
  UCS2 = true;
  // Takes one line per call, so a second line of the same read is still waiting when more comes.
  std::vector<std::wstring> Taken;
  Handler = [&](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    const size_t End = Data.find(L"\r\n");
    if (End == std::wstring::npos) return;
    std::lock_guard<std::mutex> Guard(Lock);
    Taken.push_back(Data.substr(0, End));
    Data.erase(0, End + 2);
    Reply = L"*\r\n";
  };
  Start();
  TSender A(Server.Port());
  const std::string Two = Utf16Bytes(L"V\\6\\\x4E2D\\\\\r\nV\\7\\1\\\\\r\n");
  ASSERT_TRUE(A.Send(Two.substr(0, 13)));
  Sleep(50);  // most likely two reads; every split is the decoder test's
  ASSERT_TRUE(A.Send(Two.substr(13)));
  EXPECT_EQ(A.Lines(1), "*\r\n");
  ASSERT_TRUE(A.Send(Utf16Bytes(L"V\\8\\1\\\\\r\n")));
  EXPECT_EQ(A.Lines(1), "*\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Guard(Lock);
    return Taken.size() == 2;
  }));
  EXPECT_EQ(Taken[0], L"V\\6\\\x4E2D\\\\");
  EXPECT_EQ(Taken[1], L"V\\7\\1\\\\");  // not overwritten by the line that came after it
}

TEST_F(GLPServerTest, FullUcs2DecoderIsLoggedAndTheClientKeepsListening) {
  UCS2 = true;
  Handler = EchoLines;
  Start();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send(Utf16Bytes(std::wstring(5000, L'A'))));
  ASSERT_TRUE(A.Send(Utf16Bytes(L"\r\nV\\6\\1\\\\\r\n")));
  const std::string Got = A.Lines(2);
  EXPECT_NE(Got.find("ok V\\6\\1\\\\\r\n"), std::string::npos) << Got;
  EXPECT_TRUE(Logged(L"Recoverable buffer overflow occured."));
}

TEST_F(GLPServerTest, DataTimeoutDropsTheHalfLineBeforeNewBytes) {
  TFakeNetClock Clock;
  TGLP GLP;
  Handler = [&](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    GLP.ProcessBuffer(Data, Reply);
  };
  Server.SetDataTimeOut(500);
  Start();
  TSender A(Server.Port());
  ASSERT_TRUE(A.Send("V\\6\\1"));
  ASSERT_TRUE(WaitUntil([&] { return RawCount() == 1; }));
  Clock.Advance(600);
  ASSERT_TRUE(A.Send("\\\\\r\n"));
  const std::string Reply = A.Lines(1);
  EXPECT_EQ(Reply.substr(0, 2), "E\\") << Reply;
  EXPECT_TRUE(Logged(L"Data timeout exceeded, discarding buffer: V\\6\\1"));

  // Within the time-out the pieces join.
  ASSERT_TRUE(A.Send("V\\6\\1"));
  ASSERT_TRUE(WaitUntil([&] { return RawCount() == 3; }));
  Clock.Advance(400);
  ASSERT_TRUE(A.Send("\\\\\r\n"));
  EXPECT_EQ(A.Lines(1).substr(0, 3), "*\r\n");
}

TEST_F(GLPServerTest, ADiscardedBufferIsOneLogLine) {
  TFakeNetClock Clock;
  TGLP GLP;
  Handler = [&](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    GLP.ProcessBuffer(Data, Reply);
  };
  Server.SetDataTimeOut(500);
  Start();
  TSender A(Server.Port());
  // A CR and an LF that make no line end of their own, and a CR still waiting for its LF.
  ASSERT_TRUE(A.Send("a\rforged\nb\x01\r"));
  ASSERT_TRUE(WaitUntil([&] { return RawCount() == 1; }));
  Clock.Advance(600);
  ASSERT_TRUE(A.Send("V\\6\\1\\\\\r\n"));
  EXPECT_EQ(A.Lines(2), "*\r\n*V\\1\\\\\r\n");
  EXPECT_TRUE(Logged(L"Data timeout exceeded, discarding buffer: a forged b  "));
}

TEST_F(GLPServerTest, SilentClientGetsNoopAndStaysConnected) {
  TFakeNetClock Clock;
  Handler = EchoLines;
  Start();
  TSender A(Server.Port());
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
  // The server's idle passes wait a second of this clock, counted from when each pass ended: a
  // pass that ends after a move waits for a further second. So the clock goes on a second at a
  // time until the client hears something, as real time would.
  const auto AdvanceUntilHeard = [&](uint64_t Ms) {
    Clock.Advance(Ms);
    for (int Second = 0; Second < 100 && A.Quiet(50); ++Second) Clock.Advance(1000);
  };
  Clock.Advance(59000);
  EXPECT_TRUE(A.Quiet(1500));
  AdvanceUntilHeard(2000);
  EXPECT_EQ(A.Lines(1), "noop\\\\\r\n");
  // The log line follows the write, so the client may read the noop first.
  EXPECT_TRUE(WaitUntil([&] { return Logged(L"noop..."); }));
  AdvanceUntilHeard(61000);
  EXPECT_EQ(A.Lines(1), "noop\\\\\r\n");
  ASSERT_TRUE(A.Send("y\\\r\n"));
  EXPECT_EQ(A.Lines(1), "ok y\\\r\n");
  EXPECT_EQ(Server.ClientCount(), 1);
}

TEST_F(GLPServerTest, SendDataReachesEveryClientOnce) {
  Start();
  Server.SendData("X\\nobody\\\\\r\n");  // no client: nothing happens
  TSender A(Server.Port()), B(Server.Port()), C(Server.Port());
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 3; }));
  Server.SendData("X\\1\\\\\r\n");
  for (TSender* S : {&A, &B, &C}) {
    EXPECT_EQ(S->Lines(1), "X\\1\\\\\r\n");
    EXPECT_TRUE(S->Quiet(100));
  }
  // A client gone does not keep the others from theirs.
  B.Socket().Close();
  Server.SendData("X\\2\\\\\r\n");
  Server.SendData("X\\3\\\\\r\n");
  EXPECT_EQ(A.Lines(2), "X\\2\\\\\r\nX\\3\\\\\r\n");
  EXPECT_EQ(C.Lines(2), "X\\2\\\\\r\nX\\3\\\\\r\n");
  EXPECT_TRUE(WaitUntil([&] { return Server.ClientCount() == 2; }));
}

TEST_F(GLPServerTest, RepliesAndBroadcastsNeverInterleave) {
  const std::wstring Big(200000, L'r');
  Handler = [&](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    for (size_t End; (End = Data.find(L"\r\n")) != std::wstring::npos; Data.erase(0, End + 2))
      Reply += Big + L"\r\n";
  };
  Start();
  TSender A(Server.Port());
  ASSERT_TRUE(WaitUntil([&] { return Server.ClientCount() == 1; }));
  constexpr int Rounds = 10;
  std::thread Broadcaster([&] {
    const std::string Line = std::string(200000, 'b') + "\r\n";
    for (int i = 0; i < Rounds; ++i) Server.SendData(Line);
  });
  for (int i = 0; i < Rounds; ++i) A.Send("V\\1\\\\\r\n");
  const std::string Got = A.Lines(2 * Rounds);
  Broadcaster.join();
  size_t Lines = 0;
  for (size_t From = 0, End; (End = Got.find("\r\n", From)) != std::string::npos; From = End + 2) {
    const std::string Line = Got.substr(From, End - From);
    ASSERT_EQ(Line.size(), 200000u);
    EXPECT_EQ(Line.find_first_not_of(Line[0]), std::string::npos) << "line " << Lines;
    ++Lines;
  }
  EXPECT_EQ(Lines, 2u * Rounds);
}

TEST_F(GLPServerTest, BurstOfSendersConnectingAtOnceIsEveryOneAnswered) {
  Handler = EchoLines;
  Start();
  constexpr int Senders = 256;
  constexpr int Connectors = 8;
  std::vector<std::unique_ptr<TSender>> All(Senders);
  std::vector<std::thread> Threads;
  for (int c = 0; c < Connectors; ++c)
    Threads.emplace_back([&, c] {
      for (int i = c; i < Senders; i += Connectors)
        All[i] = std::make_unique<TSender>(Server.Port());
    });
  for (std::thread& T : Threads) T.join();
  for (int i = 0; i < Senders; ++i)
    ASSERT_TRUE(All[i]->Send("V\\6\\" + std::to_string(i) + "\\\\\r\n")) << "sender " << i;
  for (int i = 0; i < Senders; ++i)
    EXPECT_EQ(All[i]->Lines(1), "ok V\\6\\" + std::to_string(i) + "\\\\\r\n") << "sender " << i;
  EXPECT_EQ(Server.ClientCount(), Senders);
  All.clear();
  EXPECT_TRUE(WaitUntil([&] { return Server.ClientCount() == 0; }));
}
