/*
 * Calls the check at once and then after each wait of the period until terminated; the destructor
 * sets the wake event, so a wait under way ends early.
 */
#include "relaycore/ConnectionMonitor.h"

#include <utility>

TConnectionMonitor::TConnectionMonitor(uint32_t PeriodMs, TMonitorWait Wait)
    : TovThread(true, "ConnectionMonitor"),
      FWaitEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      FPeriodMs(PeriodMs),
      FWait(std::move(Wait)) {
  if (!FWait) FWait = [](HANDLE WakeEvent, uint32_t Ms) { WaitForSingleObject(WakeEvent, Ms); };
}

TConnectionMonitor::~TConnectionMonitor() {
  Terminate();
  SetEvent(FWaitEvent.Get());
  WaitFor();
}

void TConnectionMonitor::Execute() {
  NameForDebugger();
  while (!Terminated()) {
    if (FOnCheck) {
      try {
        FOnCheck();
      } catch (...) {
        // A failed check is retried at the next period.
      }
    }
    // Checked again so a termination during the check starts no further wait.
    if (Terminated()) break;
    FWait(FWaitEvent.Get(), FPeriodMs);
  }
}
