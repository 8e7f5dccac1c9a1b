#pragma once
// The top-level windows that window tests put their controls on, and the ways tests drive them.

#include "platform/ovForm.h"
#include "platform/ovWindow.h"

#include <windows.h>

#include <functional>

// A form that is destroyed while its own handlers still answer the last messages.
class TTestForm : public TForm {
public:
  ~TTestForm() override { Destroy(); }
};

// A plain host window, destroyed the same way.
class TTestHost : public TWindow {
public:
  ~TTestHost() override { Destroy(); }
};

// Creates Window as a top-level window of Style over Bounds (screen coordinates).
inline bool CreateTopLevel(TWindow& Window, const RECT& Bounds, DWORD Style = WS_POPUP) {
  TWindowParams Params;
  Params.Style = Style;
  Params.Bounds = Bounds;
  return Window.Create(Params);
}

// Runs this thread's waiting messages through the forms' keyboard filter, as a program's loop
// does.
inline void PumpForm() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    if (TForm::PreTranslate(Message)) continue;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

// Runs this thread's messages through the forms' keyboard filter until Done() is true or
// TimeoutMs passes; returns Done().
inline bool PumpFormUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 10000) {
  const ULONGLONG End = GetTickCount64() + TimeoutMs;
  while (!Done()) {
    if (GetTickCount64() > End) return false;
    PumpForm();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// A left click at (X, Y) of Control's client area: button down and up at the same point.
inline void ClickAt(TWindow& Control, int X, int Y) {
  SendMessageW(Control.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
  SendMessageW(Control.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
}
