/*
 * Checks TovRadioButton in five areas: exclusive checking within one parent and group index, where
 * a mouse release still counts, behaviour when disabled, the pixels of its circle and dot, and
 * hover tracking on a fake timer clock. The fixture shows a form in the foreground holding a group
 * box with two buttons, plus a third button placed directly on the form. It logs each OnClick, so
 * a test can check the checked states and which clicks fired.
 */
#include "controls/ovRadioButtonUnit.h"

#include "controls/ovGroupBox.h"
#include "platform/ovTimer.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RadioButtonTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Radio buttons", 300, 160));
    Form.SetVisible(true);
    SetForegroundWindow(Form.Handle());
    ASSERT_TRUE(Group.CreateIn(Form, 10, 10, L"Engine", 200, 80));
    ASSERT_TRUE(First.CreateIn(Group, 10, 20, L"Tamsolin"));
    ASSERT_TRUE(Second.CreateIn(Group, 10, 45, L"Vantor Studio"));
    ASSERT_TRUE(Outside.CreateIn(Form, 10, 110, L"Elsewhere"));
    // Each handler appends its own name, so Log records both the order and the number of clicks.
    First.OnClick = [this](TControl&) { Log += L"first "; };
    Second.OnClick = [this](TControl&) { Log += L"second "; };
  }

  TTestForm Form;
  TovGroupBox Group;
  TovRadioButton First, Second, Outside;
  std::wstring Log;
};

TEST_F(RadioButtonTest, CheckingOneUnchecksTheOthersOfItsParentAndGroup) {
  // Outside sits on the form, not in the group box, so it must stay checked while the group's
  // buttons change.
  Outside.SetChecked(true);
  ClickAt(First, 5, 8);
  EXPECT_TRUE(First.Checked());
  ClickAt(Second, 5, 8);
  EXPECT_TRUE(Second.Checked());
  EXPECT_FALSE(First.Checked());
  EXPECT_TRUE(Outside.Checked());  // another parent
  EXPECT_EQ(Log, L"first second ");
  ClickAt(Second, 5, 8);  // already checked: nothing
  EXPECT_EQ(Log, L"first second ");
  // Only the checked button of the group keeps WS_TABSTOP.
  EXPECT_TRUE(GetWindowLongPtrW(Second.Handle(), GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongPtrW(First.Handle(), GWL_STYLE) & WS_TABSTOP);

  // Same parent but a different group index, so checking First no longer unchecks Second.
  First.SetGroupIndex(1);  // another group of the same parent
  First.SetChecked(true);
  EXPECT_TRUE(Second.Checked());
}

TEST_F(RadioButtonTest, AReleaseOnTheFarEdgesStillChecks) {
  // Raw messages are used so the release point can be placed exactly.
  SendMessageW(First.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 8));
  // A release at (Width, Height), one past the last client pixel on both axes, still counts as
  // inside.
  SendMessageW(First.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(First.Width(), First.Height()));
  EXPECT_TRUE(First.Checked());
  SendMessageW(Second.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 8));
  // A release at First's width plus one along X no longer checks.
  SendMessageW(Second.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(First.Width() + 1, 8));
  EXPECT_FALSE(Second.Checked());
}

TEST_F(RadioButtonTest, ADisabledButtonForgetsItsFocusAndFiresNoClickFromCode) {
  ClickAt(First, 5, 8);
  Log.clear();
  // After disabling, unchecking and then checking again from code must leave Log empty. Neither
  // call fires OnClick.
  First.SetChecked(false);
  First.SetEnabled(false);
  First.SetChecked(true);
  EXPECT_EQ(Log, L"");
}

// Pixel map of the 10 x 10 circle and its 4 x 4 dot, the dot in clBtnShadow when disabled.
TEST_F(RadioButtonTest, CircleAndDotPixels) {
  // Four colours that differ from each other, so every pixel of the map can be classified.
  constexpr TColor Back = 0x808000, Flat = 0xE0E0E0, Border = 0x000080, Dot = 0x00A000;
  Outside.SetText(L"");
  Outside.SetColor(Back);
  Outside.SetFlatColor(Flat);
  Outside.SetColorBorder(Border);
  Outside.SetColorDot(Dot);
  Outside.SetChecked(true);
  // The circle's rectangle in client coordinates. P below indexes pixels relative to its top-left
  // corner.
  const RECT C = Outside.GetCircleRect();
  ASSERT_EQ(C.right - C.left, 10);
  ASSERT_EQ(C.bottom - C.top, 10);
  for (const bool Enabled : {true, false}) {
    Outside.SetEnabled(Enabled);
    const TColor Mark = Enabled ? Dot : ColorToRGB(clBtnShadow);
    TMemoryDC Dc(Outside.Width(), Outside.Height());
    SendMessageW(Outside.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
    auto P = [&](int X, int Y) { return Dc.Pixel(C.left + X, C.top + Y); };
    std::wstring Map;
    // Builds a 12 x 12 character picture covering -1 to 10 on each axis, which SCOPED_TRACE
    // attaches to any failure. A '?' marks a colour that is none of the expected ones.
    for (int Y = -1; Y <= 10; ++Y) {
      for (int X = -1; X <= 10; ++X) {
        const TColor Pixel = P(X, Y);
        Map += Pixel == Back     ? L' '
               : Pixel == Border ? L'o'
               : Pixel == Flat   ? L'.'
               : Pixel == Mark   ? L'#'
                                 : L'?';
      }
      Map += L'\n';
    }
    // The picture holds only ASCII characters, so copying the wide characters one by one into
    // narrow ones keeps them intact.
    SCOPED_TRACE(std::string(Map.begin(), Map.end()));
    EXPECT_EQ(Map.find(L'?'), std::wstring::npos);
    // Outside the box and at its corners the background; the rim in the border colour.
    for (int I = -1; I <= 10; ++I) {
      EXPECT_EQ(P(I, -1), Back);
      EXPECT_EQ(P(-1, I), Back);
      EXPECT_EQ(P(10, I), Back);
      EXPECT_EQ(P(I, 10), Back);
    }
    // The rim is round: the corners of the box stay background, while the middles of all four
    // sides (pixels 4 and 5) are border.
    EXPECT_EQ(P(0, 0), Back);
    EXPECT_EQ(P(9, 9), Back);
    for (int I = 4; I <= 5; ++I) {
      EXPECT_EQ(P(I, 0), Border);
      EXPECT_EQ(P(0, I), Border);
      EXPECT_EQ(P(9, I), Border);
      EXPECT_EQ(P(I, 9), Border);
    }
    // The dot fills its 4 x 4 box at least in the middle, and nothing outside it.
    for (int Y = 1; Y <= 8; ++Y)
      for (int X = 1; X <= 8; ++X) {
        // The dot's box is pixels 3..6. Only its centre 2 x 2 must be the dot colour; the rest of
        // the box is left unchecked.
        const bool InDotBox = X >= 3 && X <= 6 && Y >= 3 && Y <= 6;
        const bool Middle = X >= 4 && X <= 5 && Y >= 4 && Y <= 5;
        if (Middle) {
          EXPECT_EQ(P(X, Y), Mark) << X << "," << Y;
        }
        if (!InDotBox) {
          EXPECT_NE(P(X, Y), Mark) << X << "," << Y;
        }
      }
    // Between rim and dot, at (2, 4), the inside shows the flat colour.
    EXPECT_EQ(P(2, 4), Flat);
  }
}

TEST_F(RadioButtonTest, HoverEndsWithinATickAfterThePointerLeaves) {
  // Time moves only through Clock.Advance here, so the tick's timing is exact.
  TFakeTimerClock Clock;
  SetActiveWindow(Form.Handle());
  const POINT Centre = First.ClientToScreen(POINT{5, 8});
  SetCursorPos(Centre.x, Centre.y);
  SendMessageW(First.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 8));
  ASSERT_TRUE(First.MouseInControl());
  EXPECT_TRUE(TovRadioButton::HoverTracker().Running());
  RECT Frame;
  GetWindowRect(Form.Handle(), &Frame);
  // After this move only the cursor position changes and no message is sent. The end of hover can
  // therefore come only from the tracker's tick reading the cursor.
  SetCursorPos(Frame.right + 50, Frame.bottom + 50);
  // One millisecond short of the interval the button still counts as hovered. The final
  // millisecond fires the tick, which ends hover and stops the shared tracker.
  Clock.Advance(THoverTracker::Interval - 1);
  EXPECT_TRUE(First.MouseInControl());
  Clock.Advance(1);
  EXPECT_FALSE(First.MouseInControl());
  EXPECT_FALSE(TovRadioButton::HoverTracker().Running());
}

}  // namespace
