#pragma once
// The small types of the control family and the helpers several controls share: bevel frames,
// the parent's background under a transparent control, the embossed glyph of a disabled button,
// colour shading by a percentage, glyph-and-caption layout and font metrics.

#include "platform/ovGdi.h"
#include "platform/ovWindow.h"

#include <cstdint>
#include <functional>
#include <string>

// Where a glyph stands relative to the caption.
enum TFlatButtonLayout { fblGlyphLeft, fblGlyphRight, fblGlyphTop, fblGlyphBottom, fblCenter };
enum TCheckBoxLayout { checkboxLeft, checkboxRight };
enum TRadioButtonLayout { radioLeft, radioRight };
// Equal images side by side in one glyph bitmap, 1..4.
using TNumGlyphs = uint8_t;
// A percentage 0..100 for the derived ("advanced") colours.
using TAdvColors = uint8_t;
enum TGroupBoxBorder { brFull, brOnlyTopLine };
enum TTransparentMode { tmAlways, tmNotFocused, tmNone };
// How a button is painted: up, disabled, pressed, or latched down in its group.
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };
// An event of a control, with the control that fires it.
using TNotifyEvent = std::function<void(TControl& Sender)>;

// Width rings inside Rect: the top and left lines in TopColor, the bottom and right lines in
// BottomColor; the outer ring covers Rect's last column and row.
void DrawBevelFrame(TCanvas& Canvas, RECT Rect, TColor TopColor, TColor BottomColor, int Width);

// Lets Control's parent paint itself into Canvas, shifted so that the part under Control lands
// on the canvas's origin. Nothing happens without a parent.
void PaintParentBackground(const TControl& Control, TCanvas& Canvas);

// A new bitmap of Glyph's size: BackColor everywhere, and where Glyph has OutlineColor, that
// shape in ShadowColor with (when DrawHighlight) a HighlightColor copy one pixel right and down.
TGdiBitmap MakeDisabledGlyph(HBITMAP Glyph, TColor OutlineColor, TColor BackColor,
                             TColor HighlightColor, TColor ShadowColor, bool DrawHighlight);

// CurrentColor when Percent is 0; otherwise BaseColor with its lightness (plus 10) raised
// (capped at 100 of 240) or lowered by Percent. The result is always a valid colour.
TColor ShadeColorByPercent(TColor BaseColor, TColor CurrentColor, TAdvColors Percent, bool Darken);

// Places a glyph (image Glyph width / NumGlyphs, or none when Glyph is null) and a one-line
// caption in Client, moved by Offset. Margin or Spacing -1 means automatic. TextBounds gets the
// caption's rectangle and GlyphPos the glyph's top-left corner.
void LayoutGlyphAndCaption(TCanvas& Canvas, const RECT& Client, POINT Offset,
                           TFlatButtonLayout Layout, int Spacing, int Margin, HBITMAP Glyph,
                           TNumGlyphs NumGlyphs, const std::wstring& Caption, RECT& TextBounds,
                           POINT& GlyphPos);

// Caption in Rect with DrawText's Flags and the canvas's font: once in FontColor when Enabled,
// else embossed (moved by (1, 1) in clBtnHighlight, then in place in clBtnShadow). The brush is
// left clear.
void DrawCaptionText(TCanvas& Canvas, const std::wstring& Caption, RECT Rect, UINT Flags,
                     bool Enabled, TColor FontColor);

void GetFontTextMetrics(HFONT Font, TEXTMETRICW& Metrics);
// The text height plus an eighth, rounded half to even.
int ButtonHeightForFont(HFONT Font);
// True when the two rectangles share at least one pixel (touching edges do not).
bool RectsIntersect(const RECT& A, const RECT& B);
