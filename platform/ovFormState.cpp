/*
 * Saves and restores a window's bounds as four DWORD values under HKEY_CURRENT_USER, in the subkey
 * "key\section". Restore needs all four values, enforces the minimum size and passes the rectangle
 * through FitOntoWorkArea before moving the window. Save takes the restored bounds from the window
 * placement, so a minimised or maximised window still saves its normal rectangle.
 */
#include "platform/ovFormState.h"

#include "foundation/ovHandles.h"

#include <algorithm>
#include <utility>

namespace {

// RRF_RT_REG_DWORD makes a value of any other type fail instead of being misread.
bool ReadDword(HKEY Key, const wchar_t* Name, int& Value) {
  DWORD Data = 0;
  DWORD Size = sizeof(Data);
  if (RegGetValueW(Key, nullptr, Name, RRF_RT_REG_DWORD, nullptr, &Data, &Size) != ERROR_SUCCESS)
    return false;
  // Negative coordinates are stored as their DWORD bit pattern and come back through this cast, so
  // a left of -8 round-trips.
  Value = static_cast<int>(Data);
  return true;
}

bool WriteDword(HKEY Key, const wchar_t* Name, int Value) {
  const DWORD Data = static_cast<DWORD>(Value);
  return RegSetValueExW(Key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Data),
                        sizeof(Data)) == ERROR_SUCCESS;
}

}  // namespace

RECT FitOntoWorkArea(const RECT& Bounds) {
  // A rectangle that touches any monitor, even in part, is returned unchanged.
  if (MonitorFromRect(&Bounds, MONITOR_DEFAULTTONULL)) return Bounds;
  MONITORINFO Info{};
  Info.cbSize = sizeof(Info);
  if (!GetMonitorInfoW(MonitorFromRect(&Bounds, MONITOR_DEFAULTTONEAREST), &Info)) return Bounds;
  const RECT& Area = Info.rcWork;
  // Example: a 1200x800 window at (3000, 50), off every monitor, with a nearest work area of
  // 0,0..1920,1040: the size stays, Left = clamp(3000, 0, 720) = 720 and Top = clamp(50, 0, 240) =
  // 50. A 2500-wide window would shrink to 1920 with Left 0.
  const LONG Width = std::min(Bounds.right - Bounds.left, Area.right - Area.left);
  const LONG Height = std::min(Bounds.bottom - Bounds.top, Area.bottom - Area.top);
  const LONG Left = std::clamp(Bounds.left, Area.left, Area.right - Width);
  const LONG Top = std::clamp(Bounds.top, Area.top, Area.bottom - Height);
  return RECT{Left, Top, Left + Width, Top + Height};
}

TFormStateStore::TFormStateStore(std::wstring Key, std::wstring Section)
    : FKey(std::move(Key)), FSection(std::move(Section)) {}

std::wstring TFormStateStore::SectionPath() const { return FKey + L"\\" + FSection; }

bool TFormStateStore::Restore(HWND Window, int MinWidth, int MinHeight) const {
  HKEY Raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionPath().c_str(), 0, KEY_READ, &Raw) != ERROR_SUCCESS)
    return false;
  const TRegKey Key(Raw);
  int Left = 0, Top = 0, Width = 0, Height = 0;
  // One missing or mistyped value makes Restore fail without moving the window.
  if (!ReadDword(Key.Get(), L"Left", Left) || !ReadDword(Key.Get(), L"Top", Top) ||
      !ReadDword(Key.Get(), L"Width", Width) || !ReadDword(Key.Get(), L"Height", Height))
    return false;
  Width = std::max(Width, MinWidth);
  Height = std::max(Height, MinHeight);
  const RECT Bounds = FitOntoWorkArea(RECT{Left, Top, Left + Width, Top + Height});
  // Moves and resizes only: the z-order and the activation stay as they are.
  return SetWindowPos(Window, nullptr, Bounds.left, Bounds.top, Bounds.right - Bounds.left,
                      Bounds.bottom - Bounds.top, SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

bool TFormStateStore::Save(HWND Window) const {
  WINDOWPLACEMENT Placement{};
  Placement.length = sizeof(Placement);
  if (!GetWindowPlacement(Window, &Placement)) return false;
  // A tool window's normal position is in screen coordinates, as Restore expects.
  const RECT& B = Placement.rcNormalPosition;
  HKEY Raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, SectionPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                      &Raw, nullptr) != ERROR_SUCCESS)
    return false;
  const TRegKey Key(Raw);
  return WriteDword(Key.Get(), L"Left", B.left) && WriteDword(Key.Get(), L"Top", B.top) &&
         WriteDword(Key.Get(), L"Width", B.right - B.left) &&
         WriteDword(Key.Get(), L"Height", B.bottom - B.top);
}
