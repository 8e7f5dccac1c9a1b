/*
 * A tab control whose pages are child TTabSheet windows laid over its display area. AddPage
 * inserts a tab and a hidden page, and the first page added becomes active. Every selection
 * change, whether from the user through TCN_SELCHANGE or from SetActivePageIndex, goes through
 * ShowActivePage, which shows the chosen page and hides the rest. Tabs are owner-drawn in the
 * control's colour. ApplyTabSize sets their height from the font and re-places the pages, and
 * resizes re-place them too.
 */
#include "platform/ovPageControl.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// Unselected tabs a little darker than the page, so the active one stands out.
TColor Darker(TColor Color) {
  const COLORREF Rgb = ColorToRGB(Color);
  // Each channel scaled to 88%, truncated: 200 becomes 176.
  auto Part = [](int Value) { return static_cast<BYTE>(Value * 88 / 100); };
  return RGB(Part(GetRValue(Rgb)), Part(GetGValue(Rgb)), Part(GetBValue(Rgb)));
}

}  // namespace

void TTabSheet::Paint(TCanvas& Canvas) {
  Canvas.SetBrush(Color());
  Canvas.FillRect(ClientRect());
}

TPageControl::TPageControl() { SetParentColor(true); }

TPageControl::~TPageControl() {
  FPages.clear();  // the pages are children of the window: they go first
  Destroy();
}

bool TPageControl::CreateIn(TWindow& Parent, const RECT& Bounds) {
  INITCOMMONCONTROLSEX Classes{sizeof(Classes), ICC_TAB_CLASSES};
  InitCommonControlsEx(&Classes);
  TWindowParams Params;
  Params.ClassName = WC_TABCONTROLW;
  // A container: the dialog's tab walk goes into the shown page.
  Params.Style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TCS_OWNERDRAWFIXED;
  Params.ExStyle = WS_EX_CONTROLPARENT;
  Params.Parent = &Parent;
  Params.Bounds = Bounds;
  if (!Create(Params)) return false;
  // After Create, because ApplyTabSize does nothing without a window handle.
  ParentColorChanged();
  ApplyTabSize();
  return true;
}

TTabSheet& TPageControl::AddPage(const std::wstring& Caption) {
  auto Page = std::make_unique<TTabSheet>(*this);
  TCITEMW Item{};
  Item.mask = TCIF_TEXT;
  Item.pszText = const_cast<wchar_t*>(Caption.c_str());
  const int Index = static_cast<int>(FPages.size());
  // The tab goes in first so that DisplayRect, taken next, accounts for the tab strip.
  Perform(TCM_INSERTITEMW, Index, reinterpret_cast<LPARAM>(&Item));
  Page->CreateControl(*this, DisplayRect(), Caption, 0, true);
  Page->SetVisible(false);
  FPages.push_back(std::move(Page));
  // The first page gets selected and shown; later pages stay hidden until chosen.
  if (Index == 0) SetActivePageIndex(0);
  return *FPages.back();
}

int TPageControl::ActivePageIndex() const {
  // -1 when no tab is selected, which callers bound-check.
  return static_cast<int>(SendMessageW(Handle(), TCM_GETCURSEL, 0, 0));
}

void TPageControl::SetActivePageIndex(int Index) {
  if (Index < 0 || Index >= PageCount()) return;
  Perform(TCM_SETCURSEL, Index);
  ShowActivePage();
}

void TPageControl::SetTabWidth(int Value) {
  // Negative widths clamp to 0, which also clears TCS_FIXEDWIDTH below.
  FTabWidth = std::max(0, Value);
  ApplyTabSize();
}

RECT TPageControl::DisplayRect() const {
  RECT Area = ClientRect();
  // Without a window this is just the client rectangle.
  if (Handle()) SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&Area));
  return Area;
}

void TPageControl::WndProc(TMessage& Message) {
  if (Message.Msg == WM_ERASEBKGND) {
    // The strip beside the tabs in the control's colour, not the system's button face.
    RECT Client = ClientRect();
    TCanvas Canvas(reinterpret_cast<HDC>(Message.WParam));
    Canvas.SetBrush(Color());
    Canvas.FillRect(Client);
    Message.Result = 1;
    return;
  }
  TWindow::WndProc(Message);
}

bool TPageControl::OnReflected(TMessage& Message) {
  if (Message.Msg == WM_NOTIFY) {
    const auto* Header = reinterpret_cast<const NMHDR*>(Message.LParam);
    // Other notifications go on unhandled.
    if (Header->code != TCN_SELCHANGE) return false;
    ShowActivePage();
    if (OnChange) OnChange(*this);
    Message.Result = 0;
    return true;
  }
  if (Message.Msg == WM_DRAWITEM) {
    DrawTab(*reinterpret_cast<const DRAWITEMSTRUCT*>(Message.LParam));
    Message.Result = TRUE;
    return true;
  }
  return false;
}

void TPageControl::OnSize(UINT, int, int) { PlacePages(); }

void TPageControl::OnFontChanged() {
  ApplyTabSize();
  for (auto& Page : FPages) Page->ParentFontChanged();
}

void TPageControl::ApplyTabSize() {
  if (!Handle()) return;
  // Owner-drawn tabs take their height from here: the caption's line plus a margin.
  TClientDC Dc(Handle());
  TCanvas Canvas(Dc.Handle());
  Canvas.SetFont(Font());
  // "Ag" spans ascent and descent, so the height covers the full line.
  const int Height = Canvas.TextExtent(L"Ag").cy + 8;
  SetWindowLongPtrW(Handle(), GWL_STYLE,
                    (GetWindowLongPtrW(Handle(), GWL_STYLE) & ~TCS_FIXEDWIDTH) |
                        (FTabWidth > 0 ? TCS_FIXEDWIDTH : 0));
  Perform(TCM_SETITEMSIZE, 0, MAKELPARAM(FTabWidth, Height));
  // A new tab height changes the display area, so the pages move.
  PlacePages();
  Invalidate();
}

void TPageControl::PlacePages() {
  const RECT Area = DisplayRect();
  for (auto& Page : FPages)
    Page->SetBounds(Area.left, Area.top, Area.right - Area.left, Area.bottom - Area.top);
}

void TPageControl::ShowActivePage() {
  const int Active = ActivePageIndex();
  // The new page first, so the focus never falls into a hidden one.
  if (Active >= 0 && Active < PageCount()) FPages[Active]->SetVisible(true);
  for (int Index = 0; Index < PageCount(); ++Index) {
    if (Index == Active) continue;
    TTabSheet& Page = *FPages[Index];
    const HWND Focus = GetFocus();
    // A hidden page must not keep the focus, so focus moves to the tab control first.
    if (Focus && (Focus == Page.Handle() || IsChild(Page.Handle(), Focus))) ::SetFocus(Handle());
    Page.SetVisible(false);
  }
}

void TPageControl::DrawTab(const DRAWITEMSTRUCT& Item) {
  const int Index = static_cast<int>(Item.itemID);
  if (Index < 0 || Index >= PageCount()) return;
  const bool Selected = Index == ActivePageIndex();
  TCanvas Canvas(Item.hDC);
  Canvas.SetBrush(Selected ? Color() : Darker(Color()));
  Canvas.FillRect(Item.rcItem);
  Canvas.SetFont(Font());
  Canvas.SetFontColor(Enabled() ? FontColor() : clGrayText);
  // Clear brush so the caption draws over the fill without its own background.
  Canvas.SetBrushClear();
  RECT Text = Item.rcItem;
  // DT_NOPREFIX shows '&' as typed; long captions end in an ellipsis.
  Canvas.DrawText(FPages[Index]->Text(), Text,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}
