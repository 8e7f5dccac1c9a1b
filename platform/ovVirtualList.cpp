/*
 * Wraps a report-mode, owner-data list view whose rows the owner keeps and whose cells and header
 * the owner paints through callbacks. The list view sends custom-draw notifications. Row
 * notifications reach the parent, which reflects them to OnReflected. Header notifications reach
 * the list itself through OnNotify. Each paint pass first reads a TPaintLayout once, then paints
 * each row from it with PaintRow. FitGrowColumn keeps the growing column filling the client width;
 * it runs after column changes, resizes and user drags.
 */
#include "platform/ovVirtualList.h"

#include "platform/ovMenu.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <numeric>

namespace {

// Inset of a header caption from its column's left and right edges, in pixels.
constexpr int HeaderTextMargin = 6;

// True only for a header item-changed notification, in either character set, whose item data
// includes a width change. Header drags that only reorder columns do not refit.
bool IsWidthChange(const NMHDR& Header) {
  if (Header.code != HDN_ITEMCHANGEDW && Header.code != HDN_ITEMCHANGEDA) return false;
  const auto& Change = reinterpret_cast<const NMHEADERW&>(Header);
  return Change.pitem && (Change.pitem->mask & HDI_WIDTH);
}

}  // namespace

bool TVirtualList::CreateIn(TWindow& Parent, const RECT& Bounds) {
  // Runs once per process; a failure is cached too, so every later CreateIn also returns false.
  static const bool Registered = [] {
    INITCOMMONCONTROLSEX Init{sizeof(Init), ICC_LISTVIEW_CLASSES};
    return InitCommonControlsEx(&Init) != FALSE;
  }();
  if (!Registered) return false;
  TWindowParams Params;
  Params.ClassName = WC_LISTVIEWW;
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | LVS_OWNERDATA |
                 LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  Params.ExStyle = WS_EX_CLIENTEDGE;
  Params.Parent = &Parent;
  Params.Bounds = Bounds;
  if (!Create(Params)) return false;
  // A report view has its header from creation on; asked once, as every notification needs it.
  FHeader = reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
  SetExtendedStyle(LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER, true);
  if (const HWND Bar = Header())
    SetWindowLongPtrW(Bar, GWL_STYLE, GetWindowLongPtrW(Bar, GWL_STYLE) | HDS_FLAT);
  SetColor(clWindow);
  ColorChanged();  // the list view's own colour follows even when the colour did not change
  return true;
}

HWND TVirtualList::Header() const { return Handle() ? FHeader : nullptr; }

int TVirtualList::AddColumn(const std::wstring& Caption, int Width) {
  // Without a window there is nothing to insert into, and FColumns stays in step with the list
  // view's columns.
  if (!Handle()) return -1;
  LVCOLUMNW Column{};
  Column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  Column.fmt = LVCFMT_LEFT;
  Column.cx = Width;
  Column.pszText = const_cast<wchar_t*>(Caption.c_str());
  // Inserting at FColumns.size() appends after the last column added. The returned index is the
  // list view's, and the column is recorded only once it exists there.
  const int Index = static_cast<int>(
      Perform(LVM_INSERTCOLUMNW, FColumns.size(), reinterpret_cast<LPARAM>(&Column)));
  if (Index < 0) return -1;
  // A column's minimum width starts as the width it was added with.
  FColumns.push_back(TColumn{Caption, Width});
  FitGrowColumn();
  return Index;
}

int TVirtualList::ColumnCount() const { return static_cast<int>(FColumns.size()); }

int TVirtualList::ColumnWidth(int Column) const {
  // Out-of-range columns report width 0, so callers that sum widths can loop freely.
  if (Column < 0 || Column >= ColumnCount()) return 0;
  return static_cast<int>(SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, Column, 0));
}

void TVirtualList::SetColumnWidth(int Column, int Width) {
  if (Column < 0 || Column >= ColumnCount()) return;
  // An explicit width for the growing column also becomes its new minimum, so FitGrowColumn will
  // not shrink it below that width.
  if (Column == FGrowColumn) FColumns[Column].MinWidth = Width;
  Perform(LVM_SETCOLUMNWIDTH, Column, MAKELPARAM(Width, 0));
  FitGrowColumn();
}

void TVirtualList::SetGrowColumn(int Column) {
  // Any index outside the current columns turns growing off (-1). The chosen column's current
  // width becomes its minimum.
  FGrowColumn = Column >= 0 && Column < ColumnCount() ? Column : -1;
  if (FGrowColumn >= 0) FColumns[FGrowColumn].MinWidth = ColumnWidth(FGrowColumn);
  FitGrowColumn();
}

std::vector<int> TVirtualList::ColumnOrder() const {
  // Starts as the identity order, 0, 1, 2, ...; that order stays if the list view does not fill
  // the array.
  std::vector<int> Order(FColumns.size());
  std::iota(Order.begin(), Order.end(), 0);
  if (!Order.empty())
    SendMessageW(Handle(), LVM_GETCOLUMNORDERARRAY, Order.size(),
                 reinterpret_cast<LPARAM>(Order.data()));
  return Order;
}

void TVirtualList::FitGrowColumn() {
  // FFitting blocks re-entry. Setting the width makes the header report a width change, which
  // WndProc answers with another FitGrowColumn.
  if (FGrowColumn < 0 || FFitting || !Handle()) return;
  RECT Client;
  GetClientRect(Handle(), &Client);
  int Others = 0;
  for (int Column = 0; Column < ColumnCount(); ++Column)
    if (Column != FGrowColumn) Others += ColumnWidth(Column);
  // Example: client width 500, other columns 120 and 80, minimum 150: 500 − 200 = 300. With a
  // client width of 300 the result is max(150, 100) = 150, and the list scrolls sideways.
  const int Width = std::max<int>(FColumns[FGrowColumn].MinWidth, Client.right - Others);
  if (Width == ColumnWidth(FGrowColumn)) return;
  FFitting = true;
  Perform(LVM_SETCOLUMNWIDTH, FGrowColumn, MAKELPARAM(Width, 0));
  FFitting = false;
}

void TVirtualList::SetExtendedStyle(DWORD Flag, bool Value) {
  // Only the bits in Flag are touched: Flag is the mask, and the value is Flag or 0.
  Perform(LVM_SETEXTENDEDLISTVIEWSTYLE, Flag, Value ? Flag : 0);
}

bool TVirtualList::FullRowSelect() const {
  return SendMessageW(Handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT;
}

void TVirtualList::SetFullRowSelect(bool Value) {
  SetExtendedStyle(LVS_EX_FULLROWSELECT, Value);
  // Rows are repainted because PaintRow reads full-row select to decide which cells get the
  // selection colour.
  InvalidateRows();
}

bool TVirtualList::GridLines() const {
  return SendMessageW(Handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_GRIDLINES;
}

void TVirtualList::SetGridLines(bool Value) { SetExtendedStyle(LVS_EX_GRIDLINES, Value); }

void TVirtualList::SetCellMargin(int Value) {
  // Negative margins are clamped to 0, so a cell's Content is never wider than the cell itself.
  FCellMargin = std::max(0, Value);
  InvalidateRows();
}

void TVirtualList::ColorChanged() {
  // The list view's own background, seen below the last row, follows the window colour.
  // TWindow::ColorChanged then repaints and passes the change to the children.
  Perform(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Color())));
  TWindow::ColorChanged();
}

void TVirtualList::SetRowCount(int Count) {
  Count = std::max(0, Count);
  // The same count (a full log that drops its oldest line for each new one) changes only what
  // the rows show: the list view would redo its scroll bars and frame for nothing.
  if (Count != FRowCount) {
    FRowCount = Count;
    // LVSICF_NOSCROLL keeps the current scroll position when the count changes.
    Perform(LVM_SETITEMCOUNT, FRowCount, LVSICF_NOSCROLL);
  }
  InvalidateRows();
}

void TVirtualList::InvalidateRow(int Row) {
  // Rows outside 0..RowCount−1 are ignored rather than passed to the list view.
  if (Row >= 0 && Row < FRowCount) Perform(LVM_REDRAWITEMS, Row, Row);
}

void TVirtualList::InvalidateRows() {
  if (Handle()) InvalidateRect(Handle(), nullptr, TRUE);
}

void TVirtualList::ScrollIntoView(int Row) {
  if (Row >= 0 && Row < FRowCount) Perform(LVM_ENSUREVISIBLE, Row, FALSE);
}

int TVirtualList::TopRow() const {
  return Handle() ? static_cast<int>(SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0)) : 0;
}

RECT TVirtualList::RowRect(int Row) const {
  // LVM_GETITEMRECT reads which part of the item to measure from left, so left must be LVIR_BOUNDS
  // on input.
  RECT Rect{LVIR_BOUNDS, 0, 0, 0};
  // A missing row, or one the list view cannot measure, gives the all-zero rectangle. Callers such
  // as the context menu and PaintRow rely on that.
  if (Row < 0 || Row >= FRowCount ||
      !SendMessageW(Handle(), LVM_GETITEMRECT, Row, reinterpret_cast<LPARAM>(&Rect)))
    return RECT{0, 0, 0, 0};
  return Rect;
}

int TVirtualList::SelectedRow() const {
  if (!Handle()) return -1;
  // Starting the search at −1 returns the first selected row. With single selection that is the
  // only one, or −1 when no row is selected.
  return static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                       MAKELPARAM(LVNI_SELECTED, 0)));
}

void TVirtualList::SetSelectedRow(int Row) {
  LVITEMW Item{};
  Item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  Item.state = 0;
  // Item −1 applies the state to every row, so selection and focus are first cleared everywhere.
  // An out-of-range Row then leaves no row selected.
  Perform(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&Item));
  if (Row < 0 || Row >= FRowCount) return;
  Item.state = LVIS_SELECTED | LVIS_FOCUSED;
  Perform(LVM_SETITEMSTATE, Row, reinterpret_cast<LPARAM>(&Item));
  ScrollIntoView(Row);
}

// A resize changes the client width, which the growing column takes up.
void TVirtualList::OnSize(UINT, int, int) { FitGrowColumn(); }

void TVirtualList::WndProc(TMessage& Message) {
  if (Message.Msg == WM_CONTEXTMENU && FPopupMenu) {
    POINT At{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
    // Example: with no selection RowRect(−1) is all zero, so the menu opens at (CellMargin, 0) in
    // client coordinates, the list's top-left corner.
    if (At.x == -1 && At.y == -1) {  // from the keyboard: below the selected row, or the corner
      const RECT Row = RowRect(SelectedRow());
      At = ClientToScreen(POINT{Row.left + FCellMargin, Row.bottom});
    }
    FPopupMenu->Popup(Handle(), At);
    Message.Result = 0;
    return;
  }
  // The base class runs first. It answers the header's custom draw through OnNotify and lets the
  // header finish its change before the fit reads the widths.
  TWindow::WndProc(Message);
  // A column the user resized: the growing column takes up the difference.
  if (Message.Msg == WM_NOTIFY && Message.LParam) {
    const auto& Header = *reinterpret_cast<const NMHDR*>(Message.LParam);
    if (Header.hwndFrom == this->Header() && IsWidthChange(Header)) FitGrowColumn();
  }
}

bool TVirtualList::OnNotify(NMHDR& Header, LRESULT& Result) {
  // Only the header's custom draw is taken; every other notification falls through to the default
  // handling.
  if (Header.hwndFrom != this->Header() || Header.code != NM_CUSTOMDRAW) return false;
  Result = CustomDrawHeader(Header);
  return true;
}

bool TVirtualList::OnReflected(TMessage& Message) {
  // Reached through the parent's reflection: the list view's own notifications go to its parent,
  // which hands them back here.
  if (Message.Msg != WM_NOTIFY) return false;
  auto& Header = *reinterpret_cast<NMHDR*>(Message.LParam);
  if (Header.code != NM_CUSTOMDRAW) return false;
  Message.Result = CustomDrawRows(Header);
  return true;
}

LRESULT TVirtualList::CustomDrawRows(NMHDR& Notification) {
  const auto& Draw = reinterpret_cast<const NMLVCUSTOMDRAW&>(Notification);
  switch (Draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Read once for all rows of this pass: every question to the list view is a message.
      FPaintLayout = PaintLayout();
      // Asks the list view for an item-stage notification for each row.
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      PaintRow(Draw.nmcd.hdc, static_cast<int>(Draw.nmcd.dwItemSpec), FPaintLayout);
      // The row is painted entirely here; the list view draws nothing for it.
      return CDRF_SKIPDEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

TVirtualList::TPaintLayout TVirtualList::PaintLayout() const {
  TPaintLayout Layout;
  // Columns are stored in display order, each with its width, so PaintRow walks them left to
  // right.
  for (const int Column : ColumnOrder()) Layout.Columns.emplace_back(Column, ColumnWidth(Column));
  Layout.TopRow = TopRow();
  // Every row is placed from the top row's rectangle, so one rectangle query serves the whole
  // pass.
  Layout.TopRect = RowRect(Layout.TopRow);
  Layout.SelectedRow = SelectedRow();
  Layout.Focused = GetFocus() == Handle();
  Layout.WholeRow = FullRowSelect();
  return Layout;
}

RECT TVirtualList::TPaintLayout::RowRect(int Row) const {
  RECT Rect = TopRect;
  // Rows share one height. Example: TopRow 10, TopRect from y 0 to 18: row 12 is moved down by
  // (12−10)·18 = 36, to y 36..54. An all-zero TopRect stays empty for every row.
  OffsetRect(&Rect, 0, (Row - TopRow) * (TopRect.bottom - TopRect.top));
  return Rect;
}

void TVirtualList::PaintRow(HDC Dc, int Row, const TPaintLayout& Layout) {
  if (Row < 0 || Row >= FRowCount) return;
  const RECT Bounds = Layout.RowRect(Row);
  // An empty rectangle means the layout could not place the row, so nothing is painted.
  if (IsRectEmpty(&Bounds)) return;
  const bool Selected = Row == Layout.SelectedRow;
  const bool Focused = Layout.Focused;
  // The selection is highlighted while the list has focus and button-face grey otherwise.
  const TColor Selection = Focused ? clHighlight : clBtnFace;
  const bool WholeRow = Layout.WholeRow;
  int Left = Bounds.left;
  for (const auto& [Column, Width] : Layout.Columns) {
    const RECT Cell{Left, Bounds.top, Left + Width, Bounds.bottom};
    Left = Cell.right;
    // Without full-row select only the column added first (index 0), wherever it is shown, carries
    // the selection colour.
    const bool Marked = Selected && (WholeRow || Column == 0);
    // The saved DC state ends with each iteration, so each cell's clip region is dropped before
    // the next cell.
    const TSavedDC Saved(Dc);
    IntersectClipRect(Dc, Cell.left, Cell.top, Cell.right, Cell.bottom);
    TCanvas Canvas(Dc);
    Canvas.SetBrush(Marked ? Selection : Color());
    Canvas.FillRect(Cell);
    // With no cell painter, cells show only their background.
    if (!OnDrawCell) continue;
    Canvas.SetBrushClear();
    Canvas.SetFont(Font());
    Canvas.SetFontColor(FontColor());
    const RECT Content{Cell.left + FCellMargin, Cell.top, Cell.right - FCellMargin, Cell.bottom};
    OnDrawCell(TCellPaint{Canvas, Row, Column, Cell, Content, Marked, Focused});
  }
}

LRESULT TVirtualList::CustomDrawHeader(NMHDR& Notification) {
  const auto& Draw = reinterpret_cast<const NMCUSTOMDRAW&>(Notification);
  switch (Draw.dwDrawStage) {
    case CDDS_PREPAINT:
      // Asks for a notification per header item and one after the whole header, for the area right
      // of the last column.
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT: {
      const int Column = static_cast<int>(Draw.dwItemSpec);
      // The list paints the whole item, and the header's own drawing is skipped for it.
      PaintHeaderPiece(Draw.hdc, Column, Draw.rc, (Draw.uItemState & CDIS_SELECTED) != 0);
      return CDRF_SKIPDEFAULT;
    }
    case CDDS_POSTPAINT: {  // the area right of the last column
      RECT Client;
      GetClientRect(Header(), &Client);
      int Right = Client.left;
      // The rightmost item edge is taken over all columns, because dragging can put any column
      // last.
      for (int Column = 0; Column < ColumnCount(); ++Column) {
        RECT Item{};
        if (SendMessageW(Header(), HDM_GETITEMRECT, Column, reinterpret_cast<LPARAM>(&Item)))
          Right = std::max<int>(Right, Item.right);
      }
      // When the columns fill or pass the header's width, no area remains to paint.
      if (Right < Client.right)
        PaintHeaderPiece(Draw.hdc, -1, RECT{Right, Client.top, Client.right, Client.bottom}, false);
      return CDRF_DODEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

void TVirtualList::PaintHeaderPiece(HDC Dc, int Column, const RECT& Rect, bool Pressed) {
  const TSavedDC Saved(Dc);
  IntersectClipRect(Dc, Rect.left, Rect.top, Rect.right, Rect.bottom);
  TCanvas Canvas(Dc);
  // The owner's painter gets the area first, as Column −1. Then, for a real column, it gets the
  // column over it, in the same clipped rectangle.
  if (OnDrawHeader) {
    OnDrawHeader(THeaderPaint{Canvas, -1, Rect, false});
    if (Column >= 0) OnDrawHeader(THeaderPaint{Canvas, Column, Rect, Pressed});
  } else {
    Canvas.SetBrush(clBtnFace);
    Canvas.FillRect(Rect);
  }
  // Column −1, or an item beyond the recorded columns, has no caption to draw.
  if (Column < 0 || Column >= ColumnCount()) return;
  RECT Text{Rect.left + HeaderTextMargin, Rect.top, Rect.right - HeaderTextMargin, Rect.bottom};
  // A pressed button's caption moves one pixel right and down.
  if (Pressed) OffsetRect(&Text, 1, 1);
  Canvas.SetBrushClear();
  Canvas.SetFont(Font());
  Canvas.SetFontColor(clBtnText);
  // Single line, vertically centred, cut with an ellipsis. DT_NOPREFIX shows an ampersand as
  // itself.
  Canvas.DrawText(FColumns[Column].Caption, Text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
}
