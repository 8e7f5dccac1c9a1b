#pragma once
// Keeps a top-level window's position and size in the registry (HKEY_CURRENT_USER, a key and a
// section below it, the values "Left", "Top", "Width" and "Height"), and brings a saved position
// that lies off every monitor back onto the work area.

#include <windows.h>

#include <string>

// Bounds as they are when no monitor shows any of them: moved (and shrunk when larger) onto the
// work area of the nearest monitor; anything else unchanged.
RECT FitOntoWorkArea(const RECT& Bounds);

class TFormStateStore {
public:
  // Key: below HKEY_CURRENT_USER ("software\GLPRelay"); Section: the subkey that holds the values.
  TFormStateStore(std::wstring Key, std::wstring Section);

  // Moves Window to the saved bounds (at least MinWidth x MinHeight, on a monitor); false when
  // nothing complete is saved.
  bool Restore(HWND Window, int MinWidth, int MinHeight) const;
  // Saves Window's restored (not minimised or maximised) bounds; false when the registry refuses.
  bool Save(HWND Window) const;

private:
  std::wstring SectionPath() const;

  std::wstring FKey;
  std::wstring FSection;
};
