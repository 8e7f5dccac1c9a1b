/*
 * Implements the flat edit on top of the system EDIT window. MakeWindow creates the child and
 * forces a fresh non-client measurement, so that WM_NCCALCSIZE in WndProc reserves FrameWidth
 * pixels on every side. It then fits the height to the font and calls OnCreated. WM_NCPAINT is
 * answered by RedrawBorder, which paints the frame straight into the window DC, and each colour
 * setter ends there too. Text changes arrive as reflected EN_CHANGE and go through Change, which
 * fires OnChange at once or after a pause. The colour reflections are answered with a cached
 * brush.
 */
#include "controls/ovEditUnit.h"

namespace {

// The width of the frame on each side: the non-client inset, the number of rings RedrawBorder
// paints, and half of the height padding AdjustHeight adds.
constexpr int FrameWidth = 3;

// Any value other than right or centre, taLeftJustify included, gives ES_LEFT.
DWORD AlignmentStyle(TAlignment Alignment) {
  switch (Alignment) {
    case taRightJustify:
      return ES_RIGHT;
    case taCenter:
      return ES_CENTER;
    default:
      return ES_LEFT;
  }
}

}  // namespace

TovCustomEdit::TovCustomEdit() { SetColor(FFlatColor); }

// The height 19 only lasts until MakeWindow's AdjustHeight. The parent is kept so that
// SetAlignment can make the window again.
bool TovCustomEdit::CreateIn(TWindow& Parent, int Left, int Top, int Width,
                             const std::wstring& Text) {
  FParentWindow = &Parent;
  return MakeWindow(RECT{Left, Top, Left + Width, Top + 19}, Text);
}

bool TovCustomEdit::MakeWindow(const RECT& Bounds, const std::wstring& Text) {
  TWindowParams Params;
  Params.ClassName = L"EDIT";
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | AlignmentStyle(FAlignment) |
                 ExtraStyle();
  Params.Parent = FParentWindow;
  Params.Bounds = Bounds;
  Params.Text = Text;
  if (!Create(Params)) return false;
  // The frame is ours from now on: have the non-client area measured again.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Runs after the frame change, so the new height holds the text height plus the 3-pixel frame at
  // the top and the bottom.
  AdjustHeight();
  // Called on every creation, including the one SetAlignment triggers, and after the final size is
  // set.
  OnCreated();
  return true;
}

void TovCustomEdit::DoCommitChange() {
  if (OnCommitChange) OnCommitChange(*this);
}

// The system takes the alignment only when the window is made.
void TovCustomEdit::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  if (!HandleAllocated()) return;
  // Bounds and text are read before Destroy because they go with the old handle; the new window
  // gets them back with the new ES_ alignment style.
  const RECT Bounds = BoundsRect();
  const std::wstring Content = Text();
  Destroy();
  MakeWindow(Bounds, Content);
}

void TovCustomEdit::SetDrawBorder(bool Value) {
  if (Value == FDrawBorder) return;
  FDrawBorder = Value;
  if (HandleAllocated()) RedrawWindow(Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

// Index 0 is the focus colour, 1 the border colour and 2 the flat colour. Any other index stores
// nothing but still redraws. Setting the flat colour clears FParentColor directly, without
// SetParentColor.
void TovCustomEdit::SetColorIndexed(int Index, TColor Value) {
  if (Index == 0) FFocusedColor = Value;
  if (Index == 1) FBorderColor = Value;
  if (Index == 2) {
    FFlatColor = Value;
    FParentColor = false;
  }
  if (HasParentWindow()) RedrawBorder();
}

// Index 0 stores the focus percentage and any other index the border percentage. The colours are
// derived again only while UseAdvColors is on.
void TovCustomEdit::SetAdvColorIndexed(int Index, TAdvColors Value) {
  (Index == 0 ? FAdvColorFocused : FAdvColorBorder) = Value;
  if (!FUseAdvColors) return;
  ApplyAdvColors();
  RedrawBorder();
}

// ParentColor follows this switch. Turning it off leaves the last derived colours in place,
// because ApplyAdvColors then returns at once.
void TovCustomEdit::SetUseAdvColors(bool Value) {
  if (Value == FUseAdvColors) return;
  FUseAdvColors = Value;
  SetParentColor(Value);
  ApplyAdvColors();
  RedrawBorder();
}

// The corner colour is read from the parent only when this is switched on and a parent exists;
// switching it off keeps the last corner colour and paints nothing.
void TovCustomEdit::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  if (!Value) return;
  if (const TWindow* Owner = Parent()) FParentCol = ColorToRGB(Owner->Color());
  RedrawBorder();
}

// The base is the edit's own flat colour, not the parent's.
void TovCustomEdit::ApplyAdvColors() {
  if (!FUseAdvColors) return;
  // Both colours start from FFlatColor, so calling this again does not compound the shading. With
  // the defaults, the focus colour is lightened by 10 and the border darkened by 50.
  FFocusedColor = ShadeColorByPercent(FFlatColor, FFocusedColor, FAdvColorFocused, false);
  FBorderColor = ShadeColorByPercent(FFlatColor, FBorderColor, FAdvColorBorder, true);
}

// Reads the ES_READONLY style bit; without a window the answer is false.
bool TovCustomEdit::ReadOnly() const {
  return HandleAllocated() && (GetWindowLongPtrW(Handle(), GWL_STYLE) & ES_READONLY) != 0;
}

void TovCustomEdit::SetReadOnly(bool Value) { Perform(EM_SETREADONLY, Value ? TRUE : FALSE); }

void TovCustomEdit::Clear() {
  if (CanFocus()) SetText(L"");
}

void TovCustomEdit::SelectAll() { Perform(EM_SETSEL, 0, -1); }

// Without a window both values come back 0.
void TovCustomEdit::GetSelection(int& Start, int& End) const {
  DWORD From = 0, To = 0;
  if (HandleAllocated())
    SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&From),
                 reinterpret_cast<LPARAM>(&To));
  Start = static_cast<int>(From);
  End = static_cast<int>(To);
}

// Width and position are kept. For example, a font with tmHeight 13 gives 13 + 2 × 3 = 19, the
// same as CreateIn's starting height.
void TovCustomEdit::AdjustHeight() {
  if (!HandleAllocated()) return;
  TEXTMETRICW Metrics{};
  GetFontTextMetrics(Font(), Metrics);
  const RECT Bounds = BoundsRect();
  SetBounds(Bounds.left, Bounds.top, Bounds.right - Bounds.left,
            static_cast<int>(Metrics.tmHeight) + 2 * FrameWidth);
}

void TovCustomEdit::RedrawBorder() {
  if (!HandleAllocated()) return;
  // Compares RGB values, so two colour constants that resolve to the same RGB do not trigger
  // SetColor.
  if (ColorToRGB(Color()) != ColorToRGB(FFlatColor)) SetColor(FFlatColor);
  const TWindowDC Dc(Handle());
  if (!Dc.Handle()) return;
  RECT R{};
  GetWindowRect(Handle(), &R);
  // Window DC coordinates start at the window's top-left corner, so the window rectangle is moved
  // to the origin.
  OffsetRect(&R, -R.left, -R.top);
  TCanvas Canvas(Dc.Handle());
  Canvas.SetBrush(FFlatColor);
  // Without a border, three flat-colour rings hide the frame; on a 100 × 19 window they are
  // (0,0,100,19), (1,1,99,18) and (2,2,98,17).
  if (!FDrawBorder) {
    for (int Ring = 0; Ring < FrameWidth; ++Ring) {
      Canvas.FrameRect(R);
      InflateRect(&R, -1, -1);
    }
    return;
  }
  const RECT Outer = R;
  // The four outer corners take the parent's colour; the lines below stop one pixel short of them.
  Canvas.SetPixel(R.left, R.top, FParentCol);
  Canvas.SetPixel(R.right - 1, R.top, FParentCol);
  Canvas.SetPixel(R.left, R.bottom - 1, FParentCol);
  Canvas.SetPixel(R.right - 1, R.bottom - 1, FParentCol);
  Canvas.SetPen(FBorderColor);
  // LineTo leaves out its end point, so the top line covers left+1 to right-2. Each side is drawn
  // this way, which keeps the corner pixels.
  Canvas.MoveTo(R.left + 1, R.top);
  Canvas.LineTo(R.right - 1, R.top);
  Canvas.MoveTo(R.right - 1, R.top + 1);
  Canvas.LineTo(R.right - 1, R.bottom - 1);
  Canvas.MoveTo(R.right - 2, R.bottom - 1);
  Canvas.LineTo(R.left, R.bottom - 1);
  Canvas.MoveTo(R.left, R.top + 1);
  Canvas.LineTo(R.left, R.bottom - 1);
  // Rings 1 and 2 are framed with the brush, which is still FFlatColor.
  for (int Ring = 1; Ring < FrameWidth; ++Ring) {
    InflateRect(&R, -1, -1);
    Canvas.FrameRect(R);
  }
  // The inner corners of ring 1 take the border colour, which bridges the gap between the outer
  // lines and rounds each corner.
  Canvas.SetPixel(Outer.left + 1, Outer.top + 1, FBorderColor);
  Canvas.SetPixel(Outer.right - 2, Outer.top + 1, FBorderColor);
  Canvas.SetPixel(Outer.left + 1, Outer.bottom - 2, FBorderColor);
  Canvas.SetPixel(Outer.right - 2, Outer.bottom - 2, FBorderColor);
}

// Changes made while the edit lacks the focus, such as a SetText call from code, never fire
// OnChange. With a Delay, every change disables and re-enables the timer, which restarts its
// interval. For example, with Delay 300 and keys at 0, 100 and 200 ms, OnChange fires once, near
// 500 ms.
void TovCustomEdit::Change() {
  if (!Focused() || !OnChange) return;
  if (FDelay <= 0) {
    OnChange(*this);
    return;
  }
  if (!FTimer) FTimer = std::make_unique<TTimer>();
  FTimer->SetEnabled(false);
  FTimer->OnTimer = [this] { DelayedChange(); };
  FTimer->SetInterval(static_cast<UINT>(FDelay));
  FTimer->SetEnabled(true);
}

// The timer is kept for the next change: freeing it inside its own tick is not safe.
void TovCustomEdit::DelayedChange() {
  // Disabled first, so each pause in typing fires OnChange only once.
  FTimer->SetEnabled(false);
  if (OnChange) OnChange(*this);
}

// Selects all only on the click that gave the edit the focus, as WM_LBUTTONDOWN recorded it;
// clearing the flag lets later clicks place the caret normally.
void TovCustomEdit::Click() {
  if (FSelectOnEnter && FWasNotFocused) SelectAll();
  FWasNotFocused = false;
  if (OnClick) OnClick(*this);
}

// A new brush is made only when the background RGB changes. FBrush keeps owning the handle that is
// returned to the system. Disabled text is drawn in clGrayText.
LRESULT TovCustomEdit::AnswerColor(HDC Dc) {
  const TColor Background = ColorToRGB(Color());
  if (!FBrush || FBrushColor != Background) {
    FBrushColor = Background;
    FBrush.Reset(CreateSolidBrush(Background));
  }
  SetBkColor(Dc, Background);
  SetTextColor(Dc, ColorToRGB(Enabled() ? FontColor() : clGrayText));
  return reinterpret_cast<LRESULT>(FBrush.Get());
}

bool TovCustomEdit::OnReflected(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      Message.Result = AnswerColor(reinterpret_cast<HDC>(Message.WParam));
      return true;
    case WM_COMMAND:
      if (HIWORD(Message.WParam) == EN_CHANGE) Change();
      return false;  // the parent hears of it too
    default:
      return false;
  }
}

// WantTabs adds or removes DLGC_WANTTAB; WantReturns asks for every key, so dialog navigation does
// not take Enter.
void TovCustomEdit::OnGetDlgCode(LRESULT& Code, const MSG*) {
  if (FWantTabs)
    Code |= DLGC_WANTTAB;
  else
    Code &= ~static_cast<LRESULT>(DLGC_WANTTAB);
  if (FWantReturns) Code |= DLGC_WANTALLKEYS;
}

void TovCustomEdit::OnEnabledChanged() {
  SetColor(Enabled() ? clWindow : clBtnFace);
  if (HasParentWindow()) RedrawBorder();
}

void TovCustomEdit::OnFontChanged() { AdjustHeight(); }

void TovCustomEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    // The default answer is taken first, then the proposed client rectangle shrinks by FrameWidth
    // on every side, leaving the frame that RedrawBorder paints.
    case WM_NCCALCSIZE: {
      TWindow::WndProc(Message);
      FBorderWidth = FrameWidth;
      auto* Proposed = reinterpret_cast<RECT*>(Message.LParam);  // first of NCCALCSIZE_PARAMS
      InflateRect(Proposed, -FrameWidth, -FrameWidth);
      return;
    }
    case WM_NCPAINT:
      RedrawBorder();
      Message.Result = 0;
      return;
    // Read before the default handling, which gives the edit the focus.
    case WM_LBUTTONDOWN:
      FWasNotFocused = FSelectOnEnter && !Focused();
      TWindow::WndProc(Message);
      return;
    // Click runs after the default handling of the release, so its select-all comes last.
    case WM_LBUTTONUP:
      TWindow::WndProc(Message);
      Click();
      return;
    // A consumed key never reaches the default handling below, so the edit does not act on it.
    case WM_KEYDOWN:
      if (OnChildKey) {
        TChildKeyMessage Key{static_cast<WORD>(Message.WParam), Message.LParam, 0};
        OnChildKey(*this, Key);
        if (Key.Result) {
          Message.Result = 0;
          return;
        }
      }
      break;
    default:
      break;
  }
  TWindow::WndProc(Message);
}
