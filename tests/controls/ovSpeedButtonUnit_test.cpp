/*
 * Tests for TovSpeedButton, driven by window messages sent to a visible popup host. The tests
 * cover how the glyph count follows the bitmap size, which strip image each state uses, and group
 * latching with click delivery. They also check hover tracking against a fake timer clock and
 * painting of a disabled button. Clicks and moves are sent to the host at client coordinates, so
 * each button is reached only through its bounds.
 */
#include "controls/ovSpeedButtonUnit.h"

#include "platform/ovTimer.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the bitmap's size matters here, since its pixels are never set; the screen DC gives it the
// screen's format.
TGdiBitmap MakeBitmap(int Width, int Height) {
  const TClientDC Screen(nullptr);
  return TGdiBitmap(CreateCompatibleBitmap(Screen.Handle(), Width, Height));
}

class SpeedButtonTest : public ::testing::Test {
protected:
  // The host is brought to the foreground so that synthetic mouse input acts as it would on an
  // active window.
  void SetUp() override {
    ASSERT_TRUE(CreateTopLevel(Host, RECT{100, 100, 300, 200}, WS_POPUP | WS_VISIBLE));
    SetForegroundWindow(Host.Handle());
    SetActiveWindow(Host.Handle());
  }

  // Presses 5 pixels inside the button's top-left corner, then releases at the same point, so the
  // release lands on the button.
  void Click(TovSpeedButton& Button) {
    const RECT B = Button.BoundsRect();
    const LPARAM At = MAKELPARAM(B.left + 5, B.top + 5);
    SendMessageW(Host.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At);
    SendMessageW(Host.Handle(), WM_LBUTTONUP, 0, At);
  }

  TTestHost Host;
};

TEST_F(SpeedButtonTest, NumGlyphsFromTheGlyphSize) {
  TovSpeedButton Button(Host);
  struct TCase {
    int Width, Height;
    TNumGlyphs Before, After;
  };
  // Expected glyph counts: 64x16 holds four 16-wide images, so 1 becomes 4, and 32x16 becomes 2.
  // An 80x16 bitmap, with five images, turns 3 into 1. A 50x16 bitmap, which is not a whole
  // multiple, keeps 3.
  const TCase Cases[] = {{64, 16, 1, 4}, {80, 16, 3, 1}, {50, 16, 3, 3}, {32, 16, 1, 2}};
  for (const TCase& Case : Cases) {
    Button.SetNumGlyphs(Case.Before);
    const TGdiBitmap Glyph = MakeBitmap(Case.Width, Case.Height);
    Button.SetGlyph(Glyph.Get());
    EXPECT_EQ(Button.NumGlyphs(), Case.After) << Case.Width << "x" << Case.Height;
    // Because the button keeps its own copy, the test's bitmap can be freed at the end of each
    // pass.
    EXPECT_NE(Button.Glyph(), Glyph.Get());  // a copy
  }
  // A margin below -1 is refused: the first call leaves the starting -1, and the later one keeps
  // 3.
  Button.SetMargin(-2);
  EXPECT_EQ(Button.Margin(), -1);
  Button.SetMargin(3);
  Button.SetMargin(-2);
  EXPECT_EQ(Button.Margin(), 3);
}

TEST_F(SpeedButtonTest, ImageByStateAndNumGlyphs) {
  // 0 is the whole bitmap.
  const int Expected[4][4] = {
      // bsUp, bsDisabled, bsDown, bsExclusive
      {0, 0, 0, 0},
      {1, 2, 1, 1},
      {1, 2, 3, 3},
      {1, 2, 3, 4},
  };
  // A state with no image of its own in the strip falls back to image 1, for example bsDown with 2
  // glyphs.
  const TButtonState States[] = {bsUp, bsDisabled, bsDown, bsExclusive};
  for (int N = 1; N <= 4; ++N)
    for (int S = 0; S < 4; ++S)
      EXPECT_EQ(TovSpeedButton::GlyphImage(static_cast<TNumGlyphs>(N), States[S]),
                Expected[N - 1][S])
          << N << " glyphs, state " << S;
}

TEST_F(SpeedButtonTest, GroupLatchingAndClicks) {
  TovSpeedButton First(Host), Second(Host);
  // First keeps its default bounds, which cover (5,5); Second starts at x=30, so the clicks and
  // moves for each do not overlap.
  Second.SetBounds(30, 0, 25, 25);
  First.SetGroupIndex(1);
  Second.SetGroupIndex(1);
  std::wstring Log;
  First.OnClick = [&](TControl&) { Log += L"first "; };
  Second.OnClick = [&](TControl&) { Log += L"second "; };
  Click(First);
  EXPECT_TRUE(First.Down());
  EXPECT_EQ(First.State(), bsExclusive);
  Click(Second);
  EXPECT_TRUE(Second.Down());
  EXPECT_FALSE(First.Down());
  EXPECT_EQ(First.State(), bsUp);
  // Clicking the already latched button in a group keeps it down, but OnClick still fires.
  Click(Second);  // stays latched, still clicks
  EXPECT_TRUE(Second.Down());
  EXPECT_EQ(Log, L"first second second ");

  // A press dragged off the button and released there does not click.
  TovSpeedButton Plain(Host);
  Plain.SetBounds(60, 0, 25, 25);
  Plain.OnClick = [&](TControl&) { Log += L"plain "; };
  // A press at x=65 hits Plain. The move to x=150 leaves its bounds and shows it up again, so the
  // release there fires no click.
  SendMessageW(Host.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(65, 5));
  EXPECT_EQ(Plain.State(), bsDown);
  SendMessageW(Host.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 5));
  EXPECT_EQ(Plain.State(), bsUp);
  SendMessageW(Host.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(150, 5));
  EXPECT_EQ(Log, L"first second second ");
}

TEST_F(SpeedButtonTest, HoverMovesOnAtOnceAndEndsWithinATickAfterLeaving) {
  TFakeTimerClock Clock;
  TovSpeedButton First(Host), Second(Host);
  Second.SetBounds(30, 0, 25, 25);
  // Each move sets the real cursor as well as sending WM_MOUSEMOVE, so the message and the cursor
  // position agree.
  auto MoveTo = [&](int X, int Y) {
    const POINT Screen = Host.ClientToScreen(POINT{X, Y});
    SetCursorPos(Screen.x, Screen.y);
    SendMessageW(Host.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(X, Y));
  };
  MoveTo(5, 5);
  ASSERT_TRUE(First.MouseInControl());
  Clock.Advance(300);
  EXPECT_TRUE(First.MouseInControl());
  MoveTo(35, 5);
  EXPECT_FALSE(First.MouseInControl());
  EXPECT_TRUE(Second.MouseInControl());
  // Only the cursor moves here; no message is sent. Leaving is noticed on the next tracker tick,
  // which also stops the tracker.
  SetCursorPos(10, 10);  // off the host
  Clock.Advance(THoverTracker::Interval);
  EXPECT_FALSE(Second.MouseInControl());
  EXPECT_FALSE(TovSpeedButton::HoverTracker().Running());
}

TEST_F(SpeedButtonTest, ADisabledButtonWithAnEmptyGlyphPaints) {
  TovSpeedButton Button(Host);
  Button.SetText(L"Go");
  Button.SetEnabled(false);
  TMemoryDC Dc(200, 100);
  // The memory DC goes in wParam, so the paint lands in a bitmap whose pixels the test can read.
  SendMessageW(Host.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  EXPECT_EQ(Button.State(), bsDisabled);
  EXPECT_EQ(Dc.Pixel(0, 0), 0x8396A0u);  // the flat border
}

}  // namespace
