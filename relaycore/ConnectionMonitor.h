// A thread that checks a connection at once and then once per period, to make it again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"

// Waits up to Ms or until WakeEvent is set. Tests put a hand-driven clock here.
using TMonitorWait = std::function<void(HANDLE WakeEvent, uint32_t Ms)>;

// Calls OnCheck at once and then once per period until freed. Created suspended: set OnCheck,
// then Start.
class TConnectionMonitor : public TovThread {
public:
  explicit TConnectionMonitor(uint32_t PeriodMs, TMonitorWait Wait = {});
  // Terminates, wakes and waits for the thread.
  ~TConnectionMonitor() override;
  void SetOnCheck(std::function<void()> Value) { FOnCheck = std::move(Value); }

protected:
  void Execute() override;

private:
  TKernelHandle FWaitEvent;  // auto-reset
  uint32_t FPeriodMs;
  TMonitorWait FWait;
  std::function<void()> FOnCheck;
};
