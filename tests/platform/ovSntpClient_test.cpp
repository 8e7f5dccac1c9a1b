/*
 * Tests the SNTP client against a fake time server on the loopback address. Each test sets the
 * server's answer kind and clock offset. The fixture points the client at the server's port and
 * counts OnConnected calls, so the tests can check that only a valid answer counts as a
 * connection. The tests cover the defaults, offsets ahead and behind, invalid or missing answers
 * waiting out the timeout while earlier results stay, a shorter timeout with a single query, and
 * the lack of a host.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/ovSntpClient.h"
#include "support/FakeTimeServer.h"

namespace {

// Converts a SYSTEMTIME to seconds through FILETIME, whose 100-nanosecond ticks make 1e7 per
// second.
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
  // 3725.6 seconds ahead, the same behind, and none.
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
      // fabs then truncation toward zero turns ±3725.6 into 3725.
      EXPECT_EQ(static_cast<long long>(std::fabs(Client.ClockOffset())), 3725);
    }
    // Both local times come from one UTC moment, so they differ by the offset.
    EXPECT_NEAR(Seconds(Client.ServerTime()) - Seconds(Client.ComputerTime()), Offset, 0.25);
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    // ComputerTime must be the local time of this query, within 2 seconds of now.
    EXPECT_NEAR(Seconds(Client.ComputerTime()), Seconds(Now), 2.0);
  }
}

TEST_F(TSntpFixture, InvalidOrMissingAnswersFailWithinTheTimeout) {
  Server.Offset = 3725.6;
  ASSERT_TRUE(Client.Connect());
  const SYSTEMTIME Previous = Client.ServerTime();
  const int Before = Connects;
  for (TAnswer Kind : {TAnswer::Silent, TAnswer::ClientMode, TAnswer::ZeroTransmit,
                       TAnswer::WrongOrigin, TAnswer::Short}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    Server.Answer = Kind;
    // A large new offset would show at once if an invalid answer were taken.
    Server.Offset = -50000;
    const ULONGLONG Start = GetTickCount64();
    EXPECT_FALSE(Client.Connect());
    const ULONGLONG Took = GetTickCount64() - Start;
    EXPECT_LT(Took, 2500u);
    // Between 1900 and 2500 ms, around the 2000 ms default: each invalid kind makes the client
    // wait out the whole timeout.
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
  // Requests counts the datagrams the fake server received.
  EXPECT_EQ(Server.Requests.load(), 1);  // one query, no retries
}

TEST_F(TSntpFixture, NoHostIsAFailure) {
  TSntpClient Empty;
  // No SetHost was called on this client.
  EXPECT_FALSE(Empty.Connect());
  EXPECT_FALSE(Empty.LastError().empty());
}

}  // namespace
