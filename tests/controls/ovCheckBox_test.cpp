/*
 * Tests the check box through messages on a shown form that holds Box and a second box, Other,
 * which takes the focus away. OnClick and OnChange append "click " and "change " to one Log
 * string, so a test can compare the exact events and their order. The tests cover the check
 * square's position and scaling, which ways of changing the state raise which events, the press
 * and release rules, disabled behaviour, the painted tick, and hover tracking driven by a fake
 * timer clock.
 */
#include "controls/ovCheckBox.h"

#include "platform/ovTimer.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CheckBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Check boxes", 300, 120));
    Form.SetVisible(true);
    SetForegroundWindow(Form.Handle());
    ASSERT_TRUE(Other.CreateIn(Form, 10, 60, L"other"));
    // The caption's "&S" is the accelerator that the tests trigger with 's'.
    ASSERT_TRUE(Box.CreateIn(Form, 10, 10, L"&Start with Windows"));
    Box.OnClick = [this](TControl&) { Log += L"click "; };
    Box.OnChange = [this](TControl&) { Log += L"change "; };
  }

  TTestForm Form;
  TovCheckBox Box, Other;
  std::wstring Log;
};

TEST_F(CheckBoxTest, CheckRectRoundsHalvesToEvenAndScales) {
  struct TCase {
    int Height;
    TCheckBoxLayout Layout;
    RECT Expected;
  };
  // The square is 11 pixels each way, and its top is (Height - 11) / 2 with halves going to even.
  // For example, a height of 18 gives 3.5, which becomes 4. With checkboxRight on a 121-wide box,
  // the square runs from 109 to 120.
  const TCase Cases[] = {
      {16, checkboxLeft, {1, 2, 12, 13}},  // 2.5 -> 2
      {17, checkboxLeft, {1, 3, 12, 14}},  // 3
      {18, checkboxLeft, {1, 4, 12, 15}},  // 3.5 -> 4
      {17, checkboxRight, {109, 3, 120, 14}},
  };
  for (const TCase& Case : Cases) {
    Box.SetBounds(10, 10, 121, Case.Height);
    Box.SetLayout(Case.Layout);
    const RECT R = Box.GetCheckRect();
    EXPECT_TRUE(EqualRect(&R, &Case.Expected))
        << Case.Height << ": " << R.left << "," << R.top << "," << R.right << "," << R.bottom;
  }
  Box.SetLayout(checkboxLeft);
  Box.SetBounds(10, 10, 121, 17);
  // A scale of 3/2 turns the square's 11 into 16 and the box's height of 17 into 25.
  Box.ScaleBy(3, 2);
  EXPECT_EQ(Box.CheckBoxWidth(), 16);
  EXPECT_EQ(Box.Height(), 25);
  const RECT Scaled = Box.GetCheckRect();
  EXPECT_EQ(Scaled.right - Scaled.left, 16);
  EXPECT_EQ(Scaled.top, 4);  // (25 - 16) / 2 = 4.5 -> 4
}

// The events of each way to change the box.
TEST_F(CheckBoxTest, ClickAndChangeEventsByWayOfChange) {
  struct TCase {
    const char* Name;
    std::function<void()> Act;
    const wchar_t* Expected;
  };
  // Each case is run after the focus has moved to Other and Log has been cleared, and each must
  // flip Checked. Changing the state by code raises nothing while unfocused and only "click "
  // while focused.
  const TCase Cases[] = {
      {"mouse, focus enabled", [&] { ClickAt(Box, 20, 8); }, L"click change "},
      {"mouse, focus disabled",
       [&] {
         // FocusEnabled is put back at the end so the later cases start from the same setup.
         Box.SetFocusEnabled(false);
         ClickAt(Box, 20, 8);
         Box.SetFocusEnabled(true);
       },
       L"change "},
      {"code while unfocused", [&] { Box.SetChecked(!Box.Checked()); }, L""},
      {"code while focused",
       [&] {
         Box.SetFocus();
         // Log is cleared after SetFocus, so only the events from SetChecked are compared.
         Log.clear();
         Box.SetChecked(!Box.Checked());
       },
       L"click "},
      {"accelerator",
       [&] {
         // The accelerator goes to Other, the focused window, with Alt marked by bit 29.
         PostMessageW(Other.Handle(), WM_SYSCHAR, L's', 1 << 29);
         PumpForm();
       },
       L"click change "},
      {"space",
       [&] {
         Box.SetFocus();
         Log.clear();
         PostMessageW(Box.Handle(), WM_CHAR, L' ', 1);
         PumpForm();
       },
       L"click change "},
  };
  // The cases share one box, so its state alternates from case to case, and each case is checked
  // only for a flip.
  for (const TCase& Case : Cases) {
    Other.SetFocus();
    Log.clear();
    const bool Before = Box.Checked();
    Case.Act();
    EXPECT_EQ(Log, Case.Expected) << Case.Name;
    EXPECT_NE(Box.Checked(), Before) << Case.Name;
  }
}

TEST_F(CheckBoxTest, PressInsideReleaseOutsideDoesNotToggle) {
  SendMessageW(Box.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 8));
  EXPECT_TRUE(Box.MouseIsDown());
  SendMessageW(Box.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 8));
  // The box is 121 wide, so client x 121 lies one past its last column.
  SendMessageW(Box.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(121, 8));  // the right edge is outside
  EXPECT_FALSE(Box.Checked());
  EXPECT_FALSE(Box.MouseIsDown());
  EXPECT_TRUE(Log.empty());
}

TEST_F(CheckBoxTest, ADisabledBoxTakesNoKeysAndReportsNoCodeChange) {
  Box.SetFocus();
  ASSERT_TRUE(Box.FocusFlag());
  Box.SetEnabled(false);
  // Disabling a focused box clears its focus flag. After that, neither Space nor the accelerator
  // reaches it, and SetChecked by code raises no event.
  EXPECT_FALSE(Box.FocusFlag());
  PostMessageW(Form.Handle(), WM_CHAR, L' ', 1);
  PostMessageW(Form.Handle(), WM_SYSCHAR, L's', 1 << 29);
  PumpForm();
  Box.SetChecked(true);
  EXPECT_EQ(Log, L"");
}

// Pixel map of the square: frame, inside and the tick, the tick in clBtnShadow when disabled.
TEST_F(CheckBoxTest, TickPixelsAndTheirDisabledColour) {
  constexpr TColor Inside = 0x20C020, Border = 0x402010, Tick = 0x0000FF;
  // The empty caption and the opaque background leave only the square to compare against the
  // expected grid.
  Box.SetText(L"");
  Box.SetTransparent(false);
  Box.SetColor(Inside);
  Box.SetColorBorder(Border);
  Box.SetColorCheck(Tick);
  Box.SetChecked(true);
  const RECT S = Box.GetCheckRect();
  // The tick's six 45-degree lines: start, direction, length (end point left out).
  struct TLine {
    int X, Y, Dx, Length;
  };
  // For example, {2, 4, 1, 4} marks (2, 4), (3, 5), (4, 6) and (5, 7), and {8, 2, -1, 4} runs from
  // (8, 2) down-left to (5, 5).
  const TLine Lines[] = {{2, 4, 1, 4},  {2, 5, 1, 3},  {2, 6, 1, 3},
                         {8, 2, -1, 4}, {8, 3, -1, 4}, {8, 4, -1, 3}};
  for (const bool Enabled : {true, false}) {
    Box.SetEnabled(Enabled);
    const TColor Mark = Enabled ? Tick : ColorToRGB(clBtnShadow);
    // The grid is indexed [Y][X]: a border ring at 0 and 10, and the inside colour elsewhere.
    std::vector<std::vector<TColor>> Expected(11, std::vector<TColor>(11, Inside));
    for (int I = 0; I < 11; ++I)
      Expected[0][I] = Expected[10][I] = Expected[I][0] = Expected[I][10] = Border;
    for (const TLine& Line : Lines)
      for (int I = 0; I < Line.Length; ++I) Expected[Line.Y + I][Line.X + Line.Dx * I] = Mark;
    TMemoryDC Dc(Box.Width(), Box.Height());
    SendMessageW(Box.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
    int Mismatches = 0;
    // Only the first seven mismatches of each pass are reported, so one wrong colour cannot flood
    // the output.
    for (int Y = 0; Y < 11; ++Y)
      for (int X = 0; X < 11; ++X)
        if (Dc.Pixel(S.left + X, S.top + Y) != Expected[Y][X] && ++Mismatches < 8)
          ADD_FAILURE() << (Enabled ? "enabled" : "disabled") << " pixel " << X << "," << Y << ": "
                        << std::hex << Dc.Pixel(S.left + X, S.top + Y);
  }
}

TEST_F(CheckBoxTest, HoverMovesToTheNextBoxAtOnceAndEndsWithinATickAfterLeaving) {
  TFakeTimerClock Clock;
  // The form is made active so the hover tracking sees the cursor over its own windows.
  SetActiveWindow(Form.Handle());
  auto Centre = [](TovCheckBox& Control) {
    return Control.ClientToScreen(POINT{Control.Width() / 2, Control.Height() / 2});
  };
  // Move places the real cursor and also sends the matching client WM_MOUSEMOVE, because hover
  // starts from the message while the tracker later checks the real cursor.
  auto Move = [](TovCheckBox& Control, POINT Screen) {
    SetCursorPos(Screen.x, Screen.y);
    const POINT Client = Control.ScreenToClient(Screen);
    SendMessageW(Control.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(Client.x, Client.y));
  };
  Move(Box, Centre(Box));
  ASSERT_TRUE(Box.MouseInControl());
  Clock.Advance(250);
  EXPECT_TRUE(Box.MouseInControl());

  Move(Other, Centre(Other));
  // Entering Other ends Box's hover at once, without waiting for a timer tick.
  EXPECT_FALSE(Box.MouseInControl());
  EXPECT_TRUE(Other.MouseInControl());

  RECT Frame;
  GetWindowRect(Form.Handle(), &Frame);
  // The cursor leaves without any message, so only the tracker's next tick, one Interval later,
  // can notice it.
  SetCursorPos(Frame.right + 50, Frame.bottom + 50);
  EXPECT_TRUE(Other.MouseInControl());
  Clock.Advance(THoverTracker::Interval);
  EXPECT_FALSE(Other.MouseInControl());
  // The tracker is shared through a static accessor and stops once no box is hovered.
  EXPECT_FALSE(TovCheckBox::HoverTracker().Running());
}

}  // namespace
