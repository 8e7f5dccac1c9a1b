/*
 * Computes the width of a bar's done part and paints the bar into an off-screen bitmap that is
 * then copied to the window in one step. The setters keep the position inside the range, and the
 * window procedure answers the two progress-bar queries from the same fields.
 */
#include "platform/ovProgressBar.h"

#include <algorithm>
#include <cstdint>

int ProgressFillWidth(int Min, int Max, int Position, int Width) {
  if (Width <= 0) return 0;
  if (Max <= Min) return Position >= Max ? Width : 0;
  // Example: Min 0, Max 100, Position 50 and Width 146 give Done 50 and 50 * 146 / 100 = 73
  // pixels. The 64-bit math keeps Max - Min and Done * Width from overflowing.
  const int64_t Done = std::clamp<int64_t>(int64_t(Position) - Min, 0, int64_t(Max) - Min);
  return static_cast<int>(Done * Width / (int64_t(Max) - Min));
}

TovProgressBar::TovProgressBar() { SetColor(0xDBDBDB); }

bool TovProgressBar::CreateIn(TWindow& Parent, int Left, int Top, int Width, int Height) {
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height});
}

void TovProgressBar::SetRange(int Min, int Max) {
  FMin = Min;
  FMax = Max;
  // The upper bound is raised to at least FMin because std::clamp needs low not above high, so a
  // reversed range clamps the position to FMin.
  FPosition = std::clamp(FPosition, FMin, std::max(FMin, FMax));
  Invalidate();
}

void TovProgressBar::SetPosition(int Value) {
  Value = std::clamp(Value, FMin, std::max(FMin, FMax));
  if (Value == FPosition) return;
  FPosition = Value;
  Repaint();
}

void TovProgressBar::SetBarColor(TColor Value) {
  FBarColor = Value;
  Invalidate();
}

void TovProgressBar::SetColorBorder(TColor Value) {
  FBorderColor = Value;
  Invalidate();
}

void TovProgressBar::Paint(TCanvas& Canvas) {
  const int W = Width(), H = Height();
  if (W <= 0 || H <= 0) return;
  TMemoryDC Face(W, H);
  TCanvas C(Face.Handle());
  C.SetBrush(Color());
  C.FillRect(RECT{0, 0, W, H});
  // The fill starts at x = 2 and ends at most at W - 2, which leaves one background pixel between
  // it and the border on each side.
  const int Fill = ProgressFillWidth(FMin, FMax, FPosition, W - 4);
  if (Fill > 0) {
    C.SetBrush(Enabled() ? FBarColor : clGrayText);
    C.FillRect(RECT{2, 2, 2 + Fill, H - 2});
  }
  C.SetBrush(FBorderColor);
  C.FrameRect(RECT{0, 0, W, H});
  Face.CopyTo(Canvas.Handle());
}

void TovProgressBar::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case PBM_GETPOS:
      Message.Result = FPosition;
      return;
    case PBM_GETRANGE: {
      if (auto* Range = reinterpret_cast<PBRANGE*>(Message.LParam)) {
        Range->iLow = FMin;
        Range->iHigh = FMax;
      }
      Message.Result = Message.WParam ? FMin : FMax;
      return;
    }
    default:
      TCustomControl::WndProc(Message);
  }
}
