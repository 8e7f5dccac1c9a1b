#pragma once
// The owner-drawn radio button: a flat 10 x 10 circle with a dot beside a word-wrapped caption.
// Checking one unchecks every other radio button of the same parent with the same GroupIndex
// (0 is a group like any other); only the checked one of a group is a tab stop.

#include "controls/ovAdvColors.h"
#include "controls/ovControlUtilities.h"
#include "controls/ovHoverTracker.h"
#include "platform/ovWindow.h"

#include <string>

class TovRadioButton : public TCustomControl, public TAdvColorSet, private THoverTarget {
public:
  TovRadioButton();
  ~TovRadioButton() override;

  // The window in Parent at (Left, Top); a new radio button is 121 x 17.
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 121, int Height = 17);

  // Checking unchecks the others of the group and fires OnClick while the button holds its own
  // focus flag.
  bool Checked() const noexcept { return FChecked; }
  void SetChecked(bool Value);
  int GroupIndex() const noexcept { return FGroupIndex; }
  void SetGroupIndex(int Value) noexcept { FGroupIndex = Value; }
  TRadioButtonLayout Layout() const noexcept { return FLayout; }
  void SetLayout(TRadioButtonLayout Value);
  // The parent's background instead of Color.
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);
  TColor ColorDot() const noexcept { return FDotColor; }
  void SetColorDot(TColor Value);
  // The inside of the circle when neither focused nor hovered.
  TColor FlatColor() const noexcept { return FFlatColor; }
  void SetFlatColor(TColor Value);

  // The circle's box in client coordinates.
  RECT GetCircleRect() const;
  // Draws the circle now on the window.
  void DrawCircle();

  bool FocusFlag() const noexcept { return FFocusFlag; }
  bool MouseInControl() const noexcept { return FMouseInControl; }
  bool MouseIsDown() const noexcept { return FMouseIsDown; }

  void MouseEnter() override;
  void MouseLeave() override;
  // The class-wide hover timer of the radio buttons.
  static THoverTracker& HoverTracker();

  TNotifyEvent OnClick;

protected:
  void Paint(TCanvas& Canvas) override;
  void DrawCircle(TCanvas& Canvas);
  void DrawCaption(TCanvas& Canvas);
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnSetFocus(HWND Previous) override;
  void OnKillFocus(HWND Next) override;
  void OnEnter() override;
  void OnExit() override;
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;
  void OnEnabledChanged() override;
  void OnTextChanged() override { Invalidate(); }
  void OnSysColorChanged() override { AdvColorsChanged(); }
  void OnParentColorChanged() override { AdvColorsChanged(); }
  void OnMove(int X, int Y) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  bool CapturesMouse() const override { return true; }

private:
  const TControl& HoverControl() const override { return *this; }
  void SetTabStop(bool Value);
  void SetColorField(TColor& Field, TColor Value);

  bool FMouseInControl = false;
  bool FMouseIsDown = false;
  bool FFocusFlag = false;
  int FGroupIndex = 0;
  TRadioButtonLayout FLayout = radioLeft;
  bool FChecked = false;
  TColor FDotColor = clBlack;
  bool FTransparent = false;
  TColor FFlatColor = 0xDBDBDB;
};
