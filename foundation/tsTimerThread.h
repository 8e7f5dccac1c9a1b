#pragma once
// A resettable periodic timer on its own thread.

#include "foundation/ovThreads.h"

#include <atomic>
#include <functional>

// Calls OnTimer every Duration milliseconds, measured from the end of the previous call,
// until it is reset, cancelled or shut down. Created suspended: set OnTimer, then Start.
class TTimerThread : public TThread {
public:
  using TOnTimerEvent = std::function<void()>;

  TTimerThread();
  ~TTimerThread() override;

  // Restarts the period with Duration (0 or less: idle); RunNow adds one call at once.
  void ResetTimer(int Duration, bool RunNow);
  // Idles the timer until the next ResetTimer.
  void Cancel();
  // Stops the thread and waits for it; returns at once for a timer that never started.
  void Shutdown();

  TOnTimerEvent OnTimer;

protected:
  void Execute() override;

private:
  void CallOnTimer();

  TKernelHandle FEvent;
  std::atomic<int> FDuration{0};
  std::atomic<bool> FRunNow{false};
};
