#pragma once
// Vertical gradients and colours passed through hue, saturation and lightness on a 0..240
// scale, to darken or lighten them.

#include "platform/ovGdi.h"

#include <cstdint>

// One line per pixel row of Rect, from FromColor in the first row towards ToColor (the last row
// stays one step short). The colours are used as RGB bytes unresolved: callers resolve system
// colours first. Only the canvas's pen colour changes; nothing is painted for an empty Rect.
void PaintVerticalGradient(TCanvas& Canvas, const RECT& Rect, TColor FromColor, TColor ToColor);

// Hue (0 red, 80 green, 160 blue), saturation and lightness, each 0..240.
// Hue, saturation and lightness of a colour, each from 0 to 1.
void ColorToFractionalHLS(TColor Color, double& H, double& S, double& L);
void ColorToHLS(TColor Color, uint8_t& Hue, uint8_t& Saturation, uint8_t& Lightness);
TColor HLSToColor(uint8_t Hue, uint8_t Saturation, uint8_t Lightness);

// Lightness lowered by Amount (black at 0), or raised by Amount (white from 240 on).
TColor DarkenColor(TColor Color, uint8_t Amount);
TColor LightenColor(TColor Color, uint8_t Amount);
