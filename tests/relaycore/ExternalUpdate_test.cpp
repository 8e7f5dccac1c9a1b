// The external-update link between a fake engine and a GLP TCP client: "register" on every
// connect, x-requests as X lines, R answers as x-responses, one request at a time with its
// 3000 ms wait on a hand-driven clock.
#include "relaycore/ExternalUpdate.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ovStringTools.h"
#include "net/support/FakeNetClock.h"
#include "net/support/NetTestTools.h"
#include "relaycore/GLPUnit.h"
#include "support/FakeLinkEngine.h"
#include "support/GLPSender.h"

#include <gtest/gtest.h>

namespace {

constexpr uint16_t NoSerialDevice = 251;
const std::wstring NotAnswered = L"Error: Response to X\\ command not received.";

struct TField {
  std::wstring ID;
  std::wstring Name;
};

// An x-request as the engine sends it; without Fields no element "fields" at all.
std::unique_ptr<TXMLPacket> XRequest(int32_t TakeID, const std::wstring& DataID,
                                     const std::vector<TField>* Fields,
                                     const std::wstring& Type = L"glpx",
                                     const std::wstring& SubType = L"x-request") {
  auto packet = NewXMLPacket(Type, SubType);
  TXMLUnicode& doc = packet->Data();
  doc.WriteElement(L"takeid", TakeID);
  doc.WriteElement(L"dataid", DataID);
  doc.WriteElement(L"descid", std::wstring(L"Desc"));
  if (Fields) {
    doc.CreateElement(L"fields", std::wstring());
    for (const TField& field : *Fields) {
      doc.CreateElement(L"field", std::wstring());
      doc.AddAttrib(L"id", field.ID);
      doc.WriteElement(L"name", field.Name);
      doc.CloseElement();
    }
    doc.CloseElement();
  }
  return packet;
}

const std::vector<TField> TwoFields{{L"1", L"Name"}, {L"2", L"Title"}};
const std::vector<TField> NoFields;

class ExternalUpdate : public ::testing::Test {
protected:
  TFakeNetClock Clock;  // the link's waits go by it
  TFakeLinkEngine Engine;
  TGLP GLP;
  std::mutex LogLock;
  std::vector<std::wstring> Logs;

  ExternalUpdate() {
    GLP.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring&) {
      std::lock_guard<std::mutex> guard(LogLock);
      Logs.push_back(Msg);
    });
    GLP.Comport().SetPort(NoSerialDevice);
    GLP.SetTCPPort(0);
    GLP.SetTamsolinHost(L"127.0.0.1");
    GLP.SetTamsolinPort(Engine.Port());
  }
  ~ExternalUpdate() override { GLP.DeInit(); }

  // Init, the link registered with the engine, and one GLP client connected.
  std::unique_ptr<TSender> StartWithClient() {
    GLP.Init();
    EXPECT_TRUE(WaitUntil([&] { return Engine.Count(L"register") == 1; }));
    auto sender = std::make_unique<TSender>(GLP.TCPServer().Port());
    EXPECT_TRUE(WaitUntil([&] { return GLP.TCPServer().ClientCount() == 1; }));
    return sender;
  }
  void EngineSends(std::unique_ptr<TXMLPacket> Packet) { ASSERT_TRUE(Engine.Send(*Packet)); }
  std::vector<std::wstring> Responses() {
    std::vector<std::wstring> bodies;
    for (const auto& packet : Engine.Received(L"x-response")) {
      EXPECT_EQ(packet.Type, L"glpx");
      bodies.push_back(packet.Body);
    }
    return bodies;
  }
  size_t Count(const std::wstring& Msg) {
    std::lock_guard<std::mutex> guard(LogLock);
    return std::count(Logs.begin(), Logs.end(), Msg);
  }
  // Lets the net clock run until Condition holds; the milliseconds it took.
  uint64_t AdvanceUntil(const std::function<bool()>& Condition) {
    uint64_t advanced = 0;
    while (!Condition() && advanced < 600000) {
      Clock.Advance(50);
      advanced += 50;
      Sleep(2);
    }
    EXPECT_TRUE(Condition());
    return advanced;
  }
};

TEST_F(ExternalUpdate, RegistersOnConnectAndAfterEveryReconnect) {
  GLP.Init();
  ASSERT_TRUE(WaitUntil([&] { return Engine.Count(L"register") == 1; }));
  const auto first = Engine.Received(L"register");
  EXPECT_EQ(first[0].Type, L"glpx");
  EXPECT_EQ(first[0].Body, L"");

  Engine.Drop();
  AdvanceUntil([&] { return Engine.Count(L"register") == 2; });
  EXPECT_EQ(Engine.Connections(), 2);

  // DeInit ends only the monitor: the link stays up, and its reconnects go on.
  GLP.DeInit();
  Engine.Drop();
  AdvanceUntil([&] { return Engine.Count(L"register") == 3; });
}

TEST_F(ExternalUpdate, XLinesForFieldsAndTheTimelyAnswer) {
  auto sender = StartWithClient();
  EngineSends(XRequest(5, L"D1", &TwoFields));
  const std::string twoFields = "X\\1\\D1\\Desc\\1Name\\2Title\\\\\r\n";
  EXPECT_EQ(sender->Lines(1), twoFields);
  // Logged as one line, without the line end.
  EXPECT_TRUE(WaitUntil([&] {
    return Count(L"Outgoing: " + Utf8ToWide(twoFields.substr(0, twoFields.size() - 2))) == 1;
  }));

  ASSERT_TRUE(sender->Send("R\\1\\Smith\\Editor\\\\\r\n"));
  EXPECT_EQ(sender->Lines(1), "*\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Responses().size() == 1; }));
  EXPECT_EQ(Responses()[0],
            L"takeid=5 fields{field{value=Smith} field{value=Editor} field{value=}}");

  // Without "fields" nothing is queued: the next line is that of the following request.
  EngineSends(XRequest(6, L"D2", nullptr));
  EngineSends(XRequest(7, L"D3", &NoFields));
  EXPECT_EQ(sender->Lines(1), "X\\1\\D3\\Desc\\\\\r\n");
  EXPECT_EQ(Count(NotAnswered), 0u);
}

TEST_F(ExternalUpdate, OneRequestAtATimeEachWaitingAtMost3000ms) {
  auto sender = StartWithClient();
  EngineSends(XRequest(7, L"A", &NoFields));
  EngineSends(XRequest(8, L"B", &NoFields));
  EXPECT_EQ(sender->Lines(1), "X\\1\\A\\Desc\\\\\r\n");
  EXPECT_TRUE(sender->Quiet(300));  // the second waits for the first's answer

  // An answer ends the wait at once: its "*" and the next X line both come (in either order).
  ASSERT_TRUE(sender->Send("R\\1\\a\\\\\r\n"));
  const std::string both = sender->Lines(2);
  EXPECT_TRUE(both == "*\r\nX\\1\\B\\Desc\\\\\r\n" || both == "X\\1\\B\\Desc\\\\\r\n*\r\n") << both;
  ASSERT_TRUE(WaitUntil([&] { return Responses().size() == 1; }));
  EXPECT_EQ(Responses()[0], L"takeid=7 fields{field{value=a} field{value=}}");

  // No answer: the request ends after 3000 ms, and the late answer carries no take id.
  const uint64_t waited = AdvanceUntil([&] { return Count(NotAnswered) == 1; });
  EXPECT_GE(waited, 3000u);
  ASSERT_TRUE(sender->Send("R\\1\\late\\\\\r\n"));
  EXPECT_EQ(sender->Lines(1), "*\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Responses().size() == 2; }));
  EXPECT_EQ(Responses()[1], L"takeid=-1 fields{field{value=late} field{value=}}");
}

TEST_F(ExternalUpdate, AFloodOfRequestsIsCutAtTheListsBound) {
  auto sender = StartWithClient();
  // One request is with the worker, the bound's worth wait, and the rest are dropped.
  const size_t sent = TExternalUpdateConnection::MaxWaitingRequests + 3;
  for (size_t i = 1; i <= sent; ++i)
    EngineSends(XRequest(static_cast<int32_t>(i), L"F" + std::to_wstring(i), &NoFields));
  const std::wstring tooMany =
      L"Error: Too many X\\ requests waiting, further requests are dropped.";
  EXPECT_TRUE(WaitUntil([&] { return Count(tooMany) == 1; }));
  EXPECT_EQ(sender->Lines(1), "X\\1\\F1\\Desc\\\\\r\n");
}

TEST_F(ExternalUpdate, AnEngineThatStopsReadingTheLinkDoesNotHoldTheGLPInput) {
  auto sender = StartWithClient();
  Engine.SetReading(false);
  // Each R line sends an x-response of about 4 KB: far more than the socket buffers hold.
  const std::string line = "R\\1\\" + std::string(4000, 'v') + "\\\\\r\n";
  constexpr size_t lines = 3000;
  std::thread feeder([&] {
    for (size_t i = 0; i < lines; ++i)
      if (!sender->Send(line)) return;
  });
  size_t answered = 0;
  for (int round = 0; round < 6 && answered < lines; ++round) {
    const std::string got = sender->Lines(lines - answered);
    for (size_t at = got.find("*\r\n"); at != std::string::npos; at = got.find("*\r\n", at + 3))
      ++answered;
  }
  Engine.SetReading(true);  // lets a send still blocked go on, so the feeder ends
  feeder.join();
  EXPECT_EQ(answered, lines);
}

TEST_F(ExternalUpdate, OnlyTheSubtypeXRequestIsHandled) {
  auto sender = StartWithClient();
  EngineSends(XRequest(1, L"ignored", &NoFields, L"glpx", L"x-response"));
  EngineSends(XRequest(2, L"ignored", &NoFields, L"glpx", L"register"));
  EngineSends(XRequest(3, L"taken", &NoFields, L"other", L"x-request"));
  EXPECT_EQ(sender->Lines(1), "X\\1\\taken\\Desc\\\\\r\n");
  EXPECT_TRUE(sender->Quiet(300));
}

TEST_F(ExternalUpdate, EngineTextCannotSplitTheLineAndAChecksumIsNoValue) {
  auto sender = StartWithClient();
  const std::vector<TField> fields{{L"1\r\n", L"Na\x0085me"}};
  EngineSends(XRequest(4, L"D\r\nX\\1", &fields));
  EXPECT_EQ(sender->Lines(1), "X\\1\\D  X\\1\\Desc\\1  Na me\\\\\r\n");

  // The answer with a checksum after its terminator.
  std::string line = "R\\1\\Smith\\\\";
  unsigned sum = 0;
  for (unsigned char c : line) sum += c;
  char checksum[3];
  std::snprintf(checksum, sizeof(checksum), "%02X", sum & 0xFF);
  ASSERT_TRUE(sender->Send(line + checksum + "\r\n"));
  EXPECT_EQ(sender->Lines(1), "*\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Responses().size() == 1; }));
  EXPECT_EQ(Responses()[0], L"takeid=4 fields{field{value=Smith} field{value=}}");
}

TEST_F(ExternalUpdate, ANewEngineEndpointTakesEffectAtTheNextInit) {
  GLP.Init();
  ASSERT_TRUE(WaitUntil([&] { return Engine.Count(L"register") == 1; }));
  GLP.DeInit();
  // Lost meanwhile: the reconnect that comes due must go to the new engine too.
  Engine.Drop();
  ASSERT_TRUE(
      WaitUntil([&] { return GLP.ExternalUpdateLink().Client().RegisteredForReconnect(); }));

  TFakeLinkEngine moved;
  GLP.SetTamsolinPort(moved.Port());
  GLP.Init();
  ASSERT_TRUE(WaitUntil([&] { return moved.Count(L"register") == 1; }));
  // The old engine is left for good: no reconnect goes back there.
  const uint64_t from = Clock.NowMs();
  AdvanceUntil([&] { return Clock.NowMs() > from + 20000; });
  EXPECT_EQ(Engine.Connections(), 1);
  EXPECT_EQ(Engine.Count(L"register"), 1u);
}

}  // namespace
