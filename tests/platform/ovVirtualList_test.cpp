/*
 * Tests for TVirtualList, a list control that asks its owner to paint every cell and the header.
 * The fixture builds a form holding a list with three columns: 120, 150 and a growing one of at
 * least 91. Its OnDrawCell handler records each painted cell and fills the cell's content
 * rectangle with that column's colour. Each test paints the list through WM_PAINT into a memory
 * DC, then checks geometry both from the recorded cells and from pixels in that DC. The tests
 * cover the growing column, selection painting, column order, scrolling, mouse selection, header
 * painting and the popup menu.
 */
#include "platform/ovVirtualList.h"

#include "platform/ovForm.h"
#include "platform/ovMenu.h"
#include "support/MessagePump.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A form that destroys its window when the fixture's form object goes away.
struct TTestForm : TForm {
  ~TTestForm() override { Destroy(); }
};

// The list's background colour; the margin of an unselected row must show exactly this.
constexpr TColor Back = RGB(0xE4, 0xE4, 0xE4);
// Indexed by column number in OnDrawCell; the three colours differ, so one pixel tells which
// column painted there.
const TColor ColumnColors[] = {RGB(0xFF, 0, 0), RGB(0, 0xFF, 0), RGB(0, 0, 0xFF)};

// Copies the fields of a TCellPaint so they can be checked after the paint call returns; Cell is
// the whole cell and Content the part inside the cell margin.
struct TPaintedCell {
  int Row, Column;
  RECT Cell, Content;
  bool Selected;
};

class VirtualListTest : public ::testing::Test {
protected:
  // The list is 400 wide and the first two columns take 120 + 150 = 270, so column 2 grows to the
  // client width minus 270, but never below its 91.
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Virtual list", 500, 300));
    ASSERT_TRUE(List.CreateIn(Form, RECT{10, 10, 410, 260}));
    EXPECT_EQ(List.AddColumn(L"Timestamp", 120), 0);
    EXPECT_EQ(List.AddColumn(L"Message", 150), 1);
    EXPECT_EQ(List.AddColumn(L"Details", 91), 2);
    List.SetGrowColumn(2);
    List.SetBackgroundColor(Back);
    // Each cell's content in its column's colour, so that the tests see where it went.
    List.OnDrawCell = [this](const TCellPaint& Paint) {
      Cells.push_back({Paint.Row, Paint.Column, Paint.Cell, Paint.Content, Paint.Selected});
      Paint.Canvas.SetBrush(ColumnColors[Paint.Column]);
      Paint.Canvas.FillRect(Paint.Content);
    };
    Form.SetVisible(true);
  }

  // GetClientRect always gives left 0, so right is the client width.
  int ClientWidth() const {
    RECT Client;
    GetClientRect(List.Handle(), &Client);
    return Client.right;
  }

  // The list painted through WM_PAINT into a memory DC of its client size.
  std::unique_ptr<TMemoryDC> PaintList() {
    RECT Client;
    GetClientRect(List.Handle(), &Client);
    auto Dc = std::make_unique<TMemoryDC>(Client.right, Client.bottom);
    // Cleared first, so CellOf sees only the cells of this one paint.
    Cells.clear();
    // The memory DC travels in wParam, so the list paints into it rather than the screen;
    // SendMessage returns only after the painting is done.
    SendMessageW(List.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc->Handle()), 0);
    return Dc;
  }

  // Returns the first matching record, or nullptr if that cell was not painted; the pointer stays
  // valid only until the next PaintList clears Cells.
  const TPaintedCell* CellOf(int Row, int Column) const {
    for (const TPaintedCell& Cell : Cells)
      if (Cell.Row == Row && Cell.Column == Column) return &Cell;
    return nullptr;
  }

  TTestForm Form;
  TVirtualList List;
  std::vector<TPaintedCell> Cells;
};

// Example: with fixed widths of 120 + 150 = 270, a 250-wide list leaves nothing positive for
// column 2, so it keeps its minimum of 91.
TEST_F(VirtualListTest, TheGrowingColumnTakesTheRestButNeverLessThanItsWidth) {
  EXPECT_EQ(List.ColumnCount(), 3);
  EXPECT_EQ(List.ColumnWidth(2), ClientWidth() - 270);
  List.SetBounds(10, 10, 460, 250);
  EXPECT_EQ(List.ColumnWidth(2), ClientWidth() - 270);
  List.SetBounds(10, 10, 250, 250);
  EXPECT_EQ(List.ColumnWidth(2), 91);
  List.SetBounds(10, 10, 400, 250);

  // The user widens the first column on the header: the last one gives way.
  HDITEMW Item{};
  // Setting the width through the header stands in for a user's drag; the fixed part becomes 130 +
  // 150 = 280.
  Item.mask = HDI_WIDTH;
  Item.cxy = 130;
  SendMessageW(List.Header(), HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&Item));
  EXPECT_EQ(List.ColumnWidth(0), 130);
  EXPECT_EQ(List.ColumnWidth(2), ClientWidth() - 280);

  // Taken before growth is switched off with -1; widening the list afterwards must leave it
  // unchanged.
  const int Fitted = List.ColumnWidth(2);
  List.SetGrowColumn(-1);
  List.SetBounds(10, 10, 460, 250);
  EXPECT_EQ(List.ColumnWidth(2), Fitted) << "no longer grows";
}

TEST_F(VirtualListTest, TheOwnerPaintsEachCellOverTheRowsBackground) {
  // Five rows, with row 1 selected across the full row.
  List.SetRowCount(5);
  List.SetFullRowSelect(true);
  List.SetSelectedRow(1);
  auto Dc = PaintList();
  // Row 4, column 2 is the last cell, so all fifteen cells were painted.
  ASSERT_NE(CellOf(4, 2), nullptr);
  const TPaintedCell& First = *CellOf(0, 0);
  const RECT Row = List.RowRect(0);
  EXPECT_EQ(First.Cell.left, Row.left);
  EXPECT_EQ(First.Cell.top, Row.top);
  EXPECT_EQ(First.Cell.right, Row.left + 120);
  // Content is Cell shrunk by CellMargin on the left and on the right.
  EXPECT_EQ(First.Content.left, First.Cell.left + List.CellMargin());
  EXPECT_EQ(First.Content.right, First.Cell.right - List.CellMargin());
  EXPECT_FALSE(First.Selected);
  EXPECT_TRUE(CellOf(1, 2)->Selected);

  // The middle of row 0; SelectedY below is one row height further down, the middle of row 1.
  const int Y = (Row.top + Row.bottom) / 2;
  // x + 1 lies in column 0's margin, x + 10 in its content, and x + 130 in column 1, which starts
  // at 120.
  EXPECT_EQ(Dc->Pixel(Row.left + 1, Y), Back) << "margin of an unselected row";
  EXPECT_EQ(Dc->Pixel(Row.left + 10, Y), ColumnColors[0]);
  EXPECT_EQ(Dc->Pixel(Row.left + 130, Y), ColumnColors[1]);
  const int SelectedY = Y + (Row.bottom - Row.top);
  // The selection colour is the highlight while the list has keyboard focus, and the button face
  // otherwise.
  const TColor Selection = ColorToRGB(GetFocus() == List.Handle() ? clHighlight : clBtnFace);
  EXPECT_EQ(Dc->Pixel(Row.left + 1, SelectedY), Selection);
  // x + 121 is in column 1's margin, which full-row select also paints in the selection colour.
  EXPECT_EQ(Dc->Pixel(Row.left + 121, SelectedY), Selection);

  // Without full-row select only the first column shows the selection.
  List.SetFullRowSelect(false);
  Dc = PaintList();
  EXPECT_EQ(Dc->Pixel(Row.left + 1, SelectedY), Selection);
  // Without full-row select, column 1's margin keeps the background and its cell is reported
  // unselected.
  EXPECT_EQ(Dc->Pixel(Row.left + 121, SelectedY), Back);
  EXPECT_FALSE(CellOf(1, 1)->Selected);

  // A column dragged to the front is painted there.
  int Order[] = {2, 0, 1};
  // Sent straight to the list, as a header drag would set it; column 2 then starts at the row's
  // left, and column 0 starts after column 2's width.
  SendMessageW(List.Handle(), LVM_SETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(Order));
  EXPECT_EQ(List.ColumnOrder(), (std::vector<int>{2, 0, 1}));
  PaintList();
  EXPECT_EQ(CellOf(0, 2)->Cell.left, Row.left);
  EXPECT_EQ(CellOf(0, 0)->Cell.left, Row.left + List.ColumnWidth(2));
}

TEST_F(VirtualListTest, RowsScrollIntoViewAndAreSelectedByTheMouse) {
  List.SetRowCount(300);
  EXPECT_EQ(List.RowCount(), 300);
  EXPECT_EQ(List.TopRow(), 0);
  // The list is about 250 pixels high, so bringing row 299 fully into view puts the top row beyond
  // 250.
  List.ScrollIntoView(299);
  RECT Client;
  GetClientRect(List.Handle(), &Client);
  const RECT Last = List.RowRect(299);
  EXPECT_GT(List.TopRow(), 250);
  EXPECT_LE(Last.bottom, Client.bottom);
  EXPECT_GE(Last.top, 0);

  List.SetSelectedRow(3);
  EXPECT_EQ(List.SelectedRow(), 3);
  // Row 3 lies above the visible range, so selecting it scrolls back until it is the top row.
  EXPECT_EQ(List.TopRow(), 3) << "selecting shows the row";

  const RECT Row = List.RowRect(5);
  const LPARAM At = MAKELPARAM(Row.left + 20, (Row.top + Row.bottom) / 2);
  // Posted rather than sent, so the list handles the click inside PumpUntil's message loop;
  // PumpUntil returns once row 5 is selected.
  PostMessageW(List.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At);
  PostMessageW(List.Handle(), WM_LBUTTONUP, 0, At);
  EXPECT_TRUE(PumpUntil([&] { return List.SelectedRow() == 5; }));

  List.SetRowCount(0);
  const RECT Gone = List.RowRect(0);
  // With no rows left, the rectangle of row 0 is empty.
  EXPECT_TRUE(IsRectEmpty(&Gone));
}

TEST_F(VirtualListTest, TheHeaderBackgroundIsTheOwnersAndTheCaptionsTheLists) {
  struct TPiece {
    int Column;
    RECT Rect;
  };
  std::vector<TPiece> Pieces;
  constexpr TColor Area = RGB(0x20, 0x40, 0x60), Line = RGB(0xF0, 0x10, 0x10);
  // Column -1 is a background area, the rest are column items; areas are filled and each column
  // gets a line on its last pixel column.
  List.OnDrawHeader = [&](const THeaderPaint& Paint) {
    Pieces.push_back({Paint.Column, Paint.Rect});
    if (Paint.Column < 0) {
      Paint.Canvas.SetBrush(Area);
      Paint.Canvas.FillRect(Paint.Rect);
    } else {
      Paint.Canvas.SetPen(Line);
      Paint.Canvas.MoveTo(Paint.Rect.right - 1, Paint.Rect.top);
      Paint.Canvas.LineTo(Paint.Rect.right - 1, Paint.Rect.bottom);
    }
  };
  List.SetGrowColumn(-1);
  // 120 + 150 + 91 = 361, leaving header space to the right of column 2, which is why the last
  // piece starts at 361.
  List.SetColumnWidth(2, 91);  // leaves room right of the last column
  RECT Client;
  GetClientRect(List.Header(), &Client);
  ASSERT_GT(Client.bottom, 5);
  TMemoryDC Dc(Client.right, Client.bottom);
  SendMessageW(List.Header(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);

  // Every column: its area first, then the column; then the rest of the header.
  ASSERT_EQ(Pieces.size(), 7u);
  for (int Column = 0; Column < 3; ++Column) {
    EXPECT_EQ(Pieces[2 * Column].Column, -1);
    EXPECT_EQ(Pieces[2 * Column + 1].Column, Column);
    EXPECT_TRUE(EqualRect(&Pieces[2 * Column].Rect, &Pieces[2 * Column + 1].Rect));
    EXPECT_EQ(Pieces[2 * Column].Rect.top, 0);
    EXPECT_EQ(Pieces[2 * Column].Rect.bottom, Client.bottom);
  }
  EXPECT_EQ(Pieces[6].Column, -1);
  EXPECT_EQ(Pieces[6].Rect.left, 361);
  EXPECT_EQ(Pieces[6].Rect.right, Client.right);

  // x = 119 and x = 269 are the last pixels of columns 0 and 1 (120 - 1 and 270 - 1), where the
  // lines go; x = 118 is still area fill.
  EXPECT_EQ(Dc.Pixel(119, Client.bottom / 2), Line);
  EXPECT_EQ(Dc.Pixel(269, 1), Line);
  EXPECT_EQ(Dc.Pixel(118, Client.bottom - 1), Area);
  EXPECT_EQ(Dc.Pixel(Client.right - 2, 1), Area);
  // Any pixel in the first 100 columns that is not the owner's fill counts, so more than 10 shows
  // the list drew the caption over the owner's background.
  int Caption = 0;  // the caption's glyphs, in any shade other than the owner's two
  for (int X = 0; X < 100; ++X)
    for (int Y = 0; Y < Client.bottom; ++Y) Caption += Dc.Pixel(X, Y) != Area;
  EXPECT_GT(Caption, 10);
}

TEST_F(VirtualListTest, ARightClickSelectsTheRowAndRunsThePopupMenu) {
  List.SetRowCount(20);
  TPopupMenu Menu;
  bool Cleared = false;
  // Clearing the log is the item's action, and Cleared is what ends the retry loop below.
  Menu.Add(L"&Clear Log", [&] {
    Cleared = true;
    List.SetRowCount(0);
  });
  int Selected = -1;
  // Runs once the menu is up: it records the selection at that moment, expected to be row 4 from
  // the right-click, then posts Down and Return, which pick the menu's first item.
  Menu.OnPopup = [&] {
    Selected = List.SelectedRow();
    PostMessageW(List.Handle(), WM_KEYDOWN, VK_DOWN, 1);
    PostMessageW(List.Handle(), WM_KEYDOWN, VK_RETURN, 1);
  };
  List.SetPopupMenu(&Menu);
  const RECT Row = List.RowRect(4);
  const POINT Client{Row.left + 30, (Row.top + Row.bottom) / 2};
  const POINT Screen = List.ClientToScreen(Client);
  // Another program's window taking the activation closes an open menu: then it is tried again.
  for (int Try = 0; Try < 3 && !Cleared; ++Try) {
    // Each try brings the form to the front and puts the real cursor over row 4 before posting the
    // click.
    SetForegroundWindow(Form.Handle());
    SetCursorPos(Screen.x, Screen.y);
    PostMessageW(List.Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(Client.x, Client.y));
    PostMessageW(List.Handle(), WM_RBUTTONUP, 0, MAKELPARAM(Client.x, Client.y));
    // Waits up to 5000 ms for the item to run.
    PumpUntil([&] { return Cleared; }, 5000);
  }
  EXPECT_TRUE(Cleared);
  EXPECT_EQ(Selected, 4);
  EXPECT_EQ(List.RowCount(), 0);

  // The context-menu key opens it too.
  Cleared = false;
  // Rows again, since the first run of the menu item emptied the list.
  List.SetRowCount(3);
  for (int Try = 0; Try < 3 && !Cleared; ++Try)
    SendMessageW(List.Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List.Handle()), -1);
  EXPECT_TRUE(Cleared);
}

}  // namespace
