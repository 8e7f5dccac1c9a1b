/*
 * Each setter stores its value and repaints the owner. The three percentage setters cap their
 * value at 100, and in advanced mode all three colours are derived again from the owner's Color()
 * with ShadeColorByPercent. SetUseAdvColors also switches whether the owner follows its parent's
 * colour, and AdvColorsChanged lets the owner start a fresh derivation.
 */
#include "controls/ovAdvColors.h"

// Unlike the percentage setters, this repaints even when the value is unchanged. In advanced mode
// the stored colour stays only until the next ApplyAdvColors, which overwrites it with a value
// derived from it.
void TAdvColorSet::SetColorField(TColor& Field, TColor Value) {
  Field = Value;
  FOwner.Invalidate();
}

void TAdvColorSet::SetColorFocused(TColor Value) { SetColorField(FFocusedColor, Value); }
void TAdvColorSet::SetColorDown(TColor Value) { SetColorField(FDownColor, Value); }
void TAdvColorSet::SetColorBorder(TColor Value) { SetColorField(FBorderColor, Value); }

void TAdvColorSet::SetAdvField(TAdvColors& Field, TAdvColors Value) {
  // For example, SetAdvColorDown(150) stores 100.
  Field = Value > 100 ? 100 : Value;
  ApplyAdvColors();
  FOwner.Invalidate();
}

void TAdvColorSet::SetAdvColorFocused(TAdvColors Value) { SetAdvField(FAdvColorFocused, Value); }
void TAdvColorSet::SetAdvColorDown(TAdvColors Value) { SetAdvField(FAdvColorDown, Value); }
void TAdvColorSet::SetAdvColorBorder(TAdvColors Value) { SetAdvField(FAdvColorBorder, Value); }

void TAdvColorSet::SetUseAdvColors(bool Value) {
  if (Value == FUseAdvColors) return;
  FUseAdvColors = Value;
  // The owner's parent-colour flag is set before deriving, so ApplyAdvColors reads Color() after
  // the change. Switching off keeps the last derived colours.
  FOwner.SetParentColor(Value);
  ApplyAdvColors();
  FOwner.Invalidate();
}

void TAdvColorSet::ApplyAdvColors() {
  if (!FUseAdvColors) return;
  const TColor Base = FOwner.Color();
  FFocusedColor = ShadeColorByPercent(Base, FFocusedColor, FAdvColorFocused, false);
  FDownColor = ShadeColorByPercent(Base, FDownColor, FAdvColorDown, true);
  FBorderColor = ShadeColorByPercent(Base, FBorderColor, FAdvColorBorder, true);
}

void TAdvColorSet::AdvColorsChanged() {
  if (FUseAdvColors) {
    FOwner.SetParentColor(true);
    ApplyAdvColors();
  }
  FOwner.Invalidate();
}
