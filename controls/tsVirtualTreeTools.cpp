/*
 * Paints list header pieces in the shared grey scheme. A column draws only its separator line and
 * returns, while the header's own area draws the gradient and its bottom line, both lines in
 * LineColor.
 */
#include "controls/tsVirtualTreeTools.h"

#include "controls/ovPaintTools.h"
#include "controls/tsColors.h"

namespace {

constexpr TColor GradientTop = RGB(193, 193, 193);
constexpr TColor GradientBottom = tsFormColor;
constexpr TColor LineColor = RGB(122, 122, 122);

}  // namespace

void DrawHeaderBackground(const THeaderPaint& Info) {
  TCanvas& Canvas = Info.Canvas;
  const RECT& R = Info.Rect;
  Canvas.SetPen(LineColor);
  if (Info.Column >= 0) {
    Canvas.MoveTo(R.right - 1, R.top + 1);
    Canvas.LineTo(R.right - 1, R.bottom - 2);
    return;
  }
  PaintVerticalGradient(Canvas, RECT{R.left, R.top, R.right, R.bottom - 1}, GradientTop,
                        GradientBottom);
  Canvas.SetPen(LineColor);
  Canvas.MoveTo(R.left, R.bottom - 1);
  Canvas.LineTo(R.right, R.bottom - 1);
}
