#pragma once
// The hover, pressed and border colours that the flat speed button, check box and radio button
// share, with the "advanced" mode that derives all three from the control's colour by a
// percentage each and then follows the parent's colour.

#include "controls/ovControlUtilities.h"
#include "platform/ovWindow.h"

class TAdvColorSet {
public:
  TColor ColorFocused() const noexcept { return FFocusedColor; }
  void SetColorFocused(TColor Value);
  TColor ColorDown() const noexcept { return FDownColor; }
  void SetColorDown(TColor Value);
  TColor ColorBorder() const noexcept { return FBorderColor; }
  void SetColorBorder(TColor Value);
  TAdvColors AdvColorFocused() const noexcept { return FAdvColorFocused; }
  void SetAdvColorFocused(TAdvColors Value);
  TAdvColors AdvColorDown() const noexcept { return FAdvColorDown; }
  void SetAdvColorDown(TAdvColors Value);
  TAdvColors AdvColorBorder() const noexcept { return FAdvColorBorder; }
  void SetAdvColorBorder(TAdvColors Value);
  // Derives ColorFocused, ColorDown and ColorBorder from Color and takes the parent's colour.
  bool UseAdvColors() const noexcept { return FUseAdvColors; }
  void SetUseAdvColors(bool Value);

protected:
  // Owner is the control that paints with these colours; it outlives this set.
  TAdvColorSet(TControl& Owner, TColor Focused, TColor Down, TColor Border)
      : FFocusedColor(Focused), FDownColor(Down), FBorderColor(Border), FOwner(Owner) {}
  ~TAdvColorSet() = default;
  TAdvColorSet(const TAdvColorSet&) = delete;
  TAdvColorSet& operator=(const TAdvColorSet&) = delete;

  // The parent's or the system's colours changed: derive again and repaint.
  void AdvColorsChanged();
  // Stores one of the owner's colours and repaints it.
  void SetColorField(TColor& Field, TColor Value);

  TColor FFocusedColor;
  TColor FDownColor;
  TColor FBorderColor;

private:
  void ApplyAdvColors();
  void SetAdvField(TAdvColors& Field, TAdvColors Value);

  TControl& FOwner;
  bool FUseAdvColors = false;
  TAdvColors FAdvColorFocused = 10;
  TAdvColors FAdvColorDown = 10;
  TAdvColors FAdvColorBorder = 50;
};
