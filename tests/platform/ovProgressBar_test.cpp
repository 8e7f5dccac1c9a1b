/*
 * Tests ProgressFillWidth, which turns a position in a range into filled pixels, from a table. It
 * also tests the progress bar control: clamping of position and range, the answers it gives to
 * PBM_GETPOS and PBM_GETRANGE from other code, and the pixels its WM_PAINT draws. The 204-pixel
 * bar has a one-pixel border and a one-pixel background gap on each side, leaving 200 inner
 * pixels, from x = 2 to x = 201.
 */
#include "platform/ovProgressBar.h"

#include "platform/ovForm.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The cases clamp positions outside the range. An empty or inverted range is full at or past Max
// and empty below it. 119/120 of 100 truncates to 99. INT_MIN..INT_MAX needs arithmetic wider than
// int to give 500, and a zero width fills nothing.
TEST(ProgressFillWidth, Table) {
  struct Case {
    int Min, Max, Position, Width, Expected;
  } Cases[] = {
      {0, 100, 0, 200, 0},
      {0, 100, 50, 200, 100},
      {0, 100, 100, 200, 200},
      {0, 120, 30, 120, 30},
      {0, 120, 119, 100, 99},
      {0, 100, 150, 200, 200},
      {0, 100, -5, 200, 0},
      {0, 0, 0, 200, 200},
      {0, 0, -1, 200, 0},
      {5, 3, 2, 200, 0},
      {5, 3, 3, 200, 200},
      {5, 3, 9, 200, 200},
      {0, INT_MAX, INT_MAX, 1000, 1000},
      {INT_MIN, INT_MAX, 0, 1000, 500},
      {0, 100, 50, 0, 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(ProgressFillWidth(C.Min, C.Max, C.Position, C.Width), C.Expected)
        << C.Min << ".." << C.Max << " at " << C.Position << " over " << C.Width;
}

class ProgressBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Progress", 300, 60));
    Form.SetColor(0xA6A6A6);
    ASSERT_TRUE(Bar.CreateIn(Form, 10, 10, 204, 20));
    Form.SetVisible(true);
    PumpPending();
  }
  void TearDown() override { Form.Destroy(); }

  // The pixel of the bar's face at X on its middle row, painted through its WM_PAINT.
  TColor FacePixel(int X) {
    // The bar paints into the DC passed in wParam, so its face can be read from a memory DC
    // without going through the screen.
    TMemoryDC Dc(Bar.Width(), Bar.Height());
    SendMessageW(Bar.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
    return Dc.Pixel(X, Bar.Height() / 2);
  }

  TForm Form;
  TovProgressBar Bar;
};

TEST_F(ProgressBarTest, PositionIsClampedAndReadableFromOutside) {
  Bar.SetRange(0, 120);
  Bar.SetPosition(30);
  EXPECT_EQ(SendMessageW(Bar.Handle(), PBM_GETPOS, 0, 0), 30);
  PBRANGE Range{};
  // With FALSE, PBM_GETRANGE returns the high limit and fills the PBRANGE. With TRUE, it returns
  // the low limit, 0 at 458.
  EXPECT_EQ(SendMessageW(Bar.Handle(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&Range)), 120);
  EXPECT_EQ(Range.iLow, 0);
  EXPECT_EQ(Range.iHigh, 120);
  EXPECT_EQ(SendMessageW(Bar.Handle(), PBM_GETRANGE, TRUE, 0), 0);
  Bar.SetPosition(500);
  EXPECT_EQ(Bar.Position(), 120);
  Bar.SetPosition(-3);
  EXPECT_EQ(Bar.Position(), 0);
  Bar.SetPosition(90);
  // A new maximum below the position pulls the position down to 60.
  Bar.SetMax(60);  // a smaller range pulls the position in
  EXPECT_EQ(Bar.Position(), 60);
}

TEST_F(ProgressBarTest, PaintsBorderBackgroundAndDonePart) {
  Bar.SetRange(0, 100);
  // 50 of 100 fills 100 of the 200 inner pixels, x = 2 to 101. Pixel 102 is background again.
  Bar.SetPosition(50);  // 200 inner pixels: 100 done
  EXPECT_EQ(FacePixel(0), Bar.ColorBorder());
  EXPECT_EQ(FacePixel(1), Bar.Color());
  EXPECT_EQ(FacePixel(2), Bar.BarColor());
  EXPECT_EQ(FacePixel(101), Bar.BarColor());
  EXPECT_EQ(FacePixel(102), Bar.Color());
  EXPECT_EQ(FacePixel(203), Bar.ColorBorder());
  Bar.SetPosition(100);
  // Full fills up to x = 201, the last inner pixel, next to the gap and border.
  EXPECT_EQ(FacePixel(201), Bar.BarColor());
}

TEST_F(ProgressBarTest, EmptyRangeDoesNotFailAndShowsFullWhenDone) {
  Bar.SetRange(0, 0);
  Bar.SetPosition(-1);
  EXPECT_EQ(Bar.Position(), 0);
  // Position -1 clamps to 0, which equals Max in the empty range, so the bar is drawn full.
  EXPECT_EQ(FacePixel(100), Bar.BarColor());
}

}  // namespace
