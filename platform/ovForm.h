#pragma once
// Top-level windows: TForm with a modal loop, modal results, default and cancel buttons, and
// the message filter that gives the form its keyboard: dialog keys and dialog characters for
// the controls, then IsDialogMessageW for tab order (WS_TABSTOP, WS_EX_CONTROLPARENT),
// arrows in groups, Return (DM_GETDEFID) and Escape (IDCANCEL).

#include "platform/ovUITask.h"
#include "platform/ovWindow.h"

#include <string>

// Modal results (the dialog ids of Win32).
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = IDOK;
inline constexpr TModalResult mrCancel = IDCANCEL;
inline constexpr TModalResult mrAbort = IDABORT;
inline constexpr TModalResult mrRetry = IDRETRY;
inline constexpr TModalResult mrIgnore = IDIGNORE;
inline constexpr TModalResult mrYes = IDYES;
inline constexpr TModalResult mrNo = IDNO;

class TForm : public TWindow {
public:
  // TaskCapacity: the most tasks from other threads that wait for the form at once.
  explicit TForm(size_t TaskCapacity = TUITaskQueue::DefaultCapacity) : FTasks(TaskCapacity) {}

  // A hidden top-level window with a caption, system menu and border; Owner (may be null)
  // is disabled while the form is modal. ClientWidth/ClientHeight size the client area.
  bool CreateForm(const std::wstring& Caption, int ClientWidth, int ClientHeight,
                  HWND Owner = nullptr, DWORD Style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);

  // Shows the form modal to its owner and runs its loop until ModalResult is set (by a
  // control, by Return/Escape through the default and cancel buttons, or mrCancel when the
  // form is closed), the form is destroyed, or WM_QUIT arrives (posted again for the outer
  // loop; the result is then mrCancel). The owner is enabled again before the form hides.
  TModalResult ShowModal();
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult Value) noexcept { FModalResult = Value; }
  bool Modal() const noexcept { return FModal; }

  // Return clicks the default button when no control takes the key as a dialog key; Escape
  // clicks the cancel button. Clicking is BM_CLICK; system push buttons and controls that
  // answer BM_CLICK both work. The default button's id answers DM_GETDEFID.
  void SetDefaultButton(TWindow* Button) noexcept { FDefaultButton = Button; }
  void SetCancelButton(TWindow* Button) noexcept { FCancelButton = Button; }
  TWindow* DefaultButton() const noexcept { return FDefaultButton; }
  TWindow* CancelButton() const noexcept { return FCancelButton; }

  // The keyboard filter for one message of this thread, for loops of modeless forms: true
  // when a form of ours took the message (do not translate or dispatch it).
  static bool PreTranslate(MSG& Message);

  // Work from other threads for the form's thread: attached when the window is made, run on
  // WM_OV_UITASKS, dropped when the window goes. Close it before the threads that post are
  // joined, so that none waits for room. A run returns to the message loop after
  // TaskRunBudgetMs; what is left runs at the next turn.
  TUITaskQueue& Tasks() noexcept { return FTasks; }
  static constexpr DWORD TaskRunBudgetMs = 50;
  // The tasks run at most every Ms: after a run, tasks that come wait that long (unless they
  // fill half the queue), so a stream of posts costs the form a few runs a second instead of one
  // a post, and the window paints between them. 0 (the default): every post runs at once.
  void SetTaskPace(UINT Ms) noexcept { FTaskPaceMs = Ms; }

protected:
  // Attaches the task queue; a form that overrides it calls it first.
  void OnCreate() override;
  // After WM_OV_UITASKS ran Count (> 0) tasks: for what is done once per batch.
  virtual void OnTasksRun(size_t /*Count*/) {}
  void WndProc(TMessage& Message) override;
  void OnTimer(UINT_PTR Id) override;
  // WM_CLOSE: a modal form ends with mrCancel; a modeless one hides. Return false to keep it.
  virtual bool OnCloseQuery() { return true; }

private:
  bool FilterKeys(MSG& Message);
  bool OfferDialogKey(TWindow& Root, WORD Key, LPARAM KeyData);
  bool OfferDialogChar(TWindow& Root, wchar_t Char, LPARAM KeyData);
  void ClickButton(TWindow* Button);
  void RunTasks();

  TUITaskQueue FTasks;
  UINT FTaskPaceMs = 0;
  bool FTaskPaceRunning = false;  // a run was less than FTaskPaceMs ago
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  TWindow* FDefaultButton = nullptr;
  TWindow* FCancelButton = nullptr;
};

// The form that holds Control (its top-level window when that is a TForm), or null.
TForm* GetParentForm(const TControl& Control);

// The message loop of a program: PreTranslate, then TranslateMessage and DispatchMessage,
// until WM_QUIT; returns its exit code.
int RunMessageLoop();
