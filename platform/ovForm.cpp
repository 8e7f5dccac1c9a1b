/*
 * TForm builds top-level windows on TWindow and owns both their modal loop and their keyboard
 * handling. Every keyboard message from the thread's loop (ShowModal or RunMessageLoop) passes
 * through the static PreTranslate. It finds the root TForm of the target window and lets
 * FilterKeys offer Return, Escape and characters to the controls depth first, then to the default
 * or cancel button, and finally to IsDialogMessageW. WndProc answers the dialog-manager messages
 * that IsDialogMessageW sends back (WM_NEXTDLGCTL, DM_GETDEFID, the IDCANCEL command) and runs the
 * cross-thread task queue, paced by a private timer. The queue is attached in OnCreate and
 * detached in WM_DESTROY.
 */
#include "platform/ovForm.h"

#include <functional>

namespace {

constexpr UINT_PTR TaskPaceTimer = 0x6F74;  // the form's own; controls' timers are theirs

// A negative SHORT from GetKeyState means the high bit is set, that is, the key was down when the
// message was queued.
bool ModifierHeld() {
  return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

// Passes the message itself so the focused control can answer for this particular key; with no
// focus the code is 0, meaning the control wants nothing.
LRESULT DialogCodeOf(HWND Window, MSG& Message) {
  return Window ? SendMessageW(Window, WM_GETDLGCODE, Message.wParam,
                               reinterpret_cast<LPARAM>(&Message))
                : 0;
}

// A window control is judged by its real Win32 state, so a control hidden through a hidden parent
// is skipped; other controls are judged by their own flags.
bool Offerable(TControl& Control) {
  if (auto* Window = dynamic_cast<TWindow*>(&Control))
    return IsWindowVisible(Window->Handle()) && IsWindowEnabled(Window->Handle());
  return Control.Visible() && Control.Enabled();
}

// Depth first over the controls of Root until Action takes one.
bool OfferToControls(TWindow& Root, const std::function<bool(TControl&)>& Action) {
  // Visit is a std::function so that the lambda can hand itself to ForEachControl and recurse. A
  // hidden or disabled control is neither offered the key nor searched for children.
  const std::function<bool(TControl&)> Visit = [&](TControl& Control) {
    if (!Offerable(Control)) return false;
    if (Action(Control)) return true;
    auto* Window = dynamic_cast<TWindow*>(&Control);
    return Window && Window->ForEachControl(Visit);
  };
  return Root.ForEachControl(Visit);
}

}  // namespace

bool TForm::CreateForm(const std::wstring& Caption, int ClientWidth, int ClientHeight, HWND Owner,
                       DWORD Style) {
  RECT Frame{0, 0, ClientWidth, ClientHeight};
  const DWORD ExStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
  AdjustWindowRectEx(&Frame, Style, FALSE, ExStyle);
  const int Width = Frame.right - Frame.left;
  const int Height = Frame.bottom - Frame.top;
  RECT Area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (Owner) GetWindowRect(Owner, &Area);
  // Centres on the owner's window rectangle, or on the primary screen when there is no owner.
  // Example: an owner spanning x 100..900 and an outer width of 300 gives Left = 100 + (800 - 300)
  // / 2 = 350. A form larger than the area gets a negative offset and sticks out on both sides.
  const int Left = Area.left + (Area.right - Area.left - Width) / 2;
  const int Top = Area.top + (Area.bottom - Area.top - Height) / 2;
  TWindowParams Params;
  // WS_VISIBLE is stripped so the form is created hidden, whatever Style asks for.
  Params.Style = (Style & ~WS_VISIBLE) | WS_CLIPCHILDREN;
  Params.ExStyle = ExStyle;
  Params.Owner = Owner;
  Params.Bounds = RECT{Left, Top, Left + Width, Top + Height};
  Params.Text = Caption;
  return Create(Params);
}

TModalResult TForm::ShowModal() {
  const HWND Window = Handle();
  // A form without a window, or one already running ShowModal, returns mrCancel at once instead of
  // nesting a second loop.
  if (!Window || FModal) return mrCancel;
  const HWND Owner = GetWindow(Window, GW_OWNER);
  // Only an owner that was enabled here is enabled again afterwards, so a form shown over an
  // already disabled owner leaves it disabled.
  const bool OwnerWasEnabled = Owner && IsWindowEnabled(Owner);
  if (OwnerWasEnabled) EnableWindow(Owner, FALSE);
  FModal = true;
  FModalResult = mrNone;
  ShowWindow(Window, SW_SHOW);
  SetForegroundWindow(Window);
  // Focus goes to the first tab stop, or to the form itself when it has none.
  if (const HWND First = GetNextDlgTabItem(Window, nullptr, FALSE))
    ::SetFocus(First);
  else
    ::SetFocus(Window);

  bool Quit = false;
  WPARAM QuitCode = 0;
  MSG Message;
  // The window is tested before the object: a form destroyed in the loop may be freed too.
  while (IsWindow(Window) && FModalResult == mrNone) {
    // GetMessageW returns 0 for WM_QUIT and -1 on error; an error ends the loop with mrCancel.
    const BOOL Got = GetMessageW(&Message, nullptr, 0, 0);
    if (Got == 0) {
      Quit = true;
      QuitCode = Message.wParam;
      break;
    }
    if (Got == -1) break;
    if (!PreTranslate(Message)) {
      TranslateMessage(&Message);
      DispatchMessageW(&Message);
    }
  }
  TModalResult Result = mrCancel;
  if (IsWindow(Window)) {
    // A WM_QUIT gives mrCancel even when a result had been set; a destroyed form also leaves
    // Result at mrCancel.
    Result = Quit || FModalResult == mrNone ? mrCancel : FModalResult;
    FModal = false;
  }
  // The owner first, so that it and not some other window becomes active when the form hides.
  if (OwnerWasEnabled) EnableWindow(Owner, TRUE);
  if (IsWindow(Window)) ShowWindow(Window, SW_HIDE);
  if (Owner && OwnerWasEnabled) SetActiveWindow(Owner);
  // WM_QUIT is posted again with the same code so that the outer loop ends as well.
  if (Quit) PostQuitMessage(static_cast<int>(QuitCode));
  return Result;
}

// Binds the queue to this window and WM_OV_UITASKS, the message WndProc answers by running tasks.
void TForm::OnCreate() { FTasks.Attach(Handle(), WM_OV_UITASKS); }

void TForm::RunTasks() {
  // Runs what is pending for at most TaskRunBudgetMs. A run that found nothing starts no pace
  // timer; with pacing on, each non-empty run restarts it. Example: with a pace of 200 ms, posts
  // arriving within 200 ms of a run wait for OnTimer.
  const size_t Count = FTasks.RunPending(TaskRunBudgetMs);
  if (!Count) return;
  if (FTaskPaceMs) FTaskPaceRunning = StartTimer(TaskPaceTimer, FTaskPaceMs);
  OnTasksRun(Count);
}

void TForm::OnTimer(UINT_PTR Id) {
  // Timers with other ids belong to derived code and are ignored here.
  if (Id != TaskPaceTimer) return;
  StopTimer(TaskPaceTimer);
  FTaskPaceRunning = false;
  RunTasks();  // what came meanwhile; with nothing, the next post runs at once
}

void TForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_OV_UITASKS:
      // Within the pace after a run the tasks wait for the timer, unless the queue fills up.
      if (!FTaskPaceRunning || FTasks.Pending() >= FTasks.Capacity() / 2) RunTasks();
      Message.Result = 0;
      return;
    case WM_CLOSE:
      // The message is never passed on, so DefWindowProc never destroys the form on close; a false
      // OnCloseQuery leaves the form as it is.
      if (OnCloseQuery()) {
        if (FModal)
          FModalResult = mrCancel;
        else
          ShowWindow(Handle(), SW_HIDE);
      }
      Message.Result = 0;
      return;
    case WM_DESTROY:
      if (FModal) {  // destroyed while modal: give the owner back first
        const HWND Owner = GetWindow(Handle(), GW_OWNER);
        if (Owner) EnableWindow(Owner, TRUE);
      }
      FTasks.Detach();
      break;
    case WM_ERASEBKGND: {
      RECT Client;
      GetClientRect(Handle(), &Client);
      // The brush is released when the holder leaves scope; a Result of 1 tells Windows the
      // background is erased.
      const TGdiBrush Brush(CreateSolidBrush(ColorToRGB(Color())));
      FillRect(reinterpret_cast<HDC>(Message.WParam), &Client, Brush.Get());
      Message.Result = 1;
      return;
    }
    case WM_NEXTDLGCTL: {  // the dialog manager's focus moves (Tab, arrows, mnemonics)
      HWND Next = reinterpret_cast<HWND>(Message.WParam);
      // A zero LOWORD of LParam means WParam is a direction flag (nonzero for the previous
      // control) and not a window handle.
      if (!LOWORD(Message.LParam))
        Next = GetNextDlgTabItem(Handle(), GetFocus(), Message.WParam != 0);
      if (Next && IsChild(Handle(), Next)) {
        ::SetFocus(Next);
        // Controls reporting DLGC_HASSETSEL, such as edits, get all their text selected, as in a
        // dialog when tabbing into them.
        if (SendMessageW(Next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
          SendMessageW(Next, EM_SETSEL, 0, -1);
      }
      Message.Result = 0;
      return;
    }
    case DM_GETDEFID:
      // Answering 0 tells the dialog manager that there is no default button, so Return does
      // nothing through it.
      Message.Result = FDefaultButton && FDefaultButton->Handle()
                           ? MAKELRESULT(FDefaultButton->Id(), DC_HASDEFID)
                           : 0;
      return;
    case WM_COMMAND:
      // IsDialogMessageW's Escape when no control has the id IDCANCEL.
      if (LOWORD(Message.WParam) == IDCANCEL && !Message.LParam && FCancelButton) {
        ClickButton(FCancelButton);
        return;
      }
      break;
    default:
      break;
  }
  TWindow::WndProc(Message);
}

void TForm::ClickButton(TWindow* Button) {
  // A button without a window, or a disabled one, is not clicked.
  if (Button && Button->Handle() && IsWindowEnabled(Button->Handle()))
    SendMessageW(Button->Handle(), BM_CLICK, 0, 0);
}

bool TForm::OfferDialogKey(TWindow& Root, WORD Key, LPARAM KeyData) {
  return OfferToControls(Root,
                         [&](TControl& Control) { return Control.OnDialogKey(Key, KeyData); });
}

bool TForm::OfferDialogChar(TWindow& Root, wchar_t Char, LPARAM KeyData) {
  return OfferToControls(Root,
                         [&](TControl& Control) { return Control.OnDialogChar(Char, KeyData); });
}

// Order for Return or Escape without modifiers: a focused control that wants all keys gets the key
// normally. Otherwise the controls are offered it as a dialog key; then, on Return, a focused push
// button is clicked; then the default or cancel button is clicked. Only when none of these takes
// it does IsDialogMessageW see it.
bool TForm::FilterKeys(MSG& Message) {
  const HWND Focus = GetFocus();
  if (Message.message == WM_KEYDOWN &&
      (Message.wParam == VK_RETURN || Message.wParam == VK_ESCAPE) && !ModifierHeld()) {
    const LRESULT Code = DialogCodeOf(Focus, Message);
    if (!(Code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) {
      const WORD Key = static_cast<WORD>(Message.wParam);
      if (OfferDialogKey(*this, Key, Message.lParam)) return true;
      if (Key == VK_RETURN && (Code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        SendMessageW(Focus, BM_CLICK, 0, 0);
        return true;
      }
      TWindow* Button = Key == VK_RETURN ? FDefaultButton : FCancelButton;
      if (Button && Button->Handle()) {
        ClickButton(Button);
        return true;
      }
    }
  } else if (Message.message == WM_SYSCHAR ||
             (Message.message == WM_CHAR && Message.wParam >= L' ' &&
              !(DialogCodeOf(Focus, Message) & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)))) {
    // Control characters below space, such as Tab and Return as WM_CHAR, are not offered and go on
    // to IsDialogMessageW.
    if (OfferDialogChar(*this, static_cast<wchar_t>(Message.wParam), Message.lParam)) return true;
  } else if ((Message.message == WM_KEYDOWN || Message.message == WM_KEYUP) &&
             (Message.wParam == VK_RETURN || Message.wParam == VK_ESCAPE) && ModifierHeld()) {
    return false;  // with a modifier these are no dialog keys: the focused control gets them
  }
  // IsDialogMessageW handles Tab order, arrows within groups and mnemonics, and sends the
  // WM_NEXTDLGCTL, DM_GETDEFID and IDCANCEL messages that WndProc answers.
  return IsDialogMessageW(Handle(), &Message) != FALSE;
}

bool TForm::PreTranslate(MSG& Message) {
  // Only keyboard messages with a target window are filtered; everything else is translated and
  // dispatched normally.
  if (Message.message < WM_KEYFIRST || Message.message > WM_KEYLAST || !Message.hwnd) return false;
  // The root ancestor decides, so a key aimed at a nested control reaches its form; a root window
  // that is not a TForm filters nothing.
  auto* Form = dynamic_cast<TForm*>(TWindow::FromHandle(GetAncestor(Message.hwnd, GA_ROOT)));
  return Form && Form->Handle() && Form->FilterKeys(Message);
}

TForm* GetParentForm(const TControl& Control) { return dynamic_cast<TForm*>(Control.RootWindow()); }

int RunMessageLoop() {
  MSG Message;
  BOOL Got;
  while ((Got = GetMessageW(&Message, nullptr, 0, 0)) != 0) {
    if (Got == -1) return -1;
    if (!TForm::PreTranslate(Message)) {
      TranslateMessage(&Message);
      DispatchMessageW(&Message);
    }
  }
  // After WM_QUIT, wParam holds the exit code passed to PostQuitMessage.
  return static_cast<int>(Message.wParam);
}
