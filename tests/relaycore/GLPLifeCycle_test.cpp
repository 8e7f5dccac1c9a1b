// TGLP started and stopped as the relay does it, headless: TCP clients through the parser and the
// engine connection to a fake engine, the settings' data time-out, Init without a serial device
// and Init -> DeInit -> Init on the same port.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovXML.h"
#include "net/support/FakeNetClock.h"
#include "net/support/NetTestTools.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "support/FakeEngine.h"
#include "support/GLPSender.h"

#include <gtest/gtest.h>

namespace {

// A COM port number no test maps to a device.
constexpr uint16_t NoSerialDevice = 251;
// Read take 5 on channel 1 (direct keys in code page 1252) and what the engine gets for it.
const std::string ReadTake5 = "Y\\\xC5\xF8\\\\\r\n";
const std::wstring ReadTake5Packet = L"takeid=5 repeatedread=0 channel=1";

class LifeCycle : public ::testing::Test {
protected:
  TFakeEngine Engine;
  TRemoteConnection Connection;
  TGLP GLP;
  std::mutex LogLock;
  std::vector<std::wstring> Logs;

  LifeCycle() {
    Connection.SetRemoteHost(L"127.0.0.1");
    Connection.SetRemotePort(Engine.Port());
    GLP.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring&) {
      std::lock_guard<std::mutex> guard(LogLock);
      Logs.push_back(Msg);
    });
    GLP.SetOnBeforeCommand([this](TGLP*) { Connection.BeforeCommand(); });
    GLP.SetOnCommand([this](TGLP*, PCommandRecord R) { Connection.AddCommand(std::move(R)); });
    GLP.SetOnAfterCommand(
        [this](TGLP*, std::wstring& Reply) { Reply = Connection.AfterCommand(); });
    GLP.Comport().SetPort(NoSerialDevice);
    GLP.SetTCPPort(0);
    // The external-update link stays away from any real engine.
    GLP.SetTamsolinHost(L"127.0.0.1");
    GLP.SetTamsolinPort(RefusingPort());
  }
  ~LifeCycle() override {
    GLP.DeInit();
    Connection.Stop();
  }

  void StartEngineConnection() {
    Connection.Start();
    ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  }
  uint16_t Port() { return GLP.TCPServer().Port(); }
  bool Logged(const std::wstring& Msg) {
    std::lock_guard<std::mutex> guard(LogLock);
    return std::find(Logs.begin(), Logs.end(), Msg) != Logs.end();
  }
  size_t Count(const std::wstring& Msg) {
    std::lock_guard<std::mutex> guard(LogLock);
    return std::count(Logs.begin(), Logs.end(), Msg);
  }
};

TEST_F(LifeCycle, WithoutSerialDeviceInitIsFalseAndTCPClientsAreServed) {
  StartEngineConnection();
  EXPECT_FALSE(GLP.Init());
  EXPECT_TRUE(Logged(L"Failed opening RS232 port 251."));
  EXPECT_TRUE(Logged(L"TCP Port " + std::to_wstring(Port()) + L" was successfully opened."));

  TSender a(Port());
  TSender b(Port());
  ASSERT_TRUE(a.Send(ReadTake5));
  EXPECT_EQ(a.Lines(1), "*\r\n");
  ASSERT_TRUE(b.Send("Y\\\xC6\xF8\\\\\r\n"));
  EXPECT_EQ(b.Lines(1), "*\r\n");
  const auto packets = Engine.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].SubType, L"readpage");
  EXPECT_EQ(packets[0].Body, ReadTake5Packet);
  EXPECT_EQ(packets[1].Body, L"takeid=6 repeatedread=0 channel=1");
  EXPECT_EQ(Count(L"Client connected over TCP, address: 127.0.0.1"), 2u);

  a.Socket().Close();
  EXPECT_TRUE(WaitUntil([&] { return Count(L"Client disconnected: 127.0.0.1") == 1; }));
}

TEST_F(LifeCycle, EachClientKeepsTheDataFormatItConnectedWith) {
  StartEngineConnection();
  GLP.Init();
  TSender ansi(Port());
  ASSERT_TRUE(WaitUntil([&] { return GLP.TCPServer().ClientCount() == 1; }));
  GLP.SetIncomingDataFormat(dfUCS2);
  TSender ucs2(Port());
  ASSERT_TRUE(WaitUntil([&] { return GLP.TCPServer().ClientCount() == 2; }));

  ASSERT_TRUE(ucs2.Send(Utf16Bytes(L"Y\\\x00C5\x00F8\\\\\r\n")));
  EXPECT_EQ(ucs2.Lines(1), "*\r\n");  // replies are ANSI whatever the input
  ASSERT_TRUE(ansi.Send(ReadTake5));
  EXPECT_EQ(ansi.Lines(1), "*\r\n");
  const auto packets = Engine.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].Body, ReadTake5Packet);
  EXPECT_EQ(packets[1].Body, ReadTake5Packet);
}

TEST_F(LifeCycle, DataTimeOutFromTheSettingsDiscardsAnUnfinishedTCPLine) {
  TFakeNetClock clock;
  TXML xml;
  ASSERT_TRUE(xml.LoadFromString("<glp><datatimeout>2000</datatimeout></glp>"));
  GLP.LoadFromXML(xml);
  GLP.Comport().SetPort(NoSerialDevice);
  GLP.SetTCPPort(0);
  GLP.SetTamsolinPort(RefusingPort());
  StartEngineConnection();
  GLP.Init();

  TSender sender(Port());
  ASSERT_TRUE(WaitUntil([&] { return GLP.TCPServer().ClientCount() == 1; }));
  std::mutex pieceLock;
  size_t pieces = 0;
  GLP.TCPServer().Lock();
  static_cast<TGLPClient*>(GLP.TCPServer().GetClient(0))
      ->SetOnRawDataEvent([&](TGLPClient*, const std::wstring&) {
        std::lock_guard<std::mutex> guard(pieceLock);
        ++pieces;
      });
  GLP.TCPServer().UnLock();
  auto piecesRead = [&] {
    std::lock_guard<std::mutex> guard(pieceLock);
    return pieces;
  };

  // 2000 ms of silence: the pieces still join.
  ASSERT_TRUE(sender.Send("Y\\\xC5"));
  ASSERT_TRUE(WaitUntil([&] { return piecesRead() == 1; }));
  clock.Advance(2000);
  ASSERT_TRUE(sender.Send("\xF8\\\\\r\n"));
  EXPECT_EQ(sender.Lines(1), "*\r\n");
  EXPECT_EQ(Engine.PacketCount(), 1u);

  // One more millisecond: the first piece is gone and the rest alone is refused.
  ASSERT_TRUE(sender.Send("Y\\\xC5"));
  ASSERT_TRUE(WaitUntil([&] { return piecesRead() == 3; }));
  clock.Advance(2001);
  ASSERT_TRUE(sender.Send("\xF8\\\\\r\n"));
  EXPECT_EQ(sender.Lines(1).substr(0, 2), "E\\");
  EXPECT_TRUE(Logged(L"Data timeout exceeded, discarding buffer: Y\\\x00C5"));
  EXPECT_EQ(Engine.PacketCount(), 1u);
}

TEST_F(LifeCycle, InitAfterDeInitBindsTheSamePortAgain) {
  StartEngineConnection();
  GLP.Init();
  const uint16_t port = Port();
  {
    TSender first(port);
    ASSERT_TRUE(first.Send(ReadTake5));
    EXPECT_EQ(first.Lines(1), "*\r\n");

    GLP.DeInit();
    EXPECT_EQ(first.Lines(1), "");  // closed by the server
    EXPECT_EQ(GLP.TCPServer().ClientCount(), 0);
    EXPECT_TRUE(Logged(L"Client disconnected: 127.0.0.1"));
  }

  GLP.SetTCPPort(port);
  GLP.Init();
  EXPECT_EQ(Count(L"TCP Port " + std::to_wstring(port) + L" was successfully opened."), 2u);
  TSender second(port);
  ASSERT_TRUE(second.Send(ReadTake5));
  EXPECT_EQ(second.Lines(1), "*\r\n");
  EXPECT_EQ(Engine.PacketCount(), 2u);
}

// Stopped as the relay stops (DeInit, then the engine connection) while many senders wait for
// their turn: every line the engine got is answered, and no line is answered that it did not get.
TEST_F(LifeCycle, ShutdownUnderLoadAnswersEveryLineTheEngineGot) {
  Engine.SetScript([](const TFakeEngine::TReceived&) {
    TFakeEngine::TAnswer A;
    A.DelayMs = 10;
    return A;
  });
  Connection.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring&) {
    std::lock_guard<std::mutex> guard(LogLock);
    Logs.push_back(Msg);
  });
  StartEngineConnection();
  GLP.Init();
  constexpr int Senders = 16;
  std::vector<std::vector<int>> answered(Senders);
  std::vector<std::string> wrong(Senders);
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < Senders; ++s)
    threads.emplace_back([&, s] {
      TSender sender(Port());
      for (int n = 1;; ++n) {
        const int id = s * 100000 + n;
        if (!sender.Send("X\\CUE\\" + std::to_string(id) + "\\\\\r\n")) return;
        ++sent;
        const std::string reply = sender.Lines(1);
        if (reply.empty()) return;  // closed with the line unanswered
        if (reply != "*\r\n") wrong[s] = reply;
        answered[s].push_back(id);
      }
    });
  EXPECT_TRUE(WaitUntil([&] { return sent.load() > 200; }));
  GLP.DeInit();
  Connection.Stop();
  for (std::thread& t : threads) t.join();

  std::set<int> executed;
  for (const TFakeEngine::TReceived& packet : Engine.Packets())
    executed.insert(std::stoi(packet.Body.substr(packet.Body.find(L'=') + 1)));
  std::set<int> answeredIds;
  for (int s = 0; s < Senders; ++s) {
    EXPECT_EQ(wrong[s], "") << s;
    answeredIds.insert(answered[s].begin(), answered[s].end());
  }
  EXPECT_EQ(executed.size(), Engine.PacketCount());
  EXPECT_EQ(answeredIds, executed);
  // The batch in flight ended first: the engine link saw no command fail.
  EXPECT_FALSE(Logged(L"Reply requested, but not received within timeout."));
}

TEST_F(LifeCycle, TCPPortTakenOrOutOfRangeIsLoggedAndTheRestStarts) {
  TdsSocket taken;  // on every address, as the relay listens
  ASSERT_TRUE(taken.CreateSocket() && taken.Bind() && taken.Listen());
  for (int32_t port : {static_cast<int32_t>(taken.Port()), 70000}) {
    SCOPED_TRACE(port);
    GLP.SetTCPPort(port);
    EXPECT_FALSE(GLP.Init());
    EXPECT_TRUE(Logged(L"Failed opening TCP port " + std::to_wstring(port) + L"."));
    EXPECT_FALSE(GLP.TCPServer().Running());
    GLP.DeInit();
  }
}

}  // namespace
