#pragma once
// A label: a windowless caption painted on its host window. The caption's '&' marks an
// accelerator ("&&" is a plain ampersand); Alt with that character focuses FocusControl. The
// text colour is FontColor(), the font Font() (the host's until a font is set); the background
// is the label's Color() (the host's while ParentColor is on, the default) unless the label is
// transparent. With AutoSize on (the default) the label takes the size of its caption.

#include "platform/ovWindow.h"

#include <string>

class TLabel : public TGraphicControl {
public:
  // A label on Host at (Left, Top) showing Caption.
  TLabel(TWindow& Host, int Left = 0, int Top = 0, const std::wstring& Caption = L"");

  // Caption = Text(); SetText changes it (and the size, with AutoSize on).

  // Fits the bounds to the caption whenever caption, font or word wrap change. Without word
  // wrap the width follows the caption; with it the width stays and the height follows. A
  // right-aligned label keeps its right edge, the others their left edge.
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool Value);
  // Horizontal alignment of the caption inside the bounds.
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment Value);
  // Breaks the caption into lines at word ends to fit the width.
  bool WordWrap() const noexcept { return FWordWrap; }
  void SetWordWrap(bool Value);
  // True: paints no background, the host shows through. False (default): fills with Color().
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);
  // True (default): '&' marks the accelerator and is not shown. False: shown as typed.
  bool ShowAccelChar() const noexcept { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);
  // The control that the accelerator focuses (not owned; null: none).
  TWindow* FocusControl() const noexcept { return FFocusControl; }
  void SetFocusControl(TWindow* Value) noexcept { FFocusControl = Value; }

  // The label's own font: Face at PointSize points, bold or regular (turns ParentFont off).
  void SetFontStyle(const std::wstring& Face, int PointSize, bool Bold = false);
  // Shows whatever font the label gets (its host's or its own) in bold, or as it is.
  bool Bold() const noexcept { return FBold; }
  void SetBold(bool Value);

  // The size the caption needs in the current font: with word wrap, at the current width.
  SIZE CaptionSize() const { return MeasureCaption(Width()); }

  // With AutoSize on, the size given is replaced by the caption's (a wrapping label keeps the
  // width given).
  void SetBounds(int Left, int Top, int Width, int Height) override;

protected:
  void Paint(TCanvas& Canvas) override;
  void ApplyFont(HFONT Value) override;
  void OnFontChanged() override { AdjustBounds(); }
  void OnTextChanged() override { AdjustBounds(); }
  void OnEnabledChanged() override { Invalidate(); }
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;

private:
  UINT TextFlags() const;
  SIZE MeasureCaption(int WrapWidth) const;
  void AdjustBounds();

  bool FAutoSize = true;
  TAlignment FAlignment = taLeftJustify;
  bool FWordWrap = false;
  bool FTransparent = false;
  bool FShowAccelChar = true;
  bool FBold = false;
  TWindow* FFocusControl = nullptr;
  HFONT FBaseFont = nullptr;  // the font as given, before bold is applied
  TGdiFont FStyleFont;        // made by SetFontStyle
  TGdiFont FBoldFont;         // FBaseFont in bold, while Bold is on
};
