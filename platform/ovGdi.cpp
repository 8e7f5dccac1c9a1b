/*
 * GDI helpers: resolving system colours, making fonts, a 32-bit top-down DIB section behind a
 * memory DC whose pixels can be read back, and TCanvas. TCanvas creates its pen and brush from
 * stored fields on first use or on each change. It remembers only the objects and modes the DC had
 * before its first change, and puts those back when it is destroyed. Pens and brushes it creates
 * live in TGdiPen and TGdiBrush members, so a replaced one is released once it is deselected.
 */
#include "platform/ovGdi.h"

#include <vector>

TColor ColorToRGB(TColor Color) {
  // A colour whose top byte equals clSystemColor carries a GetSysColor index in its low byte, so
  // clSystemColor | 5 becomes GetSysColor(5).
  if ((Color & 0xFF000000) == clSystemColor) return GetSysColor(static_cast<int>(Color & 0xFF));
  return Color;
}

TGdiFont MakeFont(const std::wstring& Face, int PointSize, bool Bold) {
  LOGFONTW Font{};
  {
    const TClientDC Screen(nullptr);
    // A negative lfHeight asks for the character height in pixels: 10 points at 96 dpi gives
    // -MulDiv(10, 96, 72) = -13.
    Font.lfHeight = -MulDiv(PointSize, GetDeviceCaps(Screen.Handle(), LOGPIXELSY), 72);
  }
  Font.lfWeight = Bold ? FW_BOLD : FW_NORMAL;
  Font.lfCharSet = DEFAULT_CHARSET;
  Font.lfQuality = DEFAULT_QUALITY;
  // Longer face names are cut to LF_FACESIZE - 1 characters plus the terminator.
  lstrcpynW(Font.lfFaceName, Face.c_str(), LF_FACESIZE);
  return TGdiFont(CreateFontIndirectW(&Font));
}

TGdiFont MakeFontVariant(HFONT Base, bool Bold) {
  LOGFONTW Font{};
  // When Base is null or cannot be read, the default GUI font is used; either way only the weight
  // is changed.
  if (!Base || !GetObjectW(Base, sizeof(Font), &Font))
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(Font), &Font);
  Font.lfWeight = Bold ? FW_BOLD : FW_NORMAL;
  return TGdiFont(CreateFontIndirectW(&Font));
}

TMemoryDC::TMemoryDC(int Width, int Height)
    : FWidth(Width > 0 ? Width : 1), FHeight(Height > 0 ? Height : 1) {
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
  Info.bmiHeader.biWidth = FWidth;
  Info.bmiHeader.biHeight = -FHeight;  // top-down rows
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  void* Bits = nullptr;
  FBitmap.Reset(CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
  FBits = static_cast<const uint32_t*>(Bits);
  // The DC's previous bitmap is kept only when the selection happened, so the destructor has
  // something to restore.
  if (FDc && FBitmap) FOldBitmap = SelectObject(FDc.Handle(), FBitmap.Get());
}

TMemoryDC::~TMemoryDC() {
  // Putting the old bitmap back before the members are destroyed means the DIB is no longer
  // selected when it is freed.
  if (FOldBitmap) SelectObject(FDc.Handle(), FOldBitmap);
}

TColor TMemoryDC::Pixel(int X, int Y) const {
  // Outside the bitmap, or without bits, the result is 0xFFFFFFFF.
  if (!FBits || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0xFFFFFFFF;
  // Pending GDI drawing must reach the DIB memory before it is read directly.
  GdiFlush();
  const uint32_t Value = FBits[static_cast<size_t>(Y) * FWidth + X];  // 0x00RRGGBB
  // Swaps red and blue into COLORREF order, so 0x00112233 becomes 0x00332211.
  return ((Value >> 16) & 0xFF) | (Value & 0xFF00) | ((Value & 0xFF) << 16);
}

void TMemoryDC::CopyTo(HDC Target, int X, int Y) const {
  BitBlt(Target, X, Y, FWidth, FHeight, FDc.Handle(), 0, 0, SRCCOPY);
}

TCanvas::TCanvas(HDC Dc) noexcept : FDc(Dc) {
  FOldBkMode = GetBkMode(Dc);
  FOldBkColor = GetBkColor(Dc);
  FOldTextColor = GetTextColor(Dc);
}

TCanvas::~TCanvas() {
  // Each object is restored only if the canvas replaced it.
  if (FOldPen) SelectObject(FDc, FOldPen);
  if (FOldBrush) SelectObject(FDc, FOldBrush);
  if (FOldFont) SelectObject(FDc, FOldFont);
  SetBkMode(FDc, FOldBkMode);
  SetBkColor(FDc, FOldBkColor);
  SetTextColor(FDc, FOldTextColor);
}

void TCanvas::SelectPen() {
  TGdiPen Pen(FPenClear ? CreatePen(PS_NULL, 0, 0)
                        : CreatePen(PS_SOLID, FPenWidth, ColorToRGB(FPenColor)));
  const HGDIOBJ Old = SelectObject(FDc, Pen.Get());
  // Only the first object displaced is kept, which is the DC's own; later ones are the canvas's
  // earlier pens.
  if (!FOldPen) FOldPen = Old;
  FPen = std::move(Pen);  // the previous pen is deselected by now and goes here
}

void TCanvas::SelectBrush() {
  TGdiBrush Brush(FBrushClear ? static_cast<HBRUSH>(nullptr)
                              : CreateSolidBrush(ColorToRGB(FBrushColor)));
  // A clear brush selects the stock NULL_BRUSH and holds no brush of its own.
  const HGDIOBJ Old = SelectObject(FDc, FBrushClear ? GetStockObject(NULL_BRUSH) : Brush.Get());
  if (!FOldBrush) FOldBrush = Old;
  FBrush = std::move(Brush);
  // The background mode follows the brush, so text drawn over a clear brush leaves the background
  // untouched.
  SetBkMode(FDc, FBrushClear ? TRANSPARENT : OPAQUE);
  if (!FBrushClear) SetBkColor(FDc, ColorToRGB(FBrushColor));
}

void TCanvas::SetPen(TColor Color, int Width) {
  FPenColor = Color;
  FPenWidth = Width;
  FPenClear = false;
  SelectPen();
}

void TCanvas::SetPenClear() {
  FPenClear = true;
  SelectPen();
}

void TCanvas::SetBrush(TColor Color) {
  FBrushColor = Color;
  FBrushClear = false;
  SelectBrush();
}

void TCanvas::SetBrushClear() {
  FBrushClear = true;
  SelectBrush();
}

void TCanvas::SetFont(HFONT Font) {
  const HGDIOBJ Old = SelectObject(FDc, Font);
  // The font is not owned, so the caller must keep it alive while it is selected.
  if (!FOldFont) FOldFont = Old;
}

void TCanvas::SetFontColor(TColor Color) { ::SetTextColor(FDc, ColorToRGB(Color)); }

void TCanvas::MoveTo(int X, int Y) { MoveToEx(FDc, X, Y, nullptr); }

void TCanvas::LineTo(int X, int Y) {
  // A pen is made from the current fields the first time one is needed.
  if (!FPen) SelectPen();
  ::LineTo(FDc, X, Y);
}

void TCanvas::Polyline(std::initializer_list<POINT> Points) {
  if (!FPen) SelectPen();
  const std::vector<POINT> List(Points);
  ::Polyline(FDc, List.data(), static_cast<int>(List.size()));
}

void TCanvas::Polygon(std::initializer_list<POINT> Points) {
  if (!FPen) SelectPen();
  if (!FBrush && !FBrushClear) SelectBrush();
  const std::vector<POINT> List(Points);
  ::Polygon(FDc, List.data(), static_cast<int>(List.size()));
}

void TCanvas::Ellipse(const RECT& Rect) {
  if (!FPen) SelectPen();
  if (!FBrush && !FBrushClear) SelectBrush();
  ::Ellipse(FDc, Rect.left, Rect.top, Rect.right, Rect.bottom);
}

void TCanvas::SetPixel(int X, int Y, TColor Color) { ::SetPixel(FDc, X, Y, ColorToRGB(Color)); }

void TCanvas::FillRect(const RECT& Rect) {
  // A clear brush draws nothing.
  if (FBrushClear) return;
  if (!FBrush) SelectBrush();
  ::FillRect(FDc, &Rect, FBrush.Get());
}

void TCanvas::FrameRect(const RECT& Rect) {
  // Uses the brush colour even when the brush is clear, through a temporary brush that is freed on
  // return.
  const TGdiBrush Brush(CreateSolidBrush(ColorToRGB(FBrushColor)));
  ::FrameRect(FDc, &Rect, Brush.Get());
}

SIZE TCanvas::TextExtent(std::wstring_view Text) {
  SIZE Size{0, 0};
  // If the call fails, the size stays 0 by 0.
  GetTextExtentPoint32W(FDc, Text.data(), static_cast<int>(Text.size()), &Size);
  return Size;
}

int TCanvas::DrawText(std::wstring_view Text, RECT& Rect, UINT Flags) {
  // Rect is passed on for writing, so flags such as DT_CALCRECT resize it in place.
  return ::DrawTextW(FDc, Text.data(), static_cast<int>(Text.size()), &Rect, Flags);
}
