#pragma once
// Watching a window of another process while it works, the way its user would notice it: how
// long its thread takes to answer a sent message, and to repaint once the whole window was
// invalidated.

#include <windows.h>

// Looks every PollMs until Done() or Milliseconds pass; false when the time ran out.
inline bool WaitFor(DWORD Milliseconds, const auto& Done, DWORD PollMs = 20) {
  const ULONGLONG End = GetTickCount64() + Milliseconds;
  while (!Done()) {
    if (GetTickCount64() > End) return false;
    Sleep(PollMs);
  }
  return true;
}

// Msg sent to Window's thread with a 30 s time-out; Took is how long the answer took, so a
// window that does not answer shows as that long an answer and the watch goes on.
inline bool AskTimed(HWND Window, UINT Msg, DWORD_PTR& Answer, ULONGLONG& Took) {
  const ULONGLONG Start = GetTickCount64();
  const bool Answered = SendMessageTimeoutW(Window, Msg, 0, 0, SMTO_NORMAL, 30000, &Answer);
  Took = GetTickCount64() - Start;
  return Answered;
}

// One repaint check: the whole window invalidated, then the time until the window and Child
// had no update region left (a window that paints while it works validates it again); a part
// that did not repaint within 5 s counts the whole wait.
struct TRepaintCheck {
  bool Came = false;  // both repainted
  ULONGLONG MainMs = 0;
  ULONGLONG ChildMs = 0;
};

inline TRepaintCheck CheckRepaint(HWND Main, HWND Child) {
  const ULONGLONG Asked = GetTickCount64();
  RedrawWindow(Main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  ULONGLONG MainDone = 0, ChildDone = 0;
  WaitFor(5000, [&] {
    const ULONGLONG Now = GetTickCount64();
    if (!MainDone && !GetUpdateRect(Main, nullptr, FALSE)) MainDone = Now;
    if (!ChildDone && !GetUpdateRect(Child, nullptr, FALSE)) ChildDone = Now;
    return MainDone && ChildDone;
  });
  const ULONGLONG Now = GetTickCount64();
  return TRepaintCheck{MainDone && ChildDone, (MainDone ? MainDone : Now) - Asked,
                       (ChildDone ? ChildDone : Now) - Asked};
}
