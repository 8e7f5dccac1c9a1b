#pragma once
// A timer object that belongs to no window (the class-wide hover timer, repeat and delay
// timers of the controls): a thread timer whose WM_TIMER any message loop of the creating
// thread dispatches. Changing the interval of a running timer restarts it.
//
// Tests drive timers by a fake clock instead: while a TFakeTimerClock lives on a thread, the
// timers enabled on that thread wait for its Advance rather than for WM_TIMER.

#include <windows.h>

#include <functional>
#include <vector>

class TFakeTimerClock;

class TTimer {
public:
  TTimer() = default;
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  UINT Interval() const noexcept { return FInterval; }
  void SetInterval(UINT Milliseconds);
  bool Enabled() const noexcept { return FId != 0 || FClock != nullptr; }
  void SetEnabled(bool Value);
  // Runs on every tick; an exception from it is reported to the window error sink.
  std::function<void()> OnTimer;

private:
  friend class TFakeTimerClock;
  static void CALLBACK TimerProc(HWND, UINT, UINT_PTR Id, DWORD);
  void Fire();
  UINT FInterval = 1000;
  UINT_PTR FId = 0;
  TFakeTimerClock* FClock = nullptr;  // set while enabled on a fake clock
  ULONGLONG FDue = 0;                 // the fake time of the next tick
};

// A fake clock for the timers of this thread, from its construction to its destruction (one at
// a time). Timers already running on SetTimer keep doing so; timers it drives stop with it.
class TFakeTimerClock {
public:
  TFakeTimerClock();
  ~TFakeTimerClock();
  TFakeTimerClock(const TFakeTimerClock&) = delete;
  TFakeTimerClock& operator=(const TFakeTimerClock&) = delete;

  // Moves the time on, running every tick that falls due on the way, in time order.
  void Advance(UINT Milliseconds);
  ULONGLONG Now() const noexcept { return FNow; }
  // The clock of this thread, or null.
  static TFakeTimerClock* Current() noexcept;

private:
  friend class TTimer;
  ULONGLONG FNow = 0;
  std::vector<TTimer*> FTimers;
};
