#pragma once
// The owner-drawn check box: a flat square with a tick (or a filled square) beside a word-wrapped
// caption, a focused/hovered and a pressed colour for the square, the parent's background under
// it when transparent, and an embossed caption when disabled.

#include "controls/ovAdvColors.h"
#include "controls/ovControlUtilities.h"
#include "controls/ovHoverTracker.h"
#include "platform/ovWindow.h"

#include <string>

class TovCheckBox : public TCustomControl, public TAdvColorSet, private THoverTarget {
public:
  TovCheckBox();
  ~TovCheckBox() override;

  // The window in Parent at (Left, Top), a tab stop; a new check box is 121 x 17.
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 121, int Height = 17);

  // A change from code fires OnClick only while the box holds its own focus flag, and never
  // OnChange; the user's toggles (mouse, Space, accelerator) fire OnChange too.
  bool Checked() const noexcept { return FChecked; }
  void SetChecked(bool Value);
  // A filled square instead of a tick.
  bool Square() const noexcept { return FSquare; }
  void SetSquare(bool Value);
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);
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
  void DrawCheckSquare();

  // The own focus flag: set while the box has the focus and is enabled.
  bool FocusFlag() const noexcept { return FFocusFlag; }
  bool MouseInControl() const noexcept { return FMouseInControl; }
  bool MouseIsDown() const noexcept { return FMouseIsDown; }

  void MouseEnter() override;
  void MouseLeave() override;
  // The class-wide hover timer of the check boxes.
  static THoverTracker& HoverTracker();

  TNotifyEvent OnClick;
  TNotifyEvent OnChange;
  TNotifyEvent OnFocus;

protected:
  void Paint(TCanvas& Canvas) override;
  void DrawCheckSquare(TCanvas& Canvas);
  void DrawCaption(TCanvas& Canvas);
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnSetFocus(HWND Previous) override;
  void OnKillFocus(HWND Next) override;
  void OnEnter() override;
  void OnExit() override { FFocusFlag = false; }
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
  void Click();
  void UserToggle();
  void SetColorField(TColor& Field, TColor Value);

  bool FMouseInControl = false;
  bool FMouseIsDown = false;
  bool FFocusFlag = false;
  TCheckBoxLayout FLayout = checkboxLeft;
  bool FChecked = false;
  bool FSquare = false;
  TColor FCheckColor = clBlack;
  TColor FSquareColor = clBlack;
  bool FTransparent = true;
  bool FFocusEnabled = true;
  int FScaleM = 1;
  int FScaleD = 1;
  int FCheckBoxHeight = 11;
  int FCheckBoxWidth = 11;
};
