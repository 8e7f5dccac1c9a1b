/*
 * Implements spin edits: a text edit with a spin button child on its right, stepping a value by
 * button clicks, arrow keys, the wheel, or a vertical mouse drag inside the text. The base class
 * creates and places the button, keeps the text clear of it, and runs the drag, in which the
 * cursor is hidden and pinned while vertical movement is turned into AdjustBy calls. The integer
 * edit keeps its value in the text, reading it with ReadSpinValue and writing it with ShowValue,
 * and adds or removes a percent sign when focus arrives or leaves. Changes ask DoCanChange first,
 * and most are committed with DoCommitChange.
 */
#include "controls/ovSpinEditUnit.h"

#include "controls/ovSpinValue.h"

#include <windowsx.h>

#include <cstdlib>

// The button window is made only in OnCreated; until then it exists only as an object.
TovCustomSpinEdit::TovCustomSpinEdit() : FButton(std::make_unique<TovSpinButton>()) {
  FButton->SetFocusControl(this);
  FButton->OnUpClick = [this](TControl&) { StepUp(); };
  FButton->OnDownClick = [this](TControl&) { StepDown(); };
}

TovCustomSpinEdit::~TovCustomSpinEdit() {
  // Shows the cursor again if a drag still hides it, before the button and the window go.
  StopMouseAdjust();
  FButton.reset();
  Destroy();
}

void TovCustomSpinEdit::OnCreated() {
  // Asking for 22 x 10 keeps a width of 22, already even for AdjustButtons.
  if (!FButton->HandleAllocated()) FButton->CreateIn(*this, 0, 0, 22, 10);
  SetEditRect();
  PlaceButton();
}

void TovCustomSpinEdit::PlaceButton() {
  // For a 100-pixel edit with a 22-pixel button, the button's left edge is at 73, with 5 pixels
  // spare on the right.
  if (FButton->HandleAllocated())
    FButton->SetBounds(Width() - FButton->Width() - 5, 0, FButton->Width(), Height() - 6);
}

// The text stops short of the spin button (the rectangle needs a multi-line edit).
void TovCustomSpinEdit::SetEditRect() {
  RECT Client{};
  GetClientRect(Handle(), &Client);
  // Stops 3 pixels short of the button's left edge.
  RECT Text{0, 0, Client.right - FButton->Width() - 3, Client.bottom};
  Perform(EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&Text));
}

void TovCustomSpinEdit::OnSize(UINT, int, int) {
  TEXTMETRICW Metrics{};
  GetFontTextMetrics(Font(), Metrics);
  // For a font with tmHeight 13 the edit is at least 19 pixels high.
  const int MinHeight = static_cast<int>(Metrics.tmHeight) + 6;
  if (Height() < MinHeight) {
    // The resize raises another OnSize, which then places the button and the text.
    SetBounds(Left(), Top(), Width(), MinHeight);
    return;
  }
  PlaceButton();
  SetEditRect();
}

bool TovCustomSpinEdit::DoCanChange() {
  // Cleared before the handler runs, so that a handler can set it to cancel a mouse drag.
  FAbortChange = false;
  return OnCanChange ? OnCanChange(*this) : true;
}

void TovCustomSpinEdit::StopMouseAdjust() {
  if (!FMouseAdjust) return;
  // ShowCursor keeps a display count, so this matches the single hide done when a drag begins.
  ShowCursor(TRUE);
  FMouseAdjust = false;
  FLMouseDown = false;
}

void TovCustomSpinEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
      // Recorded before the edit handles the message, so focus handlers see the press while it
      // happens.
      FLeftButtonHeld = true;
      break;
    case WM_LBUTTONUP:
      FLeftButtonHeld = false;
      break;
    case WM_SHOWWINDOW:
      if (!Message.WParam) StopMouseAdjust();
      break;
    default:
      break;
  }
  TovCustomEdit::WndProc(Message);
}

void TovCustomSpinEdit::OnMouseDown(TMouseButton Button, UINT, POINT At) {
  if (Button != mbLeft) return;
  FLMouseDown = true;
  FMouseDownPos = At;
}

void TovCustomSpinEdit::OnMouseMove(UINT, POINT At) {
  if (!FLMouseDown || FMouseSelect) return;
  // More than 2 pixels sideways first turns the drag into text selection for the rest of the
  // press.
  if (!FMouseAdjust && std::abs(At.x - FMouseDownPos.x) > 2) FMouseSelect = true;
  if (!FMouseSelect && !FMouseAdjust && std::abs(At.y - FMouseDownPos.y) > 2) {
    if (!DoCanChange() || FAbortChange) {
      FLMouseDown = false;
      FMouseSelect = false;
      return;
    }
    FMouseDownPos = At;
    // The cursor is hidden and moved to the new anchor, so every later move is measured from one
    // point.
    ShowCursor(FALSE);
    const POINT Screen = ClientToScreen(At);
    SetCursorPos(Screen.x, Screen.y);
    FMouseAdjust = true;
  } else if (FMouseAdjust && At.y != FMouseDownPos.y) {
    // Upwards is positive: moving up 3 pixels gives AdjustBy(3); the cursor is then put back on
    // the anchor.
    AdjustBy(int64_t{FMouseDownPos.y} - At.y);
    const POINT Screen = ClientToScreen(FMouseDownPos);
    SetCursorPos(Screen.x, Screen.y);
  }
}

void TovCustomSpinEdit::OnMouseUp(TMouseButton Button, UINT, POINT) {
  MouseReleased();
  if (Button != mbLeft && Button != mbRight) return;
  // The cursor is shown only if a drag hid it, which keeps the display count even.
  if (FMouseAdjust) ShowCursor(TRUE);
  FMouseAdjust = false;
  FMouseSelect = false;
  FLMouseDown = false;
  DoCommitChange();
}

TovSpinEditInteger::TovSpinEditInteger() = default;

TovSpinEditInteger::~TovSpinEditInteger() {
  // Set first, so an OnExit during destruction does not rewrite the text.
  FDestroying = true;
  StopMouseAdjust();
  Destroy();
}

void TovSpinEditInteger::OnCreated() {
  TovCustomSpinEdit::OnCreated();
  ShowValue(0);
}

int32_t TovSpinEditInteger::ClampValue(int64_t Value) const {
  return ClampSpinValue(Value, FMinValue, FMaxValue);
}

int32_t TovSpinEditInteger::Value() const {
  return ReadSpinValue(Text(), FPercentage, FMinValue, FMaxValue);
}

void TovSpinEditInteger::SetValue(int32_t Value) {
  // Does nothing while the edit has the focus, so text being typed is not overwritten.
  if (!Focused()) ShowValue(Value);
}

void TovSpinEditInteger::ShowValue(int64_t Value) {
  // No percent sign is written while the left button is held.
  SetText(SpinValueText(Value, FMinValue, FMaxValue, FPercentage && !LeftButtonHeld()));
}

void TovSpinEditInteger::RemovePercentSign() {
  if (FPercentage) SetText(WithoutPercentSign(Text()));
}

void TovSpinEditInteger::AddPercentSign() {
  if (FPercentage) SetText(WithPercentSign(Text()));
}

void TovSpinEditInteger::SetPercentage(bool Value) {
  if (Value == FPercentage) return;
  // The old mode removes its sign before the flag changes, and the new mode adds one after.
  if (FPercentage) RemovePercentSign();
  FPercentage = Value;
  if (FPercentage) AddPercentSign();
}

bool TovSpinEditInteger::IsAllowedKey(wchar_t Key) const {
  return IsAllowedSpinKey(Key, FEditorEnabled);
}

// Wide sum, saturated before the bounds apply: an unbounded edit stops at the integer's ends.
void TovSpinEditInteger::Step(int64_t Delta) {
  if (!DoCanChange()) return;
  if (ReadOnly()) {
    MessageBeep(MB_OK);
    return;
  }
  // Value() is widened before the sum, so 2147483647 + 1 is 2147483648 before ShowValue limits it.
  ShowValue(int64_t{Value()} + Delta);
  DoCommitChange();
}

void TovSpinEditInteger::StepUp() { Step(FIncrement); }
void TovSpinEditInteger::StepDown() { Step(-int64_t{FIncrement}); }

void TovSpinEditInteger::AdjustBy(int64_t Pixels) {
  // No DoCanChange or commit here: the drag asks once when it begins, and OnMouseUp commits.
  ShowValue(int64_t{Value()} + Pixels * FIncrement);
}

// True exactly for the characters IsAllowedSpinKey rejects.
bool TovSpinEditInteger::OnChar(wchar_t Char, LPARAM) { return !IsAllowedKey(Char); }

bool TovSpinEditInteger::OnKeyDown(WORD Key, LPARAM) {
  if (Key == VK_UP) StepUp();
  if (Key == VK_DOWN) StepDown();
  // False for every key, so the edit also goes on to handle up and down.
  return false;
}

void TovSpinEditInteger::OnGetDlgCode(LRESULT& Code, const MSG* Message) {
  TovCustomSpinEdit::OnGetDlgCode(Code, Message);
  // Whatever the base asks for, all-keys input is removed.
  Code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
}

void TovSpinEditInteger::OnDoubleClick(TMouseButton Button, UINT, POINT) {
  if (Button != mbLeft) return;
  // The default is shown only when a change is allowed, but OnDblClick fires either way.
  if (DoCanChange()) ShowValue(FDefaultValue);
  if (OnDblClick) OnDblClick(*this);
}

void TovSpinEditInteger::OnEnter() {
  RemovePercentSign();
  // Not while the left button is down, so a click into the edit is not turned into a select-all.
  if (FAutoSelect && !LeftButtonHeld()) SelectAll();
  if (FAutoDefault) FDefaultValue = Value();
}

void TovSpinEditInteger::OnExit() {
  if (!FDestroying) {
    // A value equal to the default, or an allowed change, is written back; otherwise the default
    // returns and OnChange reports it.
    if (ClampValue(Value()) == FDefaultValue || DoCanChange()) {
      ShowValue(Value());
    } else {
      ShowValue(FDefaultValue);
      if (OnChange) OnChange(*this);
    }
    AddPercentSign();
  }
  StopMouseAdjust();
}

void TovSpinEditInteger::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PASTE:
    case WM_CUT:
      // Paste and cut are swallowed when typing is off or the edit is read-only.
      if (!FEditorEnabled || ReadOnly()) {
        Message.Result = 0;
        return;
      }
      break;
    case WM_MOUSEWHEEL:
      if (DoCanChange())
        ShowValue(int64_t{Value()} +
                  (GET_WHEEL_DELTA_WPARAM(Message.WParam) < 0 ? -int64_t{FIncrement} : FIncrement));
      Message.Result = 0;
      return;
    default:
      break;
  }
  TovCustomSpinEdit::WndProc(Message);
}
