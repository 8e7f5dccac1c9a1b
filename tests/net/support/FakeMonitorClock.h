#pragma once
// A connection monitor's clock: each Tick lets one wait pass, and every wait is recorded.

#include "net/ovConnectionMonitor.h"

#include <mutex>
#include <vector>

class FakeMonitorClock {
public:
  TMonitorWait Wait() {
    return [this](HANDLE WakeEvent, uint32_t Ms) {
      {
        std::lock_guard<std::mutex> guard(FLock);
        FPeriods.push_back(Ms);
      }
      HANDLE handles[] = {WakeEvent, FTick.Get()};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    };
  }
  void Tick() { SetEvent(FTick.Get()); }
  // The monitor has finished this many checks and waits for the next period.
  size_t Waits() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPeriods.size();
  }
  std::vector<uint32_t> Periods() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPeriods;
  }

private:
  TKernelHandle FTick{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::mutex FLock;
  std::vector<uint32_t> FPeriods;
};
