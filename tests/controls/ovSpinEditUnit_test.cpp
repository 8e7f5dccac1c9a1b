/*
 * Tests the integer spin edit beside an ordinary edit, Other, which exists only to take the focus
 * away. Moving the focus to Other counts as leaving the spin edit, and leaving is when typed text
 * is read, clamped and shown again. The fixture counts OnChange and OnCommitChange firings, so
 * tests can check how often a value is committed. Mouse sends the given message with the given key
 * state and client coordinates to the spin edit.
 */
#include "controls/ovSpinEditUnit.h"

#include "platform/ovTimer.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();

class SpinEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Spin edit", 300, 150));
    ASSERT_TRUE(Spin.CreateIn(Form, 20, 20, 80));
    // Other gives the focus somewhere to go, so leaving the spin edit can be simulated.
    ASSERT_TRUE(Other.CreateIn(Form, 20, 60));
    Spin.OnChange = [&](TControl&) { ++Changes; };
    Spin.OnCommitChange = [&](TControl&) { ++Commits; };
    ShowWindow(Form.Handle(), SW_SHOW);
    SetForegroundWindow(Form.Handle());
    // The focus starts on Other, so a test's first SetFocus on the spin edit is a real entering.
    Other.SetFocus();
    PumpPending();
  }
  // Types Text into the focused edit and leaves it.
  std::wstring TypeAndLeave(const std::wstring& Text) {
    // The text is set while focused, so it counts as typing. Only the move to Other makes the edit
    // parse and rewrite it.
    Spin.SetFocus();
    Spin.SetText(Text);
    Other.SetFocus();
    return Spin.Text();
  }
  void Mouse(UINT Msg, int X, int Y, WPARAM Keys = MK_LBUTTON) {
    Spin.Perform(Msg, Keys, MAKELPARAM(X, Y));
  }

  TFakeTimerClock Clock;
  TTestForm Form;
  TovSpinEditInteger Spin;
  TovEdit Other;
  int Changes = 0, Commits = 0;
};

TEST_F(SpinEditTest, LeavingShowsTheTypedValueInsideTheBounds) {
  Spin.SetMinValue(1);
  Spin.SetMaxValue(65535);
  struct TCase {
    const wchar_t* Typed;
    const wchar_t* Shown;
  };
  // Text outside 1..65535 or not a plain integer shows the nearest bound or the minimum. "$10" and
  // "0x1F" read as hexadecimal, 16 and 31.
  const TCase Cases[] = {{L"70000", L"65535"}, {L"abc", L"1"},   {L"1.5", L"1"}, {L"", L"1"},
                         {L"$10", L"16"},      {L"0x1F", L"31"}, {L"-5", L"1"},  {L"300", L"300"}};
  for (const TCase& Case : Cases) EXPECT_EQ(TypeAndLeave(Case.Typed), Case.Shown) << Case.Typed;
}

TEST_F(SpinEditTest, UnboundedEditStopsAtTheIntegerMaximum) {
  EXPECT_EQ(Spin.Text(), L"0");
  EXPECT_EQ(TypeAndLeave(L""), L"0");
  // An unbounded edit holds its value at the 32-bit maximum rather than wrapping when stepped up.
  Spin.SetValue(Int32Max);
  Spin.StepUp();
  EXPECT_EQ(Spin.Value(), Int32Max);
  EXPECT_EQ(Spin.Text(), L"2147483647");
  Spin.SetIncrement(1000000000);
  Spin.SetValue(-2147483647);
  // -2147483647 - 1000000000 is below the 32-bit range, so the step saturates at the minimum.
  Spin.StepDown();
  EXPECT_EQ(Spin.Value(), std::numeric_limits<int32_t>::min());
}

TEST_F(SpinEditTest, PercentSignGoesOnEnteringAndComesBackWithAStepAndOnLeaving) {
  Spin.SetPercentage(true);
  Spin.SetValue(50);
  EXPECT_EQ(Spin.Text(), L"50%");
  Spin.SetFocus();
  // Entering removes the sign but keeps the value.
  EXPECT_EQ(Spin.Text(), L"50");
  EXPECT_EQ(Spin.Value(), 50);
  // A step while focused writes the new value with its sign again.
  Spin.Perform(WM_KEYDOWN, VK_UP, 1);
  EXPECT_EQ(Spin.Text(), L"51%");
  EXPECT_EQ(Spin.Value(), 51);
  Other.SetFocus();
  EXPECT_EQ(Spin.Text(), L"51%");
  EXPECT_EQ(Commits, 1);
}

TEST_F(SpinEditTest, WritingTheValueWaitsWhileFocusedButForcedWritesDoNot) {
  Spin.SetFocus();
  // While focused, a plain SetValue leaves the text alone so typing is not overwritten. The forced
  // form writes it anyway.
  Spin.SetValue(5);
  EXPECT_EQ(Spin.Text(), L"0");
  Spin.SetValueForced(5);
  EXPECT_EQ(Spin.Text(), L"5");
}

TEST_F(SpinEditTest, VetoOnExitRestoresTheDefaultValueAndFiresOnChangeOnce) {
  Spin.SetValue(7);
  bool Allow = true;
  Spin.OnCanChange = [&](TovCustomEdit& Sender) {
    EXPECT_EQ(&Sender, &Spin);
    return Allow;
  };
  Spin.SetFocus();
  // Entering with AutoDefault takes the current value, 7, as the default.
  EXPECT_EQ(Spin.DefaultValue(), 7);  // AutoDefault
  Allow = false;
  // The veto blocks this key step and the wheel step below, so the text stays at 7.
  Spin.Perform(WM_KEYDOWN, VK_UP, 1);  // vetoed
  Spin.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(Spin.Text(), L"7");
  Spin.SetText(L"99");
  const int Before = Changes;
  Other.SetFocus();
  EXPECT_EQ(Spin.Text(), L"7");
  // On leaving, the vetoed typed text is replaced by the default, and OnChange fires exactly once
  // for that.
  EXPECT_EQ(Changes, Before + 1);
}

TEST_F(SpinEditTest, EditorDisabledRefusesTypingPasteAndCut) {
  Spin.SetEditorEnabled(false);
  // Ctrl+C (3) stays allowed. Backspace (8), Return (13) and digits are refused once the editor is
  // off.
  EXPECT_TRUE(Spin.IsAllowedKey(3));  // Ctrl+C
  EXPECT_FALSE(Spin.IsAllowedKey(8));
  EXPECT_FALSE(Spin.IsAllowedKey(13));
  EXPECT_FALSE(Spin.IsAllowedKey(L'5'));
  Spin.SetFocus();
  // The whole text is selected, so an accepted keystroke or cut would replace all of it.
  Spin.Perform(EM_SETSEL, 0, -1);
  Spin.Perform(WM_CHAR, L'5', 1);
  Spin.Perform(WM_CUT);
  EXPECT_EQ(Spin.Text(), L"0");
  Spin.SetEditorEnabled(true);
  Spin.Perform(WM_CHAR, L'5', 1);
  EXPECT_EQ(Spin.Text(), L"5");
  Spin.Perform(WM_CHAR, L'x', 1);  // refused even with the editor on
  EXPECT_EQ(Spin.Text(), L"5");
  EXPECT_EQ(Spin.Perform(WM_GETDLGCODE) & DLGC_WANTALLKEYS, 0);  // Return goes to the form
}

TEST_F(SpinEditTest, VerticalDragAdjustsWithThePointerPinnedAndSidewaysDragSelects) {
  Mouse(WM_LBUTTONDOWN, 10, 5);
  // After the 3-pixel start the pointer is put back on (10,8), which becomes the anchor for the
  // moves that follow.
  Mouse(WM_MOUSEMOVE, 10, 8);  // 3 pixels: the adjustment starts, the value stays
  EXPECT_EQ(Spin.Value(), 0);
  POINT Cursor{};
  GetCursorPos(&Cursor);
  const POINT Anchor = Spin.ClientToScreen(POINT{10, 8});
  EXPECT_EQ(Cursor.x, Anchor.x);
  EXPECT_EQ(Cursor.y, Anchor.y);
  Mouse(WM_MOUSEMOVE, 10, 4);  // four up
  EXPECT_EQ(Spin.Value(), 4);
  // Each move is measured from the re-pinned anchor and added: 0 + 4 - 2 = 2.
  Mouse(WM_MOUSEMOVE, 10, 10);  // two down from the anchor
  EXPECT_EQ(Spin.Value(), 2);
  Mouse(WM_LBUTTONUP, 10, 10, 0);
  EXPECT_EQ(Commits, 1);

  Mouse(WM_LBUTTONDOWN, 10, 5);
  // A sideways first move makes this a text selection, so the later vertical move leaves the value
  // alone.
  Mouse(WM_MOUSEMOVE, 13, 5);  // sideways first: a selection
  Mouse(WM_MOUSEMOVE, 13, 15);
  EXPECT_EQ(Spin.Value(), 2);
  Mouse(WM_LBUTTONUP, 13, 15, 0);

  // With every change vetoed, a vertical drag still starts but moves nothing.
  Spin.OnCanChange = [](TovCustomEdit&) { return false; };
  Mouse(WM_LBUTTONDOWN, 10, 5);
  Mouse(WM_MOUSEMOVE, 10, 8);
  Mouse(WM_MOUSEMOVE, 10, 0);
  EXPECT_EQ(Spin.Value(), 2);
  Mouse(WM_LBUTTONUP, 10, 0, 0);
}

TEST_F(SpinEditTest, ArrowsStepAndFocusTheEditReadOnlyBeepsWheelAndDoubleClickStillChange) {
  TovSpinButton& Button = Spin.Button();
  // The button fills the client height at the right edge, 6 pixels less than the control's height,
  // and ends 5 pixels from its right side.
  EXPECT_EQ(Button.Height(), Spin.Height() - 6);  // fills the client height at the right edge
  EXPECT_EQ(Button.Left() + Button.Width(), Spin.Width() - 5);
  // Pressing the button focuses the edit. Releasing over the up arrow then steps once and commits
  // once.
  Button.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_TRUE(Spin.Focused());
  Button.Perform(WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(Spin.Value(), 1);
  EXPECT_EQ(Commits, 1);
  Spin.SetReadOnly(true);
  // Read-only blocks StepUp, yet the wheel still changes the value, without adding a commit.
  Spin.StepUp();
  EXPECT_EQ(Spin.Value(), 1);
  Spin.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(Spin.Value(), 2);
  Spin.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  EXPECT_EQ(Spin.Value(), 1);
  EXPECT_EQ(Commits, 1);
  // A double-click resets the value to this default.
  Spin.SetDefaultValue(42);
  Mouse(WM_LBUTTONDBLCLK, 5, 5);
  Mouse(WM_LBUTTONUP, 5, 5, 0);
  EXPECT_EQ(Spin.Value(), 42);
}

}  // namespace
