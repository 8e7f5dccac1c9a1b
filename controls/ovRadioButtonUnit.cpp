/*
 * Implements the radio button on top of TovToggleControl. Mouse and focus handlers update the
 * pressed, hover and focus flags and redraw only the circle through DrawCircle. SetChecked
 * enforces the group rule by walking the parent's controls and unchecking same-group radio
 * buttons. The checked state also drives WS_TABSTOP, so tabbing reaches only the checked button of
 * a group. Every radio button shares one hover tracker.
 */
#include "controls/ovRadioButtonUnit.h"

THoverTracker& TovRadioButton::HoverTracker() {
  // A function-local static, built on first use and shared by every radio button.
  static THoverTracker Tracker;
  return Tracker;
}

TovRadioButton::TovRadioButton() : TovToggleControl(HoverTracker(), 0xDBDBDB, 0xDBDBDB, clBlack) {
  SetColor(0xB2B2B2);  // turns ParentColor off
}

void TovRadioButton::SetTabStop(bool Value) {
  // Before the window exists there is no style to change; StartsAsTabStop supplies the first state
  // instead.
  if (!Handle()) return;
  const LONG_PTR Style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  SetWindowLongPtrW(Handle(), GWL_STYLE, Value ? Style | WS_TABSTOP : Style & ~WS_TABSTOP);
}

void TovRadioButton::SetChecked(bool Value) {
  // Returning on an equal value also ends the recursion when a sibling that is already unchecked
  // is unchecked again.
  if (Value == FChecked) return;
  SetTabStop(Value);
  FChecked = Value;
  if (Value) {
    if (TWindow* Owner = Parent()) {
      // Each other radio button under the same parent with the same GroupIndex is unchecked
      // through SetChecked, which also clears its tab stop and redraws its circle.
      Owner->ForEachControl([this](TControl& Control) {
        auto* Other = dynamic_cast<TovRadioButton*>(&Control);
        if (Other && Other != this && Other->FGroupIndex == FGroupIndex) Other->SetChecked(false);
        return false;
      });
    }
    // OnClick fires only while the button holds the focus flag, so checking an unfocused button
    // from code fires nothing.
    if (FFocusFlag) Click();
  }
  DrawCircle();
}

void TovRadioButton::SetLayout(TRadioButtonLayout Value) {
  FLayout = Value;
  Invalidate();
}

void TovRadioButton::SetColorDot(TColor Value) { SetColorField(FDotColor, Value); }
void TovRadioButton::SetFlatColor(TColor Value) { SetColorField(FFlatColor, Value); }

RECT TovRadioButton::GetCircleRect() const {
  const RECT R = ClientRect();
  // A 10 x 10 box three pixels down, inset one pixel from the chosen side: a client of {0, 0, 100,
  // 17} gives {1, 3, 11, 13} on the left or {89, 3, 99, 13} on the right.
  return FLayout == radioLeft ? RECT{R.left + 1, R.top + 3, R.left + 11, R.top + 13}
                              : RECT{R.right - 11, R.top + 3, R.right - 1, R.top + 13};
}

void TovRadioButton::DrawMark(TCanvas& Canvas) {
  const RECT C = GetCircleRect();
  Canvas.SetPen(FBorderColor, 1);
  const bool Lit = FFocusFlag || FMouseInControl;
  // Fill choice: the down colour while pressed, the focused colour while focused or hovered,
  // otherwise the flat colour.
  Canvas.SetBrush(Lit ? (FMouseIsDown ? FDownColor : FFocusedColor) : FFlatColor);
  Canvas.Ellipse(C);
  if (FChecked) {
    const TColor Dot = Enabled() ? FDotColor : clBtnShadow;
    Canvas.SetBrush(Dot);
    Canvas.SetPen(Dot, 1);
    // The dot is inset three pixels, leaving a 4 x 4 ellipse in the middle: circle {1, 3, 11, 13}
    // gives {4, 6, 8, 10}.
    Canvas.Ellipse(RECT{C.left + 3, C.top + 3, C.left + 7, C.top + 7});
  }
}

void TovRadioButton::OnMouseDown(TMouseButton Button, UINT, POINT) {
  // Other buttons and a disabled control are ignored.
  if (Button != mbLeft || !Enabled()) return;
  SetFocus();
  FMouseIsDown = true;
  DrawCircle();
}

void TovRadioButton::OnMouseUp(TMouseButton Button, UINT, POINT At) {
  // Only a left release that follows a press on this button counts.
  if (Button != mbLeft || !Enabled() || !FMouseIsDown) return;
  FMouseIsDown = false;
  // Both far edges count as inside.
  if (At.x >= 0 && At.x <= Width() && At.y >= 0 && At.y <= Height() && !FChecked) SetChecked(true);
  DrawCircle();
}

void TovRadioButton::MouseLeave() {
  // While the button is held, the base handler is not called, so the hover look stays until
  // release.
  if (!FMouseIsDown) TovToggleControl::MouseLeave();
}

void TovRadioButton::OnSetFocus(HWND) {
  // A disabled button never sets its focus flag, so it keeps the flat look.
  if (!Enabled()) return;
  FFocusFlag = true;
  DrawCircle();
}

// Focus that arrives while the button is held over it checks it.
void TovRadioButton::OnEnter() {
  if (Enabled() && FMouseIsDown && FMouseInControl) SetChecked(true);
  TovToggleControl::OnEnter();
}
