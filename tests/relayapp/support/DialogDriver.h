#pragma once
// Drives a modal dialog from inside its own loop: a thread timer runs the test's steps one a
// tick, whatever modal loop (the form's or a message box's) dispatches it. A step returns false
// to be tried again at the next tick. Message boxes of this thread are answered as the test
// says and their texts kept.

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class TDialogDriver {
public:
  using TStep = std::function<bool()>;

  TDialogDriver() {
    FCurrent = this;
    FTimer = SetTimer(nullptr, 0, 30, &TDialogDriver::Tick);
  }
  ~TDialogDriver() {
    KillTimer(nullptr, FTimer);
    FCurrent = nullptr;
  }
  TDialogDriver(const TDialogDriver&) = delete;
  TDialogDriver& operator=(const TDialogDriver&) = delete;

  void Add(TStep Step) { FSteps.push_back(std::move(Step)); }
  // A step before all the others.
  void AddFirst(TStep Step) { FSteps.push_front(std::move(Step)); }
  // A step that runs once.
  void Do(std::function<void()> Action) {
    Add([Action = std::move(Action)] {
      Action();
      return true;
    });
  }
  bool Finished() const { return FSteps.empty(); }
  // The answer a message box gets (IDYES, IDNO, ...), and the texts of those answered.
  int BoxAnswer = IDNO;
  std::vector<std::wstring> BoxTexts;
  // After this long the dialog under test is closed, so a stuck test fails instead of hanging.
  HWND Dialog = nullptr;
  ULONGLONG GiveUpAt = GetTickCount64() + 60000;
  bool GaveUp = false;

private:
  static BOOL CALLBACK FindBox(HWND Window, LPARAM Found) {
    wchar_t Class[16] = {};
    GetClassNameW(Window, Class, 16);
    if (IsWindowVisible(Window) && std::wstring(Class) == L"#32770") {
      *reinterpret_cast<HWND*>(Found) = Window;
      return FALSE;
    }
    return TRUE;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    TDialogDriver* Self = FCurrent;
    if (!Self || Self->FBusy) return;
    Self->FBusy = true;
    HWND Box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &TDialogDriver::FindBox,
                      reinterpret_cast<LPARAM>(&Box));
    if (Box && Box != Self->FAnswered) {
      wchar_t Text[512] = {};
      GetDlgItemTextW(Box, 0xFFFF, Text, 512);  // the message box's text
      Self->BoxTexts.push_back(Text);
      Self->FAnswered = Box;
      PostMessageW(Box, WM_COMMAND, MAKEWPARAM(Self->BoxAnswer, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(Box, Self->BoxAnswer)));
    } else if (!Box && !Self->FSteps.empty()) {
      if (Self->FSteps.front()()) Self->FSteps.pop_front();
    }
    if (Self->Dialog && GetTickCount64() > Self->GiveUpAt && !Self->GaveUp) {
      Self->GaveUp = true;
      Self->FSteps.clear();
      PostMessageW(Self->Dialog, WM_CLOSE, 0, 0);
    }
    Self->FBusy = false;
  }

  static inline TDialogDriver* FCurrent = nullptr;
  UINT_PTR FTimer = 0;
  std::deque<TStep> FSteps;
  HWND FAnswered = nullptr;
  bool FBusy = false;
};

// The focus is inside Window (the dialog has become active).
inline bool FocusInside(HWND Window) {
  const HWND Focus = GetFocus();
  return Focus && (Focus == Window || IsChild(Window, Focus));
}

// Keys go to a window named by the test, not to GetFocus(): with other programs on the same
// display the dialog need not be the active window, and its form filter still sees them.
inline void PostChar(HWND Window, wchar_t Char) { PostMessageW(Window, WM_CHAR, Char, 1); }
inline void PostKey(HWND Window, WORD Key) { PostMessageW(Window, WM_KEYDOWN, Key, 1); }
inline void PostAltChar(HWND Window, wchar_t Char) {
  PostMessageW(Window, WM_SYSCHAR, Char, 1 << 29);
}

// A left click in the middle of Window.
inline void PostClick(HWND Window) {
  RECT R{};
  GetClientRect(Window, &R);
  const LPARAM At = MAKELPARAM((R.right - R.left) / 2, (R.bottom - R.top) / 2);
  PostMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, At);
  PostMessageW(Window, WM_LBUTTONUP, 0, At);
}
