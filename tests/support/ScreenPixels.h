/*
 * Reads screen pixels from the screen DC rather than a window DC. CaptureScreenPixels blits them
 * into a top-down 32-bit DIB section, copies that memory into Bits and clears each top byte. At
 * then indexes a pixel by screen coordinates.
 */
#pragma once
// Pixels the screen shows in a rectangle, read from the screen's device context: what a person
// sees of a window, whichever process painted it.

#include <windows.h>

#include <cstdint>
#include <vector>

struct TScreenPixels {
  RECT Rect{};
  std::vector<uint32_t> Bits;  // rows top-down, 0x00RRGGBB
  uint32_t At(int X, int Y) const {
    // X and Y must lie inside Rect. With left 100, top 50 and width 20, pixel (105, 52) is index
    // 2*20+5 = 45.
    return Bits[static_cast<size_t>(Y - Rect.top) * static_cast<size_t>(Rect.right - Rect.left) +
                static_cast<size_t>(X - Rect.left)];
  }
};

inline TScreenPixels CaptureScreenPixels(const RECT& R) {
  TScreenPixels Out;
  Out.Rect = R;
  const int W = R.right - R.left, H = R.bottom - R.top;
  // An empty rectangle leaves Bits empty.
  if (W <= 0 || H <= 0) return Out;
  HDC Screen = GetDC(nullptr);
  HDC Memory = CreateCompatibleDC(Screen);
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
  Info.bmiHeader.biWidth = W;
  // A negative height makes the DIB top-down, matching Bits' row order.
  Info.bmiHeader.biHeight = -H;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  void* Bits = nullptr;
  HBITMAP Bitmap = CreateDIBSection(Screen, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
  HGDIOBJ Old = SelectObject(Memory, Bitmap);
  BitBlt(Memory, 0, 0, W, H, Screen, R.left, R.top, SRCCOPY);
  // Lets pending drawing reach the section before its memory is read directly.
  GdiFlush();
  const auto* Words = static_cast<const uint32_t*>(Bits);
  Out.Bits.assign(Words, Words + static_cast<size_t>(W) * static_cast<size_t>(H));
  // Keeps only the RGB bytes, so pixels compare by colour alone.
  for (uint32_t& Pixel : Out.Bits) Pixel &= 0xFFFFFF;
  SelectObject(Memory, Old);
  DeleteObject(Bitmap);
  DeleteDC(Memory);
  ReleaseDC(nullptr, Screen);
  return Out;
}
