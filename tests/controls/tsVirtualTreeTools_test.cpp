/*
 * Checks the shared header look by painting onto a white memory DC and comparing every pixel with
 * what is expected. A column of -1 paints the whole area: a gradient over all rows but the last,
 * then a line. A real column index paints only that column's separator. The list fixture installs
 * the scroll bar hooks and uses the painter as its header callback. Its tests check the drawn
 * header and a skinned scroll bar attached to the list.
 */
#include "controls/tsVirtualTreeTools.h"

#include "controls/ovScrollBars.h"
#include "support/TestWindows.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr TColor White = 0xFFFFFF;
// The painter's output is compared against these colour values.
constexpr TColor GradientTop = 12698049, GradientBottom = 10921638, LineColor = 8026746;

// The gradient row Y of Rows rows from the top colour to the bottom one, channel by channel.
TColor GradientRow(int Y, int Rows) {
  // Each of the three 8-bit channels is interpolated on its own: step = (To - From) / Rows, and
  // channel = From + ceil(Y * step), masked to a byte. Y = 0 gives the top colour. Y only reaches
  // Rows - 1, so the bottom colour itself is never produced.
  TColor Result = 0;
  for (int Shift = 0; Shift < 24; Shift += 8) {
    const int From = (GradientTop >> Shift) & 0xFF, To = (GradientBottom >> Shift) & 0xFF;
    const float Step = static_cast<float>(To - From) / Rows;
    Result |= static_cast<TColor>((From + static_cast<int>(std::ceil(Y * Step))) & 0xFF) << Shift;
  }
  return Result;
}

// A white memory DC with one piece of header background painted on it.
void Paint(TMemoryDC& Dc, int Column, const RECT& Rect) {
  // The whole DC is filled white first, so any pixel the painter leaves alone reads as White.
  TCanvas Canvas(Dc.Handle());
  Canvas.SetBrush(White);
  Canvas.FillRect(RECT{0, 0, Dc.Width(), Dc.Height()});
  DrawHeaderBackground(THeaderPaint{Canvas, Column, Rect, false});
}

TEST(DrawHeaderBackgroundTest, TheAreaIsAGradientOverAllButTheLastRowWhichIsALine) {
  TMemoryDC Dc(60, 24);
  // Rows 2 to 20 take GradientRow(Y - 2, 19), and row 21 is the line. Columns outside 5..54 stay
  // white.
  const RECT Area{5, 2, 55, 22};  // 20 rows: 19 of gradient, then the line
  Paint(Dc, -1, Area);
  int Mismatches = 0;
  for (int Y = 0; Y < 24; ++Y)
    for (int X = 0; X < 60; ++X) {
      TColor Expected = White;
      if (X >= 5 && X < 55 && Y >= 2 && Y < 21) Expected = GradientRow(Y - 2, 19);
      if (X >= 5 && X < 55 && Y == 21) Expected = LineColor;
      if (Dc.Pixel(X, Y) != Expected && ++Mismatches < 10)
        ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << Dc.Pixel(X, Y)
                      << " instead of " << Expected;
    }
  EXPECT_EQ(Mismatches, 0);
  EXPECT_EQ(Dc.Pixel(5, 2), GradientTop);
  EXPECT_NE(Dc.Pixel(5, 20), GradientBottom) << "the last gradient row stays a step short";
}

TEST(DrawHeaderBackgroundTest, AColumnGetsOnlyItsSeparatorInItsLastPixelColumn) {
  TMemoryDC Dc(60, 24);
  Paint(Dc, 2, RECT{10, 2, 40, 22});
  int Mismatches = 0;
  for (int Y = 0; Y < 24; ++Y)
    for (int X = 0; X < 60; ++X) {
      // For the rectangle 10..39 by 2..21, the separator sits in x = 39 and covers rows 3 to 19.
      // It leaves the first row and the last two rows untouched.
      const TColor Expected = X == 39 && Y >= 3 && Y <= 19 ? LineColor : White;
      if (Dc.Pixel(X, Y) != Expected && ++Mismatches < 10)
        ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << Dc.Pixel(X, Y);
    }
  EXPECT_EQ(Mismatches, 0);
}

class LogListTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The hooks go in before the list exists; the scroll bar test asserts they are installed.
    InstallScrollBarHooks();
    ASSERT_TRUE(Form.CreateForm(L"Log list", 500, 300));
    ASSERT_TRUE(List.CreateIn(Form, RECT{10, 10, 410, 260}));
    List.AddColumn(L"Timestamp", 120);
    List.AddColumn(L"Message", 150);
    List.AddColumn(L"Details", 91);
    List.SetGrowColumn(2);
    List.OnDrawHeader = DrawHeaderBackground;
    Form.SetVisible(true);
  }

  TTestForm Form;
  TVirtualList List;
};

TEST_F(LogListTest, TheHeaderIsDrawnWithTheSharedLook) {
  RECT Client;
  GetClientRect(List.Header(), &Client);
  ASSERT_GT(Client.bottom, 8);
  TMemoryDC Dc(Client.right, Client.bottom);
  // The header paints into the DC passed in wParam, so its output can be read back pixel by pixel.
  SendMessageW(List.Header(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  const int Bottom = Client.bottom - 1;
  // The first column is 120 wide, so its separator falls in x = 119.
  EXPECT_EQ(Dc.Pixel(119, 1), LineColor) << "separator of the first column";
  EXPECT_EQ(Dc.Pixel(269, Bottom - 2), LineColor);
  EXPECT_EQ(Dc.Pixel(119, 0), GradientTop) << "the separator leaves the top row";
  EXPECT_EQ(Dc.Pixel(118, 0), GradientTop);
  // The header's gradient spans Bottom rows, one fewer than the client height, and the line takes
  // the last row.
  EXPECT_EQ(Dc.Pixel(118, Bottom - 1), GradientRow(Bottom - 1, Bottom));
  for (const int X : {0, 119, 200, static_cast<int>(Client.right) - 1})
    EXPECT_EQ(Dc.Pixel(X, Bottom), LineColor);
}

TEST_F(LogListTest, ASkinnedScrollBarServesTheList) {
  ASSERT_TRUE(ScrollBarHooksInstalled());
  TovScrollBar Bar;
  Bar.SetTarget(List.Handle());
  List.SetRowCount(300);
  UpdateWindow(List.Handle());
  ASSERT_TRUE(Bar.VertBar().Visible);
  // With 300 rows the bar's range ends at 299, and its position follows the list's top row.
  EXPECT_EQ(Bar.VertBar().ScrollInfo.nMax, 299);
  List.ScrollIntoView(299);
  EXPECT_GT(List.TopRow(), 0);
  EXPECT_EQ(Bar.VertBar().ScrollInfo.nPos, List.TopRow());

  // The bar's up arrow, pressed and released, scrolls the list one row.
  RECT Window;
  GetWindowRect(List.Handle(), &Window);
  const RECT Vert = VertBarRect(Bar.Frame(), Window);
  const POINT Arrow{(Vert.left + Vert.right) / 2, Vert.top + 3};
  const int Top = List.TopRow();
  // The hit test result is passed on to the button-down message, so the press reaches the part
  // under the arrow point.
  const LRESULT Hit = SendMessageW(List.Handle(), WM_NCHITTEST, 0, MAKELPARAM(Arrow.x, Arrow.y));
  SendMessageW(List.Handle(), WM_NCLBUTTONDOWN, Hit, MAKELPARAM(Arrow.x, Arrow.y));
  SendMessageW(List.Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(List.TopRow(), Top - 1);
  EXPECT_EQ(Bar.VertBar().ScrollInfo.nPos, Top - 1);
  // Detaching before Bar goes out of scope leaves the list with no link to a destroyed bar.
  Bar.SetTarget(nullptr);
}

}  // namespace
