/*
 * Drawing helpers shared by the owner-drawn controls: bevel frames, the parent's background under
 * a transparent control, an embossed disabled copy of a glyph, HLS shading of a colour, the
 * placement of a glyph and caption in a button, embossed disabled text, and font-based heights.
 * Each function works only on the canvas, handles or output values it is given. DC state and
 * selections are put back through scoped helpers.
 */
#include "controls/ovControlUtilities.h"
#include "controls/ovPaintTools.h"

#include <cmath>

namespace {

// std::nearbyint rounds half to even under the default rounding mode.
int RoundHalfEven(double Value) { return static_cast<int>(std::nearbyint(Value)); }

int Clamp(int Value, int Low, int High) {
  return Value < Low ? Low : (Value > High ? High : Value);
}

// One channel of the HSL-to-RGB step of ShadeColorByPercent.
double HueValue(double M1, double M2, double X) {
  // X is moved back into 0..1 by one turn; the checks split the hue circle into the sixths of the
  // usual HLS-to-RGB interpolation.
  if (X < 0) X += 1;
  if (X > 1) X -= 1;
  if (6 * X < 1) return M1 + (M2 - M1) * 6 * X;
  if (2 * X < 1) return M2;
  if (3 * X < 2) return M1 + (M2 - M1) * (2.0 / 3 - X) * 6;
  return M1;
}

}  // namespace

void DrawBevelFrame(TCanvas& Canvas, RECT Rect, TColor TopColor, TColor BottomColor, int Width) {
  // Right and bottom are pulled in by one so the lines stay inside Rect, whose right and bottom
  // edges GDI leaves out.
  RECT R{Rect.left, Rect.top, Rect.right - 1, Rect.bottom - 1};
  for (int Ring = 0; Ring < Width; ++Ring) {
    Canvas.SetPen(TopColor, 1);
    Canvas.Polyline({{R.left, R.bottom}, {R.left, R.top}, {R.right, R.top}});
    Canvas.SetPen(BottomColor, 1);
    // Polyline leaves out its end point, so running to left - 1 still covers the bottom-left
    // corner pixel.
    Canvas.Polyline({{R.right, R.top}, {R.right, R.bottom}, {R.left - 1, R.bottom}});
    // Each ring steps one pixel inward, so Width rings make a Width-pixel bevel.
    InflateRect(&R, -1, -1);
  }
}

void PaintParentBackground(const TControl& Control, TCanvas& Canvas) {
  const TWindow* Parent = Control.Parent();
  if (!Parent || !Parent->Handle()) return;
  const HDC Dc = Canvas.Handle();
  const TSavedDC Saved(Dc);
  // Shifting the origin by the control's position lines the parent's coordinates up with the
  // control, so the part under it lands in this canvas.
  OffsetViewportOrgEx(Dc, -Control.Left(), -Control.Top(), nullptr);
  RECT Client;
  GetClientRect(Parent->Handle(), &Client);
  // After the shift, the clip is in parent coordinates and limits drawing to the parent's client
  // area.
  IntersectClipRect(Dc, 0, 0, Client.right, Client.bottom);
  SendMessageW(Parent->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(Dc), 0);
  SendMessageW(Parent->Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc), 0);
}

TGdiBitmap MakeDisabledGlyph(HBITMAP Glyph, TColor OutlineColor, TColor BackColor,
                             TColor HighlightColor, TColor ShadowColor, bool DrawHighlight) {
  BITMAP Info{};
  GetObjectW(Glyph, sizeof(Info), &Info);
  const int Width = Info.bmWidth, Height = Info.bmHeight;
  const TClientDC Screen(nullptr);
  TGdiBitmap Result(CreateCompatibleBitmap(Screen.Handle(), Width, Height));
  // The one-bit mask marks which glyph pixels match the outline colour.
  const TGdiBitmap Mask(CreateBitmap(Width, Height, 1, 1, nullptr));

  const TCompatibleDC GlyphDc(Screen.Handle());
  const TCompatibleDC MaskDc(Screen.Handle());
  const TCompatibleDC ResultDc(Screen.Handle());
  {
    const TSelectObject GlyphSelected(GlyphDc.Handle(), Glyph);
    const TSelectObject MaskSelected(MaskDc.Handle(), Mask.Get());
    const TSelectObject ResultSelected(ResultDc.Handle(), Result.Get());
    // A colour-to-monochrome copy turns the source's background colour white, the rest black.
    SetBkColor(GlyphDc.Handle(), ColorToRGB(OutlineColor));
    BitBlt(MaskDc.Handle(), 0, 0, Width, Height, GlyphDc.Handle(), 0, 0, SRCCOPY);

    const RECT All{0, 0, Width, Height};
    const TGdiBrush Back(CreateSolidBrush(ColorToRGB(BackColor)));
    FillRect(ResultDc.Handle(), &All, Back.Get());
    // For a monochrome source, GDI maps 0 bits to the text colour and 1 bits to the background
    // colour, so black and white pass through unchanged.
    SetTextColor(ResultDc.Handle(), RGB(0, 0, 0));
    SetBkColor(ResultDc.Handle(), RGB(255, 255, 255));
    constexpr DWORD BrushWhereWhite = 0x00E20746;
    if (DrawHighlight) {
      const TGdiBrush Highlight(CreateSolidBrush(ColorToRGB(HighlightColor)));
      const TSelectObject BrushSelected(ResultDc.Handle(), Highlight.Get());
      // The highlight copy is offset one pixel down and right, so it shows past the edge of the
      // shadow drawn next.
      BitBlt(ResultDc.Handle(), 1, 1, Width, Height, MaskDc.Handle(), 0, 0, BrushWhereWhite);
    }
    const TGdiBrush Shadow(CreateSolidBrush(ColorToRGB(ShadowColor)));
    const TSelectObject BrushSelected(ResultDc.Handle(), Shadow.Get());
    // The shadow copy at the original position goes over the highlight.
    BitBlt(ResultDc.Handle(), 0, 0, Width, Height, MaskDc.Handle(), 0, 0, BrushWhereWhite);
  }
  // The selections end with the block, so the returned bitmap is no longer selected into ResultDc.
  return Result;
}

TColor ShadeColorByPercent(TColor BaseColor, TColor CurrentColor, TAdvColors Percent, bool Darken) {
  // A zero percentage returns the current colour without looking at the base.
  if (Percent == 0) return CurrentColor;
  double H = 0, S = 0, L = 0;
  ColorToFractionalHLS(BaseColor, H, S, L);
  const int Hue = RoundHalfEven(239 * H);
  const int Saturation = RoundHalfEven(240 * S);
  // Lightness starts 10 above the base's: a lightness of 0.5 gives 130, and darkening by 50 leaves
  // 80.
  int Lightness = RoundHalfEven(240 * L) + 10;
  if (Darken)
    Lightness = Lightness - Percent < 0 ? 0 : Lightness - Percent;
  else
    Lightness = Lightness + Percent > 100 ? 100 : Lightness + Percent;
  // A light colour darkened by less than 10 would come out above 240, past white.
  Lightness = Clamp(Lightness, 0, 240);

  const double h = Hue / 239.0, s = Saturation / 240.0, l = Lightness / 240.0;
  double Channels[3];
  // Zero saturation is a grey: all three channels equal the lightness.
  if (s == 0) {
    Channels[0] = Channels[1] = Channels[2] = l;
  } else {
    const double M2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double M1 = 2 * l - M2;
    Channels[0] = HueValue(M1, M2, h + 1.0 / 3);
    Channels[1] = HueValue(M1, M2, h);
    Channels[2] = HueValue(M1, M2, h - 1.0 / 3);
  }
  TColor Result = 0;
  // Channel 0 goes into the low byte, giving the COLORREF order of red, green and blue from low to
  // high.
  for (int C = 0; C < 3; ++C)
    Result |= static_cast<TColor>(Clamp(RoundHalfEven(255 * Channels[C]), 0, 255)) << (8 * C);
  return Result;
}

void LayoutGlyphAndCaption(TCanvas& Canvas, const RECT& Client, POINT Offset,
                           TFlatButtonLayout Layout, int Spacing, int Margin, HBITMAP Glyph,
                           TNumGlyphs NumGlyphs, const std::wstring& Caption, RECT& TextBounds,
                           POINT& GlyphPos) {
  const int W = Client.right - Client.left, H = Client.bottom - Client.top;
  int GW = 0, GH = 0;
  if (Glyph) {
    BITMAP Info{};
    GetObjectW(Glyph, sizeof(Info), &Info);
    // The bitmap holds NumGlyphs images side by side; zero counts as one, so there is no division
    // by zero.
    GW = Info.bmWidth / (NumGlyphs ? NumGlyphs : 1);
    GH = Info.bmHeight;
  }
  int TW = 0, TH = 0;
  if (Caption.empty()) {
    TextBounds = RECT{0, 0, 0, 0};
  } else {
    TextBounds = RECT{0, 0, W, 0};
    // DT_CALCRECT only measures: the rectangle comes back sized to the single-line text, and
    // nothing is drawn.
    Canvas.DrawText(Caption, TextBounds, DT_CALCRECT | DT_SINGLELINE);
    TW = TextBounds.right - TextBounds.left;
    TH = TextBounds.bottom - TextBounds.top;
  }
  GlyphPos = POINT{0, 0};
  POINT TextPos{0, 0};
  const bool Horizontal = Layout == fblGlyphLeft || Layout == fblGlyphRight;
  if (Horizontal || Layout == fblCenter) {
    // An odd leftover rounds down the offset's half upward: height 20 with a 15-high glyph gives
    // (5 + 1) / 2 = 3.
    GlyphPos.y = (H - GH + 1) / 2;
    TextPos.y = (H - TH + 1) / 2;
  }
  if (!Horizontal) {
    GlyphPos.x = (W - GW + 1) / 2;
    TextPos.x = (W - TW + 1) / 2;
  }
  // Spacing only applies between a glyph and text; with either missing it is zero.
  if (TW == 0 || GW == 0) Spacing = 0;
  const int S = Horizontal ? W : H, GS = Horizontal ? GW : GH, TS = Horizontal ? TW : TH;
  // -1 means automatic. With both automatic, the free space splits into three: S 100, glyph 16 and
  // text 40 give (100 - 16 - 40) / 3 = 14. An automatic Margin alone centres the group, and an
  // automatic Spacing alone takes half of what is left.
  if (Margin == -1 && Spacing == -1) {
    Margin = Spacing = (S - GS - TS) / 3;
  } else if (Margin == -1) {
    Margin = (S - (GS + Spacing + TS) + 1) / 2;
  } else if (Spacing == -1) {
    Spacing = (S - (Margin + GS) - TS) / 2;
  }
  switch (Layout) {
    case fblGlyphLeft:
      GlyphPos.x = Margin;
      TextPos.x = GlyphPos.x + GW + Spacing;
      break;
    case fblGlyphRight:
      // Glyph at the right: the margin counts from the right edge, and the text goes to the left
      // of the glyph.
      GlyphPos.x = W - Margin - GW;
      TextPos.x = GlyphPos.x - Spacing - TW;
      break;
    case fblGlyphTop:
      GlyphPos.y = Margin;
      TextPos.y = GlyphPos.y + GH + Spacing;
      break;
    case fblGlyphBottom:
      GlyphPos.y = H - Margin - GH;
      TextPos.y = GlyphPos.y - Spacing - TH;
      break;
    case fblCenter:
      break;
  }
  // Positions so far are relative to Client; the client origin and Offset move glyph and text
  // together.
  GlyphPos.x += Client.left + Offset.x;
  GlyphPos.y += Client.top + Offset.y;
  OffsetRect(&TextBounds, TextPos.x + Client.left + Offset.x, TextPos.y + Client.top + Offset.y);
}

void DrawCaptionText(TCanvas& Canvas, const std::wstring& Caption, RECT Rect, UINT Flags,
                     bool Enabled, TColor FontColor) {
  // A clear brush leaves the background visible behind the text.
  Canvas.SetBrushClear();
  if (Enabled) {
    Canvas.SetFontColor(FontColor);
    Canvas.DrawText(Caption, Rect, Flags);
    return;
  }
  // Disabled: a highlight copy one pixel down-right beneath the shadow copy gives embossed text.
  OffsetRect(&Rect, 1, 1);
  Canvas.SetFontColor(clBtnHighlight);
  Canvas.DrawText(Caption, Rect, Flags);
  OffsetRect(&Rect, -1, -1);
  Canvas.SetFontColor(clBtnShadow);
  Canvas.DrawText(Caption, Rect, Flags);
}

void GetFontTextMetrics(HFONT Font, TEXTMETRICW& Metrics) {
  const TClientDC Screen(nullptr);
  const TSelectObject Selected(Screen.Handle(), Font);
  GetTextMetricsW(Screen.Handle(), &Metrics);
}

int ButtonHeightForFont(HFONT Font) {
  TEXTMETRICW Metrics{};
  GetFontTextMetrics(Font, Metrics);
  // The height plus an eighth, rounded: tmHeight 16 gives 18, and 12 gives 13.5, which rounds to
  // 14.
  return RoundHalfEven(Metrics.tmHeight + Metrics.tmHeight / 8.0);
}

bool RectsIntersect(const RECT& A, const RECT& B) {
  RECT Overlap;
  // The overlap itself is discarded; only whether one exists is returned, so an empty rectangle
  // never intersects.
  return IntersectRect(&Overlap, &A, &B) != FALSE;
}
