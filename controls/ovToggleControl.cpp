/*
 * Shared behaviour of the owner-drawn toggle controls: registration with a hover tracker for the
 * control's lifetime, painting through a memory bitmap, and upkeep of the hover, pressed and focus
 * flags. Each flag change goes through ShowFlags, which a kind may override to redraw at once.
 * DrawMarkNow lets such a kind paint the mark outside a paint message. Subclasses supply the mark,
 * its side, the caption indent and the tab-stop choice.
 */
#include "controls/ovToggleControl.h"

TovToggleControl::TovToggleControl(THoverTracker& Tracker, TColor Focused, TColor Down,
                                   TColor Border)
    : TAdvColorSet(*this, Focused, Down, Border), FHoverTracker(Tracker) {
  FHoverTracker.AddControl();
}

TovToggleControl::~TovToggleControl() {
  // Unregisters from the tracker before the window is destroyed, the reverse of the constructor's
  // order.
  FHoverTracker.RemoveControl(*this);
  Destroy();
}

bool TovToggleControl::CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption,
                                int Width, int Height) {
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, Caption,
                       StartsAsTabStop() ? WS_TABSTOP : 0);
}

void TovToggleControl::SetTransparent(bool Value) {
  FTransparent = Value;
  Invalidate();
}

void TovToggleControl::Click() {
  if (OnClick) OnClick(*this);
}

void TovToggleControl::DrawMarkNow() {
  if (!Handle()) return;
  const TClientDC Dc(Handle());
  TCanvas Canvas(Dc.Handle());
  DrawMark(Canvas);
}

void TovToggleControl::DrawCaption(TCanvas& Canvas) {
  const RECT R = ClientRect();
  const bool Left = MarkOnLeft();
  const int Indent = CaptionIndent();
  // The caption area starts Indent pixels from the mark's side and keeps a one-pixel margin on the
  // other three sides. With the mark on the right, the text is right-aligned.
  const RECT Area = Left ? RECT{R.left + Indent, R.top + 1, R.right - 1, R.bottom - 1}
                         : RECT{R.left + 1, R.top + 1, R.right - Indent, R.bottom - 1};
  Canvas.SetFont(Font());
  DrawCaptionText(Canvas, Text(), Area, DT_WORDBREAK | (Left ? 0 : DT_RIGHT), Enabled(),
                  FontColor());
}

void TovToggleControl::Paint(TCanvas& Target) {
  const RECT R = ClientRect();
  // Mark and caption are composed off-screen and copied in one step, so the window never shows a
  // half-drawn state.
  TMemoryDC Face(R.right, R.bottom);
  {
    TCanvas Canvas(Face.Handle());
    if (FTransparent) {
      PaintParentBackground(*this, Canvas);
    } else {
      Canvas.SetBrush(Color());
      Canvas.FillRect(R);
    }
    DrawMark(Canvas);
    DrawCaption(Canvas);
  }
  Face.CopyTo(Target.Handle());
}

// The second press of a double click presses as the first did.
void TovToggleControl::OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) {
  OnMouseDown(Button, Keys, At);
}

void TovToggleControl::OnMouseMove(UINT, POINT At) { FHoverTracker.MouseMoved(*this, At); }

void TovToggleControl::MouseEnter() {
  // A repeated enter notification changes nothing, and a disabled control never lights.
  if (!Enabled() || FMouseInControl) return;
  FMouseInControl = true;
  ShowFlags();
}

void TovToggleControl::MouseLeave() {
  if (!Enabled() || !FMouseInControl) return;
  FMouseInControl = false;
  FHoverTracker.Stop(*this);
  ShowFlags();
}

void TovToggleControl::OnKillFocus(HWND) {
  // Losing the focus also drops the hover flag.
  FMouseInControl = false;
  FFocusFlag = false;
  ShowFlags();
}

void TovToggleControl::OnEnter() {
  if (!Enabled()) return;
  FFocusFlag = true;
  ShowFlags();
}

void TovToggleControl::OnExit() {
  FFocusFlag = false;
  ShowFlags();
}

bool TovToggleControl::OnDialogChar(wchar_t Char, LPARAM) {
  if (!Enabled() || !IsAccel(Char, Text()) || !CanFocus()) return false;
  SetFocus();
  return true;
}

void TovToggleControl::OnEnabledChanged() {
  if (!Enabled()) {
    FMouseInControl = false;
    FMouseIsDown = false;
    // A disabled control takes no keys, and a later change from code fires no OnClick.
    FFocusFlag = false;
    FHoverTracker.Stop(*this);
  }
  Invalidate();
}

void TovToggleControl::OnMove(int, int) {
  // A transparent control shows the parent's background under it, which differs with position and
  // size, so it repaints.
  if (FTransparent) Invalidate();
}

void TovToggleControl::OnSize(UINT, int, int) {
  if (FTransparent) Invalidate();
}
