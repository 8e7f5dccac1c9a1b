#pragma once
// The owner-drawn radio button: a flat 10 x 10 circle with a dot beside a word-wrapped caption.
// Checking one unchecks every other radio button of the same parent with the same GroupIndex
// (0 is a group like any other); only the checked one of a group is a tab stop.

#include "controls/ovToggleControl.h"

class TovRadioButton : public TovToggleControl {
public:
  // Not a tab stop until checked, not transparent.
  TovRadioButton();

  // Checking unchecks the others of the group and fires OnClick while the button holds its own
  // focus flag.
  void SetChecked(bool Value);
  int GroupIndex() const noexcept { return FGroupIndex; }
  void SetGroupIndex(int Value) noexcept { FGroupIndex = Value; }
  TRadioButtonLayout Layout() const noexcept { return FLayout; }
  void SetLayout(TRadioButtonLayout Value);
  TColor ColorDot() const noexcept { return FDotColor; }
  void SetColorDot(TColor Value);
  // The inside of the circle when neither focused nor hovered.
  TColor FlatColor() const noexcept { return FFlatColor; }
  void SetFlatColor(TColor Value);

  // The circle's box in client coordinates.
  RECT GetCircleRect() const;
  // Draws the circle now on the window.
  void DrawCircle() { DrawMarkNow(); }

  // A pressed button keeps its hover look until released.
  void MouseLeave() override;
  // The class-wide hover timer of the radio buttons.
  static THoverTracker& HoverTracker();

protected:
  void DrawMark(TCanvas& Canvas) override;
  bool MarkOnLeft() const override { return FLayout == radioLeft; }
  int CaptionIndent() const override { return 16; }
  bool StartsAsTabStop() const override { return FChecked; }
  // The circle shows every change of its flags at once.
  void ShowFlags() override { DrawCircle(); }
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnSetFocus(HWND Previous) override;
  void OnEnter() override;

private:
  void SetTabStop(bool Value);

  int FGroupIndex = 0;
  TRadioButtonLayout FLayout = radioLeft;
  TColor FDotColor = clBlack;
  TColor FFlatColor = 0xDBDBDB;
};
