#pragma once
// A net clock that moves only when the test moves it; installed for its lifetime. Threads that
// wait on it look at it every few real milliseconds.

#include "net/ovNetClock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

class TFakeNetClock : public TNetClock {
public:
  explicit TFakeNetClock(uint64_t Start = 10'000'000) : FNow(Start) { SetNetClock(this); }
  ~TFakeNetClock() override { SetNetClock(nullptr); }
  TFakeNetClock(const TFakeNetClock&) = delete;
  TFakeNetClock& operator=(const TFakeNetClock&) = delete;

  uint64_t NowMs() override { return FNow.load(); }
  uint32_t RealWaitMs(uint64_t Remaining) override {
    if (GetCurrentThreadId() == FWatched.load()) ++FWatchedWaits;
    return static_cast<uint32_t>(std::min<uint64_t>(Remaining, 5));
  }
  void Advance(uint64_t Ms) { FNow += Ms; }

  // Counts the real waits of one thread from now on. A thread that waits on this clock has set
  // its deadline before its first real wait: once the count grows, an Advance reaches that wait.
  void Watch(DWORD ThreadId) {
    FWatchedWaits = 0;
    FWatched = ThreadId;
  }
  uint64_t WatchedWaits() const { return FWatchedWaits.load(); }

private:
  std::atomic<uint64_t> FNow;
  std::atomic<DWORD> FWatched{0};
  std::atomic<uint64_t> FWatchedWaits{0};
};
