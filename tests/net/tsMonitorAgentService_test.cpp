// The monitoring agent against a monitoring service on loopback: login, order, change
// detection, heartbeats, the queue while the service is away, and reconnection after the
// service restarts; and whole processes that take the port from their command line.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovHandles.h"
#include "net/tsMonitorAgent.h"
#include "support/FakeMonitorService.h"

namespace {

const wchar_t* const Secret = L"Kst4Mon!";

class TLoopbackEnvironment : public TMonitorEnvironment {
public:
  explicit TLoopbackEnvironment(int aPort, int aHeartbeat = 0)
      : Port(aPort), Heartbeat(aHeartbeat) {}
  int MonitorPort() override { return Port; }
  int MonitorHeartbeat() override { return Heartbeat; }
  std::wstring LoginSecret() override { return Secret; }
  int Port;
  int Heartbeat;
};

// A loopback port with nothing listening on it.
uint16_t FreePort() {
  TFakeMonitorService Probe(Secret);
  return Probe.Port();
}

bool WaitUntil(const std::function<bool()>& Condition) {
  for (int I = 0; I < 3000; ++I) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Condition();
}

size_t CountXml(const std::vector<TServicePacket>& Packets, const std::wstring& Part) {
  return static_cast<size_t>(std::count_if(Packets.begin(), Packets.end(), [&](const auto& P) {
    return P.Xml.find(Part) != std::wstring::npos;
  }));
}

size_t IndexOf(const std::vector<TServicePacket>& Packets, const std::wstring& Part) {
  for (size_t I = 0; I < Packets.size(); ++I)
    if (Packets[I].Xml.find(Part) != std::wstring::npos) return I;
  return Packets.size();
}

}  // namespace

TEST(MonitorService, LoginStatusesInOrderChangeDetectionAndHeartbeats) {
  TFakeMonitorService Service(Secret);
  auto Env = std::make_shared<TLoopbackEnvironment>(Service.Port(), 200);
  TMonitorAgent Agent(Env, nullptr);
  Agent.Init(L"Loopback Relay", {tatGateway}, nullptr);
  Agent.ReportAppStatus(tasRunning);
  Agent.AddStatus(L"channels", 4);
  Agent.AddStatus(L"channels", 4);  // unchanged: not sent again
  Agent.AddAlert(L"ready");

  ASSERT_TRUE(Service.WaitFor([](const auto& P) {
    return CountXml(P, L"type=\"login\"") == 1 && CountXml(P, L"subtype=\"ready\"") == 1 &&
           CountXml(P, L"<tsAppHeartbeat>") >= 2;
  }));
  EXPECT_EQ(Service.GoodLogins(), 1);
  EXPECT_EQ(Service.BadLogins(), 0);
  // The agent takes the service's answer to its login on its own thread, which may come after
  // the packets above have reached the service.
  EXPECT_TRUE(WaitUntil([&] { return Agent.Validated(); }));
  EXPECT_EQ(Agent.ServiceVersion(), L"5.2");

  // The login answers the service's greeting; statuses may go out before it, as the sender does
  // not wait for the login.
  const std::vector<TServicePacket> Packets = Service.Packets();
  const TServicePacket& Login = Packets[IndexOf(Packets, L"type=\"login\"")];
  EXPECT_EQ(Login.SubType, MonitorLoginDigest(Secret, Service.Uid()));
  EXPECT_NE(Login.Xml.find(L"<appname>tsMonitorAgentService_test.exe(" +
                           std::to_wstring(GetCurrentProcessId()) + L")</appname>"),
            std::wstring::npos)
      << Login.Xml;
  EXPECT_NE(Login.Xml.find(L"<apptype>1</apptype>"), std::wstring::npos);

  // The queue in the order it was made.
  const std::wstring Order[] = {L"<tsAppName>Loopback Relay</tsAppName>",
                                L"<tsAppVersion>",
                                L"<tsAppFilename>",
                                L"<tsAppProcessId>",
                                L"<tsAppSupplier>",
                                L"<tsAppFolder>",
                                L"<tsAppStatus>1<",
                                L"subtype=\"tsAppStatusEvent\"",
                                L"<tsAppStatus>2<",
                                L"<channels>4</channels>",
                                L"subtype=\"ready\""};
  size_t Next = 0;
  for (const std::wstring& Part : Order) {
    const size_t At = IndexOf(Packets, Part);
    ASSERT_LT(At, Packets.size()) << std::string(Part.begin(), Part.end());
    EXPECT_GE(At, Next) << std::string(Part.begin(), Part.end());
    Next = At + 1;
  }
  EXPECT_EQ(CountXml(Packets, L"<channels>"), 1u);
  EXPECT_EQ(CountXml(Packets, L"subtype=\"tsAppStatusEvent\""), 2u);

  // Heartbeats: hundredths of a second since the agent was made, growing.
  std::vector<unsigned long> Beats;
  for (const auto& Packet : Packets) {
    const size_t At = Packet.Xml.find(L"<tsAppHeartbeat>");
    if (At != std::wstring::npos) Beats.push_back(std::stoul(Packet.Xml.substr(At + 16)));
  }
  ASSERT_GE(Beats.size(), 2u);
  EXPECT_LT(Beats[0], Beats[1]);
  EXPECT_LT(Beats[1], 100u * 60);  // well under the minute this test may take
}

TEST(MonitorService, QueueWaitsAndIsCutWhileTheServiceIsAway) {
  const uint16_t Port = FreePort();
  auto Env = std::make_shared<TLoopbackEnvironment>(Port);
  TMonitorAgent Agent(Env, nullptr);
  for (int I = 0; I < 5000; ++I) Agent.AddAlert(L"a" + std::to_wstring(I));
  ASSERT_TRUE(WaitUntil([&] { return Agent.QueuedCount() == 4096; }));

  TFakeMonitorService Service(Secret, Port);
  ASSERT_EQ(Service.Port(), Port);
  ASSERT_TRUE(
      Service.WaitFor([](const auto& P) { return !P.empty() && P.back().SubType == L"a4999"; }));
  const std::vector<TServicePacket> Packets = Service.Packets();
  ASSERT_EQ(Packets.size(), 4097u);  // the login and the newest 4096 alerts
  EXPECT_EQ(Packets[0].Type, L"login");
  EXPECT_EQ(Packets[1].SubType, L"a904");
}

TEST(MonitorService, ReconnectsAfterTheServiceRestartsAndSendsTheTableAgain) {
  auto Service = std::make_unique<TFakeMonitorService>(Secret);
  const uint16_t Port = Service->Port();
  auto Env = std::make_shared<TLoopbackEnvironment>(Port);
  TMonitorAgent Agent(Env, nullptr);
  Agent.Init(L"Restart Relay", {}, nullptr);
  Agent.ReportAppStatus(tasRunning);
  ASSERT_TRUE(Service->WaitFor([](const auto& P) { return CountXml(P, L"<tsAppStatus>2<") == 1; }));
  // The status's alerts follow the status: they have left the queue for this service before it
  // goes, so none is owed to the next one.
  ASSERT_TRUE(WaitUntil([&] { return Agent.QueuedCount() == 0; }));

  Service.reset();
  ASSERT_TRUE(WaitUntil([&] { return !Agent.Validated(); }));
  Agent.AddStatus(L"whileaway", std::wstring(L"yes"));
  Agent.AddAlert(L"missed");

  Service = std::make_unique<TFakeMonitorService>(Secret, Port);
  ASSERT_EQ(Service->Port(), Port);
  ASSERT_TRUE(Service->WaitFor([](const auto& P) {
    return CountXml(P, L"<whileaway>") == 1 && CountXml(P, L"<tsAppStatus>") == 1 &&
           CountXml(P, L"<tsAppName>") == 1 && CountXml(P, L"subtype=\"missed\"") == 1;
  }));
  EXPECT_EQ(Service->GoodLogins(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Agent.Validated(); }));
  const std::vector<TServicePacket> Packets = Service->Packets();
  EXPECT_EQ(Packets[0].Type, L"login");
  EXPECT_EQ(CountXml(Packets, L"<tsAppStatus>2<"), 1u);
  // Alerts made while away wait in the queue; old alerts are not repeated.
  EXPECT_EQ(CountXml(Packets, L"subtype=\"missed\""), 1u);
  EXPECT_EQ(CountXml(Packets, L"subtype=\"tsAppStatusEvent\""), 0u);
}

TEST(MonitorService, AServiceThatStopsReadingDoesNotHoldTheShutdown) {
  // A hung service: it takes the connection and never reads from it.
  TFakeMonitorService Probe(Secret);  // starts Winsock
  const SOCKET Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
  ASSERT_EQ(listen(Listener, 4), 0);
  int Size = sizeof(Address);
  getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size);
  std::vector<SOCKET> Taken;
  std::thread Acceptor([&] {
    for (SOCKET S; (S = accept(Listener, nullptr, nullptr)) != INVALID_SOCKET;) Taken.push_back(S);
  });

  auto Env = std::make_shared<TLoopbackEnvironment>(ntohs(Address.sin_port));
  auto Agent = std::make_unique<TMonitorAgent>(Env, nullptr);
  // Far more than the socket buffers hold: the sender blocks in its send.
  for (int I = 0; I < 64; ++I)
    Agent->AddStatus(L"big" + std::to_wstring(I), std::wstring(1 << 20, L'x'));
  ASSERT_TRUE(WaitUntil([&] { return Agent->QueuedCount() < 64; }));
  Sleep(1000);

  HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread Stopper([&] {
    Agent->Shutdown();
    SetEvent(Done);
  });
  const DWORD Waited = WaitForSingleObject(Done, 60000);
  EXPECT_EQ(Waited, WAIT_OBJECT_0) << "the shutdown waits for the hung service";
  closesocket(Listener);  // ends the acceptor, and a send still blocked
  Acceptor.join();
  for (SOCKET S : Taken) closesocket(S);
  Stopper.join();
  CloseHandle(Done);
}

TEST(MonitorService, AWrongSecretIsRefusedAndStatusesStillFlow) {
  TFakeMonitorService Service(L"Other!!!");
  auto Env = std::make_shared<TLoopbackEnvironment>(Service.Port(), 100);
  TMonitorAgent Agent(Env, nullptr);
  Agent.Init(L"Refused", {}, nullptr);
  // Refused: nothing wakes the sender but the heartbeat, which still sends.
  ASSERT_TRUE(Service.WaitFor([](const auto& P) {
    const size_t Login = IndexOf(P, L"type=\"login\"");
    return Login < P.size() && CountXml(std::vector<TServicePacket>(P.begin() + Login, P.end()),
                                        L"<tsAppHeartbeat>") >= 1;
  }));
  EXPECT_EQ(Service.BadLogins(), 1);
  EXPECT_FALSE(Agent.Validated());
}

// ---- whole processes ---------------------------------------------------------------------

namespace {

std::wstring ProbePath() {
  wchar_t Path[MAX_PATH];
  GetModuleFileNameW(nullptr, Path, MAX_PATH);
  std::wstring Folder = Path;
  Folder.resize(Folder.rfind(L'\\') + 1);
  return Folder + L"net\\monitor_probe.exe";
}

// Runs the probe; its exit code, or -1 when it did not end within 60 s.
int RunProbe(const std::wstring& Args, DWORD& Elapsed) {
  std::wstring CommandLine = L"\"" + ProbePath() + L"\" " + Args;
  STARTUPINFOW Startup{};
  Startup.cb = sizeof(Startup);
  PROCESS_INFORMATION Info{};
  const DWORD Start = GetTickCount();
  if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &Startup, &Info))
    return -2;
  TKernelHandle Process(Info.hProcess), Thread(Info.hThread);
  if (WaitForSingleObject(Process.Get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(Process.Get(), 99);
    return -1;
  }
  Elapsed = GetTickCount() - Start;
  DWORD Code = 0;
  GetExitCodeProcess(Process.Get(), &Code);
  return static_cast<int>(Code);
}

}  // namespace

TEST(MonitorProcess, TakesThePortAndHeartbeatFromItsCommandLine) {
  TFakeMonitorService Service(Secret);
  DWORD Elapsed = 0;
  ASSERT_EQ(
      RunProbe(L"monitorport:" + std::to_wstring(Service.Port()) + L" MONITORHEARTBEAT:100 wait",
               Elapsed),
      0);
  // What the probe wrote may still be on its way to the service.
  ASSERT_TRUE(Service.WaitFor([](const auto& P) {
    return IndexOf(P, L"<tsAppStatus>3<") < P.size() && IndexOf(P, L"<tsAppHeartbeat>") < P.size();
  }));
  const std::vector<TServicePacket> Packets = Service.Packets();
  EXPECT_EQ(Service.GoodLogins(), 1);
  EXPECT_NE(IndexOf(Packets, L"<tsAppName>Monitor Probe</tsAppName>"), Packets.size());
  EXPECT_NE(IndexOf(Packets, L"<apptype>0</apptype>"), Packets.size());
  EXPECT_LT(IndexOf(Packets, L"<tsAppStatus>2<"), IndexOf(Packets, L"<tsAppStatus>3<"));
}

TEST(MonitorProcess, StartsAndStopsPromptlyWithNoServicePresent) {
  DWORD Elapsed = 0;
  EXPECT_EQ(RunProbe(L"MONITORPORT:" + std::to_wstring(FreePort()), Elapsed), 0);
  // Generous: the probe itself does nothing that waits for the service.
  EXPECT_LT(Elapsed, 20000u);
  std::printf("probe run without service: %lu ms\n", static_cast<unsigned long>(Elapsed));
}
