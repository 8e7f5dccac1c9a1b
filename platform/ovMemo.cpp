#include "platform/ovMemo.h"

TovMemo::TovMemo() { SetColor(clWindow); }

bool TovMemo::CreateIn(TWindow& Parent, int Left, int Top, int Width, int Height) {
  TWindowParams Params;
  Params.ClassName = L"EDIT";
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE |
                 ES_AUTOVSCROLL | ES_READONLY | ES_NOHIDESEL;
  Params.Parent = &Parent;
  Params.Bounds = RECT{Left, Top, Left + Width, Top + Height};
  if (!Create(Params)) return false;
  // A log outgrows the system's default of 30000 characters.
  Perform(EM_SETLIMITTEXT, 0, 0);
  return true;
}

void TovMemo::AddText(const std::wstring& Text) {
  const LRESULT End = Perform(WM_GETTEXTLENGTH);
  Perform(EM_SETSEL, static_cast<WPARAM>(End), End);
  Perform(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
  Perform(EM_SCROLLCARET);
}

namespace {

// The messages after which the edit may show other lines.
bool MayScroll(UINT Msg) {
  switch (Msg) {
    case WM_VSCROLL: case WM_MOUSEWHEEL: case WM_KEYDOWN: case WM_TIMER: case WM_SETTEXT:
    case EM_LINESCROLL: case EM_SCROLL: case EM_SCROLLCARET: case EM_REPLACESEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TovMemo::WndProc(TMessage& Message) {
  if (!MayScroll(Message.Msg) || !Handle()) {
    TWindow::WndProc(Message);
    return;
  }
  const LRESULT Before = Perform(EM_GETFIRSTVISIBLELINE);
  TWindow::WndProc(Message);
  if (Handle() && Perform(EM_GETFIRSTVISIBLELINE) != Before) RepaintOutsideLines();
}

void TovMemo::RepaintOutsideLines() {
  // The system's edit scrolls only its lines' rectangle, yet under Wine a scroll by more lines
  // than it shows also lets pixels from elsewhere in the window land below the last line.
  RECT Client{}, Lines{};
  GetClientRect(Handle(), &Client);
  Perform(EM_GETRECT, 0, reinterpret_cast<LPARAM>(&Lines));
  const TGdiRegion Outside(CreateRectRgnIndirect(&Client));
  const TGdiRegion Inside(CreateRectRgnIndirect(&Lines));
  if (!Outside || !Inside) return;
  CombineRgn(Outside.Get(), Outside.Get(), Inside.Get(), RGN_DIFF);
  InvalidateRgn(Handle(), Outside.Get(), TRUE);
}

int TovMemo::LineCount() const {
  return static_cast<int>(SendMessageW(Handle(), EM_GETLINECOUNT, 0, 0));
}

bool TovMemo::OnReflected(TMessage& Message) {
  if (Message.Msg != WM_CTLCOLOREDIT && Message.Msg != WM_CTLCOLORSTATIC) return false;
  // Read-only edits ask with WM_CTLCOLORSTATIC and would otherwise get the dialog grey.
  const TColor Background = ColorToRGB(Color());
  if (!FBrush || FBrushColor != Background) {
    FBrushColor = Background;
    FBrush.Reset(CreateSolidBrush(Background));
  }
  const HDC Dc = reinterpret_cast<HDC>(Message.WParam);
  SetBkColor(Dc, Background);
  SetTextColor(Dc, ColorToRGB(Enabled() ? FontColor() : clGrayText));
  Message.Result = reinterpret_cast<LRESULT>(FBrush.Get());
  return true;
}
