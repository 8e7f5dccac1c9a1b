/*
 * Routes each TTimer either to a Win32 thread timer or to a fake clock. A thread timer is found
 * again by its id in a thread-local map when TimerProc runs. While a fake clock is current on the
 * thread, the timer goes on that clock's list instead, and Advance fires the due ones. Both paths
 * end in Fire, which reports whatever OnTimer throws.
 */
#include "platform/ovTimer.h"

#include "platform/ovWindow.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace {
// Thread timers of this thread by id.
std::unordered_map<UINT_PTR, TTimer*>& Timers() {
  // Thread timers pass only their id to TimerProc, so this map leads back to the object.
  thread_local std::unordered_map<UINT_PTR, TTimer*> Map;
  return Map;
}

TFakeTimerClock*& CurrentClock() {
  thread_local TFakeTimerClock* Clock = nullptr;
  return Clock;
}
}  // namespace

TTimer::~TTimer() { SetEnabled(false); }

void TTimer::SetInterval(UINT Milliseconds) {
  if (Milliseconds == FInterval) return;
  FInterval = Milliseconds;
  if (Enabled()) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

void TTimer::SetEnabled(bool Value) {
  if (Value == Enabled()) return;
  if (Value) {
    if (TFakeTimerClock* Clock = TFakeTimerClock::Current()) {
      FClock = Clock;
      FDue = Clock->FNow + FInterval;
      Clock->FTimers.push_back(this);
      return;
    }
    FId = SetTimer(nullptr, 0, FInterval, TimerProc);
    // If SetTimer fails, FId stays 0 and Enabled stays false.
    if (FId) Timers()[FId] = this;
  } else if (FClock) {
    auto& List = FClock->FTimers;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    FClock = nullptr;
  } else {
    KillTimer(nullptr, FId);
    Timers().erase(FId);
    FId = 0;
  }
}

void TTimer::Fire() {
  if (!OnTimer) return;
  try {
    OnTimer();
  } catch (const std::exception& Error) {
    ReportWindowError(L"timer", Error.what());
  } catch (...) {
    ReportWindowError(L"timer", nullptr);
  }
}

void CALLBACK TTimer::TimerProc(HWND, UINT, UINT_PTR Id, DWORD) {
  const auto At = Timers().find(Id);
  if (At != Timers().end()) At->second->Fire();
}

TFakeTimerClock::TFakeTimerClock() {
  if (!CurrentClock()) CurrentClock() = this;
}

TFakeTimerClock::~TFakeTimerClock() {
  // The timers this clock drives forget it, so they read as disabled and their destructors do not
  // touch this clock.
  for (TTimer* Timer : FTimers) Timer->FClock = nullptr;
  if (CurrentClock() == this) CurrentClock() = nullptr;
}

TFakeTimerClock* TFakeTimerClock::Current() noexcept { return CurrentClock(); }

void TFakeTimerClock::Advance(UINT Milliseconds) {
  const ULONGLONG Target = FNow + Milliseconds;
  for (;;) {
    // A tick may start, stop or restart timers: look for the earliest one afresh each time.
    TTimer* Next = nullptr;
    for (TTimer* Timer : FTimers)
      if (Timer->FDue <= Target && (!Next || Timer->FDue < Next->FDue)) Next = Timer;
    if (!Next) break;
    FNow = Next->FDue;
    // A zero interval moves the due time 1 ms on, so Advance always ends. Example: an interval of
    // 100 from time 0 with Advance(250) fires at 100 and 200, then Now is 250.
    Next->FDue += Next->FInterval ? Next->FInterval : 1;
    Next->Fire();
  }
  FNow = Target;
}
