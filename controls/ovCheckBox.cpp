/*
 * Implements the owner-drawn check box on top of TovToggleControl. Every user input (mouse
 * release, Space, accelerator) goes through UserToggle into SetChecked, then OnChange. Setters
 * store their state and repaint the square at once through DrawCheckSquare, and DrawMark paints
 * the fill, mark and border inside GetCheckRect. All check boxes share one hover tracker, which is
 * handed to the base constructor. ScaleBy records its factors so DrawMark can switch from the
 * fixed 11-pixel tick to one derived from the scaled width.
 */
#include "controls/ovCheckBox.h"

#include <cmath>

namespace {
int RoundHalfEven(double Value) { return static_cast<int>(std::nearbyint(Value)); }
}  // namespace

THoverTracker& TovCheckBox::HoverTracker() {
  // A function-local static is built on the first call, before the first constructor passes it on,
  // and is shared by every check box.
  static THoverTracker Tracker;
  return Tracker;
}

TovCheckBox::TovCheckBox() : TovToggleControl(HoverTracker(), 0xDBDBDB, 0xDBDBDB, 0x555555) {
  FTransparent = true;
  SetColor(0xDBDBDB);  // turns ParentColor off
}

void TovCheckBox::SetChecked(bool Value) {
  if (Value == FChecked) return;
  FChecked = Value;
  // FChecked is set before Click, so handlers see the new state; the square is repainted whether
  // or not Click ran.
  if (FFocusFlag) Click();
  DrawCheckSquare();
}

// A toggle by the user's hand (mouse, Space, accelerator): the change is reported.
void TovCheckBox::UserToggle() {
  // SetChecked repaints and may Click; OnChange comes last, so its handler reads the toggled
  // state.
  SetChecked(!FChecked);
  if (OnChange) OnChange(*this);
}

void TovCheckBox::SetSquare(bool Value) {
  if (Value == FSquare) return;
  FSquare = Value;
  DrawCheckSquare();
}

void TovCheckBox::SetColorCheck(TColor Value) { SetColorField(FCheckColor, Value); }
void TovCheckBox::SetColorSquare(TColor Value) { SetColorField(FSquareColor, Value); }

void TovCheckBox::SetLayout(TCheckBoxLayout Value) {
  FLayout = Value;
  Invalidate();
}

void TovCheckBox::ScaleBy(int Multiplier, int Divisor) {
  // A zero divisor would divide by zero in every term below, so the call does nothing.
  if (Divisor == 0) return;
  const RECT B = BoundsRect();
  SetBounds(B.left * Multiplier / Divisor, B.top * Multiplier / Divisor,
            (B.right - B.left) * Multiplier / Divisor, (B.bottom - B.top) * Multiplier / Divisor);
  FScaleM = Multiplier;
  FScaleD = Divisor;
  // The square follows the 11-pixel base size with integer division: Multiplier 3, Divisor 2 gives
  // 33 / 2 = 16.
  FCheckBoxHeight = FCheckBoxWidth = Multiplier * 11 / Divisor;
  Invalidate();
}

RECT TovCheckBox::GetCheckRect() const {
  const RECT R = ClientRect();
  const int X = FLayout == checkboxLeft ? R.left + 1 : R.right - FCheckBoxWidth - 1;
  // Client height 20 with an 11-pixel box leaves 4.5, which rounds half-even to a top offset of 4.
  const int Y = R.top + RoundHalfEven((R.bottom - R.top - FCheckBoxHeight) / 2.0);
  return RECT{X, Y, X + FCheckBoxWidth, Y + FCheckBoxHeight};
}

void TovCheckBox::DrawMark(TCanvas& Canvas) {
  const RECT S = GetCheckRect();
  Canvas.SetPen(Canvas.PenColor(), 1);
  const bool Lit = FFocusFlag || FMouseInControl;
  // Focus or hover colours the inside, and a press while lit wins over focus; otherwise the
  // control's own colour shows.
  Canvas.SetBrush(Lit ? (FMouseIsDown ? FDownColor : FFocusedColor) : Color());
  Canvas.FillRect(RECT{S.left + 1, S.top + 1, S.right - 1, S.bottom - 1});
  if (FChecked) {
    const TColor Mark = Enabled() ? FCheckColor : clBtnShadow;
    Canvas.SetPen(Mark, 1);
    if (FSquare) {
      Canvas.SetBrush(FSquareColor);
      Canvas.FillRect(RECT{S.left + 3, S.top + 3, S.right - 3, S.bottom - 3});
    } else {
      const int l = S.left, t = S.top, r = S.right, b = S.bottom;
      auto Line = [&](int X1, int Y1, int X2, int Y2) {
        Canvas.MoveTo(X1, Y1);
        Canvas.LineTo(X2, Y2);
      };
      // Only an unscaled box uses the fixed pixel tick; any other scale builds the tick from the
      // width and the square's edges.
      if (FScaleM == 1 && FScaleD == 1) {
        Line(l + 2, t + 4, l + 6, t + 8);
        Line(l + 2, t + 5, l + 5, t + 8);
        Line(l + 2, t + 6, l + 5, t + 9);
        Line(l + 8, t + 2, l + 4, t + 6);
        Line(l + 8, t + 3, l + 4, t + 7);
        Line(l + 8, t + 4, l + 5, t + 7);
      } else {
        // Maps a coordinate on the 11-pixel grid to the current width: width 16 turns 5 into 80 /
        // 11 = 7.27, rounded to 7.
        auto Scaled = [this](int N) { return RoundHalfEven(N * FCheckBoxWidth / 11.0); };
        const int d = l + Scaled(5), y0 = b - 3, Down = Scaled(4);
        Line(l + 2, t + 1 + Down, d, y0);
        Line(l + 2, t + 2 + Down, d - 1, y0);
        Line(l + 2, t + 3 + Down, d - 1, y0 + 1);
        Line(r - 3, t + 2, d - 2, y0 - 2);
        Line(r - 3, t + 3, d - 1, y0 - 1);
        Line(r - 3, t + 4, d - 2, y0);
        Line(r - 4, t + 3, d - 2, y0);
      }
    }
  }
  // FrameRect paints with the brush, so the border colour goes into the brush.
  Canvas.SetBrush(FBorderColor);
  Canvas.FrameRect(S);
}

void TovCheckBox::OnMouseDown(TMouseButton Button, UINT, POINT) {
  // Only the left button of an enabled box reacts, and the press only shows the pressed colour;
  // the toggle waits for the release.
  if (Button != mbLeft || !Enabled()) return;
  if (FFocusEnabled) SetFocus();
  FMouseIsDown = true;
  if (Handle()) UpdateWindow(Handle());
}

void TovCheckBox::OnMouseUp(TMouseButton Button, UINT, POINT At) {
  if (Button != mbLeft || !Enabled()) return;
  FMouseIsDown = false;
  const RECT R = ClientRect();
  // Releasing outside the client area toggles nothing; the square is still repainted to drop the
  // pressed colour.
  if (PtInRect(&R, At)) UserToggle();
  DrawCheckSquare();
}

void TovCheckBox::OnSetFocus(HWND) {
  if (OnFocus) OnFocus(*this);
  // The focus flag gates Space and the Click in SetChecked, and is set only for an enabled box
  // that takes focus.
  if (Enabled() && FFocusEnabled) FFocusFlag = true;
}

// The accelerator focuses and toggles the box, and so does Space while it holds its focus flag.
bool TovCheckBox::OnDialogChar(wchar_t Char, LPARAM KeyData) {
  if (TovToggleControl::OnDialogChar(Char, KeyData) || (Char == L' ' && FFocusFlag && Enabled())) {
    UserToggle();
    return true;
  }
  return false;
}
