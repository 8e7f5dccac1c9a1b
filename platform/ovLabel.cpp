#include "platform/ovLabel.h"

#include <utility>

TLabel::TLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption)
    : TGraphicControl(Host) {
  SetParentColor(true);
  FBaseFont = Font();  // taken from the host while the base was being made
  SetBounds(Left, Top, 65, 17);
  SetText(Caption);
  AdjustBounds();  // an empty caption too gets the height of a line
}

void TLabel::SetAutoSize(bool Value) {
  if (Value == FAutoSize) return;
  FAutoSize = Value;
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TLabel::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  AdjustBounds();
}

void TLabel::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Invalidate();
}

void TLabel::SetShowAccelChar(bool Value) {
  if (Value == FShowAccelChar) return;
  FShowAccelChar = Value;
  AdjustBounds();
}

void TLabel::SetFontStyle(const std::wstring& Face, int PointSize, bool Bold) {
  TGdiFont Made = MakeFont(Face, PointSize, false);
  FBold = Bold;
  SetFont(Made.Get());
  FStyleFont = std::move(Made);  // the old one goes only after the label stopped using it
}

void TLabel::SetBold(bool Value) {
  if (Value == FBold) return;
  FBold = Value;
  ApplyFont(FBaseFont);
}

void TLabel::ApplyFont(HFONT Value) {
  FBaseFont = Value;
  TGdiFont Bold;
  if (FBold) Bold = MakeFontVariant(Value, true);
  TGraphicControl::ApplyFont(Bold ? Bold.Get() : Value);
  FBoldFont = std::move(Bold);
}

UINT TLabel::TextFlags() const {
  UINT Flags = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0) | (FShowAccelChar ? 0 : DT_NOPREFIX);
  switch (FAlignment) {
    case taRightJustify:
      return Flags | DT_RIGHT;
    case taCenter:
      return Flags | DT_CENTER;
    default:
      return Flags | DT_LEFT;
  }
}

SIZE TLabel::MeasureCaption(int WrapWidth) const {
  std::wstring Caption = Text();
  // An empty caption (or a lone accelerator mark) still measures one line.
  if (Caption.empty() || (FShowAccelChar && Caption == L"&")) Caption += L' ';
  const TClientDC Screen(nullptr);
  const TSelectObject Selected(Screen.Handle(), Font());
  RECT R{0, 0, FWordWrap ? WrapWidth : 0, 0};
  DrawTextW(Screen.Handle(), Caption.c_str(), static_cast<int>(Caption.size()), &R,
            TextFlags() | DT_CALCRECT);
  return SIZE{R.right - R.left, R.bottom - R.top};
}

void TLabel::SetBounds(int Left, int Top, int Width, int Height) {
  if (FAutoSize) {
    const SIZE Size = MeasureCaption(Width);
    if (!FWordWrap) Width = Size.cx;
    Height = Size.cy;
  }
  TGraphicControl::SetBounds(Left, Top, Width, Height);
}

void TLabel::AdjustBounds() {
  Invalidate();
  if (!FAutoSize) return;
  const RECT Bounds = BoundsRect();
  const int NewWidth = FWordWrap ? Bounds.right - Bounds.left : CaptionSize().cx;
  const int NewLeft =
      FAlignment == taRightJustify && !FWordWrap ? Bounds.right - NewWidth : Bounds.left;
  SetBounds(NewLeft, Bounds.top, NewWidth, 0);
}

void TLabel::Paint(TCanvas& Canvas) {
  RECT Face = ClientRect();
  if (!FTransparent) {
    Canvas.SetBrush(Color());
    Canvas.FillRect(Face);
  }
  Canvas.SetBrushClear();
  Canvas.SetFont(Font());
  const std::wstring Caption = Text();
  const UINT Flags = TextFlags();
  if (Enabled()) {
    Canvas.SetFontColor(FontColor());
    Canvas.DrawText(Caption, Face, Flags);
    return;
  }
  // Disabled: engraved, a highlight copy one pixel down and right under the shadow.
  RECT Lit = Face;
  OffsetRect(&Lit, 1, 1);
  Canvas.SetFontColor(clBtnHighlight);
  Canvas.DrawText(Caption, Lit, Flags);
  Canvas.SetFontColor(clBtnShadow);
  Canvas.DrawText(Caption, Face, Flags);
}

bool TLabel::OnDialogChar(wchar_t Char, LPARAM) {
  if (!FFocusControl || !FShowAccelChar || !Enabled() || !IsAccel(Char, Text())) return false;
  if (!FFocusControl->CanFocus()) return false;
  FFocusControl->SetFocus();
  return true;
}
