/*
 * Checks the colour helpers: the vertical gradient painter, conversion to and from hue, saturation
 * and lightness on a 0..240 scale, and darkening and lightening. GradientRows paints a gradient
 * into a small memory DC and returns each row's colour, checking along the way that every row is
 * flat across its width. The HLS tables pin exact values for primaries, greys and rounding near
 * the hue wrap. The darken and lighten checks compare against HLSToColor, so they also depend on
 * that conversion.
 */
#include "controls/ovPaintTools.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TColor Grey(int Level) { return RGB(Level, Level, Level); }

// The colour of every row of a gradient painted into a memory DC (column 0).
std::vector<TColor> GradientRows(TColor From, TColor To, int Rows) {
  // Four columns wide, so the rightmost column can be compared with the first.
  TMemoryDC Dc(4, Rows);
  {
    // The canvas lives only inside this block, so it is gone before any pixel is read back.
    TCanvas Canvas(Dc.Handle());
    PaintVerticalGradient(Canvas, RECT{0, 0, 4, Rows}, From, To);
  }
  std::vector<TColor> Result;
  for (int Y = 0; Y < Rows; ++Y) {
    EXPECT_EQ(Dc.Pixel(3, Y), Dc.Pixel(0, Y));  // each row one colour, right edge included
    Result.push_back(Dc.Pixel(0, Y));
  }
  return Result;
}

TEST(PaintToolsTest, GradientRowsStartAtTheFirstColourAndStopAStepShort) {
  // Every expected row is the ceiling of From + Y * (To - From) / Rows, and To itself is never
  // reached. Going up, 3 * 63.75 = 191.25 becomes 192. Going down, 255 - 63.75 = 191.25 also
  // becomes 192.
  EXPECT_EQ(GradientRows(Grey(0), Grey(255), 4),
            (std::vector<TColor>{Grey(0), Grey(64), Grey(128), Grey(192)}));
  EXPECT_EQ(GradientRows(Grey(255), Grey(0), 4),
            (std::vector<TColor>{Grey(255), Grey(192), Grey(128), Grey(64)}));
  // The single-precision step 2/6 times 3 lies just above 1 in double: row 3 is 2.
  EXPECT_EQ(GradientRows(Grey(0), Grey(2), 6),
            (std::vector<TColor>{Grey(0), Grey(1), Grey(1), Grey(2), Grey(2), Grey(2)}));
  // Channels move separately. Over two rows, blue goes from 200 toward 100 and green from 0 toward
  // 100, reaching 150 and 50 at the second row, while red stays 10.
  EXPECT_EQ(GradientRows(RGB(10, 0, 200), RGB(10, 100, 100), 2),
            (std::vector<TColor>{RGB(10, 0, 200), RGB(10, 50, 150)}));

  TMemoryDC Dc(4, 4);
  TCanvas Canvas(Dc.Handle());
  PaintVerticalGradient(Canvas, RECT{0, 2, 4, 2}, Grey(255), Grey(255));  // empty: nothing
  // A rectangle whose bottom lies above its top paints nothing either, so every pixel of the fresh
  // DC is still 0.
  PaintVerticalGradient(Canvas, RECT{0, 3, 4, 1}, Grey(255), Grey(255));
  for (int Y = 0; Y < 4; ++Y) EXPECT_EQ(Dc.Pixel(0, Y), 0u);
}

TEST(PaintToolsTest, ColourToHlsAndBack) {
  // Pure red, green and blue sit at hues 0, 80 and 160. Greys have saturation 0, and grey 128 has
  // lightness 128 * 240 / 255, about 120.5, which gives 120.
  const struct {
    TColor Color;
    uint8_t H, S, L;
  } ToHls[] = {
      {RGB(0, 0, 0), 0, 0, 0},         {RGB(255, 255, 255), 0, 0, 240},
      {RGB(255, 0, 0), 0, 240, 120},   {RGB(0, 255, 0), 80, 240, 120},
      {RGB(0, 0, 255), 160, 240, 120}, {RGB(128, 128, 128), 0, 0, 120},
      {RGB(255, 0, 1), 240, 240, 120},  // a hue just below 1 rounds to 240
  };
  for (const auto& Case : ToHls) {
    uint8_t H, S, L;
    ColorToHLS(Case.Color, H, S, L);
    EXPECT_EQ(H, Case.H) << std::hex << Case.Color;
    EXPECT_EQ(S, Case.S) << std::hex << Case.Color;
    EXPECT_EQ(L, Case.L) << std::hex << Case.Color;
  }
  // Converting back is not an exact inverse. Hue 80 gives RGB(0, 255, 2) and hue 160 gives RGB(4,
  // 0, 255). Hue 240 comes out as RGB(255, 6, 0), while 239 and 0 both give pure red. Lightness 0
  // or 240 yields black or white whatever the hue and saturation.
  const struct {
    uint8_t H, S, L;
    TColor Color;
  } FromHls[] = {
      {80, 240, 120, RGB(0, 255, 2)},      {160, 240, 120, RGB(4, 0, 255)},
      {239, 240, 120, RGB(255, 0, 0)},     {240, 240, 120, RGB(255, 6, 0)},
      {0, 240, 120, RGB(255, 0, 0)},       {100, 240, 0, RGB(0, 0, 0)},
      {200, 240, 0, RGB(0, 0, 0)},         {100, 240, 240, RGB(255, 255, 255)},
      {239, 120, 240, RGB(255, 255, 255)},
  };
  for (const auto& Case : FromHls)
    EXPECT_EQ(HLSToColor(Case.H, Case.S, Case.L), Case.Color)
        << int(Case.H) << "," << int(Case.S) << "," << int(Case.L);
  // System colours are resolved first.
  uint8_t H, S, L, H2, S2, L2;
  // clBtnFace is a system colour constant rather than an RGB value, and ColorToHLS must resolve it
  // to the current button face colour. Only lightness is compared.
  ColorToHLS(clBtnFace, H, S, L);
  ColorToHLS(GetSysColor(COLOR_BTNFACE), H2, S2, L2);
  EXPECT_EQ(L, L2);
}

TEST(PaintToolsTest, DarkenAndLightenStopAtBlackAndWhite) {
  // Darkening lowers lightness on the 0..240 scale and stops at 0. Grey 128 has lightness 120, so
  // steps of 120 and 200 both give black.
  EXPECT_EQ(DarkenColor(RGB(128, 128, 128), 120), RGB(0, 0, 0));
  EXPECT_EQ(DarkenColor(RGB(128, 128, 128), 200), RGB(0, 0, 0));
  EXPECT_EQ(LightenColor(RGB(128, 128, 128), 120), RGB(255, 255, 255));
  EXPECT_EQ(LightenColor(RGB(200, 200, 200), 250), RGB(255, 255, 255));  // capped at 255
  // 0xD1 is 209, whose lightness is 209 * 240 / 255, about 196.7, rounded to 197; darkening by 10
  // gives the grey at 187. Pure blue has lightness 120, and adding 60 gives 180 at the same hue
  // and saturation.
  EXPECT_EQ(DarkenColor(RGB(0xD1, 0xD1, 0xD1), 10), HLSToColor(0, 0, 197 - 10));
  EXPECT_EQ(LightenColor(RGB(0, 0, 255), 60), HLSToColor(160, 240, 180));
}

}  // namespace
