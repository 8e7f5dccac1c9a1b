// Port and heartbeat options, their precedence, and the table index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tsMonitorCommon.h"

namespace {

// What FakeRegistry answers. GRegistryAsked records whether GetMonitorPort consulted it at all.
int GRegistryPort = 0;
bool GRegistryHasPort = false;
bool GRegistryAsked = false;

// Port is written only when a value is present, and the result says whether one was.
bool FakeRegistry(int& Port) {
  GRegistryAsked = true;
  if (GRegistryHasPort) Port = GRegistryPort;
  return GRegistryHasPort;
}

}  // namespace

// The prefix is matched without regard to case and must start the parameter and end in a colon.
// The number after the last colon counts, so "a:b:7002" gives 7002. The last valid parameter wins,
// and a later invalid one does not undo an earlier valid one. Any parameter with the prefix stops
// the registry being asked, even an invalid one. Ports outside 1 to 65535, from either source,
// fall back to 9875.
TEST(MonitorOptions, PortPrecedence) {
  struct TCase {
    std::vector<std::wstring> Params;
    bool HasRegistry;
    int Registry;
    int Expected;
    bool RegistryAsked;
  };
  const TCase Cases[] = {
      {{}, false, 0, 9875, true},
      {{}, true, 7100, 7100, true},
      {{L"monitorport:7000"}, true, 7100, 7000, false},
      {{L"MONITORPORT:7000", L"MONITORPORT:x"}, false, 0, 7000, false},
      {{L"MONITORPORT:x"}, true, 7100, 9875, false},
      {{L"MonitorPort:7000", L"other", L"MONITORPORT:7001"}, false, 0, 7001, false},
      {{L"MONITORPORT:a:b:7002"}, false, 0, 7002, false},
      {{L"-MONITORPORT:7000", L"MONITORPORTX"}, true, 7100, 7100, true},
      {{L"MONITORPORT:0"}, true, 7100, 9875, false},
      {{L"MONITORPORT:65535"}, false, 0, 65535, false},
      {{L"MONITORPORT:65536"}, false, 0, 9875, false},
      {{L"MONITORPORT:-1"}, false, 0, 9875, false},
      {{}, true, 70000, 9875, true},
      {{}, true, 0, 9875, true},
  };
  for (const TCase& Case : Cases) {
    GRegistryHasPort = Case.HasRegistry;
    GRegistryPort = Case.Registry;
    GRegistryAsked = false;
    std::wstring Label;
    for (const auto& P : Case.Params) Label += P + L" ";
    // The wide label is narrowed one character at a time, which is enough for these ASCII
    // parameters.
    SCOPED_TRACE(std::string(Label.begin(), Label.end()) + "registry " +
                 std::to_string(Case.Registry));
    EXPECT_EQ(GetMonitorPort(Case.Params, FakeRegistry), Case.Expected);
    EXPECT_EQ(GRegistryAsked, Case.RegistryAsked);
  }
}

// The default is 5000 and 0 is accepted. An invalid later value is ignored, and a port option has
// no effect on the heartbeat.
TEST(MonitorOptions, Heartbeat) {
  struct TCase {
    std::vector<std::wstring> Params;
    int Expected;
  };
  const TCase Cases[] = {
      {{}, 5000},
      {{L"MONITORHEARTBEAT:1000"}, 1000},
      {{L"monitorheartbeat:250"}, 250},
      {{L"MONITORHEARTBEAT:0"}, 0},
      {{L"MONITORHEARTBEAT:1000", L"MONITORHEARTBEAT:zz"}, 1000},
      {{L"MONITORPORT:7000"}, 5000},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(GetMonitorHeartbeat(Case.Params), Case.Expected);
}

// The forms without arguments read the process's own command line.
TEST(MonitorOptions, ProcessCommandLineHasNoOptions) {
  // The test runner passes no monitor options: the process-wide forms give the defaults
  // (the port may come from the registry, but only as a valid port).
  EXPECT_EQ(GetMonitorHeartbeat(), 5000);
  const int Port = GetMonitorPort();
  EXPECT_GE(Port, 1);
  EXPECT_LE(Port, 65535);
}

// The int constructor stores the number as decimal text, so (ch, 1) equals (ch, "1") and hashes
// the same. The name takes part in equality.
TEST(MonitorTableIndex, ValuesEqualityAndHash) {
  const TMonitorTableIndex A(L"ch", 1);
  const TMonitorTableIndex B(L"ch", L"1");
  EXPECT_EQ(A.Value, L"1");
  EXPECT_EQ(A, B);
  EXPECT_EQ(A.GetHashCode(), B.GetHashCode());
  EXPECT_FALSE(A == TMonitorTableIndex(L"layer", 1));
  EXPECT_EQ(TMonitorTableIndex(L"n", -12).Value, L"-12");
}

// Members come out in ordinal order (tatEngine before tatGateway), not in the order given.
TEST(MonitorAppTypes, MembersInOrdinalOrder) {
  EXPECT_TRUE(TTamsolinAppTypes().Members().empty());
  EXPECT_EQ(TTamsolinAppTypes({tatGateway, tatEngine}).Members(),
            (std::vector<TTamsolinAppType>{tatEngine, tatGateway}));
  EXPECT_TRUE(TTamsolinAppTypes({tatGateway}).Contains(tatGateway));
  EXPECT_FALSE(TTamsolinAppTypes({tatGateway}).Contains(tatEngine));
}
