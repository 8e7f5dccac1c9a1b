#include "platform/ovTimer.h"

#include "platform/ovWindow.h"

#include <exception>
#include <unordered_map>

namespace {
// Thread timers of this thread by id.
std::unordered_map<UINT_PTR, TTimer*>& Timers() {
  thread_local std::unordered_map<UINT_PTR, TTimer*> Map;
  return Map;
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
    FId = SetTimer(nullptr, 0, FInterval, TimerProc);
    if (FId) Timers()[FId] = this;
  } else {
    KillTimer(nullptr, FId);
    Timers().erase(FId);
    FId = 0;
  }
}

void CALLBACK TTimer::TimerProc(HWND, UINT, UINT_PTR Id, DWORD) {
  const auto At = Timers().find(Id);
  if (At == Timers().end() || !At->second->OnTimer) return;
  try {
    At->second->OnTimer();
  } catch (const std::exception& Error) {
    ReportWindowError(L"timer", Error.what());
  } catch (...) {
    ReportWindowError(L"timer", nullptr);
  }
}
