/*
 * Holds the clock in use as an atomic pointer that starts at the tick-count clock. TNetDeadline
 * and WaitEventFor look the pointer up again on every turn, so a swap during a wait restarts that
 * wait on the new clock.
 */
#include "net/ovNetClock.h"

#include <algorithm>
#include <atomic>

namespace {

class TSystemNetClock : public TNetClock {
public:
  uint64_t NowMs() override { return GetTickCount64(); }
  uint32_t RealWaitMs(uint64_t Remaining) override {
    // Capped below INFINITE so that a long finite wait never becomes a wait without a limit.
    return static_cast<uint32_t>(std::min<uint64_t>(Remaining, INFINITE - 1));
  }
};

TSystemNetClock SystemClock;
std::atomic<TNetClock*> CurrentClock{&SystemClock};

}  // namespace

TNetClock& NetClock() { return *CurrentClock.load(); }

void SetNetClock(TNetClock* Clock) { CurrentClock.store(Clock ? Clock : &SystemClock); }

TNetDeadline::TNetDeadline(uint64_t Ms)
    : FMs(Ms), FClock(&NetClock()), FEnd(FClock->NowMs() + Ms) {}

uint64_t TNetDeadline::Remaining() {
  TNetClock* Clock = &NetClock();
  if (Clock != FClock) {
    FClock = Clock;
    FEnd = Clock->NowMs() + FMs;
  }
  // The end is passed as Now, so this yields the end minus now, floored at 0.
  return ElapsedMs(FEnd, Clock->NowMs());
}

bool WaitEventFor(HANDLE Event, uint32_t Ms) {
  if (Ms == INFINITE) return WaitForSingleObject(Event, INFINITE) == WAIT_OBJECT_0;
  // The clock is looked up on every turn: a test may swap it while a thread waits.
  TNetDeadline Deadline(Ms);
  for (;;) {
    const uint64_t Remaining = Deadline.Remaining();
    if (WaitForSingleObject(Event, NetClock().RealWaitMs(Remaining)) == WAIT_OBJECT_0) return true;
    if (Deadline.Passed()) return false;
  }
}
