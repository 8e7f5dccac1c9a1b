/*
 * Paints the whole group box into an off-screen bitmap of the control's size, then copies it to
 * the canvas in one step. The background is either the parent's, when transparent, or ColorTop
 * over the first Half + 2 rows and Color below. The frame and the caption go on top, with the
 * caption 10 pixels in from the left, or from the right in right-to-left mode. Moves and resizes
 * repaint only a transparent box.
 */
#include "controls/ovGroupBox.h"

TovGroupBox::TovGroupBox() { SetColor(0xB2B2B2); }

bool TovGroupBox::CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption,
                           int Width, int Height) {
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, Caption, 0, true);
}

void TovGroupBox::SetTransparent(bool Value) {
  FTransparent = Value;
  Invalidate();
}

void TovGroupBox::SetColorTop(TColor Value) {
  if (Value == FTopColor) return;
  FTopColor = Value;
  Invalidate();
}

void TovGroupBox::SetColorBorder(TColor Value) {
  if (Value == FBorderColor) return;
  FBorderColor = Value;
  Invalidate();
}

void TovGroupBox::SetBorder(TGroupBoxBorder Value) {
  if (Value == FBorder) return;
  FBorder = Value;
  Invalidate();
}

void TovGroupBox::Paint(TCanvas& Canvas) {
  const int W = Width(), H = Height();
  const bool RightToLeftCaption = RightToLeft();
  const UINT Flags = DT_SINGLELINE | (RightToLeftCaption ? DT_RIGHT : 0);
  TMemoryDC Face(W, H);
  TCanvas C(Face.Handle());
  C.SetFont(Font());
  const std::wstring Caption = Text();
  const SIZE Extent = C.TextExtent(Caption);
  const int TW = Extent.cx, TH = Extent.cy, Half = TH / 2;
  // For example, with W 185 and a caption 40 wide, the right-to-left caption spans 135..175.
  RECT CaptionRect =
      RightToLeftCaption ? RECT{W - 10 - TW, 0, W - 10, TH} : RECT{10, 0, 10 + TW, TH};

  if (FTransparent) {
    PaintParentBackground(*this, C);
  } else {
    C.SetBrush(FTopColor);
    C.FillRect(RECT{0, 0, W, Half + 2});
    C.SetBrush(Color());
    C.FillRect(RECT{0, Half + 2, W, H});
  }

  C.SetPen(FBorderColor, 1);
  if (FBorder == brFull) {
    // The line sits where the two fills meet. The polyline starts at x 5, goes round the box and
    // ends at TW + 12, which leaves a gap around the caption at 10..10+TW. Without a caption, in
    // left-to-right mode only, a plain rectangle frames the whole box.
    const int Y = Half + 2;
    if (!RightToLeftCaption && TW == 0) {
      C.SetBrush(FBorderColor);
      C.FrameRect(RECT{0, 0, W, H});
    } else if (!RightToLeftCaption) {
      C.Polyline({{5, Y}, {0, Y}, {0, H - 1}, {W - 1, H - 1}, {W - 1, Y}, {TW + 12, Y}});
    } else {
      C.Polyline({{W - TW - 15, Y}, {0, Y}, {0, H - 1}, {W - 1, H - 1}, {W - 1, Y}, {W - 7, Y}});
    }
  } else {
    // Only a top line, at the caption's middle, drawn as two pieces on either side of the caption.
    const int Y = Half;
    if (!RightToLeftCaption) {
      C.Polyline({{5, Y}, {0, Y}});
      C.Polyline({{W - 1, Y}, {TW + 12, Y}});
    } else {
      C.Polyline({{W - 5, Y}, {W, Y}});
      C.Polyline({{1, Y}, {W - TW - 12, Y}});
    }
  }

  C.SetBrushClear();
  if (Enabled()) {
    C.SetFontColor(FontColor());
    C.DrawText(Caption, CaptionRect, Flags);
  } else {  // embossed
    RECT Light = CaptionRect;
    OffsetRect(&Light, 1, 1);
    C.SetFontColor(clBtnHighlight);
    C.DrawText(Caption, Light, Flags);
    C.SetFontColor(clBtnShadow);
    C.DrawText(Caption, CaptionRect, Flags);
  }
  Face.CopyTo(Canvas.Handle());
}

void TovGroupBox::OnMove(int, int) {
  if (FTransparent) Invalidate();  // the parent's background under it has changed
}

void TovGroupBox::OnSize(UINT, int, int) {
  if (FTransparent) Invalidate();
}

bool TovGroupBox::OnDialogChar(wchar_t Char, LPARAM) {
  if (!IsAccel(Char, Text()) || !CanFocus()) return false;
  SetFocus();
  return true;
}
