#pragma once
// Runs this thread's messages until a condition holds, for tests of real windows.

#include <windows.h>

#include <functional>

// Dispatches messages until Done() is true or TimeoutMs passes; returns Done().
inline bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 10000) {
  const ULONGLONG End = GetTickCount64() + TimeoutMs;
  MSG Message;
  while (!Done()) {
    if (GetTickCount64() > End) return false;
    if (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&Message);
      DispatchMessageW(&Message);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  return true;
}

// Dispatches whatever is waiting now.
inline void PumpPending() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}
