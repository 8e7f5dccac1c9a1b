#pragma once
// The clock the socket framework paces itself by: milliseconds that only move forward. The
// reader's 5 s wait, the keep-alive, the idle pass and the reconnect pool all measure their
// time on it, so a test can install a clock it moves by hand instead of waiting real seconds.

#include <windows.h>

#include <cstdint>

class TNetClock {
public:
  virtual ~TNetClock() = default;
  virtual uint64_t NowMs() = 0;
  // How many real milliseconds to block at most before looking at this clock again, for a
  // wait that ends Remaining milliseconds of this clock from now.
  virtual uint32_t RealWaitMs(uint64_t Remaining) = 0;
};

// The clock in use: the system's monotonic tick count unless a test installed another.
TNetClock& NetClock();
// Installs Clock (nullptr: the system's again). The caller keeps it alive while installed.
void SetNetClock(TNetClock* Clock);

// A wait's end on the net clock. A deadline taken on one clock means nothing on another, so
// when the clock in use is swapped, the wait starts over on the new one.
class TNetDeadline {
public:
  explicit TNetDeadline(uint64_t Ms);
  // Milliseconds of the clock in use left until the end; 0 once it has passed.
  uint64_t Remaining();
  bool Passed() { return Remaining() == 0; }

private:
  uint64_t FMs;
  TNetClock* FClock;
  uint64_t FEnd;
};

// Waits until Event is set (true) or Ms milliseconds of the net clock have passed (false);
// INFINITE waits without a limit.
bool WaitEventFor(HANDLE Event, uint32_t Ms);
// Time from Then to Now; 0 when Then is later (it was taken after Now on another thread).
inline uint64_t ElapsedMs(uint64_t Now, uint64_t Then) { return Now > Then ? Now - Then : 0; }
