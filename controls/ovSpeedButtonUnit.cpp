/*
 * Implements a windowless flat button that paints a face, a bevel, one image cut from a
 * side-by-side glyph strip and a caption, according to its button state and hover flag. Mouse
 * handlers move FState between up, down and exclusive, and mouse-up decides between toggling a
 * latch and clicking. Every button registers with one shared hover tracker, which reports enter
 * and leave through MouseEnter and MouseLeave. Paint also keeps FState in line with the enabled
 * flag, so disabling takes visible effect there.
 */
#include "controls/ovSpeedButtonUnit.h"

#include <commctrl.h>

namespace {

// Reports 0 x 0 for a null handle or when GetObjectW fails, so callers can treat both as no glyph.
SIZE BitmapSize(HBITMAP Bitmap) {
  BITMAP Info{};
  if (!Bitmap || !GetObjectW(Bitmap, sizeof(Info), &Info)) return SIZE{0, 0};
  return SIZE{Info.bmWidth, Info.bmHeight};
}

// The bottom-left pixel of a bitmap.
TColor BottomLeftPixel(HBITMAP Bitmap) {
  const SIZE Size = BitmapSize(Bitmap);
  const TClientDC Screen(nullptr);
  const TCompatibleDC Dc(Screen.Handle());
  const TSelectObject Selected(Dc.Handle(), Bitmap);
  // The colour at x 0, y height - 1 is used as the transparent mask colour of the glyph.
  return GetPixel(Dc.Handle(), 0, Size.cy - 1);
}

}  // namespace

// A function-local static, so every button shares one tracker; each constructor adds itself and
// each destructor removes itself.
THoverTracker& TovSpeedButton::HoverTracker() {
  static THoverTracker Tracker;
  return Tracker;
}

TovSpeedButton::TovSpeedButton(TWindow& Host)
    : TGraphicControl(Host), TAdvColorSet(*this, 0xE1EAEB, 0xC5D6D9, 0x8396A0) {
  HoverTracker().AddControl();
  SetBounds(0, 0, 25, 25);
  SetParentColor(true);
}

TovSpeedButton::~TovSpeedButton() { HoverTracker().RemoveControl(*this); }

void TovSpeedButton::SetTransparentMode(TTransparentMode Value) {
  FTransparent = Value;
  Invalidate();
}

void TovSpeedButton::SetColorHighLight(TColor Value) { SetColorField(FColorHighlight, Value); }
void TovSpeedButton::SetColorShadow(TColor Value) { SetColorField(FColorShadow, Value); }

void TovSpeedButton::SetDown(bool Value) {
  // LatchChanges from the group base can refuse the change, and then Down and the state stay as
  // they are.
  if (!LatchChanges(Value)) return;
  FDown = Value;
  if (Value) {
    // Only a change from up needs a repaint, and NotifyGroup then releases the other buttons of
    // the group.
    if (FState == bsUp) Invalidate();
    FState = bsExclusive;
    NotifyGroup();
  } else {
    FState = bsUp;
    // Repaint draws at once rather than waiting for the next paint message.
    Repaint();
  }
}

// Called when another button of the group latches; FDown itself is not touched here.
void TovSpeedButton::Unlatched() {
  FState = bsUp;
  Invalidate();
}

void TovSpeedButton::SetGlyph(HBITMAP Value) {
  if (Value == FGlyph.Get()) return;
  // The old copy is freed first, so a null or empty Value leaves the button with no glyph.
  FGlyph.Reset();
  const SIZE Size = BitmapSize(Value);
  if (Size.cx > 0 && Size.cy > 0) {
    const TClientDC Screen(nullptr);
    FGlyph.Reset(CreateCompatibleBitmap(Screen.Handle(), Size.cx, Size.cy));
    {
      const TCompatibleDC From(Screen.Handle());
      const TCompatibleDC To(Screen.Handle());
      const TSelectObject FromSelected(From.Handle(), Value);
      const TSelectObject ToSelected(To.Handle(), FGlyph.Get());
      // The bitmap is copied, and the selections end with this block, so the copy is deselected
      // before it is drawn from.
      BitBlt(To.Handle(), 0, 0, Size.cx, Size.cy, From.Handle(), 0, 0, SRCCOPY);
    }
    // For example 64 x 16 gives 4 images and 80 x 16 gives 5, which falls back to 1; a 40 x 16
    // strip is not a multiple and leaves NumGlyphs unchanged.
    if (Size.cx % Size.cy == 0) {
      const int Count = Size.cx / Size.cy;
      FNumGlyphs = static_cast<TNumGlyphs>(Count > 4 ? 1 : Count);
    }
  }
  Invalidate();
}

void TovSpeedButton::SetNumGlyphs(TNumGlyphs Value) {
  // Clamped to 1..4, because PaintGlyph divides the width by this count.
  Value = Value < 1 ? 1 : (Value > 4 ? 4 : Value);
  if (Value == FNumGlyphs) return;
  FNumGlyphs = Value;
  Invalidate();
}

void TovSpeedButton::SetLayout(TFlatButtonLayout Value) {
  if (Value == FLayout) return;
  FLayout = Value;
  Invalidate();
}

void TovSpeedButton::SetMargin(int Value) {
  if (Value == FMargin || Value < -1) return;
  FMargin = Value;
  Invalidate();
}

void TovSpeedButton::SetSpacing(int Value) {
  if (Value == FSpacing) return;
  FSpacing = Value;
  Invalidate();
}

// With 3 images, down and exclusive share image 3; with 4, exclusive has image 4 of its own; a
// single image gives 0, the whole bitmap.
int TovSpeedButton::GlyphImage(TNumGlyphs NumGlyphs, TButtonState State) {
  switch (NumGlyphs) {
    case 2:
      return State == bsDisabled ? 2 : 1;
    case 3:
      return State == bsDisabled ? 2 : (State == bsUp ? 1 : 3);
    case 4:
      return State == bsUp ? 1 : (State == bsDisabled ? 2 : (State == bsDown ? 3 : 4));
    default:
      return 0;
  }
}

void TovSpeedButton::Paint(TCanvas& Canvas) {
  const RECT R = ClientRect();
  // A pressed or latched button draws its contents shifted one pixel right and down.
  const POINT Offset = FState == bsDown || FState == bsExclusive ? POINT{1, 1} : POINT{0, 0};
  const std::wstring Caption = Text();
  // The layout uses the state as it was before the enabled check below, and it fills FTextBounds
  // and FGlyphPos for PaintGlyph and the caption.
  LayoutGlyphAndCaption(Canvas, R, Offset, FLayout, FSpacing, FMargin, FGlyph.Get(), FNumGlyphs,
                        Caption, FTextBounds, FGlyphPos);
  if (!Enabled()) {
    FState = bsDisabled;
    FDragging = false;
  } else if (FState == bsDisabled) {
    // Re-enabling goes back to exclusive only for a latched button that is in a group.
    FState = FDown && GroupIndex() != 0 ? bsExclusive : bsUp;
  }

  bool Fill = true;
  TColor Face = Color();
  switch (FState) {
    case bsUp:
      Face = FMouseInControl ? FFocusedColor : Color();
      break;
    case bsDisabled:
      Face = Color();
      break;
    case bsDown:
      Face = FDownColor;
      break;
    case bsExclusive:
      Face = FMouseInControl || FTransparent == tmNotFocused ? FFocusedColor : FDownColor;
      break;
  }
  // tmAlways never fills, and tmNotFocused fills only while the pointer is over the button.
  if (FTransparent == tmAlways) Fill = false;
  if (FTransparent == tmNotFocused) Fill = FMouseInControl;
  if (Fill) {
    Canvas.SetBrush(Face);
    Canvas.FillRect(R);
  }

  // Hovered and up gives a raised bevel, up or disabled gives a flat frame in FBorderColor, and
  // pressed or latched swaps the colours.
  if (FState == bsUp && FMouseInControl)
    DrawBevelFrame(Canvas, R, FColorHighlight, FColorShadow, 1);
  else if (FState == bsUp || FState == bsDisabled)
    DrawBevelFrame(Canvas, R, FBorderColor, FBorderColor, 1);
  else
    DrawBevelFrame(Canvas, R, FColorShadow, FColorHighlight, 1);

  PaintGlyph(Canvas);

  Canvas.SetFont(Font());
  // A copy, so drawing cannot change the stored caption rectangle.
  RECT Text = FTextBounds;
  DrawCaptionText(Canvas, Caption, Text, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                  FState != bsDisabled, FontColor());
}

void TovSpeedButton::PaintGlyph(TCanvas& Canvas) {
  const SIZE Size = BitmapSize(FGlyph.Get());
  if (Size.cx <= 0 || Size.cy <= 0) return;  // an empty glyph has no mask colour to read
  TColor MaskColor = BottomLeftPixel(FGlyph.Get());
  // Integer division: a 50-pixel strip of 3 images gives GW 16, and image 3 then covers columns 32
  // to 50, 18 pixels stretched into 16.
  const int GW = Size.cx / FNumGlyphs, H = Size.cy;
  if (GW <= 0) return;
  const int Image = GlyphImage(FNumGlyphs, FState);
  // The highest image (and the whole bitmap) reaches the right edge: an odd remainder is
  // squeezed into the image's width.
  const int SourceLeft = Image == 0 ? 0 : (Image - 1) * GW;
  const int SourceRight = Image == 0 || Image == FNumGlyphs ? Size.cx : Image * GW;

  const TClientDC Screen(nullptr);
  TGdiBitmap Image1(CreateCompatibleBitmap(Screen.Handle(), GW, H));
  {
    const TCompatibleDC Source(Screen.Handle());
    const TCompatibleDC Target(Screen.Handle());
    const TSelectObject SourceSelected(Source.Handle(), FGlyph.Get());
    const TSelectObject TargetSelected(Target.Handle(), Image1.Get());
    SetStretchBltMode(Target.Handle(), COLORONCOLOR);
    StretchBlt(Target.Handle(), 0, 0, GW, H, Source.Handle(), SourceLeft, 0,
               SourceRight - SourceLeft, H, SRCCOPY);
  }
  // A one-image glyph has no disabled image, so one is made from it, and its mask colour is read
  // again.
  if (FNumGlyphs == 1 && FState == bsDisabled) {
    Image1 = MakeDisabledGlyph(Image1.Get(), clBlack, clBtnFace, clBtnHighlight, clBtnShadow, true);
    MaskColor = BottomLeftPixel(Image1.Get());
  }
  const HIMAGELIST List = ImageList_Create(GW, H, ILC_COLOR24 | ILC_MASK, 1, 0);
  if (!List) return;
  ImageList_AddMasked(List, Image1.Get(), MaskColor);  // takes its own copy
  ImageList_SetBkColor(List, CLR_NONE);
  ImageList_Draw(List, 0, Canvas.Handle(), FGlyphPos.x, FGlyphPos.y, ILD_NORMAL);
  ImageList_Destroy(List);
}

bool TovSpeedButton::Inside(POINT At) const {
  // The point is in client coordinates, as the mouse handlers pass it.
  return At.x >= 0 && At.x < Width() && At.y >= 0 && At.y <= Height();
}

void TovSpeedButton::OnMouseDown(TMouseButton Button, UINT Keys, POINT At) {
  // Fires for every button, even when the control is disabled.
  if (OnMousePressed) OnMousePressed(*this, Button, Keys, At);
  if (Button != mbLeft || !Enabled()) return;
  // A latched button keeps its exclusive look while it is pressed.
  if (!FDown) {
    FState = bsDown;
    Invalidate();
  }
  FDragging = true;
}

void TovSpeedButton::OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) {
  OnMouseDown(Button, Keys, At);  // the second press of a double click presses too
  // FDown changes only on mouse-up, so this fires only for a button that was already latched.
  if (Button == mbLeft && FDown && OnDblClick) OnDblClick(*this);
}

void TovSpeedButton::OnMouseMove(UINT, POINT At) {
  HoverTracker().MouseMoved(*this, At);
  if (!FDragging) return;
  // While dragging, a latched button stays exclusive; otherwise the state follows whether the
  // pointer is inside.
  const TButtonState New = FDown ? bsExclusive : (Inside(At) ? bsDown : bsUp);
  if (New == FState) return;
  FState = New;
  Invalidate();
}

void TovSpeedButton::OnMouseUp(TMouseButton, UINT, POINT At) {
  if (!FDragging) return;
  FDragging = false;
  const bool In = Inside(At);
  if (GroupIndex() == 0) {
    FState = bsUp;
    // The hover flag is cleared here, and UpdateHoverState below sets it again from the cursor.
    FMouseInControl = false;
    if (In) Invalidate();
  } else if (In) {
    // SetDown can still refuse through LatchChanges, for example the last down button of a group
    // that does not allow all up.
    SetDown(!FDown);
    if (FDown) Repaint();
  } else {
    if (FDown) FState = bsExclusive;
    Repaint();
  }
  if (In)
    Click();
  else
    MouseLeave();
  UpdateHoverState();
}

void TovSpeedButton::Click() {
  // The modal result goes to the form only when the button has a parent and a form is found.
  if (Parent())
    if (TForm* Form = GetParentForm(*this)) Form->SetModalResult(FModalResult);
  if (OnClick) OnClick(*this);
}

void TovSpeedButton::MouseEnter() {
  if (!Enabled() || FMouseInControl) return;
  FMouseInControl = true;
  Invalidate();
}

void TovSpeedButton::MouseLeave() {
  // Ignored while dragging, so the hover look stays during a press until the release.
  if (!Enabled() || !FMouseInControl || FDragging) return;
  FMouseInControl = false;
  HoverTracker().Stop(*this);
  Invalidate();
}

void TovSpeedButton::UpdateHoverState() {
  if (!Enabled()) return;
  const bool Over = THoverTracker::UnderCursor(*this);
  // After this inversion, MouseEnter or MouseLeave always passes its guard, apart from MouseLeave
  // during a drag.
  FMouseInControl = !Over;  // so that the call below changes flag and look
  Over ? MouseEnter() : MouseLeave();
}

void TovSpeedButton::OnMouseEnter() {
  if (OnMouseEntered) OnMouseEntered(*this);
}

void TovSpeedButton::OnMouseLeave() {
  if (OnMouseLeft) OnMouseLeft(*this);
}

void TovSpeedButton::OnEnabledChanged() {
  // The state is set to disabled at once, and the hover tracker stops following this button.
  if (!Enabled()) {
    FMouseInControl = false;
    FState = bsDisabled;
    HoverTracker().Stop(*this);
  }
  // Returns early while disabled; after re-enabling it works out the hover flag from the cursor.
  UpdateHoverState();
  Invalidate();
}

bool TovSpeedButton::OnDialogChar(wchar_t Char, LPARAM) {
  // Only an accelerator character of the caption clicks, and then the character counts as handled.
  if (!Enabled() || !IsAccel(Char, Text())) return false;
  Click();
  return true;
}
