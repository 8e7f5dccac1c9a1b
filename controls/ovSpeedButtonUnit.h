#pragma once
// The flat speed button: a windowless button painted on its host with a glyph (up to four
// images side by side, one per state) and a caption, a hover highlight from the class-wide
// 100 ms timer, a raised or sunken bevel, and latching in groups. The arrows of the spin button
// are speed buttons.

#include "controls/ovAdvColors.h"
#include "controls/ovControlUtilities.h"
#include "controls/ovGroupLatch.h"
#include "controls/ovHoverTracker.h"
#include "platform/ovForm.h"
#include "platform/ovGdi.h"
#include "platform/ovWindow.h"

#include <functional>

class TovSpeedButton : public TGraphicControl,
                       public TAdvColorSet,
                       public TGroupLatch<TovSpeedButton>,
                       private THoverTarget {
public:
  // A 25 x 25 button at (0, 0) of Host.
  explicit TovSpeedButton(TWindow& Host);
  ~TovSpeedButton() override;

  // Whether and when the face is filled.
  TTransparentMode TransparentMode() const noexcept { return FTransparent; }
  void SetTransparentMode(TTransparentMode Value);
  // Bevel colours. The face is ColorFocused while hovered, ColorDown while pressed, and Color()
  // (the host's while ParentColor is on, the start) otherwise.
  TColor ColorHighLight() const noexcept { return FColorHighlight; }
  void SetColorHighLight(TColor Value);
  TColor ColorShadow() const noexcept { return FColorShadow; }
  void SetColorShadow(TColor Value);

  // Latching: with a GroupIndex a click toggles Down, and latching one releases the others of
  // the host with the same index; AllowAllUp lets the last one go up.
  void SetGroupIndex(int Value) { StoreGroupIndex(Value); }
  void SetDown(bool Value);
  void SetAllowAllUp(bool Value) { StoreAllowAllUp(Value); }

  // A copy of Value (null: none). A glyph whose width is a multiple of its height sets
  // NumGlyphs to width / height, or to 1 when that is above 4.
  HBITMAP Glyph() const noexcept { return FGlyph.Get(); }
  void SetGlyph(HBITMAP Value);
  TNumGlyphs NumGlyphs() const noexcept { return FNumGlyphs; }
  void SetNumGlyphs(TNumGlyphs Value);
  TFlatButtonLayout Layout() const noexcept { return FLayout; }
  void SetLayout(TFlatButtonLayout Value);
  // -1: automatic; below -1 is ignored.
  int Margin() const noexcept { return FMargin; }
  void SetMargin(int Value);
  int Spacing() const noexcept { return FSpacing; }
  void SetSpacing(int Value);
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult Value) noexcept { FModalResult = Value; }

  TButtonState State() const noexcept { return FState; }
  bool MouseInControl() const noexcept { return FMouseInControl; }
  // The caption's rectangle and the glyph's position of the last paint.
  RECT TextBounds() const noexcept { return FTextBounds; }
  POINT GlyphPos() const noexcept { return FGlyphPos; }
  // Which image of the glyph (1-based; 0 = the whole bitmap) a state shows.
  static int GlyphImage(TNumGlyphs NumGlyphs, TButtonState State);

  // Gives the parent form ModalResult, then fires OnClick.
  virtual void Click();
  void MouseEnter() override;
  void MouseLeave() override;
  // Sets the hover flag and look from where the cursor is now.
  void UpdateHoverState();
  // The class-wide hover timer of the speed buttons.
  static THoverTracker& HoverTracker();

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  // Fired by the host's own mouse-entered and mouse-left notifications.
  TNotifyEvent OnMouseEntered;
  TNotifyEvent OnMouseLeft;
  // Fired first on every button-down over the button.
  std::function<void(TControl& Sender, TMouseButton Button, UINT Keys, POINT At)> OnMousePressed;

protected:
  void Paint(TCanvas& Canvas) override;
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  void OnEnabledChanged() override;
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;
  void OnFontChanged() override { Invalidate(); }
  void OnTextChanged() override { Invalidate(); }
  void OnSysColorChanged() override { AdvColorsChanged(); }
  void OnParentColorChanged() override { AdvColorsChanged(); }

private:
  const TControl& HoverControl() const override { return *this; }
  bool Inside(POINT At) const;
  void Unlatched() override;
  void PaintGlyph(TCanvas& Canvas);

  TTransparentMode FTransparent = tmNone;
  RECT FTextBounds{0, 0, 0, 0};
  POINT FGlyphPos{0, 0};
  TNumGlyphs FNumGlyphs = 1;
  TColor FColorHighlight = 0xFFFFFF;
  TColor FColorShadow = 0x000000;
  TGdiBitmap FGlyph;
  bool FDragging = false;
  TFlatButtonLayout FLayout = fblGlyphTop;
  int FSpacing = 4;
  int FMargin = -1;
  bool FMouseInControl = false;
  TModalResult FModalResult = mrNone;
  TButtonState FState = bsUp;
};
