#pragma once
// What the owner-drawn check box and radio button share: a mark (square or circle) beside a
// word-wrapped caption, lit while the control holds its own focus flag or the mouse hovers over
// it, the parent's background under it when transparent, an embossed caption when disabled, and
// the hover look from one class-wide timer per kind of control.

#include "controls/ovAdvColors.h"
#include "controls/ovControlUtilities.h"
#include "controls/ovHoverTracker.h"
#include "platform/ovWindow.h"

#include <string>

class TovToggleControl : public TCustomControl, public TAdvColorSet, private THoverTarget {
public:
  ~TovToggleControl() override;

  // The window in Parent at (Left, Top); a new control is 121 x 17.
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 121, int Height = 17);

  bool Checked() const noexcept { return FChecked; }
  // The parent's background instead of Color.
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);

  // The own focus flag: set while the control has the focus and is enabled.
  bool FocusFlag() const noexcept { return FFocusFlag; }
  bool MouseInControl() const noexcept { return FMouseInControl; }
  bool MouseIsDown() const noexcept { return FMouseIsDown; }

  void MouseEnter() override;
  void MouseLeave() override;

  TNotifyEvent OnClick;

protected:
  // Tracker is the hover timer of the control's kind; the colours are the first focused, pressed
  // and border colours.
  TovToggleControl(THoverTracker& Tracker, TColor Focused, TColor Down, TColor Border);

  // The square or circle on Canvas.
  virtual void DrawMark(TCanvas& Canvas) = 0;
  // The side of the mark and the caption's distance from that side of the client area.
  virtual bool MarkOnLeft() const = 0;
  virtual int CaptionIndent() const = 0;
  // Whether the window starts as a tab stop.
  virtual bool StartsAsTabStop() const = 0;
  // A hover, pressed or focus flag changed: shown by the next paint unless a kind redraws now.
  virtual void ShowFlags() {}

  // Draws the mark now on the window, also outside a paint.
  void DrawMarkNow();
  void Click();

  void Paint(TCanvas& Canvas) override;
  void OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnKillFocus(HWND Next) override;
  void OnEnter() override;
  void OnExit() override;
  // The caption's accelerator focuses an enabled control.
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;
  void OnEnabledChanged() override;
  void OnTextChanged() override { Invalidate(); }
  void OnSysColorChanged() override { AdvColorsChanged(); }
  void OnParentColorChanged() override { AdvColorsChanged(); }
  void OnMove(int X, int Y) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  bool CapturesMouse() const override { return true; }

  bool FMouseInControl = false;
  bool FMouseIsDown = false;
  bool FFocusFlag = false;
  bool FChecked = false;
  bool FTransparent = false;

private:
  const TControl& HoverControl() const override { return *this; }
  void DrawCaption(TCanvas& Canvas);

  THoverTracker& FHoverTracker;
};
