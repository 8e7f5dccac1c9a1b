/*
 * Colour helpers built on the HLS model with a 0..240 scale. RGB is converted to fractional HLS
 * and rounded onto the byte scale, then converted back through HLSToColor. Darken and Lighten
 * shift only the lightness. The vertical gradient paints one horizontal line per row. Red sits in
 * the low byte of a TColor, then green, then blue.
 */
#include "controls/ovPaintTools.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double HlsMax = 240.0;

// Rounded to the nearest integer, an exact half to the even neighbour.
int RoundHalfEven(double Value) { return static_cast<int>(std::nearbyint(Value)); }

uint8_t Red(TColor Color) { return static_cast<uint8_t>(Color & 0xFF); }
uint8_t Green(TColor Color) { return static_cast<uint8_t>((Color >> 8) & 0xFF); }
uint8_t Blue(TColor Color) { return static_cast<uint8_t>((Color >> 16) & 0xFF); }

}  // namespace

// Each channel steps by (To − From) / Rows per row and takes From + ceil(Row × Step). The last row
// is Rows − 1, so ToColor itself is not reached. For example, 0 to 6 over 3 rows gives 0, 2 and 4.
void PaintVerticalGradient(TCanvas& Canvas, const RECT& Rect, TColor FromColor, TColor ToColor) {
  const int Rows = Rect.bottom - Rect.top;
  if (Rows <= 0) return;
  const int From[3] = {Red(FromColor), Green(FromColor), Blue(FromColor)};
  const int To[3] = {Red(ToColor), Green(ToColor), Blue(ToColor)};
  float Step[3];
  for (int C = 0; C < 3; ++C) Step[C] = static_cast<float>(double(To[C] - From[C]) / Rows);
  for (int Row = 0; Row < Rows; ++Row) {
    TColor Color = 0;
    for (int C = 0; C < 3; ++C) {
      // The product in double from the single-precision step: 3 x (2/6 as a float) is above 1.
      const int Value = From[C] + static_cast<int>(std::ceil(Row * static_cast<double>(Step[C])));
      Color |= static_cast<TColor>(Value & 0xFF) << (8 * C);
    }
    Canvas.SetPenColor(Color);
    Canvas.MoveTo(Rect.left, Rect.top + Row);
    Canvas.LineTo(Rect.right, Rect.top + Row);
  }
}

// Results are fractions 0..1. A grey (Max == Min) gives hue and saturation 0. The hue sector
// follows the largest channel, and a negative hue wraps by adding 1. For pure red, L = 0.5, S = 1
// and H = 0.
void ColorToFractionalHLS(TColor Color, double& H, double& S, double& L) {
  const TColor Rgb = ColorToRGB(Color);
  const double R = Red(Rgb) / 255.0, G = Green(Rgb) / 255.0, B = Blue(Rgb) / 255.0;
  double Max = R > G ? R : G;
  if (B > Max) Max = B;
  double Min = R < G ? R : G;
  if (B < Min) Min = B;
  L = (Max + Min) / 2;
  H = 0;
  S = 0;
  if (Max != Min) {
    const double D = Max - Min;
    S = L < 0.5 ? D / (Max + Min) : D / (2 - Max - Min);
    if (R == Max)
      H = (G - B) / D;
    else if (G == Max)
      H = (B - R) / D + 2;
    else
      H = (R - G) / D + 4;
    H /= 6;
    if (H < 0) H += 1;
  }
}

// Pure red becomes hue 0, saturation 240 and lightness 120.
void ColorToHLS(TColor Color, uint8_t& Hue, uint8_t& Saturation, uint8_t& Lightness) {
  double H = 0, S = 0, L = 0;
  ColorToFractionalHLS(Color, H, S, L);
  Hue = static_cast<uint8_t>(RoundHalfEven(HlsMax * H));
  Saturation = static_cast<uint8_t>(RoundHalfEven(HlsMax * S));
  Lightness = static_cast<uint8_t>(RoundHalfEven(HlsMax * L));
}

// V is the largest channel and M the smallest; lightness 0 leaves V at 0 and gives black. Tracing
// hue 0, saturation 240 and lightness 120: V = 1, M = 0, sextant 0, Fract 0, so R = 1 and G = B =
// 0, which is 255 red.
TColor HLSToColor(uint8_t Hue, uint8_t Saturation, uint8_t Lightness) {
  const double H = Hue / 239.0, S = Saturation / HlsMax, L = Lightness / HlsMax;
  const double V = L < 0.5 ? L * (1 + S) : L + S - L * S;
  double R = 0, G = 0, B = 0;
  if (V > 0) {
    const double M = 2 * L - V;
    const double Sv = (V - M) / V;
    const int Sextant = static_cast<int>(6 * H);
    const double Fract = 6 * H - Sextant;
    const double Vsf = V * Sv * Fract;
    const double Mid1 = M + Vsf, Mid2 = V - Vsf;
    switch (Sextant) {
      case 1:
        R = Mid2, G = V, B = M;
        break;
      case 2:
        R = M, G = V, B = Mid1;
        break;
      case 3:
        R = M, G = Mid2, B = V;
        break;
      case 4:
        R = Mid1, G = M, B = V;
        break;
      case 5:
        R = V, G = M, B = Mid2;
        break;
      default:
        R = V, G = Mid1, B = M;
        break;  // 0, and 6 from hue 239 or 240
    }
  }
  // A channel above 1 is capped before scaling to 0..255.
  auto Byte = [](double Channel) {
    return static_cast<TColor>(RoundHalfEven(255 * (Channel > 1.0 ? 1.0 : Channel)));
  };
  return Byte(R) + Byte(G) * 256 + Byte(B) * 65536;
}

// The lightness is lowered and floored at 0; for example, 120 with Amount 50 becomes 70.
TColor DarkenColor(TColor Color, uint8_t Amount) {
  uint8_t H, S, L;
  ColorToHLS(Color, H, S, L);
  const int Lightness = L - Amount;
  return HLSToColor(H, S, static_cast<uint8_t>(Lightness > 0 ? Lightness : 0));
}

TColor LightenColor(TColor Color, uint8_t Amount) {
  uint8_t H, S, L;
  ColorToHLS(Color, H, S, L);
  // The sum is capped at 255, not at 240; channels pushed above 1 are capped again in HLSToColor.
  return HLSToColor(H, S, static_cast<uint8_t>(std::min(L + Amount, 255)));
}
