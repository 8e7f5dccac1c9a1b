#include "controls/ovRadioButtonUnit.h"

THoverTracker& TovRadioButton::HoverTracker() {
  static THoverTracker Tracker;
  return Tracker;
}

TovRadioButton::TovRadioButton() : TAdvColorSet(*this, 0xDBDBDB, 0xDBDBDB, clBlack) {
  HoverTracker().AddControl();
  SetColor(0xB2B2B2);  // turns ParentColor off
}

TovRadioButton::~TovRadioButton() {
  HoverTracker().RemoveControl(*this);
  Destroy();
}

bool TovRadioButton::CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption,
                              int Width, int Height) {
  // Not a tab stop until checked.
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, Caption,
                       FChecked ? WS_TABSTOP : 0);
}

void TovRadioButton::SetTabStop(bool Value) {
  if (!Handle()) return;
  const LONG_PTR Style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  SetWindowLongPtrW(Handle(), GWL_STYLE, Value ? Style | WS_TABSTOP : Style & ~WS_TABSTOP);
}

void TovRadioButton::SetChecked(bool Value) {
  if (Value == FChecked) return;
  SetTabStop(Value);
  FChecked = Value;
  if (Value) {
    if (TWindow* Owner = Parent()) {
      Owner->ForEachControl([this](TControl& Control) {
        auto* Other = dynamic_cast<TovRadioButton*>(&Control);
        if (Other && Other != this && Other->FGroupIndex == FGroupIndex) Other->SetChecked(false);
        return false;
      });
    }
    if (FFocusFlag && OnClick) OnClick(*this);
  }
  DrawCircle();
}

void TovRadioButton::SetLayout(TRadioButtonLayout Value) {
  FLayout = Value;
  Invalidate();
}

void TovRadioButton::SetTransparent(bool Value) {
  FTransparent = Value;
  Invalidate();
}

void TovRadioButton::SetColorField(TColor& Field, TColor Value) {
  Field = Value;
  Invalidate();
}

void TovRadioButton::SetColorDot(TColor Value) { SetColorField(FDotColor, Value); }
void TovRadioButton::SetFlatColor(TColor Value) { SetColorField(FFlatColor, Value); }

RECT TovRadioButton::GetCircleRect() const {
  const RECT R = ClientRect();
  return FLayout == radioLeft ? RECT{R.left + 1, R.top + 3, R.left + 11, R.top + 13}
                              : RECT{R.right - 11, R.top + 3, R.right - 1, R.top + 13};
}

void TovRadioButton::DrawCircle() {
  if (!Handle()) return;
  const TClientDC Dc(Handle());
  TCanvas Canvas(Dc.Handle());
  DrawCircle(Canvas);
}

void TovRadioButton::DrawCircle(TCanvas& Canvas) {
  const RECT C = GetCircleRect();
  Canvas.SetPen(FBorderColor, 1);
  const bool Lit = FFocusFlag || FMouseInControl;
  Canvas.SetBrush(Lit ? (FMouseIsDown ? FDownColor : FFocusedColor) : FFlatColor);
  Canvas.Ellipse(C);
  if (FChecked) {
    const TColor Dot = Enabled() ? FDotColor : clBtnShadow;
    Canvas.SetBrush(Dot);
    Canvas.SetPen(Dot, 1);
    Canvas.Ellipse(RECT{C.left + 3, C.top + 3, C.left + 7, C.top + 7});
  }
}

void TovRadioButton::DrawCaption(TCanvas& Canvas) {
  const RECT R = ClientRect();
  const bool Left = FLayout == radioLeft;
  const RECT Area = Left ? RECT{R.left + 16, R.top + 1, R.right - 1, R.bottom - 1}
                         : RECT{R.left + 1, R.top + 1, R.right - 16, R.bottom - 1};
  Canvas.SetFont(Font());
  DrawCaptionText(Canvas, Text(), Area, DT_WORDBREAK | (Left ? 0 : DT_RIGHT), Enabled(),
                  FontColor());
}

void TovRadioButton::Paint(TCanvas& Target) {
  const RECT R = ClientRect();
  TMemoryDC Face(R.right, R.bottom);
  {
    TCanvas Canvas(Face.Handle());
    if (FTransparent) {
      PaintParentBackground(*this, Canvas);
    } else {
      Canvas.SetBrush(Color());
      Canvas.FillRect(R);
    }
    DrawCircle(Canvas);
    DrawCaption(Canvas);
  }
  Face.CopyTo(Target.Handle());
}

void TovRadioButton::OnMouseDown(TMouseButton Button, UINT, POINT) {
  if (Button != mbLeft || !Enabled()) return;
  SetFocus();
  FMouseIsDown = true;
  DrawCircle();
}

void TovRadioButton::OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) {
  OnMouseDown(Button, Keys, At);
}

void TovRadioButton::OnMouseUp(TMouseButton Button, UINT, POINT At) {
  if (Button != mbLeft || !Enabled() || !FMouseIsDown) return;
  FMouseIsDown = false;
  // Both far edges count as inside.
  if (At.x >= 0 && At.x <= Width() && At.y >= 0 && At.y <= Height() && !FChecked) SetChecked(true);
  DrawCircle();
}

void TovRadioButton::OnMouseMove(UINT, POINT At) { HoverTracker().MouseMoved(*this, At); }

void TovRadioButton::MouseEnter() {
  if (!Enabled() || FMouseInControl) return;
  FMouseInControl = true;
  DrawCircle();
}

void TovRadioButton::MouseLeave() {
  if (!Enabled() || !FMouseInControl || FMouseIsDown) return;
  FMouseInControl = false;
  HoverTracker().Stop(*this);
  DrawCircle();
}

void TovRadioButton::OnSetFocus(HWND) {
  if (!Enabled()) return;
  FFocusFlag = true;
  DrawCircle();
}

void TovRadioButton::OnKillFocus(HWND) {
  FMouseInControl = false;
  FFocusFlag = false;
  DrawCircle();
}

void TovRadioButton::OnEnter() {
  if (!Enabled()) return;
  if (FMouseIsDown && FMouseInControl) SetChecked(true);
  FFocusFlag = true;
  DrawCircle();
}

void TovRadioButton::OnExit() {
  FFocusFlag = false;
  DrawCircle();
}

bool TovRadioButton::OnDialogChar(wchar_t Char, LPARAM) {
  if (!Enabled() || !IsAccel(Char, Text()) || !CanFocus()) return false;
  SetFocus();
  return true;
}

void TovRadioButton::OnEnabledChanged() {
  if (!Enabled()) {
    FMouseInControl = false;
    FMouseIsDown = false;
    FFocusFlag = false;  // a later change from code must not fire OnClick
    HoverTracker().Stop(*this);
  }
  Invalidate();
}

void TovRadioButton::OnMove(int, int) {
  if (FTransparent) Invalidate();
}

void TovRadioButton::OnSize(UINT, int, int) {
  if (FTransparent) Invalidate();
}
