#pragma once
// A net clock that moves only when the test moves it; installed for its lifetime. Threads that
// wait on it look at it every few real milliseconds.

#include "net/ovNetClock.h"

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
    return static_cast<uint32_t>(std::min<uint64_t>(Remaining, 5));
  }
  void Advance(uint64_t Ms) { FNow += Ms; }

private:
  std::atomic<uint64_t> FNow;
};
