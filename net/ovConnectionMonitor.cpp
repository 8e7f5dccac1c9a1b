/*
 * Runs its check on its own thread, then waits as long as the check returned (the period for
 * SetOnCheck or a check that threw) and repeats until terminated. Wake sets the auto-reset event
 * that the default wait blocks on.
 */
#include "net/ovConnectionMonitor.h"

#include <utility>

TConnectionMonitor::TConnectionMonitor(uint32_t PeriodMs, TMonitorWait Wait, std::string Name)
    : TovThread(true, std::move(Name)),
      FWaitEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      FPeriodMs(PeriodMs),
      FWait(std::move(Wait)) {
  if (!FWait) FWait = [](HANDLE WakeEvent, uint32_t Ms) { WaitForSingleObject(WakeEvent, Ms); };
}

TConnectionMonitor::~TConnectionMonitor() {
  Terminate();
  // If the thread is not yet waiting, the event stays set, so its next wait returns at once.
  Wake();
  WaitFor();
}

void TConnectionMonitor::SetOnCheck(std::function<void()> Value) {
  if (!Value) {
    FCheck = nullptr;
    return;
  }
  // The period is captured now.
  FCheck = [Check = std::move(Value), Period = FPeriodMs] {
    Check();
    return Period;
  };
}

void TConnectionMonitor::Execute() {
  NameForDebugger();
  while (!Terminated()) {
    uint32_t WaitMs = FPeriodMs;
    if (FCheck) {
      try {
        WaitMs = FCheck();
      } catch (...) {
        // A failed check is retried after one period.
      }
    }
    if (Terminated()) break;
    FWait(FWaitEvent.Get(), WaitMs);
  }
}
