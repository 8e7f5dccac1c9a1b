/*
 * Builds a spin control from two arrow speed buttons hosted on one small window, and an arrow type
 * that repeats its click on a timer while it is held. Pressing an arrow moves keyboard focus to
 * the focus control or to the spin window, and its clicks go to OnUpClick or OnDownClick. Sizing
 * passes through AdjustButtons, which forces an even width and splits it between the arrows. Focus
 * and key messages mark one arrow as focused through its tbFocusRect flag.
 */
#include "controls/ovSpinButtonUnit.h"

void TTimerSpeedButton::OnMouseDown(TMouseButton Button, UINT Keys, POINT At) {
  // The base call fires OnMousePressed first, so the spin button moves the focus before the timer
  // starts.
  TovSpeedButton::OnMouseDown(Button, Keys, At);
  if (!FTimeBtnState.Contains(tbAllowTimer)) return;
  // Made on first use; turning it off and on again restarts the 400 ms wait on each press.
  if (!FRepeatTimer) FRepeatTimer = std::make_unique<TTimer>();
  FRepeatTimer->OnTimer = [this] { RepeatTimerTick(); };
  FRepeatTimer->SetEnabled(false);
  FRepeatTimer->SetInterval(400);
  FRepeatTimer->SetEnabled(true);
}

void TTimerSpeedButton::OnMouseUp(TMouseButton Button, UINT Keys, POINT At) {
  // The base call clicks when the release is inside, and the timer stops afterwards.
  TovSpeedButton::OnMouseUp(Button, Keys, At);
  if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
}

// A failing click stops the repeat; the timer reports the exception.
void TTimerSpeedButton::RepeatTimerTick() {
  // After the first tick the rest come every 100 ms.
  FRepeatTimer->SetInterval(100);
  // While the pointer is dragged outside the arrow the state is up, so ticks skip the click but
  // the timer keeps running and clicks resume when the pointer comes back.
  if (State() != bsDown || !MouseCaptured()) return;
  try {
    Click();
  } catch (...) {
    FRepeatTimer->SetEnabled(false);
    throw;
  }
}

// Both arrows exist before the body runs, and null glyphs load the built-in images.
TovSpinButton::TovSpinButton() : FUpButton(CreateArrowButton()), FDownButton(CreateArrowButton()) {
  FFocusedButton = FUpButton.get();
  SetUpGlyph(nullptr);
  SetDownGlyph(nullptr);
}

TovSpinButton::~TovSpinButton() {
  // The arrows, hosted on this control, are destroyed before its window.
  FUpButton.reset();
  FDownButton.reset();
  Destroy();
}

std::unique_ptr<TTimerSpeedButton> TovSpinButton::CreateArrowButton() {
  auto Arrow = std::make_unique<TTimerSpeedButton>(*this);
  TTimerSpeedButton& Button = *Arrow;
  // Capturing the reference is valid because the button lives on the heap and the unique_ptr only
  // moves the pointer.
  Button.OnClick = [this, &Button](TControl&) { ArrowClick(Button); };
  Button.OnMousePressed = [this, &Button](TControl&, TMouseButton Pressed, UINT, POINT) {
    ArrowMouseDown(Button, Pressed);
  };
  Button.SetTimeBtnState({tbAllowTimer});
  return Arrow;
}

bool TovSpinButton::CreateIn(TWindow& Parent, int Left, int Top, int Width, int Height) {
  AdjustButtons(Width, Height);
  // AdjustButtons may already have reduced Width by one, so the window is created with the even
  // size.
  return CreateControl(Parent, RECT{Left, Top, Left + Width, Top + Height}, L"", WS_TABSTOP);
}

void TovSpinButton::SetBounds(int Left, int Top, int Width, int Height) {
  AdjustButtons(Width, Height);
  TCustomControl::SetBounds(Left, Top, Width, Height);
}

void TovSpinButton::OnSize(UINT, int Width, int Height) {
  int W = Width, H = Height;
  AdjustButtons(W, H);
  // The resize calls OnSize again, but the width is even by then, so there is no loop.
  if (W != Width || H != Height) TCustomControl::SetBounds(Left(), Top(), W, H);
}

// Side by side, overlapping in one column; an odd width loses its last column.
void TovSpinButton::AdjustButtons(int& Width, int& Height) {
  // Null after the destructor resets the arrows; a resize then does nothing.
  if (!FUpButton || !FDownButton) return;
  if (Width % 2) --Width;
  const int Half = Width / 2;
  // For a width of 20: Half is 10, the up arrow takes columns 0 to 9, and the down arrow starts at
  // column 9.
  FDownButton->SetBounds(Half - 1, 0, Half, Height);
  FUpButton->SetBounds(0, 0, Half, Height);
  for (TTimerSpeedButton* Arrow : {FUpButton.get(), FDownButton.get()}) {
    BITMAP Info{};
    const int GlyphHeight =
        Arrow->Glyph() && GetObjectW(Arrow->Glyph(), sizeof(Info), &Info) ? Info.bmHeight : 0;
    // For example a height of 10 and a 6-pixel glyph give a margin of 1; this replaces the margin
    // of 2 set for the built-in glyph.
    Arrow->SetMargin((Height - GlyphHeight) / 4);
  }
}

void TovSpinButton::SetUpGlyph(HBITMAP Value) { SetGlyph(*FUpButton, Value, true); }
void TovSpinButton::SetDownGlyph(HBITMAP Value) { SetGlyph(*FDownButton, Value, false); }

void TovSpinButton::SetGlyph(TTimerSpeedButton& Arrow, HBITMAP Value, bool Up) {
  if (Value) {
    Arrow.SetGlyph(Value);
    return;
  }
  // Own frees the loaded bitmap at the end of the scope, after the arrow has made its copy; if
  // loading fails the arrow has no glyph.
  const TGdiBitmap Own(
      static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), Up ? L"FlatUp2" : L"FlatDown2",
                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  Arrow.SetGlyph(Own.Get());
  Arrow.SetNumGlyphs(1);
  Arrow.SetMargin(2);
  Arrow.Invalidate();
  Arrow.SetLayout(Up ? fblGlyphTop : fblGlyphBottom);
}

void TovSpinButton::SetFocusedButton(TTimerSpeedButton& Button) {
  // Does nothing for a window without a handle, without WS_TABSTOP, that cannot take focus, or
  // when Button already has the focus mark.
  if (!HandleAllocated() || !(GetWindowLongPtrW(Handle(), GWL_STYLE) & WS_TABSTOP) || !CanFocus() ||
      &Button == FFocusedButton)
    return;
  TTimeBtnState Old = FFocusedButton->TimeBtnState();
  Old.Exclude(tbFocusRect);
  FFocusedButton->SetTimeBtnState(Old);
  FFocusedButton = &Button;
  // The new arrow gets the focus mark only while the spin window itself has the focus.
  if (GetFocus() == Handle()) {
    TTimeBtnState New = Button.TimeBtnState();
    New.Include(tbFocusRect);
    Button.SetTimeBtnState(New);
    Invalidate();
  }
}

void TovSpinButton::ArrowMouseDown(TTimerSpeedButton& Arrow, TMouseButton Button) {
  if (Button != mbLeft) return;
  SetFocusedButton(Arrow);
  const auto Takes = [](TWindow& Window) {
    return (GetWindowLongPtrW(Window.Handle(), GWL_STYLE) & WS_TABSTOP) && Window.CanFocus() &&
           GetFocus() != Window.Handle();
  };
  // A focus control that already has the focus stays as it is, and the spin window is then not
  // focused either.
  if (FFocusControl && FFocusControl->HandleAllocated() && Takes(*FFocusControl))
    FFocusControl->SetFocus();
  else if (HandleAllocated() && Takes(*this))
    SetFocus();
}

void TovSpinButton::ArrowClick(const TTimerSpeedButton& Arrow) {
  const TNotifyEvent& Event = &Arrow == FUpButton.get() ? OnUpClick : OnDownClick;
  if (Event) Event(*this);
}

void TovSpinButton::Paint(TCanvas& Canvas) {
  Canvas.SetBrush(Color());
  Canvas.FillRect(ClientRect());
}

// Asks for the arrow keys, so the dialog does not use them to move between controls.
void TovSpinButton::OnGetDlgCode(LRESULT& Code, const MSG*) { Code = DLGC_WANTARROWS; }

bool TovSpinButton::OnKeyDown(WORD Key, LPARAM) {
  if (Key == VK_SPACE) {
    FFocusedButton->Click();
  } else if (Key == VK_UP || Key == VK_DOWN) {
    TTimerSpeedButton& Arrow = Key == VK_UP ? *FUpButton : *FDownButton;
    SetFocusedButton(Arrow);
    Arrow.Click();
  }
  // Every key counts as handled.
  return true;
}

void TovSpinButton::OnSetFocus(HWND) {
  TTimeBtnState State = FFocusedButton->TimeBtnState();
  State.Include(tbFocusRect);
  FFocusedButton->SetTimeBtnState(State);
  FFocusedButton->Invalidate();
}

void TovSpinButton::OnKillFocus(HWND) {
  TTimeBtnState State = FFocusedButton->TimeBtnState();
  State.Exclude(tbFocusRect);
  FFocusedButton->SetTimeBtnState(State);
  FFocusedButton->Invalidate();
}
