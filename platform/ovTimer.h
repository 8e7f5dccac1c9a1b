#pragma once
// A timer object that belongs to no window (the class-wide hover timer, repeat and delay
// timers of the controls): a thread timer whose WM_TIMER any message loop of the creating
// thread dispatches. Changing the interval of a running timer restarts it.

#include <windows.h>

#include <functional>

class TTimer {
public:
  TTimer() = default;
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  UINT Interval() const noexcept { return FInterval; }
  void SetInterval(UINT Milliseconds);
  bool Enabled() const noexcept { return FId != 0; }
  void SetEnabled(bool Value);
  // Runs on every tick; an exception from it is reported to the window error sink.
  std::function<void()> OnTimer;

private:
  static void CALLBACK TimerProc(HWND, UINT, UINT_PTR Id, DWORD);
  UINT FInterval = 1000;
  UINT_PTR FId = 0;
};
