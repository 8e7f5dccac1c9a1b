#include "platform/ovRichEdit.h"

#include "support/TestWindows.h"
#include "support/WindowPixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A form with an edit, the rich edit as the collector makes it (multi-line, Return a new line)
// and a push button, in the foreground so that real keys (SendInput) reach it; its messages run
// through the form's keyboard filter as in a program.
class RichEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Rich edit", 320, 150));
    TWindowParams Params;
    Params.Parent = &Form;
    Params.ClassName = L"EDIT";
    Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    Params.Bounds = RECT{10, 10, 150, 34};
    ASSERT_TRUE(Edit.Create(Params));
    ASSERT_TRUE(
        Rich.CreateIn(Form, RECT{10, 40, 300, 100},
                      WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN));
    Params.ClassName = L"BUTTON";
    Params.Text = L"Send";
    Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    Params.Bounds = RECT{10, 110, 90, 134};
    ASSERT_TRUE(Button.Create(Params));
    Form.SetVisible(true);
    SetForegroundWindow(Form.Handle());
    ASSERT_TRUE(PumpFormUntil([&] { return GetForegroundWindow() == Form.Handle(); }));
  }

  // Presses Key as a keyboard does (Shift held around it when asked).
  static void SendKey(WORD Key, bool Shift = false) {
    std::vector<INPUT> Inputs;
    auto Add = [&](WORD Code, DWORD Flags) {
      INPUT Input{};
      Input.type = INPUT_KEYBOARD;
      Input.ki.wVk = Code;
      Input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(Code, MAPVK_VK_TO_VSC));
      Input.ki.dwFlags = Flags;
      Inputs.push_back(Input);
    };
    if (Shift) Add(VK_SHIFT, 0);
    Add(Key, 0);
    Add(Key, KEYEVENTF_KEYUP);
    if (Shift) Add(VK_SHIFT, KEYEVENTF_KEYUP);
    SendInput(static_cast<UINT>(Inputs.size()), Inputs.data(), sizeof(INPUT));
  }
  // The key, then the form's messages until the focus moves or the focused control's text
  // changes.
  static bool Press(WORD Key, bool Shift = false) {
    const HWND Focus = GetFocus();
    const int Length = GetWindowTextLengthW(Focus);
    SendKey(Key, Shift);
    return PumpFormUntil(
        [&] { return GetFocus() != Focus || GetWindowTextLengthW(Focus) != Length; }, 5000);
  }
  // Types the letters and line breaks of Text.
  static void Type(const std::wstring& Text) {
    for (wchar_t Char : Text)
      ASSERT_TRUE(Press(Char == L'\n' ? VK_RETURN : LOBYTE(VkKeyScanW(Char))));
  }

  TTestForm Form;
  TWindow Edit, Button;
  TovRichEdit Rich;
};

TEST_F(RichEditTest, TabAndShiftTabMoveTheFocusAndReturnMakesANewLine) {
  EXPECT_FALSE(Rich.WantTabs());
  Edit.SetFocus();
  ASSERT_TRUE(Press(VK_TAB));
  EXPECT_EQ(GetFocus(), Rich.Handle());
  Type(L"one\ntwo");
  EXPECT_TRUE(Press(VK_TAB));
  EXPECT_EQ(GetFocus(), Button.Handle());
  EXPECT_EQ(Rich.Text(), L"one\r\ntwo");
  EXPECT_TRUE(Press(VK_TAB, true));
  EXPECT_EQ(GetFocus(), Rich.Handle());
  EXPECT_TRUE(Press(VK_TAB, true));
  EXPECT_EQ(GetFocus(), Edit.Handle());
  EXPECT_EQ(Rich.Text(), L"one\r\ntwo");
}

TEST_F(RichEditTest, WithWantTabsTheTabGoesIntoTheText) {
  Rich.SetWantTabs(true);
  Rich.SetFocus();
  Type(L"a");
  EXPECT_TRUE(Press(VK_TAB));
  EXPECT_EQ(GetFocus(), Rich.Handle());
  EXPECT_EQ(Rich.Text(), L"a\t");
}

TEST_F(RichEditTest, EscapeIsTheFormsAsInAnyOtherField) {
  Rich.SetFocus();
  Type(L"kept");
  // Asked for every key, the rich edit would close its parent on Escape.
  SendKey(VK_ESCAPE);
  EXPECT_FALSE(PumpFormUntil([&] { return !IsWindowVisible(Form.Handle()); }, 1000));
  EXPECT_EQ(GetFocus(), Rich.Handle());
  EXPECT_EQ(Rich.Text(), L"kept");
}

TEST_F(RichEditTest, BackgroundIsTheControlColour) {
  Rich.SetColor(RGB(219, 219, 219));
  Rich.Repaint();
  EXPECT_EQ(CaptureWindow(Rich.Handle())->Pixel(20, 40), RGB(219, 219, 219));  // inside the border
}

}  // namespace
