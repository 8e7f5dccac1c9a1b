#pragma once
// What a shown window looks like on screen: its whole window area (frame included) copied
// from its window DC into a memory DC whose pixels a test reads.

#include "platform/ovGdi.h"

#include <windows.h>

#include <memory>

inline std::unique_ptr<TMemoryDC> CaptureWindow(HWND Window) {
  RECT R{};
  GetWindowRect(Window, &R);
  auto Copy = std::make_unique<TMemoryDC>(R.right - R.left, R.bottom - R.top);
  const TWindowDC Source(Window);
  BitBlt(Copy->Handle(), 0, 0, Copy->Width(), Copy->Height(), Source.Handle(), 0, 0, SRCCOPY);
  return Copy;
}

// What the screen shows in Area (screen coordinates); for a window of another process, whose
// window DC does not give back what that process painted.
inline std::unique_ptr<TMemoryDC> CaptureScreen(const RECT& Area) {
  auto Copy = std::make_unique<TMemoryDC>(Area.right - Area.left, Area.bottom - Area.top);
  const TClientDC Screen(nullptr);
  BitBlt(Copy->Handle(), 0, 0, Copy->Width(), Copy->Height(), Screen.Handle(), Area.left, Area.top,
         SRCCOPY);
  return Copy;
}
