#pragma once
// A virtual list: a report-mode list view (LVS_OWNERDATA) over rows that its owner keeps. The
// list knows only how many rows there are; the owner paints every cell (OnDrawCell) and the
// header's background (OnDrawHeader). The list paints the row backgrounds (its colour, the
// selection), the header captions, and leaves the grid lines and scrolling to the list view,
// whose scroll bars a TovScrollBar may skin (the list view calls the scroll-bar functions).
//
// The header is flat; its columns can be resized and dragged to another place. One column may
// grow with the window: it takes the width the other columns leave, never less than its own.

#include "platform/ovGdi.h"
#include "platform/ovWindow.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class TPopupMenu;

// One cell to paint: Canvas is clipped to the cell; Cell is the whole cell in the list's client
// coordinates, Content the cell less the list's cell margin on either side. The background is
// already painted; Canvas's brush is clear (text draws transparent) and its font is the list's.
struct TCellPaint {
  TCanvas& Canvas;
  int Row;
  int Column;  // the column's index as added, wherever it is shown
  RECT Cell;
  RECT Content;
  bool Selected;
  bool Focused;  // the list has the keyboard focus
};

// One piece of header background: Column -1 is the header's own area (Rect: a part of it,
// always of the header's full height), otherwise the column's rectangle. The area is painted
// before the column over it; the caption is drawn afterwards by the list.
struct THeaderPaint {
  TCanvas& Canvas;
  int Column;
  RECT Rect;
  bool Pressed;  // the column's header button is held down
};

class TVirtualList : public TWindow {
public:
  TVirtualList() = default;
  ~TVirtualList() override { Destroy(); }

  // The list view in Parent at Bounds, with a client edge; single selection.
  bool CreateIn(TWindow& Parent, const RECT& Bounds);

  // Appends a column; returns its index (-1 when it could not be added).
  int AddColumn(const std::wstring& Caption, int Width);
  int ColumnCount() const;
  int ColumnWidth(int Column) const;
  void SetColumnWidth(int Column, int Width);
  // The column that grows with the window (-1: none). Its width is the one it has now at least.
  int GrowColumn() const noexcept { return FGrowColumn; }
  void SetGrowColumn(int Column);
  // Column indexes from left to right as shown.
  std::vector<int> ColumnOrder() const;
  HWND Header() const;

  // Row selection across all columns, and the list view's grid lines.
  bool FullRowSelect() const;
  void SetFullRowSelect(bool Value);
  bool GridLines() const;
  void SetGridLines(bool Value);
  // Background of the list and of rows that are not selected (Color()).
  void SetBackgroundColor(TColor Value) { SetColor(Value); }
  // Space between a cell's edges and its content, on the left and the right.
  int CellMargin() const noexcept { return FCellMargin; }
  void SetCellMargin(int Value);

  // Number of rows; changing it repaints every row (rows may have moved).
  int RowCount() const noexcept { return FRowCount; }
  void SetRowCount(int Count);
  // Repaints one row, or every row.
  void InvalidateRow(int Row);
  void InvalidateRows();
  // Scrolls the list so that Row is wholly shown.
  void ScrollIntoView(int Row);
  // The top row shown.
  int TopRow() const;
  // The whole row's rectangle in client coordinates (empty for a row that does not exist).
  RECT RowRect(int Row) const;

  // The selected row (-1: none); selecting also moves the focus mark and shows the row.
  int SelectedRow() const;
  void SetSelectedRow(int Row);

  // Shown on a right click or the context-menu key (not owned; null: none).
  TPopupMenu* PopupMenu() const noexcept { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value) noexcept { FPopupMenu = Value; }

  // Paints one cell (see TCellPaint).
  std::function<void(const TCellPaint&)> OnDrawCell;
  // Paints a piece of the header's background (see THeaderPaint); without it the header area
  // takes the button-face colour.
  std::function<void(const THeaderPaint&)> OnDrawHeader;

protected:
  void WndProc(TMessage& Message) override;
  bool OnReflected(TMessage& Message) override;
  bool OnNotify(NMHDR& Header, LRESULT& Result) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  void ColorChanged() override;

private:
  struct TColumn {
    std::wstring Caption;
    int MinWidth;
  };
  // NM_CUSTOMDRAW of the rows (from the list view) and of the header.
  LRESULT CustomDrawRows(NMHDR& Notification);
  LRESULT CustomDrawHeader(NMHDR& Notification);
  // What one paint pass found: the columns in display order with their widths, where the rows
  // are (all one height), the selected row and the focus.
  struct TPaintLayout {
    std::vector<std::pair<int, int>> Columns;  // column, width
    int TopRow = 0;
    RECT TopRect{};
    int SelectedRow = -1;
    bool Focused = false;
    bool WholeRow = false;  // full-row select
    RECT RowRect(int Row) const;
  };
  TPaintLayout PaintLayout() const;
  void PaintRow(HDC Dc, int Row, const TPaintLayout& Layout);
  void PaintHeaderPiece(HDC Dc, int Column, const RECT& Rect, bool Pressed);
  void FitGrowColumn();
  void SetExtendedStyle(DWORD Flag, bool Value);

  std::vector<TColumn> FColumns;
  int FGrowColumn = -1;
  bool FFitting = false;
  int FCellMargin = 4;
  int FRowCount = 0;
  TPopupMenu* FPopupMenu = nullptr;
  HWND FHeader = nullptr;
  TPaintLayout FPaintLayout;  // of the paint pass under way
};
