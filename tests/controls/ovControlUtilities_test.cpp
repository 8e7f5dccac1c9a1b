#include "controls/ovControlUtilities.h"

#include "controls/ovPaintTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ControlUtilitiesTest, BevelFrameOfWidthTwoDrawsTwoRingsPixelForPixel) {
  constexpr TColor Top = RGB(255, 0, 0), Bottom = RGB(0, 0, 255), Empty = 0;
  TMemoryDC Dc(12, 12);
  {
    TCanvas Canvas(Dc.Handle());
    DrawBevelFrame(Canvas, RECT{0, 0, 10, 10}, Top, Bottom, 2);
  }
  // Ring k covers columns and rows k .. 9 - k: top and left lines in Top, bottom and right
  // lines in Bottom, which also takes the top-right and the bottom-left corners.
  for (int Y = 0; Y < 12; ++Y)
    for (int X = 0; X < 12; ++X) {
      TColor Expected = Empty;
      for (int Ring = 0; Ring < 2; ++Ring) {
        const int Lo = Ring, Hi = 9 - Ring;
        if (X < Lo || X > Hi || Y < Lo || Y > Hi) continue;
        if (X == Hi || Y == Hi)
          Expected = Bottom;
        else if (X == Lo || Y == Lo)
          Expected = Top;
      }
      EXPECT_EQ(Dc.Pixel(X, Y), Expected) << X << "," << Y;
    }
  EXPECT_EQ(Dc.Pixel(0, 9), Bottom);  // bottom-left: the bottom line runs over it
  EXPECT_EQ(Dc.Pixel(0, 8), Top);
  EXPECT_EQ(Dc.Pixel(9, 0), Bottom);  // top-right
  EXPECT_EQ(Dc.Pixel(1, 8), Bottom);
  EXPECT_EQ(Dc.Pixel(1, 1), Top);
  EXPECT_EQ(Dc.Pixel(2, 2), Empty);

  TMemoryDC None(4, 4);
  TCanvas Canvas(None.Handle());
  DrawBevelFrame(Canvas, RECT{0, 0, 4, 4}, Top, Bottom, 0);
  EXPECT_EQ(None.Pixel(0, 0), Empty);
}

TEST(ControlUtilitiesTest, ShadeColorByPercent) {
  // Percent 0 keeps the current colour, whatever the base.
  EXPECT_EQ(ShadeColorByPercent(RGB(255, 255, 255), RGB(1, 2, 3), 0, true), RGB(1, 2, 3));
  // White darkened by 5 % stays white (the lightness would pass 240 and wrap to near black).
  EXPECT_EQ(ShadeColorByPercent(RGB(255, 255, 255), 0, 5, true), RGB(255, 255, 255));
  EXPECT_EQ(ShadeColorByPercent(RGB(250, 250, 250), 0, 1, true), RGB(255, 255, 255));
  // Lightening a light colour caps its lightness at 100: darker than before.
  const TColor Lightened = ShadeColorByPercent(RGB(200, 200, 200), 0, 10, false);
  EXPECT_EQ(Lightened, RGB(106, 106, 106));  // lightness 100 of 240
  // Darkening by 50 takes the lightness (plus 10) down by 50: grey 128 -> 120 + 10 - 50 = 80.
  EXPECT_EQ(ShadeColorByPercent(RGB(128, 128, 128), 0, 50, true), RGB(85, 85, 85));
  EXPECT_EQ(ShadeColorByPercent(RGB(0, 0, 0), 0, 50, true), RGB(0, 0, 0));
  // A saturated colour keeps its hue.
  const TColor Red = ShadeColorByPercent(RGB(255, 0, 0), 0, 30, true);
  EXPECT_GT(Red & 0xFF, 0u);
  EXPECT_EQ(Red & 0xFFFF00, 0u);
}

// Measures Caption the way the layout does.
SIZE CaptionSize(TCanvas& Canvas, const std::wstring& Caption, int Width) {
  RECT R{0, 0, Width, 0};
  Canvas.DrawText(Caption, R, DT_CALCRECT | DT_SINGLELINE);
  return SIZE{R.right - R.left, R.bottom - R.top};
}

TEST(ControlUtilitiesTest, LayoutGlyphAndCaptionOverTheFiveLayouts) {
  TMemoryDC Dc(10, 10);
  TCanvas Canvas(Dc.Handle());
  Canvas.SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  const TGdiBitmap Glyph(CreateBitmap(32, 16, 1, 1, nullptr));  // two images of 16 x 16
  const std::wstring Caption = L"Caption";
  const RECT Client{5, 7, 105, 67};  // 100 x 60
  const POINT Offset{1, 1};
  const SIZE T = CaptionSize(Canvas, Caption, 100);
  ASSERT_GT(T.cx, 0);
  const int CenterGlyphX = (100 - 16 + 1) / 2, CenterGlyphY = (60 - 16 + 1) / 2;
  const int CenterTextX = (100 - T.cx + 1) / 2, CenterTextY = (60 - T.cy + 1) / 2;

  const struct {
    TFlatButtonLayout Layout;
    int Spacing, Margin;
    bool WithGlyph, WithCaption;
    POINT Glyph, Text;  // inside the client, before Offset
  } Cases[] = {
      {fblGlyphLeft,
       4,
       -1,
       true,
       true,
       {(100 - (16 + 4 + T.cx) + 1) / 2, CenterGlyphY},
       {(100 - (16 + 4 + T.cx) + 1) / 2 + 16 + 4, CenterTextY}},
      {fblGlyphLeft,
       -1,
       -1,
       true,
       true,
       {(100 - 16 - T.cx) / 3, CenterGlyphY},
       {(100 - 16 - T.cx) / 3 * 2 + 16, CenterTextY}},
      {fblGlyphLeft,
       4,
       -1,
       true,
       false,  // no caption: no spacing
       {(100 - 16 + 1) / 2, CenterGlyphY},
       {(100 - 16 + 1) / 2 + 16, (60 + 1) / 2}},
      {fblGlyphRight,
       -1,
       3,
       true,
       true,
       {100 - 3 - 16, CenterGlyphY},
       {100 - 3 - 16 - (100 - (3 + 16) - T.cx) / 2 - T.cx, CenterTextY}},
      {fblGlyphTop,
       2,
       -1,
       true,
       true,
       {CenterGlyphX, (60 - (16 + 2 + T.cy) + 1) / 2},
       {CenterTextX, (60 - (16 + 2 + T.cy) + 1) / 2 + 16 + 2}},
      {fblGlyphBottom,
       -1,
       -1,
       true,
       true,
       {CenterGlyphX, 60 - (60 - 16 - T.cy) / 3 - 16},
       {CenterTextX, 60 - (60 - 16 - T.cy) / 3 - 16 - (60 - 16 - T.cy) / 3 - T.cy}},
      {fblGlyphBottom,
       -1,
       -1,
       false,
       true,  // no glyph: spacing 0, margin (60 - h + 1) / 2
       {CenterGlyphX + 8, 60 - (60 - T.cy + 1) / 2},
       {CenterTextX, 60 - (60 - T.cy + 1) / 2 - T.cy}},
      {fblCenter, 9, 9, true, true, {CenterGlyphX, CenterGlyphY}, {CenterTextX, CenterTextY}},
  };
  for (const auto& Case : Cases) {
    RECT TextBounds;
    POINT GlyphPos;
    LayoutGlyphAndCaption(Canvas, Client, Offset, Case.Layout, Case.Spacing, Case.Margin,
                          Case.WithGlyph ? Glyph.Get() : nullptr, 2,
                          Case.WithCaption ? Caption : L"", TextBounds, GlyphPos);
    const int Dx = Client.left + Offset.x, Dy = Client.top + Offset.y;
    EXPECT_EQ(GlyphPos.x, Case.Glyph.x + Dx) << Case.Layout << " " << Case.Margin;
    EXPECT_EQ(GlyphPos.y, Case.Glyph.y + Dy) << Case.Layout << " " << Case.Margin;
    const SIZE Size = Case.WithCaption ? T : SIZE{0, 0};
    EXPECT_EQ(TextBounds.left, Case.Text.x + Dx) << Case.Layout << " " << Case.Margin;
    EXPECT_EQ(TextBounds.top, Case.Text.y + Dy) << Case.Layout << " " << Case.Margin;
    EXPECT_EQ(TextBounds.right - TextBounds.left, Size.cx);
    EXPECT_EQ(TextBounds.bottom - TextBounds.top, Size.cy);
  }
}

TEST(ControlUtilitiesTest, FontHeightsAndRectangles) {
  for (const auto& [TextHeight, Button] : {std::pair{12, 14}, {16, 18}, {20, 22}}) {
    // The font mapper may round a cell height: look for a request that gives TextHeight (no
    // font here gives 13, so the halves 13.5 and 22.5 carry the rounding).
    TGdiFont Font;
    for (const wchar_t* Face : {L"Tahoma", L"Arial", L"MS Sans Serif", L"Courier New"})
      for (int Request = -TextHeight; Request <= TextHeight + 3 && !Font; ++Request) {
        TGdiFont Candidate(
            CreateFontW(Request, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, Face));
        TEXTMETRICW Metrics{};
        GetFontTextMetrics(Candidate.Get(), Metrics);
        if (Metrics.tmHeight == TextHeight) Font = std::move(Candidate);
      }
    ASSERT_TRUE(Font) << TextHeight;
    EXPECT_EQ(ButtonHeightForFont(Font.Get()), Button) << TextHeight;
  }
  EXPECT_TRUE(RectsIntersect(RECT{0, 0, 10, 10}, RECT{9, 9, 20, 20}));
  EXPECT_FALSE(RectsIntersect(RECT{0, 0, 10, 10}, RECT{10, 0, 20, 10}));  // touching edges
  EXPECT_FALSE(RectsIntersect(RECT{0, 0, 10, 10}, RECT{0, 10, 10, 20}));
}

TEST(ControlUtilitiesTest, DisabledGlyphEmbossesTheOutlinePixels) {
  // A 4 x 4 glyph: black in (1, 1) and (2, 1), white elsewhere.
  TMemoryDC Source(4, 4);
  {
    TCanvas Canvas(Source.Handle());
    Canvas.SetBrush(clWhite);
    Canvas.FillRect(RECT{0, 0, 4, 4});
    Canvas.SetPixel(1, 1, clBlack);
    Canvas.SetPixel(2, 1, clBlack);
  }
  const TGdiBitmap Glyph(static_cast<HBITMAP>(CopyImage(Source.Bitmap(), IMAGE_BITMAP, 0, 0, 0)));
  constexpr TColor Back = RGB(200, 200, 200), Light = RGB(255, 255, 0), Dark = RGB(0, 0, 128);
  const TGdiBitmap Disabled = MakeDisabledGlyph(Glyph.Get(), clBlack, Back, Light, Dark, true);
  ASSERT_TRUE(Disabled);
  TMemoryDC Out(4, 4);
  {
    const HDC Dc = CreateCompatibleDC(nullptr);
    const TSelectObject Selected(Dc, Disabled.Get());
    BitBlt(Out.Handle(), 0, 0, 4, 4, Dc, 0, 0, SRCCOPY);
    DeleteDC(Dc);
  }
  const char* Expected[] = {"....", ".SS.", "..LL", "...."};
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 4; ++X) {
      const TColor Want = Expected[Y][X] == 'S' ? Dark : Expected[Y][X] == 'L' ? Light : Back;
      EXPECT_EQ(Out.Pixel(X, Y), Want) << X << "," << Y;
    }
}

}  // namespace
