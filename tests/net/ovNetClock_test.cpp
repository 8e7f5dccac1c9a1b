#include "net/ovNetClock.h"

#include "foundation/ovHandles.h"
#include "net/support/FakeNetClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A thread that began waiting on the system clock goes on waiting on a clock installed later:
// servers start their idle pass in their constructor, before a test installs its clock.
TEST(NetClockTest, WaitBegunBeforeAClockSwapEndsOnTheNewClock) {
  TKernelHandle Event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<bool> Done{false};
  std::atomic<bool> Signalled{true};
  std::thread Waiter([&] {
    Signalled = WaitEventFor(Event.Get(), 1000);
    Done = true;
  });
  Sleep(50);
  {
    // Far behind the system's tick count: a deadline kept from the system clock never comes.
    TFakeNetClock Clock(0);
    Sleep(1500);  // the waiter's turn on the system clock ends and it finds the new clock
    EXPECT_FALSE(Done);
    Clock.Advance(1000);
    for (int i = 0; i < 2000 && !Done; ++i) Sleep(5);
    EXPECT_TRUE(Done);
  }
  if (!Done) SetEvent(Event.Get());
  Waiter.join();
  EXPECT_FALSE(Signalled);
}

TEST(NetClockTest, DeadlineCountsDownOnTheClockInUse) {
  TFakeNetClock Clock(5000);
  TNetDeadline Deadline(300);
  EXPECT_EQ(Deadline.Remaining(), 300u);
  Clock.Advance(200);
  EXPECT_EQ(Deadline.Remaining(), 100u);
  Clock.Advance(100);
  EXPECT_TRUE(Deadline.Passed());
}

}  // namespace
