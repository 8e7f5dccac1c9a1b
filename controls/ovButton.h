#pragma once
// The owner-drawn push button: a vertical two-colour gradient face inside a one-pixel border with
// rounded corners, a lighter face while the mouse is over it and a darker (or second) gradient
// while pressed, Return/Escape as the default or cancel button of its form, latching in groups,
// and a word-wrapped caption aligned left, right or centred and top, centre or bottom.

#include "controls/ovControlUtilities.h"
#include "controls/ovGroupLatch.h"
#include "platform/ovForm.h"
#include "platform/ovGdi.h"
#include "platform/ovWindow.h"

#include <string>

enum TAlignmentVertical { avTop, avCenter, avBottom };

// The face colours of a push button, top row and bottom row of the gradient.
struct TFaceColors {
  TColor Top;
  TColor Bottom;
  bool operator==(const TFaceColors&) const = default;
};

// What every button of the family shares: the mouse cycle that presses it, the hover flag, the
// caption's drawing with its vertical alignment, and the corner colour.
class TovCustomButton : public TCustomControl {
public:
  TovCustomButton();

  // The window in Parent at (Left, Top), a tab stop; a width or height of 0 takes the class's
  // own (115 x 17 here, 76 x 24 for TovButton).
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 0, int Height = 0);

  // A click takes the focus; off, the button is pressed without taking it.
  bool FocusEnabled() const noexcept { return FCanFocus; }
  void SetFocusEnabled(bool Value) noexcept { FCanFocus = Value; }
  TAlignmentVertical AlignmentVertical() const noexcept { return FAlignmentVertical; }
  virtual void SetAlignmentVertical(TAlignmentVertical Value);
  bool HotTrack() const noexcept { return FHotTrack; }
  virtual void SetHotTrack(bool Value);
  bool LightTextStyle() const noexcept { return FLightTextStyle; }
  virtual void SetLightTextStyle(bool Value);
  TColor TextHighlightColor() const noexcept { return FTextHighlightColor; }
  virtual void SetTextHighlightColor(TColor Value);
  TColor TextShadowColor() const noexcept { return FTextShadowColor; }
  virtual void SetTextShadowColor(TColor Value);
  // Pixels by which a right-aligned caption moves left.
  int TextShadowDepth() const noexcept { return FTextShadowDepth; }
  virtual void SetTextShadowDepth(int Value);
  bool Transparent() const noexcept { return FTransparent; }
  virtual void SetTransparent(bool Value);
  // The colour of the four corner pixels outside the rounded face. With ParentCornerColor on
  // (the start) it follows the parent's colour; the first is 0xB2B2B2.
  TColor CornerColor() const noexcept { return FParentCol; }
  bool ParentCornerColor() const noexcept { return FParentColor; }
  void SetParentCornerColor(bool Value);

  bool MouseOverButton() const noexcept { return FMouseOverButton; }
  // Whether the pressed look is shown now (mouse held inside, or space held).
  bool ShowDownVersion() const noexcept { return FShowDownVersion; }

  // Fired when the mouse enters and leaves the button.
  TNotifyEvent OnMouseEntered;
  TNotifyEvent OnMouseLeft;

  virtual void MouseEnter();
  virtual void MouseLeave();

protected:
  virtual void RedrawButton() {}
  virtual void RepaintButton() { Repaint(); }
  virtual RECT GetHotTrackRect() const { return ClientRect(); }
  virtual void PressButton() = 0;
  // The caption in Rect of Canvas with DrawText's Flags, aligned vertically, embossed when
  // disabled.
  void DrawButtonText(TCanvas& Canvas, RECT Rect, UINT Flags);

  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseEnter() override { MouseEnter(); }
  void OnMouseLeave() override { MouseLeave(); }
  void OnSetFocus(HWND Previous) override;
  void OnEnabledChanged() override { Invalidate(); }
  void OnTextChanged() override { Repaint(); }
  void OnParentColorChanged() override;
  bool CapturesMouse() const override { return true; }

  bool FShowDownVersion = false;
  SIZE FInitialSize{115, 17};

private:
  TColor FParentCol = 0xB2B2B2;
  TAlignmentVertical FAlignmentVertical = avCenter;
  bool FCanFocus = true;
  bool FLightTextStyle = false;
  TColor FTextHighlightColor = clBtnHighlight;
  TColor FTextShadowColor = clBtnShadow;
  int FTextShadowDepth = 2;
  bool FParentColor = false;
  bool FDragging = false;
  bool FHotTrack = false;
  bool FMouseOverButton = false;
  bool FTransparent = false;
};

class TovButton : public TovCustomButton, public TGroupLatch<TovButton> {
public:
  TovButton();
  ~TovButton() override { Destroy(); }

  TColor BorderColor() const noexcept { return FBorderColor; }
  void SetBorderColor(TColor Value);
  TColor GradientTop() const noexcept { return FGradientTop; }
  void SetGradientTop(TColor Value);
  TColor GradientBottom() const noexcept { return FGradientBottom; }
  void SetGradientBottom(TColor Value);
  TColor DownGradientTop() const noexcept { return FDownGradientTop; }
  void SetDownGradientTop(TColor Value);
  TColor DownGradientBottom() const noexcept { return FDownGradientBottom; }
  void SetDownGradientBottom(TColor Value);
  // The pressed face from the down gradient instead of the darkened normal colours.
  bool UseDownGradient() const noexcept { return FUseDownGradient; }
  void SetUseDownGradient(bool Value);
  // Caption colour while pressed or latched.
  TColor DownFontColor() const noexcept { return FDownFontColor; }
  void SetDownFontColor(TColor Value);
  TAlignment Alignment() const noexcept { return FAlignment; }
  virtual void SetAlignment(TAlignment Value);

  // Latching: with a GroupIndex, a press toggles Down and latching one releases the others of
  // the parent with the same index; AllowAllUp lets the last one go up.
  virtual void SetAllowAllUp(bool Value);
  virtual void SetGroupIndex(int Value);
  virtual void SetDown(bool Value);
  TButtonState State() const noexcept { return FState; }

  // Return clicks the default button (or the focused push button), Escape the cancel button.
  bool Default() const noexcept { return FDefault; }
  virtual void SetDefault(bool Value);
  bool Cancel() const noexcept { return FCancel; }
  void SetCancel(bool Value) noexcept { FCancel = Value; }
  // Whether Return clicks this button now: it follows the focused control of the form.
  bool Active() const noexcept { return FActive; }
  bool DropDownOnEnter() const noexcept { return FDropDownOnEnter; }
  void SetDropDownOnEnter(bool Value) noexcept { FDropDownOnEnter = Value; }
  // Raised while a Return/Escape click runs with DropDownOnEnter off.
  bool KeyWasPressed() const noexcept { return FKeyWasPressed; }
  // Given to the parent form on click.
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult Value) noexcept { FModalResult = Value; }
  // True while a press runs Click.
  bool Clicking() const noexcept { return FClicking; }

  bool ShowDownPattern() const noexcept { return FShowDownPattern; }
  virtual void SetShowDownPattern(bool Value);
  // A lighter inner rounded frame while focused.
  bool ShowFocusRect() const noexcept { return FShowFocusRect; }
  virtual void SetShowFocusRect(bool Value);
  void SetHotTrack(bool Value) override;

  // The face colours for the present state.
  TFaceColors FaceColors() const;
  // An 8 x 8 pattern of Color() with dots on every other pixel.
  TGdiBitmap BuildDownPattern() const;

  // Gives the form ModalResult, then fires OnClick.
  void Click();
  TNotifyEvent OnClick;

protected:
  void RedrawButton() override { Invalidate(); }
  void PressButton() override;
  virtual RECT GetCaptionRect() const;
  virtual void DrawCaption(TCanvas& Canvas);
  void Paint(TCanvas& Canvas) override;
  void WndProc(TMessage& Message) override;
  void OnCreate() override { FActive = FDefault; }
  void OnKillFocus(HWND Next) override;
  bool OnKeyDown(WORD Key, LPARAM KeyData) override;
  bool OnKeyUp(WORD Key, LPARAM KeyData) override;
  bool OnDialogKey(WORD Key, LPARAM KeyData) override;
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;
  void OnFocusChanged(TControl* Focused) override;

private:
  bool IsDown() const noexcept;
  void Unlatched() override;
  void PaintFace(TCanvas& Canvas, TColor Top, TColor Bottom, TColor Border);

  TAlignment FAlignment = taCenter;
  bool FClicking = false;
  bool FDefault = false;
  bool FCancel = false;
  bool FActive = false;
  TModalResult FModalResult = mrNone;
  bool FKeyToggle = false;
  bool FShowDownPattern = true;
  bool FShowFocusRect = false;
  bool FDropDownOnEnter = true;
  TColor FGradientTop = 0xD1D1D1;
  TColor FGradientBottom = 0x929292;
  TColor FDownGradientTop = 0x929292;
  TColor FDownGradientBottom = 0xD1D1D1;
  TColor FBorderColor = 0x575757;
  bool FUseDownGradient = false;
  TColor FDownFontColor = clBlack;
  TButtonState FState = bsUp;
  bool FKeyWasPressed = false;
};
