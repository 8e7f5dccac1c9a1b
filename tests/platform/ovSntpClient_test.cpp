#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/ovSntpClient.h"

namespace {

enum class TAnswer { Offset, Silent, ClientMode, ZeroTransmit, WrongOrigin, Short };

double NowNtp() {
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  ULARGE_INTEGER Ticks{{Now.dwLowDateTime, Now.dwHighDateTime}};
  return static_cast<double>(Ticks.QuadPart) / 1e7 - 9435484800.0;
}

void PutTimestamp(char* Data, double Seconds) {
  const uint64_t Whole = static_cast<uint64_t>(Seconds);
  const uint64_t Value = (Whole << 32) | static_cast<uint64_t>((Seconds - static_cast<double>(Whole)) * 4294967296.0);
  for (int i = 7, Shift = 0; i >= 0; --i, Shift += 8) Data[i] = static_cast<char>((Value >> Shift) & 0xFF);
}

// A time server on loopback that answers each request the way it is told.
class TFakeTimeServer {
public:
  TFakeTimeServer() {
    WSADATA Data;
    WSAStartup(MAKEWORD(2, 2), &Data);
    FSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
    int Size = sizeof(Address);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size);
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeTimeServer() {
    FStop = true;
    closesocket(FSocket);
    FThread.join();
    WSACleanup();
  }
  int Port() const { return FPort; }
  std::atomic<TAnswer> Answer{TAnswer::Offset};
  std::atomic<double> Offset{0};
  std::atomic<int> Requests{0};

private:
  void Serve() {
    while (!FStop) {
      char Request[128];
      sockaddr_in From{};
      int FromSize = sizeof(From);
      int Got = recvfrom(FSocket, Request, sizeof(Request), 0, reinterpret_cast<sockaddr*>(&From), &FromSize);
      if (Got < 48) continue;
      ++Requests;
      const TAnswer Kind = Answer;
      if (Kind == TAnswer::Silent) continue;
      char Reply[48] = {};
      Reply[0] = static_cast<char>((4 << 3) | (Kind == TAnswer::ClientMode ? 3 : 4));
      Reply[1] = 2;  // stratum
      std::memcpy(Reply + 24, Request + 40, 8);
      if (Kind == TAnswer::WrongOrigin) Reply[31] ^= 1;
      const double ServerNow = NowNtp() + Offset;
      PutTimestamp(Reply + 32, ServerNow);
      if (Kind != TAnswer::ZeroTransmit) PutTimestamp(Reply + 40, ServerNow);
      sendto(FSocket, Reply, Kind == TAnswer::Short ? 40 : 48, 0, reinterpret_cast<sockaddr*>(&From), FromSize);
    }
  }

  SOCKET FSocket;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

double Seconds(const SYSTEMTIME& Time) {
  FILETIME File;
  SystemTimeToFileTime(&Time, &File);
  ULARGE_INTEGER Ticks{{File.dwLowDateTime, File.dwHighDateTime}};
  return static_cast<double>(Ticks.QuadPart) / 1e7;
}

struct TSntpFixture : ::testing::Test {
  TFakeTimeServer Server;
  TSntpClient Client;
  int Connects = 0;
  void SetUp() override {
    Client.SetHost(L"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.OnConnected = [this] { ++Connects; };
  }
};

TEST_F(TSntpFixture, DefaultsArePort123AndTwoSeconds) {
  TSntpClient Fresh;
  EXPECT_EQ(Fresh.Port(), 123);
  EXPECT_EQ(Fresh.ReceiveTimeout(), 2000u);
}

TEST_F(TSntpFixture, MeasuresOffsetsAheadAndBehind) {
  for (double Offset : {3725.6, -3725.6, 0.0}) {
    SCOPED_TRACE(Offset);
    Server.Offset = Offset;
    const int Before = Connects;
    ASSERT_TRUE(Client.Connect()) << Client.LastError().size();
    EXPECT_EQ(Connects, Before + 1);
    EXPECT_TRUE(Client.Connected());
    EXPECT_NEAR(Client.ClockOffset(), Offset, 0.25);
    // What the collector shows: the whole seconds of the difference, without sign.
    if (Offset != 0.0) {
      EXPECT_EQ(static_cast<long long>(std::fabs(Client.ClockOffset())), 3725);
    }
    // Both local times come from one UTC moment, so they differ by the offset.
    EXPECT_NEAR(Seconds(Client.ServerTime()) - Seconds(Client.ComputerTime()), Offset, 0.25);
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    EXPECT_NEAR(Seconds(Client.ComputerTime()), Seconds(Now), 2.0);
  }
}

TEST_F(TSntpFixture, InvalidOrMissingAnswersFailWithinTheTimeout) {
  Server.Offset = 3725.6;
  ASSERT_TRUE(Client.Connect());
  const SYSTEMTIME Previous = Client.ServerTime();
  const int Before = Connects;
  for (TAnswer Kind : {TAnswer::Silent, TAnswer::ClientMode, TAnswer::ZeroTransmit, TAnswer::WrongOrigin, TAnswer::Short}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    Server.Answer = Kind;
    Server.Offset = -50000;
    const ULONGLONG Start = GetTickCount64();
    EXPECT_FALSE(Client.Connect());
    const ULONGLONG Took = GetTickCount64() - Start;
    EXPECT_LT(Took, 2500u);
    EXPECT_GE(Took, 1900u);  // invalid replies are ignored, the wait goes on
    EXPECT_FALSE(Client.Connected());
    EXPECT_FALSE(Client.LastError().empty());
    EXPECT_EQ(Connects, Before);
    EXPECT_NEAR(Client.ClockOffset(), 3725.6, 0.25);  // the last valid answer stays
    EXPECT_EQ(std::memcmp(&Previous, &Client.ServerTime(), sizeof(SYSTEMTIME)), 0);
  }
}

TEST_F(TSntpFixture, ShorterReceiveTimeoutIsHonoured) {
  Server.Answer = TAnswer::Silent;
  Client.SetReceiveTimeout(300);
  const ULONGLONG Start = GetTickCount64();
  EXPECT_FALSE(Client.Connect());
  EXPECT_LT(GetTickCount64() - Start, 1500u);
  EXPECT_EQ(Server.Requests.load(), 1);  // one query, no retries
}

TEST_F(TSntpFixture, NoHostIsAFailure) {
  TSntpClient Empty;
  EXPECT_FALSE(Empty.Connect());
  EXPECT_FALSE(Empty.LastError().empty());
}

}  // namespace
