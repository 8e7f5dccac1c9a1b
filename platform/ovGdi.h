#pragma once
// GDI for the windows and controls: colours, move-only owners of GDI objects, scopes that give
// back what they took (selected objects, saved DC state, paint/client/window DCs), a memory DC
// for flicker-free painting, and TCanvas, the pen/brush/font state a paint routine works with.
// Nothing here is copyable and nothing is reference counted: every object has one owner.

#include "foundation/ovHandles.h"

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// A colour: red in the lowest byte, then green, then blue (COLORREF order). A value whose high
// byte is 0xFF names a system colour by its COLOR_* index; ColorToRGB resolves it.
using TColor = uint32_t;

inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
inline constexpr TColor clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT;
inline constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
inline constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
inline constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
inline constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
inline constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
inline constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
inline constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;

// The RGB value of Color: system colours through GetSysColor, anything else unchanged.
TColor ColorToRGB(TColor Color);

// Move-only owners of GDI objects (DeleteObject when they go).
template <class Handle>
struct TGdiObjectTraits {
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle Value) noexcept { DeleteObject(Value); }
};
using TGdiFont = TUniqueHandle<HFONT, TGdiObjectTraits<HFONT>>;
using TGdiBrush = TUniqueHandle<HBRUSH, TGdiObjectTraits<HBRUSH>>;
using TGdiPen = TUniqueHandle<HPEN, TGdiObjectTraits<HPEN>>;
using TGdiBitmap = TUniqueHandle<HBITMAP, TGdiObjectTraits<HBITMAP>>;
using TGdiRegion = TUniqueHandle<HRGN, TGdiObjectTraits<HRGN>>;

// A font of Face at PointSize points for the screen's resolution, bold or regular.
TGdiFont MakeFont(const std::wstring& Face, int PointSize, bool Bold = false);
// A font with Base's face, height and style, in bold or regular weight.
TGdiFont MakeFontVariant(HFONT Base, bool Bold);

// Selects Object into Dc for one scope and selects the previous object back at its end.
class TSelectObject {
public:
  TSelectObject(HDC Dc, HGDIOBJ Object) noexcept : FDc(Dc), FOld(SelectObject(Dc, Object)) {}
  ~TSelectObject() {
    if (FOld && FOld != HGDI_ERROR) SelectObject(FDc, FOld);
  }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

private:
  HDC FDc;
  HGDIOBJ FOld;
};

// SaveDC for one scope: clip region, viewport origin, selected objects and modes come back.
class TSavedDC {
public:
  explicit TSavedDC(HDC Dc) noexcept : FDc(Dc), FSaved(SaveDC(Dc)) {}
  ~TSavedDC() {
    if (FSaved) RestoreDC(FDc, FSaved);
  }
  TSavedDC(const TSavedDC&) = delete;
  TSavedDC& operator=(const TSavedDC&) = delete;

private:
  HDC FDc;
  int FSaved;
};

// BeginPaint/EndPaint.
class TPaintDC {
public:
  explicit TPaintDC(HWND Window) noexcept : FWindow(Window) { FDc = BeginPaint(Window, &FPaint); }
  ~TPaintDC() { EndPaint(FWindow, &FPaint); }
  TPaintDC(const TPaintDC&) = delete;
  TPaintDC& operator=(const TPaintDC&) = delete;
  HDC Handle() const noexcept { return FDc; }
  const RECT& UpdateRect() const noexcept { return FPaint.rcPaint; }

private:
  HWND FWindow;
  PAINTSTRUCT FPaint{};
  HDC FDc;
};

// GetDC (client area; the screen for a null window) or GetWindowDC (whole window) and ReleaseDC.
class TClientDC {
public:
  explicit TClientDC(HWND Window) noexcept : FWindow(Window), FDc(GetDC(Window)) {}
  ~TClientDC() {
    if (FDc) ReleaseDC(FWindow, FDc);
  }
  TClientDC(const TClientDC&) = delete;
  TClientDC& operator=(const TClientDC&) = delete;
  HDC Handle() const noexcept { return FDc; }

protected:
  TClientDC(HWND Window, HDC Dc) noexcept : FWindow(Window), FDc(Dc) {}

private:
  HWND FWindow;
  HDC FDc;
};
class TWindowDC : public TClientDC {
public:
  explicit TWindowDC(HWND Window) noexcept : TClientDC(Window, GetWindowDC(Window)) {}
};

// A memory DC compatible with Reference (the screen for a null one), deleted when it goes.
// What is selected into it is selected out first (a TSelectObject declared after it).
class TCompatibleDC {
public:
  explicit TCompatibleDC(HDC Reference) noexcept : FDc(CreateCompatibleDC(Reference)) {}
  ~TCompatibleDC() {
    if (FDc) DeleteDC(FDc);
  }
  TCompatibleDC(const TCompatibleDC&) = delete;
  TCompatibleDC& operator=(const TCompatibleDC&) = delete;
  HDC Handle() const noexcept { return FDc; }
  explicit operator bool() const noexcept { return FDc != nullptr; }

private:
  HDC FDc;
};

// A memory DC holding a top-down 32-bit DIB section of Width x Height: paint into it, then
// CopyTo the target in one step. Pixel reads the DIB directly (tests read pixel maps with it).
class TMemoryDC {
public:
  TMemoryDC(int Width, int Height);
  ~TMemoryDC();
  TMemoryDC(const TMemoryDC&) = delete;
  TMemoryDC& operator=(const TMemoryDC&) = delete;

  HDC Handle() const noexcept { return FDc.Handle(); }
  HBITMAP Bitmap() const noexcept { return FBitmap.Get(); }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  // The pixel at (X, Y) as a TColor; 0xFFFFFFFF outside the bitmap. Flushes GDI first.
  TColor Pixel(int X, int Y) const;
  // Copies the whole bitmap to (X, Y) of Target.
  void CopyTo(HDC Target, int X = 0, int Y = 0) const;

private:
  int FWidth;
  int FHeight;
  TCompatibleDC FDc{nullptr};
  TGdiBitmap FBitmap;
  HGDIOBJ FOldBitmap = nullptr;
  const uint32_t* FBits = nullptr;
};

// The drawing state of one paint: a DC that it does not own, plus a pen, a brush and a font
// that it makes and selects on demand. Everything it selected is deselected and deleted when
// it goes, so the DC is left as it was found. Colours may be system colours.
class TCanvas {
public:
  explicit TCanvas(HDC Dc) noexcept;
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  HDC Handle() const noexcept { return FDc; }

  // Pen: solid of the given colour and width (PS_NULL with penClear).
  void SetPen(TColor Color, int Width = 1);
  void SetPenColor(TColor Color) { SetPen(Color, FPenWidth); }
  void SetPenClear();
  TColor PenColor() const noexcept { return FPenColor; }
  int PenWidth() const noexcept { return FPenWidth; }

  // Brush: solid of a colour, or clear (hollow brush; text is then drawn transparent).
  void SetBrush(TColor Color);
  void SetBrushClear();
  bool BrushClear() const noexcept { return FBrushClear; }
  TColor BrushColor() const noexcept { return FBrushColor; }

  // Font: selected without being owned; FontColor is the text colour.
  void SetFont(HFONT Font);
  void SetFontColor(TColor Color);

  void MoveTo(int X, int Y);
  // Draws to (X, Y), leaving that end point out, as GDI does.
  void LineTo(int X, int Y);
  void Polyline(std::initializer_list<POINT> Points);
  void Polygon(std::initializer_list<POINT> Points);
  void Ellipse(const RECT& Rect);
  void SetPixel(int X, int Y, TColor Color);
  // With the current brush (nothing when it is clear).
  void FillRect(const RECT& Rect);
  // One-pixel frame in the current brush colour.
  void FrameRect(const RECT& Rect);

  SIZE TextExtent(std::wstring_view Text);
  // Win32 DrawText in the current font, font colour and brush mode; Rect may be changed by
  // DT_CALCRECT. Returns the text height.
  int DrawText(std::wstring_view Text, RECT& Rect, UINT Flags);

private:
  void SelectPen();
  void SelectBrush();

  HDC FDc;
  TGdiPen FPen;
  TGdiBrush FBrush;
  HGDIOBJ FOldPen = nullptr;
  HGDIOBJ FOldBrush = nullptr;
  HGDIOBJ FOldFont = nullptr;
  int FOldBkMode = 0;
  COLORREF FOldBkColor = 0;
  COLORREF FOldTextColor = 0;
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  bool FPenClear = false;
  TColor FBrushColor = clWhite;
  bool FBrushClear = false;
};
