// The monitor's rhythm: a check at once, then one per wait; what a check chooses, what a failed
// check gets, and that a wake or the monitor's end cuts a wait short.
#include "net/ovConnectionMonitor.h"

#include "support/FakeMonitorClock.h"
#include "support/NetTestTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

TEST(ConnectionMonitor, ChecksAtOnceThenOncePerPeriodAndRetriesAFailedCheck) {
  FakeMonitorClock Hand;
  std::atomic<int> Checks{0};
  auto Monitor = MakeThread<TConnectionMonitor>(5000, Hand.Wait());
  Monitor->SetOnCheck([&] {
    if (++Checks == 2) throw std::runtime_error("target unreachable");
  });
  Monitor->Start();
  ASSERT_TRUE(WaitUntil([&] { return Hand.Waits() == 1; }));
  EXPECT_EQ(Checks.load(), 1);
  for (size_t Wait = 2; Wait <= 3; ++Wait) {
    Hand.Tick();
    ASSERT_TRUE(WaitUntil([&] { return Hand.Waits() == Wait; }));
  }
  EXPECT_EQ(Checks.load(), 3);
  EXPECT_EQ(Hand.Periods(), (std::vector<uint32_t>{5000, 5000, 5000}));
}

TEST(ConnectionMonitor, TimedCheckChoosesItsWaitAndAWakeEndsIt) {
  FakeMonitorClock Hand;
  std::atomic<int> Checks{0};
  auto Monitor = MakeThread<TConnectionMonitor>(5000, Hand.Wait());
  Monitor->SetOnTimedCheck([&]() -> uint32_t { return ++Checks == 1 ? 40 : INFINITE; });
  Monitor->Start();
  ASSERT_TRUE(WaitUntil([&] { return Hand.Waits() == 1; }));
  Monitor->Wake();
  ASSERT_TRUE(WaitUntil([&] { return Hand.Waits() == 2; }));
  EXPECT_EQ(Checks.load(), 2);
  EXPECT_EQ(Hand.Periods(), (std::vector<uint32_t>{40, INFINITE}));
}

TEST(ConnectionMonitor, FreeingEndsAWaitWithoutLimitAtOnce) {
  std::atomic<int> Checks{0};
  auto Monitor = MakeThread<TConnectionMonitor>(INFINITE);
  Monitor->SetOnCheck([&] { ++Checks; });
  Monitor->Start();
  ASSERT_TRUE(WaitUntil([&] { return Checks.load() == 1; }));
  Monitor.reset();  // returns only once the thread has ended
  EXPECT_EQ(Checks.load(), 1);
}
