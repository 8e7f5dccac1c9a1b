// A thread that gives connections their turns to be made again: it checks at once and then after
// each wait. The relay's links check once per period; the socket clients' reconnect pool chooses
// each wait from its clients' due times.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"

// Waits up to Ms (INFINITE: without a limit) or until WakeEvent is set. Tests put a hand-driven
// clock here.
using TMonitorWait = std::function<void(HANDLE WakeEvent, uint32_t Ms)>;

// Calls its check at once and then after each wait until freed. Created suspended: set the
// check, then Start.
class TConnectionMonitor : public TovThread {
public:
  // Returns how long to wait before the next check.
  using TTimedCheck = std::function<uint32_t()>;

  // PeriodMs: the wait after a check of SetOnCheck, and after a check that threw.
  explicit TConnectionMonitor(uint32_t PeriodMs, TMonitorWait Wait = {},
                              std::string Name = "ConnectionMonitor");
  // Terminates, wakes and waits for the thread.
  ~TConnectionMonitor() override;
  // A check once per period.
  void SetOnCheck(std::function<void()> Value);
  // A check that chooses the wait after it.
  void SetOnTimedCheck(TTimedCheck Value) { FCheck = std::move(Value); }
  // Ends the wait under way, so the next check runs now.
  void Wake() { SetEvent(FWaitEvent.Get()); }

protected:
  void Execute() override;

private:
  TKernelHandle FWaitEvent;  // auto-reset
  uint32_t FPeriodMs;
  TMonitorWait FWait;
  TTimedCheck FCheck;
};
