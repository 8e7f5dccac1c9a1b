#include "foundation/tsTimerThread.h"

TTimerThread::TTimerThread()
    : TThread(true), FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TTimerThread::~TTimerThread() { Shutdown(); }

void TTimerThread::ResetTimer(int Duration, bool RunNow) {
  FDuration.store(Duration > 0 ? Duration : 0);
  if (RunNow) FRunNow.store(true);
  SetEvent(FEvent.Get());
}

void TTimerThread::Cancel() {
  FDuration.store(0);
  SetEvent(FEvent.Get());
}

void TTimerThread::Shutdown() {
  Terminate();
  Cancel();
  WaitFor();
}

void TTimerThread::CallOnTimer() {
  if (!OnTimer) return;
  try {
    OnTimer();
  } catch (...) {
    // The timer goes on with the next period.
  }
}

void TTimerThread::Execute() {
  while (!Terminated()) {
    // The flag is cleared before the call so that a request made during the call is kept.
    if (FRunNow.exchange(false)) CallOnTimer();
    const int Duration = FDuration.load();
    if (Duration == 0) {
      WaitForSingleObject(FEvent.Get(), INFINITE);
    } else if (WaitForSingleObject(FEvent.Get(), static_cast<DWORD>(Duration)) == WAIT_TIMEOUT &&
               !Terminated()) {
      CallOnTimer();
    }
  }
}
