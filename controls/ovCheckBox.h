#pragma once
// The owner-drawn check box: a flat square with a tick (or a filled square) beside a word-wrapped
// caption, a focused/hovered and a pressed colour for the square, the parent's background under
// it when transparent, and an embossed caption when disabled.

#include "controls/ovToggleControl.h"

class TovCheckBox : public TovToggleControl {
public:
  // A tab stop, transparent.
  TovCheckBox();

  // A change from code fires OnClick only while the box holds its own focus flag, and never
  // OnChange; the user's toggles (mouse, Space, accelerator) fire OnChange too.
  void SetChecked(bool Value);
  // A filled square instead of a tick.
  bool Square() const noexcept { return FSquare; }
  void SetSquare(bool Value);
  TColor ColorCheck() const noexcept { return FCheckColor; }
  void SetColorCheck(TColor Value);
  TColor ColorSquare() const noexcept { return FSquareColor; }
  void SetColorSquare(TColor Value);
  TCheckBoxLayout Layout() const noexcept { return FLayout; }
  void SetLayout(TCheckBoxLayout Value);
  // A click takes the focus.
  bool FocusEnabled() const noexcept { return FFocusEnabled; }
  void SetFocusEnabled(bool Value) noexcept { FFocusEnabled = Value; }

  // Scales the bounds and the square by Multiplier / Divisor.
  void ScaleBy(int Multiplier, int Divisor);
  int CheckBoxWidth() const noexcept { return FCheckBoxWidth; }
  int CheckBoxHeight() const noexcept { return FCheckBoxHeight; }

  // The square's rectangle in client coordinates.
  RECT GetCheckRect() const;
  // Draws the square now on the window.
  void DrawCheckSquare() { DrawMarkNow(); }

  // The class-wide hover timer of the check boxes.
  static THoverTracker& HoverTracker();

  TNotifyEvent OnChange;
  TNotifyEvent OnFocus;

protected:
  void DrawMark(TCanvas& Canvas) override;
  bool MarkOnLeft() const override { return FLayout == checkboxLeft; }
  int CaptionIndent() const override { return FCheckBoxWidth + 5; }
  bool StartsAsTabStop() const override { return true; }
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnSetFocus(HWND Previous) override;
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;

private:
  void UserToggle();

  TCheckBoxLayout FLayout = checkboxLeft;
  bool FSquare = false;
  TColor FCheckColor = clBlack;
  TColor FSquareColor = clBlack;
  bool FFocusEnabled = true;
  int FScaleM = 1;
  int FScaleD = 1;
  int FCheckBoxHeight = 11;
  int FCheckBoxWidth = 11;
};
