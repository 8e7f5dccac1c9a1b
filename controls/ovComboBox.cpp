/*
 * Wraps the system COMBOBOX and paints its own border, narrow button and focus marks over what the
 * system draws. HandlePaint fills the body, draws the own button, lets the default handler paint
 * with the system button's area clipped out, and adds the dropped-down frame or focus marks.
 * PaintAfterSystem then redraws border and button on the window and client DCs. WM_NCPAINT, focus,
 * key and notification paths repeat parts of this because the system paints over them. Colours
 * come from the setters, from the parent (ParentColor, UseAdvColors) and, for the system's parts,
 * from WM_CTLCOLOR answers with a cached brush.
 */
#include "controls/ovComboBox.h"

namespace {

// A value outside the enumeration falls back to a plain drop-down list; the owner-draw styles keep
// CBS_HASSTRINGS so CB_ADDSTRING still stores text.
DWORD StyleBits(TComboBoxStyle Style) {
  switch (Style) {
    case csDropDown:
      return CBS_DROPDOWN | CBS_AUTOHSCROLL;
    case csSimple:
      return CBS_SIMPLE | CBS_AUTOHSCROLL;
    case csDropDownList:
      return CBS_DROPDOWNLIST;
    case csOwnerDrawFixed:
      return CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
    case csOwnerDrawVariable:
      return CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS;
  }
  return CBS_DROPDOWNLIST;
}

SIZE WindowSize(HWND Window) {
  RECT R{};
  GetWindowRect(Window, &R);
  return SIZE{R.right - R.left, R.bottom - R.top};
}

// The client rectangle starts at 0,0, so its right and bottom are its size.
SIZE ClientSize(HWND Window) {
  RECT R{};
  GetClientRect(Window, &R);
  return SIZE{R.right, R.bottom};
}

}  // namespace

// The system scroll-bar width serves as the width of the system's own arrow area, which the
// painting clips out.
TovComboBox::TovComboBox() : FSysBtnWidth(GetSystemMetrics(SM_CXVSCROLL)) { SetColor(0xDBDBDB); }

bool TovComboBox::CreateIn(TWindow& Parent, int Left, int Top, int Width, TComboBoxStyle Style) {
  FStyle = Style;
  TWindowParams Params;
  Params.ClassName = L"COMBOBOX";
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | StyleBits(Style);
  Params.Parent = &Parent;
  // The height made here is the dropped list's; the system sizes the field from the font.
  Params.Bounds = RECT{Left, Top, Left + Width, Top + 24 + FDropDownCount * FItemHeight};
  // With the defaults, 8 rows of 13 ask for 24 + 104 = 128 pixels. A failed creation returns
  // without the item height; on success SetItemHeight runs, since it needs the handle.
  if (!Create(Params)) return false;
  SetItemHeight(FItemHeight);
  return true;
}

int TovComboBox::AddItem(const std::wstring& Item) {
  // CB_ADDSTRING's result, the new item's index or a negative error code, is passed through
  // unchanged.
  return static_cast<int>(Perform(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Item.c_str())));
}

void TovComboBox::ClearItems() { Perform(CB_RESETCONTENT); }

int TovComboBox::ItemCount() const {
  // Without a window there is no list: zero items here, and ItemIndex answers -1, the system's own
  // no-selection value.
  return HandleAllocated() ? static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0)) : 0;
}

int TovComboBox::ItemIndex() const {
  return HandleAllocated() ? static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0)) : -1;
}

void TovComboBox::SetItemIndex(int Value) {
  Perform(CB_SETCURSEL, static_cast<WPARAM>(Value));
  // The list styles draw their focus strip themselves, so a selection from code repaints it at
  // once.
  if (ListStyle()) FocusFaceNow();
}

bool TovComboBox::DroppedDown() const {
  return HandleAllocated() && SendMessageW(Handle(), CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void TovComboBox::SetDroppedDown(bool Value) { Perform(CB_SHOWDROPDOWN, Value ? TRUE : FALSE); }

void TovComboBox::SetItemHeight(int Value) {
  // Zero and negative heights are ignored; a valid value is kept even without a handle, for
  // CreateIn to apply.
  if (Value <= 0) return;
  FItemHeight = Value;
  if (!HandleAllocated()) return;
  // Only the owner-draw lists take a height of their own; the others follow the font.
  if (FStyle >= csOwnerDrawFixed) Perform(CB_SETITEMHEIGHT, 0, Value);
  // The list shows DropDownCount rows: the window's height below the field is the list's.
  const int Row = static_cast<int>(Perform(CB_GETITEMHEIGHT, 0, 0));
  const SIZE Size = WindowSize(Handle());
  // The window grows from its current height: with the defaults, by 8 × 13 + 2 = 106 pixels.
  SetWindowPos(Handle(), nullptr, 0, 0, Size.cx, Size.cy + FDropDownCount * Row + 2,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TovComboBox::SetColorArrow(TColor Value) {
  FArrowColor = Value;
  Invalidate();
}

void TovComboBox::SetColorArrowBackground(TColor Value) {
  FArrowBackgroundColor = Value;
  Invalidate();
}

void TovComboBox::SetColorBorder(TColor Value) {
  FBorderColor = Value;
  Invalidate();
}

void TovComboBox::SetAdvColorBorder(TAdvColors Value) {
  FAdvColorBorder = Value;
  ApplyAdvColors();
  Invalidate();
}

void TovComboBox::SetAdvColorArrowBackground(TAdvColors Value) {
  FAdvColorArrowBackground = Value;
  ApplyAdvColors();
  Invalidate();
}

void TovComboBox::SetUseAdvColors(bool Value) {
  if (Value == FUseAdvColors) return;
  FUseAdvColors = Value;
  // Switching the mode either way drops a pending request; switching it on derives the colours
  // now, or marks them pending without a parent.
  FAdvColorsPending = false;
  ApplyAdvColors();
  Invalidate();
}

void TovComboBox::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  if (Value) {
    // The parent's colour is copied once here and refreshed by OnParentColorChanged; switching off
    // keeps the last copy and repaints nothing.
    if (const TWindow* Owner = Parent()) FParentCol = ColorToRGB(Owner->Color());
    Invalidate();
  }
}

void TovComboBox::SetDrawBorder(bool Value) {
  if (Value == FDrawBorder) return;
  FDrawBorder = Value;
  Invalidate();
}

// Without a parent there is no colour to derive from yet: the parent's arrival derives them.
void TovComboBox::ApplyAdvColors() {
  if (!FUseAdvColors) return;
  const TWindow* Owner = Parent();
  FAdvColorsPending = Owner == nullptr;
  if (!Owner) return;
  const TColor Base = ColorToRGB(Owner->Color());
  // Each colour darkens the parent's colour by its own percentage; a zero percentage keeps the
  // colour as it was.
  FBorderColor = ShadeColorByPercent(Base, FBorderColor, FAdvColorBorder, true);
  FArrowBackgroundColor =
      ShadeColorByPercent(Base, FArrowBackgroundColor, FAdvColorArrowBackground, true);
}

void TovComboBox::OnParentColorChanged() {
  const TWindow* Owner = Parent();
  if (FParentColor && Owner) FParentCol = ColorToRGB(Owner->Color());
  // A parent colour change also completes a derivation that was waiting for a parent.
  if (FAdvColorsPending && Owner) ApplyAdvColors();
  Invalidate();
}

void TovComboBox::ColorChanged() {
  // Dropping the cached brush makes AnswerColor build a new one in the new colour.
  FBodyBrush.Reset();
  TWindow::ColorChanged();
}

// A new font brings the items back to 13 (the system set the owner-draw ones to the font's).
void TovComboBox::OnFontChanged() { SetItemHeight(13); }

void TovComboBox::OnGetDlgCode(LRESULT& Code, const MSG*) {
  // ORs into the code the base already set, so Tab is delivered to the control.
  if (FWantTabs) Code |= DLGC_WANTTAB;
}

RECT TovComboBox::ButtonRect() const {
  if (!HandleAllocated()) return RECT{0, 0, 0, 0};
  const SIZE Window = WindowSize(Handle()), Client = ClientSize(Handle());
  // The button runs from FButtonWidth + 1 pixels left of the client's right edge to the window's
  // last column: client 141 in a 145-wide window gives columns 129 to 144.
  return RECT{Client.cx - FButtonWidth - 1, 0, Window.cx - 1, Window.cy};
}

void TovComboBox::DrawBorderFace() {
  // The window DC reaches the non-client border that a client DC cannot.
  const TWindowDC Dc(Handle());
  if (!Dc.Handle()) return;
  TCanvas Canvas(Dc.Handle());
  const SIZE Size = WindowSize(Handle());
  const int H = Size.cy;
  RECT R{0, 0, Size.cx - FButtonWidth - 1, H};
  const TColor Body = ColorToRGB(Color());
  // A one-pixel outline left of the button, its two left corners in the parent's colour and the
  // pixels just inside them in the border colour, then two body-coloured rings inward.
  if (FDrawBorder) {
    Canvas.SetPixel(0, 0, FParentCol);
    Canvas.SetPixel(0, H - 1, FParentCol);
    Canvas.SetPen(FBorderColor);
    Canvas.MoveTo(1, 0);
    Canvas.LineTo(R.right - 1, 0);
    Canvas.MoveTo(R.right - 1, 0);
    Canvas.LineTo(R.right - 1, H - 1);
    Canvas.MoveTo(R.right - 1, H - 1);
    Canvas.LineTo(0, H - 1);
    Canvas.MoveTo(0, 1);
    Canvas.LineTo(0, H - 1);
    Canvas.SetBrush(Body);
    for (int Ring = 0; Ring < 2; ++Ring) {
      InflateRect(&R, -1, -1);
      Canvas.FrameRect(R);
    }
    Canvas.SetPixel(1, 1, FBorderColor);
    Canvas.SetPixel(1, H - 2, FBorderColor);
  } else {
    Canvas.SetBrush(Body);
    for (int Ring = 0; Ring < 3; ++Ring) {
      Canvas.FrameRect(R);
      InflateRect(&R, -1, -1);
    }
  }
}

void TovComboBox::DrawButtonFace(TCanvas& Canvas) {
  RECT B = ButtonRect();
  InflateRect(&B, 1, 0);
  Canvas.SetBrush(FArrowBackgroundColor);
  Canvas.FillRect(B);
  Canvas.SetBrush(FBorderColor);
  Canvas.FrameRect(B);
  // X sits 6 left of the button's centre and Y 1 above; each triangle spans X + 4 to X + 8 and two
  // rows.
  const int X = B.left + (B.right - B.left) / 2 - 6, Y = B.top + (B.bottom - B.top) / 2 - 1;
  const bool Up = DroppedDown();
  const auto Triangle = [&](int Dx, int Dy, TColor Colour) {
    Canvas.SetPen(Colour);
    Canvas.SetBrush(Colour);
    if (Up)
      Canvas.Polygon({{X + 4 + Dx, Y + 2 + Dy}, {X + 8 + Dx, Y + 2 + Dy}, {X + 6 + Dx, Y + Dy}});
    else
      Canvas.Polygon({{X + 4 + Dx, Y + Dy}, {X + 8 + Dx, Y + Dy}, {X + 6 + Dx, Y + 2 + Dy}});
  };
  if (Enabled()) {
    Triangle(0, 0, FArrowColor);
  } else {
    Triangle(1, 1, clWhite);
    Triangle(0, 0, clGray);
  }
  const SIZE Client = ClientSize(Handle());
  // The exclusion only affects later drawing on this DC; HandlePaint wraps the call in a saved DC,
  // and PaintAfterSystem discards its DC.
  ExcludeClipRect(Canvas.Handle(), Client.cx - FSysBtnWidth, 0, Client.cx, Client.cy);
}

void TovComboBox::DrawFocusFace(TCanvas& Canvas) {
  if (!HandleAllocated()) return;
  const SIZE Client = ClientSize(Handle());
  const int CW = Client.cx, CH = Client.cy, BW = FButtonWidth;
  // The marks show only while focused with the list closed; otherwise the strip is painted in the
  // body colour, erasing them.
  const bool Marked = Focused() && !DroppedDown();
  Canvas.SetBrush(Marked ? clHighlight : Color());
  // A five-pixel strip left of the button: client width 141 with an 11-pixel button gives columns
  // 120 to 125.
  Canvas.FillRect(RECT{CW - BW - 10, 3, CW - BW - 5, CH - 3});
  if (Marked) {
    Canvas.SetBrush(clHighlight);
    Canvas.FrameRect(RECT{3, 3, CW - BW - 5, CH - 3});
    Canvas.SetBrush(clWindow);
  }
  ExcludeClipRect(Canvas.Handle(), CW - FSysBtnWidth - 2, 0, CW - BW - 3, CH);
}

void TovComboBox::FocusFaceNow() {
  if (!HandleAllocated()) return;
  const TClientDC Dc(Handle());
  TCanvas Canvas(Dc.Handle());
  DrawFocusFace(Canvas);
}

void TovComboBox::PaintAfterSystem() {
  DrawBorderFace();
  // The simple style has no drop-down button, so only the border is redrawn.
  if (FStyle == csSimple) return;
  const TClientDC Dc(Handle());
  TCanvas Canvas(Dc.Handle());
  DrawButtonFace(Canvas);
}

void TovComboBox::HandlePaint(TMessage& Message) {
  const SIZE Window = WindowSize(Handle()), Client = ClientSize(Handle());
  {
    const TPaintDC Paint(Handle());
    const HDC Dc = Paint.Handle();
    TCanvas Canvas(Dc);
    RECT Fill = Paint.UpdateRect();
    // The body fill stops short of the own button; the update rectangle's other edges are kept.
    Fill.right = Window.cx - FButtonWidth - 4;
    Canvas.SetBrush(Color());
    Canvas.FillRect(Fill);
    {
      const TSavedDC Saved(Dc);
      // The saved DC undoes the clip that DrawButtonFace leaves behind.
      if (RectsIntersect(ButtonRect(), Paint.UpdateRect())) DrawButtonFace(Canvas);
    }
    {
      const TSavedDC Saved(Dc);
      // The default handler paints the system's content into this DC, kept out of the system
      // button's area.
      ExcludeClipRect(Dc, Client.cx - FSysBtnWidth - 2, 0, Client.cx, Client.cy);
      TMessage Default{WM_PAINT, reinterpret_cast<WPARAM>(Dc), 0, 0};
      DefaultHandler(Default);
    }
    // The editable drop-down gets a window-coloured frame while dropped; every other style,
    // csSimple included, gets the focus strip and frame.
    if (FStyle == csDropDown) {
      if (DroppedDown()) {
        Canvas.SetBrush(clWindow);
        Canvas.FrameRect(RECT{2, 2, Window.cx - FButtonWidth - 3, Client.cy - 2});
      }
    } else {
      DrawFocusFace(Canvas);
    }
  }
  // Once the paint DC is released, border and button are drawn again over what the system painted.
  PaintAfterSystem();
  Message.Result = 0;
}

LRESULT TovComboBox::AnswerColor(HDC Dc) {
  // The brush is rebuilt only when missing or when the resolved colour has changed, so repeated
  // colour messages reuse one brush.
  if (!FBodyBrush || FBodyBrushColor != ColorToRGB(Color())) {
    FBodyBrushColor = ColorToRGB(Color());
    FBodyBrush.Reset(CreateSolidBrush(FBodyBrushColor));
  }
  SetBkColor(Dc, FBodyBrushColor);
  SetTextColor(Dc, ColorToRGB(FontColor()));
  return reinterpret_cast<LRESULT>(FBodyBrush.Get());
}

bool TovComboBox::OnReflected(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
      // Reflected colour messages get the same answer as the ones sent straight to the control.
      Message.Result = AnswerColor(reinterpret_cast<HDC>(Message.WParam));
      return true;
    case WM_COMMAND:
      // Only WM_COMMAND goes on to the notification codes; any other reflected message returns
      // false to the caller.
      break;
    default:
      return false;
  }
  const WORD Code = HIWORD(Message.WParam);
  switch (Code) {
    case CBN_SELCHANGE:
    case CBN_EDITCHANGE:
      if (OnChange) OnChange(*this);
      break;
    case CBN_DROPDOWN:
      if (OnDropDown) OnDropDown(*this);
      break;
    case CBN_CLOSEUP: {
      RECT Button = ButtonRect();
      // After the list closes, the button and two pixels to its left are invalidated, so the arrow
      // turns back down.
      Button.left -= 2;
      InvalidateRect(Handle(), &Button, FALSE);
      break;
    }
    default:
      break;
  }
  // After a selection, drop-down or confirmed choice, the list styles redraw their focus strip at
  // once.
  if (ListStyle() && (Code == CBN_SELCHANGE || Code == CBN_DROPDOWN || Code == CBN_SELENDOK))
    FocusFaceNow();
  Message.Result = 0;
  return true;
}

void TovComboBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT:
      if (Message.WParam) break;  // a paint into someone's DC: the system's
      HandlePaint(Message);
      return;
    case WM_NCPAINT:
      TWindow::WndProc(Message);
      // The system paints its frame first; the own border and button go over it.
      PaintAfterSystem();
      return;
    case WM_ERASEBKGND:
      // HandlePaint fills the body itself, so erasing is reported as done.
      Message.Result = 1;
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TWindow::WndProc(Message);
      if (ListStyle()) FocusFaceNow();
      return;
    case WM_KEYDOWN: {
      // The text is compared before and after the key, so only a key that changed the selection
      // repaints the focus strip.
      const std::wstring Before = Text();
      TWindow::WndProc(Message);
      if (ListStyle() && Text() != Before) FocusFaceNow();
      return;
    }
    case WM_CTLCOLORLISTBOX:  // from the drop-down list and the edit, which are ours
    case WM_CTLCOLOREDIT:
      Message.Result = AnswerColor(reinterpret_cast<HDC>(Message.WParam));
      return;
    case WM_WINDOWPOSCHANGING:
      TWindow::WndProc(Message);
      if (FStyle == csDropDown || FStyle == csSimple) {
        COMBOBOXINFO Info{};
        Info.cbSize = sizeof(Info);
        const auto* Pos = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
        // When the move includes a size, the inner edit of the editable styles is resized to the
        // client width less the button and 8, and the new height less 6.
        if (GetComboBoxInfo(Handle(), &Info) && Info.hwndItem && !(Pos->flags & SWP_NOSIZE)) {
          const SIZE Client = ClientSize(Handle());
          SetWindowPos(Info.hwndItem, nullptr, 0, 0, Client.cx - FButtonWidth - 8, Pos->cy - 6,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      return;
    default:
      break;
  }
  TWindow::WndProc(Message);
}
