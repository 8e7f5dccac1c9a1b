/*
 * Holds the mouse and focus cycle shared by the button family, the caption drawing, and
 * TovButton's painting, keys and default/cancel role. A left press arms dragging and shows the
 * pressed look, and moving across the edge toggles that look. Releasing inside calls PressButton.
 * PressButton toggles Down in a latch group and wraps Click in FClicking. Paint builds the whole
 * face in a memory DC and copies it once, and OnFocusChanged keeps FActive in step with the form's
 * focus so that Return reaches the right button.
 */
#include "controls/ovButton.h"

#include "controls/ovPaintTools.h"

namespace {

// GetKeyState is negative while a key is down. Bit 29 of the key data is the context code, which
// is set when Alt was down for the message.
bool ModifierHeld(LPARAM KeyData) {
  return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 ||
         (KeyData & (1 << 29)) != 0;
}

// A system push button (BUTTON class with a push-button style).
bool IsSystemPushButton(const TControl* Control) {
  // Null, a non-window control or one without a handle is never a system button.
  const auto* Window = dynamic_cast<const TWindow*>(Control);
  if (!Window || !Window->Handle()) return false;
  wchar_t Class[16] = {};
  // Longer class names are cut to 15 characters and then fail the comparison.
  GetClassNameW(Window->Handle(), Class, 16);
  // The BUTTON class also covers check boxes and radio buttons, so only the push-button kinds
  // count.
  const LONG_PTR Kind = GetWindowLongPtrW(Window->Handle(), GWL_STYLE) & BS_TYPEMASK;
  return lstrcmpiW(Class, L"Button") == 0 && (Kind == BS_PUSHBUTTON || Kind == BS_DEFPUSHBUTTON);
}

// Rounded down, also below zero.
int HalfDown(int Value) { return Value >= 0 ? Value / 2 : -((1 - Value) / 2); }

}  // namespace

// ---- TovCustomButton

TovCustomButton::TovCustomButton() = default;

bool TovCustomButton::CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption,
                               int Width, int Height) {
  // A size of 0 or less takes FInitialSize, which a derived constructor sets first. For TovButton,
  // CreateIn(P, 10, 20, L"OK") gives RECT{10, 20, 86, 44}.
  if (Width <= 0) Width = FInitialSize.cx;
  if (Height <= 0) Height = FInitialSize.cy;
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, Caption, WS_TABSTOP);
}

// Like the setters below it, this skips an unchanged value and otherwise invalidates for the next
// paint.
void TovCustomButton::SetAlignmentVertical(TAlignmentVertical Value) {
  if (Value == FAlignmentVertical) return;
  FAlignmentVertical = Value;
  Invalidate();
}

void TovCustomButton::SetHotTrack(bool Value) {
  if (Value == FHotTrack) return;
  FHotTrack = Value;
  Invalidate();
}

void TovCustomButton::SetLightTextStyle(bool Value) {
  if (Value == FLightTextStyle) return;
  FLightTextStyle = Value;
  Invalidate();
}

void TovCustomButton::SetTextHighlightColor(TColor Value) {
  if (Value == FTextHighlightColor) return;
  FTextHighlightColor = Value;
  Invalidate();
}

void TovCustomButton::SetTextShadowColor(TColor Value) {
  if (Value == FTextShadowColor) return;
  FTextShadowColor = Value;
  Invalidate();
}

void TovCustomButton::SetTextShadowDepth(int Value) {
  if (Value == FTextShadowDepth) return;
  FTextShadowDepth = Value;
  Invalidate();
}

void TovCustomButton::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Invalidate();
}

void TovCustomButton::SetParentCornerColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  // Switching on copies the parent's colour at once. Switching off keeps the last copied colour.
  if (Value) OnParentColorChanged();
}

void TovCustomButton::OnParentColorChanged() {
  // Without a parent, the corners keep their present colour.
  if (!FParentColor || !Parent()) return;
  FParentCol = Parent()->Color();
  Invalidate();
}

void TovCustomButton::MouseEnter() {
  // The flag is set before the event fires and the repaint is queued, so handlers and the next
  // paint both see the hover state. Without HotTrack, hovering repaints nothing.
  FMouseOverButton = true;
  if (OnMouseEntered) OnMouseEntered(*this);
  if (FHotTrack && Handle()) {
    const RECT Area = GetHotTrackRect();
    InvalidateRect(Handle(), &Area, FALSE);
  }
}

void TovCustomButton::MouseLeave() {
  FMouseOverButton = false;
  if (OnMouseLeft) OnMouseLeft(*this);
  if (FHotTrack && Handle()) {
    const RECT Area = GetHotTrackRect();
    InvalidateRect(Handle(), &Area, FALSE);
  }
}

void TovCustomButton::OnMouseDown(TMouseButton Button, UINT, POINT) {
  // With FocusEnabled, the press is dropped when the window did not end up focused. In that case
  // there is no pressed look and no drag.
  if (Button != mbLeft || !Enabled()) return;
  if (FCanFocus) {
    ::SetFocus(Handle());
    if (!Focused()) return;
  }
  FShowDownVersion = true;
  RedrawButton();
  // FDragging arms OnMouseMove and OnMouseUp. Without it they do nothing.
  FDragging = true;
}

void TovCustomButton::OnMouseMove(UINT, POINT At) {
  if (!FDragging) return;
  // The row just below the client area still counts as inside.
  const bool Inside = At.x >= 0 && At.x < Width() && At.y >= 0 && At.y <= Height();
  // The button is redrawn only when the pointer crosses the edge. Dragging out clears the pressed
  // look, and dragging back in shows it again.
  if (Inside == FShowDownVersion) return;
  FShowDownVersion = Inside;
  RedrawButton();
}

void TovCustomButton::OnMouseUp(TMouseButton, UINT, POINT At) {
  // Any button ends the drag. Release on the extra row counted by OnMouseMove presses nothing,
  // because the test here is strict.
  if (!FDragging) return;
  FDragging = false;
  FShowDownVersion = false;
  if (At.x >= 0 && At.x < Width() && At.y >= 0 && At.y < Height()) PressButton();
  // The redraw comes after PressButton, so the paint shows the state PressButton left, such as a
  // latched Down.
  RedrawButton();
}

void TovCustomButton::OnSetFocus(HWND) {
  if (FCanFocus) RepaintButton();
}

void TovCustomButton::DrawButtonText(TCanvas& Canvas, RECT Rect, UINT Flags) {
  const std::wstring Caption = Text();
  Canvas.SetBrushClear();
  RECT Measure = Rect;
  // DT_CALCRECT on a copy only measures, so Rect keeps its size and H is the height of the wrapped
  // caption.
  const int H = Canvas.DrawText(
      Caption, Measure, DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER);
  switch (FAlignmentVertical) {
    case avCenter:
      // HalfDown rounds below zero downward. With top 0, bottom 10 and H 13, top becomes -2 and
      // bottom 11, so the overflow splits evenly.
      Rect.top = HalfDown(Rect.top + Rect.bottom - H);
      Rect.bottom = Rect.top + H;
      break;
    case avBottom:
      // With top 5, bottom 19 and H 13, top becomes 5.
      Rect.top = Rect.bottom - H - 1;
      break;
    case avTop:
      break;
  }
  // The DT_RIGHT added here also brings in the shadow-depth shift below.
  if (RightToLeft()) Flags |= DT_RIGHT | DT_RTLREADING;
  if (Enabled()) {
    // A right-aligned caption moves left by TextShadowDepth, 2 by default.
    if (Flags & DT_RIGHT) OffsetRect(&Rect, -FTextShadowDepth, 0);
    Canvas.DrawText(Caption, Rect, Flags);
  } else {
    // The embossed look draws a highlight copy one pixel down-right, then a shadow copy on top at
    // the original place. The font colour is left at clBtnShadow.
    Canvas.SetFontColor(clBtnHighlight);
    OffsetRect(&Rect, 1, 1);
    Canvas.DrawText(Caption, Rect, Flags);
    Canvas.SetFontColor(clBtnShadow);
    OffsetRect(&Rect, -1, -1);
    Canvas.DrawText(Caption, Rect, Flags);
  }
  Canvas.SetBrush(Canvas.BrushColor());
}

// ---- TovButton

TovButton::TovButton() {
  FInitialSize = SIZE{76, 24};
  SetColor(clBtnFace);
  // Until a parent exists, the corners keep their initial colour.
  SetParentCornerColor(true);
  TovCustomButton::SetHotTrack(true);  // directly: the transparent flag stays off
}

void TovButton::SetBorderColor(TColor Value) {
  if (Value == FBorderColor) return;
  FBorderColor = Value;
  Invalidate();
}

void TovButton::SetGradientTop(TColor Value) {
  if (Value == FGradientTop) return;
  FGradientTop = Value;
  Invalidate();
}

void TovButton::SetGradientBottom(TColor Value) {
  if (Value == FGradientBottom) return;
  FGradientBottom = Value;
  Invalidate();
}

void TovButton::SetDownGradientTop(TColor Value) {
  if (Value == FDownGradientTop) return;
  FDownGradientTop = Value;
  Invalidate();
}

void TovButton::SetDownGradientBottom(TColor Value) {
  if (Value == FDownGradientBottom) return;
  FDownGradientBottom = Value;
  Invalidate();
}

void TovButton::SetUseDownGradient(bool Value) {
  if (Value == FUseDownGradient) return;
  FUseDownGradient = Value;
  Invalidate();
}

void TovButton::SetDownFontColor(TColor Value) {
  if (Value == FDownFontColor) return;
  FDownFontColor = Value;
  Invalidate();
}

void TovButton::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TovButton::SetAllowAllUp(bool Value) { StoreAllowAllUp(Value); }
void TovButton::SetGroupIndex(int Value) { StoreGroupIndex(Value); }

void TovButton::SetDown(bool Value) {
  // LatchChanges decides whether the change goes ahead. NotifyGroup runs only on latching, after
  // the state is stored.
  if (!LatchChanges(Value)) return;
  FDown = Value;
  FState = Value ? bsExclusive : bsUp;
  Invalidate();
  if (Value) NotifyGroup();
}

void TovButton::Unlatched() {
  // Only FState goes up here; FDown is left as it is.
  FState = bsUp;
  Invalidate();
}

void TovButton::SetDefault(bool Value) {
  FDefault = Value;
  // Before the window exists, OnCreate copies FDefault into FActive.
  if (!Handle()) return;
  if (TForm* Form = GetParentForm(*this)) OnFocusChanged(Form->ActiveControl());
}

void TovButton::SetShowDownPattern(bool Value) {
  if (Value == FShowDownPattern) return;
  FShowDownPattern = Value;
  Invalidate();
}

void TovButton::SetShowFocusRect(bool Value) {
  if (Value == FShowFocusRect) return;
  FShowFocusRect = Value;
  Invalidate();
}

void TovButton::SetHotTrack(bool Value) {
  TovCustomButton::SetHotTrack(Value);
  // Through this override, Transparent follows HotTrack. The constructor's direct call avoids
  // that.
  SetTransparent(HotTrack());
  Invalidate();
}

bool TovButton::IsDown() const noexcept {
  // A latched state and a transient pressed look both count as down.
  return FState == bsDown || FState == bsExclusive || FShowDownVersion;
}

TFaceColors TovButton::FaceColors() const {
  // Without HotTrack, the face never changes with state. Otherwise a disabled button comes before
  // down, and down before hover.
  if (!HotTrack()) return {FGradientTop, FGradientBottom};
  if (!Enabled()) return {DarkenColor(FGradientTop, 10), FGradientBottom};
  if (IsDown()) {
    if (FUseDownGradient) return {FDownGradientTop, FDownGradientBottom};
    // The normal colours swap ends: the bottom darkened by 20 goes on top, and the top darkened by
    // 10 at the bottom.
    return {DarkenColor(FGradientBottom, 20), DarkenColor(FGradientTop, 10)};
  }
  if (MouseOverButton()) return {LightenColor(FGradientTop, 30), FGradientBottom};
  return {FGradientTop, FGradientBottom};
}

TGdiBitmap TovButton::BuildDownPattern() const {
  const TColor Back = ColorToRGB(Color());
  // Dot is whichever constant differs from Back, so the dots always differ from the background.
  const TColor Dot = Back == 0xC0C0C0 ? 0x808080 : 0xC0C0C0;
  const TClientDC Screen(nullptr);
  TGdiBitmap Pattern(CreateCompatibleBitmap(Screen.Handle(), 8, 8));
  {
    const TCompatibleDC Dc(Screen.Handle());
    const TSelectObject Selected(Dc.Handle(), Pattern.Get());
    for (int Y = 0; Y < 8; ++Y)
      for (int X = 0; X < 8; ++X) ::SetPixel(Dc.Handle(), X, Y, (X % 2) == (Y % 2) ? Dot : Back);
  }
  // The inner scope has already ended the DC and the selection before the bitmap is returned.
  return Pattern;
}

void TovButton::PaintFace(TCanvas& Canvas, TColor Top, TColor Bottom, TColor Border) {
  const RECT R = ClientRect();
  const HDC Dc = Canvas.Handle();
  // The corners are painted first, because the rounded clip region leaves them out.
  for (const POINT Corner : {POINT{R.left, R.top}, POINT{R.left, R.bottom - 1},
                             POINT{R.right - 1, R.top}, POINT{R.right - 1, R.bottom - 1}})
    Canvas.SetPixel(Corner.x, Corner.y, CornerColor());
  // GDI regions exclude their right and bottom edges, hence the +1.
  const TGdiRegion Region(CreateRoundRectRgn(R.left, R.top, R.right + 1, R.bottom + 1, 2, 2));
  const TGdiBrush Brush(CreateSolidBrush(ColorToRGB(Border)));
  SelectClipRgn(Dc, Region.Get());  // stays in force for the rest of the paint
  PaintVerticalGradient(Canvas, R, ColorToRGB(Top), ColorToRGB(Bottom));
  FrameRgn(Dc, Region.Get(), Brush.Get(), 1, 1);
}

RECT TovButton::GetCaptionRect() const {
  RECT R = ClientRect();
  InflateRect(&R, -5, -5);
  // Without HotTrack, pressing is shown by shifting the caption; with it, only the colours change.
  if (!HotTrack() && IsDown()) OffsetRect(&R, 1, 1);
  return R;
}

void TovButton::DrawCaption(TCanvas& Canvas) {
  const UINT Align = FAlignment == taLeftJustify    ? DT_LEFT
                     : FAlignment == taRightJustify ? DT_RIGHT
                                                    : DT_CENTER;
  // Any alignment other than left or right is drawn centred.
  DrawButtonText(Canvas, GetCaptionRect(), Align | DT_EXPANDTABS | DT_WORDBREAK);
}

void TovButton::Paint(TCanvas& Target) {
  const RECT R = ClientRect();
  TMemoryDC Face(R.right, R.bottom);
  {
    TCanvas Canvas(Face.Handle());
    const TFaceColors Colors = FaceColors();
    PaintFace(Canvas, Colors.Top, Colors.Bottom, FBorderColor);
    Canvas.SetFont(Font());
    Canvas.SetBrushClear();
    Canvas.SetFontColor(IsDown() ? FDownFontColor : FontColor());
    DrawCaption(Canvas);
    // The focus frame sits one pixel inside the border, in a lighter border colour.
    if (Focused() && FShowFocusRect) {
      const TGdiRegion Frame(CreateRoundRectRgn(R.left + 1, R.top + 1, R.right, R.bottom, 2, 2));
      const TGdiBrush Brush(CreateSolidBrush(ColorToRGB(LightenColor(FBorderColor, 40))));
      FrameRgn(Face.Handle(), Frame.Get(), Brush.Get(), 1, 1);
    }
    // Removes the clip left by PaintFace before the copy.
    SelectClipRgn(Face.Handle(), nullptr);
  }
  Face.CopyTo(Target.Handle());
}

void TovButton::PressButton() {
  // In a group, SetDown invalidates itself; otherwise the button only redraws.
  if (GroupIndex() != 0)
    SetDown(!FDown);
  else
    RedrawButton();
  FClicking = true;
  try {
    Click();
  } catch (...) {
    // Clicking() is false again however Click ends, and the exception is passed on.
    FClicking = false;
    throw;
  }
  FClicking = false;
}

void TovButton::Click() {
  // The form gets ModalResult before OnClick runs. Without a form, only OnClick fires.
  if (TForm* Form = GetParentForm(*this)) Form->SetModalResult(FModalResult);
  if (OnClick) OnClick(*this);
}

void TovButton::WndProc(TMessage& Message) {
  if (Message.Msg == BM_CLICK) {  // the form's default and cancel buttons click this way
    // A disabled button ignores the click, and the message never reaches the base handler.
    if (Enabled()) Click();
    Message.Result = 0;
    return;
  }
  TovCustomButton::WndProc(Message);
}

void TovButton::OnKillFocus(HWND) {
  // A space held while the focus leaves presses nothing later.
  FKeyToggle = false;
  // Also drops the pressed look.
  FShowDownVersion = false;
  Invalidate();
}

bool TovButton::OnKeyDown(WORD Key, LPARAM KeyData) {
  // Space with Alt held arms nothing. The key is never consumed, since false is always returned.
  if (Key == VK_SPACE && !(KeyData & (1 << 29)) && GetKeyState(VK_MENU) >= 0) {
    FKeyToggle = true;
    FShowDownVersion = true;
    RedrawButton();
  }
  return false;
}

bool TovButton::OnKeyUp(WORD Key, LPARAM) {
  if (Key == VK_SPACE) {
    FShowDownVersion = false;
    // The press happens on release, and only if a space-down here armed it. Losing the focus in
    // between disarms it.
    if (FKeyToggle) {
      FKeyToggle = false;
      PressButton();
    }
    RedrawButton();
  }
  return false;
}

bool TovButton::OnDialogKey(WORD Key, LPARAM KeyData) {
  // Return needs FActive and Escape needs FCancel. Any modifier or an unfocusable button passes
  // the key on.
  const bool Wanted = (Key == VK_RETURN && FActive) || (Key == VK_ESCAPE && FCancel);
  if (!Wanted || ModifierHeld(KeyData) || !CanFocus()) return false;
  if (!FDropDownOnEnter) FKeyWasPressed = true;
  try {
    Click();
  } catch (...) {
    // FKeyWasPressed is cleared however Click ends.
    FKeyWasPressed = false;
    throw;
  }
  FKeyWasPressed = false;
  return true;
}

bool TovButton::OnDialogChar(wchar_t Char, LPARAM) {
  if (!IsAccel(Char, Text()) || !CanFocus()) return false;
  // An accelerator calls Click directly, not PressButton, so it never toggles Down in a group.
  Click();
  return true;
}

void TovButton::OnFocusChanged(TControl* Focused) {
  const bool Active =
      dynamic_cast<TovButton*>(Focused) || IsSystemPushButton(Focused) ? Focused == this : FDefault;
  // Repaints only when FActive changes.
  if (Active == FActive) return;
  FActive = Active;
  Repaint();
}
