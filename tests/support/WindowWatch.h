#pragma once
// Watching a window of another process while it works, the way its user would notice it: how
// long its thread takes to answer a sent message, and to repaint once the whole window was
// invalidated, until the screen shows it.

#include <windows.h>

#include <algorithm>

#include "tests/support/ScreenPixels.h"

// Looks every PollMs until Done() or Milliseconds pass; false when the time ran out.
inline bool WaitFor(DWORD Milliseconds, const auto& Done, DWORD PollMs = 20) {
  const ULONGLONG End = GetTickCount64() + Milliseconds;
  while (!Done()) {
    if (GetTickCount64() > End) return false;
    Sleep(PollMs);
  }
  return true;
}

// Waits until the screen shows what Top's thread has painted so far; false when it did not
// within Milliseconds, or Top has no caption to tell by. A paint that has ended is not yet on
// the screen: under Wine a window paints into a surface of its process, which reaches the
// display when its thread next waits for messages; Windows composes the screen later too.
// A DC of another process's window draws past that surface (under Wine straight on the
// display). So a small square of Top's caption is inverted, and once the screen shows it, Top is
// asked to repaint that square of its frame: that paint comes after every paint before the call,
// and reaches the screen with them or after them. Once no pixel of the square shows the
// inversion, the screen shows them all. A mark that did not show whole (the window's frame
// reached the screen meanwhile) is made again.
inline bool WaitForScreen(HWND Top, DWORD Milliseconds) {
  RECT Window{};
  GetWindowRect(Top, &Window);
  POINT Client{0, 0};
  ClientToScreen(Top, &Client);
  const int Border = Client.x - Window.left, Middle = (Window.left + Window.right) / 2;
  const RECT Square{Middle - 8, Window.top + Border + 1, Middle + 8, Window.top + Border + 5};
  if (IsIconic(Top) || !IsWindowVisible(Top) || Square.bottom > Client.y) return false;
  const ULONGLONG End = GetTickCount64() + Milliseconds;
  const auto Left = [&] { return static_cast<DWORD>(End - std::min(End, GetTickCount64())); };
  while (Left() > 0) {
    const TScreenPixels Before = CaptureScreenPixels(Square);
    const auto Inverted = [&] {
      const TScreenPixels Now = CaptureScreenPixels(Square);
      size_t Count = 0;
      for (size_t I = 0; I < Now.Bits.size(); ++I)
        Count += Now.Bits[I] == (~Before.Bits[I] & 0xFFFFFF);
      return Count;
    };
    HDC Dc = GetWindowDC(Top);
    PatBlt(Dc, Square.left - Window.left, Square.top - Window.top, Square.right - Square.left,
           Square.bottom - Square.top, DSTINVERT);
    ReleaseDC(Top, Dc);
    const bool Marked = WaitFor(
        std::min<DWORD>(Left(), 250), [&] { return Inverted() == Before.Bits.size(); }, 2);
    RECT Frame = Square;
    OffsetRect(&Frame, -Client.x, -Client.y);
    RedrawWindow(Top, &Frame, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
    if (!WaitFor(
            Left(), [&] { return Inverted() == 0; }, 2))
      return false;
    if (Marked) return true;
  }
  return false;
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
// had no update region left (a window that paints while it works validates it again), and until
// the screen showed their repaint; a part that did not repaint within 5 s counts the whole wait.
struct TRepaintCheck {
  bool Came = false;  // both repainted, and the screen showed it
  ULONGLONG MainMs = 0;
  ULONGLONG ChildMs = 0;
  ULONGLONG ScreenMs = 0;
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
  const ULONGLONG Spent = GetTickCount64() - Asked;
  const bool Shown = MainDone && ChildDone && Spent < 5000 &&
                     WaitForScreen(Main, static_cast<DWORD>(5000 - Spent));
  const ULONGLONG Now = GetTickCount64();
  return TRepaintCheck{Shown, (MainDone ? MainDone : Now) - Asked,
                       (ChildDone ? ChildDone : Now) - Asked, Now - Asked};
}
