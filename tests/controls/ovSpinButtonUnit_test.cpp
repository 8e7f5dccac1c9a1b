/*
 * Tests the spin button by sending it mouse, key and focus messages directly through Perform. Each
 * up or down click records the fake clock's current time, so auto-repeat can be checked to the
 * millisecond. Advancing the fake clock is what fires the repeat timer. Every test begins from a
 * visible, foreground 20 by 10 button on a fresh form.
 */
#include "controls/ovSpinButtonUnit.h"

#include "platform/ovTimer.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class SpinButtonTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Spin button", 200, 100));
    // A width of 21 is asked for on purpose; the first test expects the odd column to be dropped.
    ASSERT_TRUE(Spin.CreateIn(Form, 20, 20, 21, 10));
    Spin.OnUpClick = [&](TControl& Sender) {
      EXPECT_EQ(&Sender, &Spin);
      // Recording Clock.Now() rather than a count lets the repeat test compare exact firing times.
      Ups.push_back(Clock.Now());
    };
    Spin.OnDownClick = [&](TControl&) { Downs.push_back(Clock.Now()); };
    ShowWindow(Form.Handle(), SW_SHOW);
    SetForegroundWindow(Form.Handle());
    // Show and foreground messages are processed here so focus and activation are settled before a
    // test starts.
    PumpPending();
  }
  void Press(int X, int Y) { Spin.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y)); }
  void Release(int X, int Y) { Spin.Perform(WM_LBUTTONUP, 0, MAKELPARAM(X, Y)); }

  // Declared first, so it is built before, and destroyed after, the form and button whose repeat
  // timer it drives.
  TFakeTimerClock Clock;
  TTestForm Form;
  TovSpinButton Spin;
  std::vector<unsigned long long> Ups, Downs;
};

TEST_F(SpinButtonTest, OddWidthLosesAColumnAndTheArrowsOverlapInOne) {
  EXPECT_EQ(Spin.Width(), 20);
  EXPECT_EQ(Spin.Height(), 10);
  const RECT Up = Spin.UpButton().BoundsRect(), Down = Spin.DownButton().BoundsRect();
  EXPECT_EQ(Up.left, 0);
  EXPECT_EQ(Up.right - Up.left, 10);
  // The down arrow starts at Width / 2 - 1, here 9, so column 9 belongs to both arrows. At a width
  // of 30 the same rule gives 14.
  EXPECT_EQ(Down.left, 9);
  EXPECT_EQ(Down.right - Down.left, 10);
  Spin.SetBounds(20, 20, 31, 16);
  EXPECT_EQ(Spin.Width(), 30);
  EXPECT_EQ(Spin.DownButton().BoundsRect().left, 14);
  // The built-in glyphs: 5 x 5, placed by their margin.
  BITMAP Info{};
  ASSERT_TRUE(GetObjectW(Spin.UpButton().Glyph(), sizeof(Info), &Info));
  EXPECT_EQ(Info.bmWidth, 5);
  EXPECT_EQ(Info.bmHeight, 5);
  ASSERT_TRUE(GetObjectW(Spin.DownButton().Glyph(), sizeof(Info), &Info));
  EXPECT_EQ(Info.bmHeight, 5);
  EXPECT_EQ(Spin.UpButton().Layout(), fblGlyphTop);
  EXPECT_EQ(Spin.DownButton().Layout(), fblGlyphBottom);
  // The margin is (Height - glyph height) / 4 with integer division: (16 - 5) / 4 = 2.
  EXPECT_EQ(Spin.UpButton().Margin(), (16 - 5) / 4);
}

TEST_F(SpinButtonTest, HeldArrowRepeatsAt400ThenEvery100AndOnceOnRelease) {
  Press(3, 3);
  Clock.Advance(399);
  EXPECT_TRUE(Ups.empty());
  // 399 + 601 puts the clock at 1000 ms. That is the first repeat at 400 ms plus six more every
  // 100 ms, seven clicks in all.
  Clock.Advance(601);  // to 1000 ms
  EXPECT_EQ(Ups, (std::vector<unsigned long long>{400, 500, 600, 700, 800, 900, 1000}));
  Release(3, 3);
  // Releasing over the arrow adds one final click. After that the timer stops, so a further second
  // adds nothing.
  EXPECT_EQ(Ups.size(), 8u);
  Clock.Advance(1000);
  EXPECT_EQ(Ups.size(), 8u);
  EXPECT_TRUE(Downs.empty());
}

TEST_F(SpinButtonTest, DraggingOffTheArrowPausesTheRepeat) {
  // x = 15 lies right of 9, where the down arrow begins.
  Press(15, 3);  // the down arrow
  Clock.Advance(500);
  EXPECT_EQ(Downs.size(), 2u);
  // y = 40 is outside the 10-pixel height, so the pointer is off the arrow while the button stays
  // held.
  Spin.Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(15, 40));
  Clock.Advance(300);
  EXPECT_EQ(Downs.size(), 2u);
  Spin.Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(15, 3));
  Clock.Advance(100);
  EXPECT_EQ(Downs.size(), 3u);
  Release(15, 40);  // released outside: no last click
  EXPECT_EQ(Downs.size(), 3u);
}

TEST_F(SpinButtonTest, ExceptionFromARepeatedClickIsReportedAndStopsTheRepeat) {
  std::vector<std::wstring> Errors;
  const TWindowErrorSink Previous =
      SetWindowErrorSink([&](const std::wstring& Text) { Errors.push_back(Text); });
  Spin.OnUpClick = [&](TControl&) {
    Ups.push_back(Clock.Now());
    throw std::runtime_error("click failed");
  };
  Press(3, 3);
  // The first repeat throws at 400 ms. The error goes to the sink, and the later second of clock
  // time produces no further clicks.
  Clock.Advance(400);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find(L"click failed"), std::wstring::npos);
  Clock.Advance(1000);
  EXPECT_EQ(Ups.size(), 1u);
  SetWindowErrorSink(Previous);
}

TEST_F(SpinButtonTest, KeysPressTheArrowsAndMoveTheFocusMark) {
  // Asking only for arrow keys leaves Tab and Return to dialog navigation.
  EXPECT_EQ(Spin.Perform(WM_GETDLGCODE), DLGC_WANTARROWS);
  Spin.SetFocus();
  PumpPending();
  EXPECT_TRUE(Spin.UpButton().TimeBtnState().Contains(tbFocusRect));
  Spin.Perform(WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(Ups.size(), 1u);
  // An arrow key clicks its own arrow and moves the focus mark to it. Space then clicks whichever
  // arrow holds that mark.
  Spin.Perform(WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Downs.size(), 1u);
  EXPECT_EQ(&Spin.FocusedButton(), &Spin.DownButton());
  EXPECT_TRUE(Spin.DownButton().TimeBtnState().Contains(tbFocusRect));
  EXPECT_FALSE(Spin.UpButton().TimeBtnState().Contains(tbFocusRect));
  Spin.Perform(WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(Downs.size(), 2u);
  Spin.Perform(WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Ups.size(), 2u);
}

}  // namespace
