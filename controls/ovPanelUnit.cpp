/*
 * Implements the panel's setters and its painting. Each setter stores its value and invalidates
 * the window, and Paint composes the whole face in a memory DC the size of the panel: background,
 * edge lines, caption and then the OnDrawFace hook. The finished face is copied to the window
 * canvas in one step. Background erasing is swallowed because Paint covers every pixel. The
 * dialog-code handler adds Tab and arrow requests from the WantTabs and WantArrows flags.
 */
#include "controls/ovPanelUnit.h"

TovPanel::TovPanel() {
  // ParentColor is set after the colour because, as the radio button's constructor notes, SetColor
  // turns ParentColor off; the reverse order would leave it off.
  SetColor(clBtnFace);
  SetParentColor(true);
}

bool TovPanel::CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption, int Width,
                        int Height) {
  // Width and Height become the right and bottom edges measured from Left and Top: (10, 20) with
  // the default 185 x 41 gives {10, 20, 195, 61}.
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, Caption, 0, true);
}

void TovPanel::SetTransparent(bool Value) {
  FTransparent = Value;
  Invalidate();
}

void TovPanel::SetColorHighLight(TColor Value) {
  FColorHighlight = Value;
  Invalidate();
}

void TovPanel::SetColorShadow(TColor Value) {
  FColorShadow = Value;
  Invalidate();
}

void TovPanel::SetDrawLines(TLines Value) {
  // An equal value returns early, so it causes no repaint.
  if (Value == FDrawLines) return;
  FDrawLines = Value;
  Invalidate();
}

void TovPanel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TovPanel::Paint(TCanvas& Canvas) {
  const int W = Width(), H = Height();
  const RECT Client{0, 0, W, H};
  // Left alignment adds no horizontal flag, since DT_LEFT is 0.
  const UINT Flags =
      DT_SINGLELINE | DT_VCENTER |
      (FAlignment == taRightJustify ? DT_RIGHT : (FAlignment == taCenter ? DT_CENTER : 0));
  // Every layer is drawn into this off-screen bitmap first, so the window never shows a
  // half-painted panel.
  TMemoryDC Face(W, H);
  TCanvas C(Face.Handle());
  C.SetFont(Font());

  if (FTransparent) {
    PaintParentBackground(*this, C);
  } else {
    C.SetBrush(Color());
    C.FillRect(Client);
  }

  // The full set draws a bevel with highlight and shadow colours; any other set draws each chosen
  // line alone, always in the highlight colour.
  if (FDrawLines == TLines::All()) {
    DrawBevelFrame(C, Client, FColorHighlight, FColorShadow, 1);
  } else {
    C.SetPen(FColorHighlight, 1);
    auto Line = [&](int X1, int Y1, int X2, int Y2) {
      C.MoveTo(X1, Y1);
      C.LineTo(X2, Y2);
    };
    if (FDrawLines.Contains(lpTop)) Line(0, 0, W, 0);
    // The bottom and right lines sit on row H - 1 and column W - 1, the last ones inside the
    // client area.
    if (FDrawLines.Contains(lpBottom)) Line(0, H - 1, W, H - 1);
    if (FDrawLines.Contains(lpLeft)) Line(0, 0, 0, H);
    if (FDrawLines.Contains(lpRight)) Line(W - 1, 0, W - 1, H);
  }

  const std::wstring Caption = Text();
  C.SetBrushClear();
  RECT Rect = Client;
  if (Enabled()) {
    C.SetFontColor(FontColor());
    C.DrawText(Caption, Rect, Flags);
  } else {  // embossed
    // A disabled caption is drawn twice: a highlight copy shifted one pixel down and right, then
    // the shadow copy at the true place on top of it.
    RECT Light = Client;
    OffsetRect(&Light, 1, 1);
    C.SetFontColor(clBtnHighlight);
    C.DrawText(Caption, Light, Flags);
    C.SetFontColor(clBtnShadow);
    C.DrawText(Caption, Rect, Flags);
  }
  // The hook draws on the same off-screen canvas after the caption, so its drawing is copied out
  // together with the rest.
  if (OnDrawFace) OnDrawFace(C);
  Face.CopyTo(Canvas.Handle());
}

bool TovPanel::OnEraseBackground(HDC, LRESULT& Result) {
  // Reports the erase as handled, without erasing, because Paint fills the whole client area
  // anyway.
  Result = 0;
  return true;
}

void TovPanel::OnGetDlgCode(LRESULT& Code, const MSG*) {
  if (FWantTabs) Code |= DLGC_WANTTAB;
  if (FWantArrows) Code |= DLGC_WANTARROWS;
}
