/*
 * Exercises the button control through real window messages on a shown test form. A fixture
 * creates buttons whose OnClick appends the button's name to a shared Log. Mouse presses go
 * through synchronous SendMessageW, so every handler has run before the next check. The tests
 * cover face colours per state, the painted rounded face with its focus frame, the rules for
 * press, leave and release, focus, group latching, the default and cancel keys, Space,
 * accelerators and the dotted down pattern. The keyboard tests post their messages and pump the
 * form, so keys are routed as they would be at run time.
 */
#include "controls/ovButton.h"

#include "controls/ovPaintTools.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs X into the low word and Y into the high word of an LPARAM, the layout that mouse messages
// carry.
LPARAM At(int X, int Y) { return MAKELPARAM(X, Y); }

class ButtonTest : public ::testing::Test {
protected:
  // The form is shown and brought to the foreground so that SetFocus and GetFocus work on its
  // children. An ASSERT here stops the test if the form cannot be created.
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Buttons", 320, 120));
    Form.SetVisible(true);
    SetForegroundWindow(Form.Handle());
  }

  // Makes a button whose OnClick writes Name into Log.
  void Make(TovButton& Button, const wchar_t* Name, int Left) {
    ASSERT_TRUE(Button.CreateIn(Form, Left, 10, Name));
    // Name is a pointer captured by value, so callers pass literals that live for the whole test.
    // The lambda also captures this, so the button must not outlive the fixture's Log.
    Button.OnClick = [this, Name](TControl&) { Log.push_back(Name); };
  }

  // Sends the button-down, each move and the button-up in that order. The moves carry MK_LBUTTON
  // as drags, and the up carries no key flags. Because every message is sent, the capture and
  // hover state are settled when Press returns.
  static void Press(TovButton& Button, POINT Down, std::initializer_list<POINT> Moves, POINT Up) {
    SendMessageW(Button.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(Down.x, Down.y));
    for (const POINT Move : Moves)
      SendMessageW(Button.Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(Move.x, Move.y));
    SendMessageW(Button.Handle(), WM_LBUTTONUP, 0, At(Up.x, Up.y));
  }

  TTestForm Form;
  std::vector<std::wstring> Log;
};

// Two buttons side by side whose clicks log "first" and "second".
class ButtonPairTest : public ButtonTest {
protected:
  void SetUp() override {
    // The base SetUp must run first, because Make creates its buttons as children of Form.
    ButtonTest::SetUp();
    Make(First, L"first", 10);
    Make(Second, L"second", 100);
  }

  // Members of the derived class are destroyed before the base's Form and Log, so the buttons go
  // away while their parent window and the log they write to still exist.
  TovButton First, Second;
};

TEST_F(ButtonTest, FaceColoursByState) {
  TovButton Button;
  Make(Button, L"b", 10);
  // GT and GB are what the cases expect for a resting face, so they must match the button's
  // default gradient. DGT and DGB become the down gradient just below.
  const TColor GT = 0xD1D1D1, GB = 0x929292, DGT = 0x404040, DGB = 0x808080;
  Button.SetDownGradientTop(DGT);
  Button.SetDownGradientBottom(DGB);
  // A group index is needed for SetDown to latch at all, as GroupLatchingWithoutAllowAllUp shows.
  Button.SetGroupIndex(1);
  struct TCase {
    bool HotTrack, Disabled, Down, Hover, UseDownGradient;
    TFaceColors Expected;
  };
  // Only HotTrack turns on the state colours, and Disabled beats Down and Hover. For example, case
  // 5 (hot, down, not hovered, down gradient on) uses DGT and DGB. Case 6 (down and hovered, no
  // down gradient) puts GB darkened by 20 on top and GT darkened by 10 at the bottom.
  const TCase Cases[] = {
      {false, true, true, true, true, {GT, GB}},
      {false, false, false, false, false, {GT, GB}},
      {true, true, false, false, false, {DarkenColor(GT, 10), GB}},
      {true, true, true, true, true, {DarkenColor(GT, 10), GB}},
      {true, false, true, false, true, {DGT, DGB}},
      {true, false, true, true, false, {DarkenColor(GB, 20), DarkenColor(GT, 10)}},
      {true, false, false, true, true, {LightenColor(GT, 30), GB}},
      {true, false, false, false, true, {GT, GB}},
  };
  for (const TCase& Case : Cases) {
    Button.SetHotTrack(Case.HotTrack);
    Button.SetEnabled(!Case.Disabled);
    // AllowAllUp is set before SetDown in every pass so that SetDown(false) can lift a button
    // latched by the previous case.
    Button.SetAllowAllUp(true);
    Button.SetDown(Case.Down);
    // MouseEnter and MouseLeave set the hover state directly, without moving the real cursor.
    Case.Hover ? Button.MouseEnter() : Button.MouseLeave();
    Button.SetUseDownGradient(Case.UseDownGradient);
    const TFaceColors Face = Button.FaceColors();
    EXPECT_EQ(Face, Case.Expected)
        << Case.HotTrack << Case.Disabled << Case.Down << Case.Hover << Case.UseDownGradient
        << std::hex << " got " << Face.Top << "," << Face.Bottom;
  }
  // The last case left HotTrack on, so Transparent is checked in that state.
  EXPECT_TRUE(Button.Transparent());  // follows HotTrack on this button
}

TEST_F(ButtonTest, RoundRectFaceWithFocusFrame) {
  constexpr int W = 12, H = 8;
  constexpr TColor Face = 0x30A050, Border = 0x102030, Corner = 0x0000C0;
  TovButton Button;
  ASSERT_TRUE(Button.CreateIn(Form, 10, 10, L"", W, H));
  // The form colour is what shows at corner pixels that fall outside the rounded border.
  Form.SetColor(Corner);
  Button.SetGradientTop(Face);
  Button.SetGradientBottom(Face);
  Button.SetBorderColor(Border);
  Button.SetShowFocusRect(true);
  Button.SetFocus();
  ASSERT_TRUE(Button.Focused());
  // The focus frame is expected in the border colour lightened by 40.
  const TColor Frame = LightenColor(Border, 40);

  TMemoryDC Dc(W, H);
  // Handing the memory DC to WM_PAINT in wParam lets every pixel be read back without capturing
  // the screen.
  SendMessageW(Button.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  // Border ring, a focus ring inside it and the face; each ring's corner pixels belong to it only
  // when its rounded region holds them (outside, the corner colour and the face show).
  const TGdiRegion Outer(CreateRoundRectRgn(0, 0, W + 1, H + 1, 2, 2));
  // Corner pixels are judged with PtInRegion against round-rect regions for the outer ring and the
  // ring one pixel inside it, so the expected picture follows GDI's own rounding.
  const TGdiRegion Inner(CreateRoundRectRgn(1, 1, W, H, 2, 2));
  // Outermost row or column gives Border, the next ring gives Frame, everything else gives Face.
  // For example, (5, 0) is Border, (3, 1) is Frame and (5, 3) is Face, while (0, 0) and (1, 1)
  // depend on the regions.
  auto Expected = [&](int X, int Y) {
    const bool OuterX = X == 0 || X == W - 1, OuterY = Y == 0 || Y == H - 1;
    if (OuterX && OuterY) return PtInRegion(Outer.Get(), X, Y) ? Border : Corner;
    if (OuterX || OuterY) return Border;
    const bool InnerX = X == 1 || X == W - 2, InnerY = Y == 1 || Y == H - 2;
    if (InnerX && InnerY) return PtInRegion(Inner.Get(), X, Y) ? Frame : Face;
    if (InnerX || InnerY) return Frame;
    return Face;
  };
  // Both maps are built as letter pictures, so a failure prints the whole 12 x 8 face once instead
  // of one message per pixel.
  std::wstring Map, Want;
  for (int Y = 0; Y < H; ++Y) {
    for (int X = 0; X < W; ++X) {
      const TColor Got = Dc.Pixel(X, Y), Should = Expected(X, Y);
      auto Letter = [&](TColor C) {
        // An unexpected colour becomes '?', so it stays visible in the printed map.
        return C == Corner   ? L'c'
               : C == Border ? L'B'
               : C == Frame  ? L'f'
               : C == Face   ? L'.'
                             : L'?';
      };
      Map += Letter(Got);
      Want += Letter(Should);
    }
    Map += L'\n';
    Want += L'\n';
  }
  EXPECT_EQ(Map, Want);
}

TEST_F(ButtonTest, PressLeaveReleaseGivesNoClickAndComingBackClicks) {
  TovButton Button;
  Make(Button, L"b", 10);
  // The press starts inside, is dragged out and is released outside, which must neither click nor
  // leave the down look.
  Press(Button, {5, 5}, {{40, 5}, {100, 5}}, {100, 5});
  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(Button.ShowDownVersion());

  Press(Button, {5, 5}, {{100, 5}, {75, 24}}, {75, 23});  // the row below the face still counts
  EXPECT_EQ(Log, std::vector<std::wstring>{L"b"});
  // The click also moves the focus to the button.
  EXPECT_TRUE(Button.Focused());
}

TEST_F(ButtonPairTest, WithoutFocusEnabledAClickLeavesTheFocusWhereItWas) {
  First.SetFocus();
  // Second still clicks, but the focus must stay on First.
  Second.SetFocusEnabled(false);
  Press(Second, {5, 5}, {}, {5, 5});
  EXPECT_EQ(Log, std::vector<std::wstring>{L"second"});
  EXPECT_TRUE(First.Focused());
}

TEST_F(ButtonPairTest, GroupLatchingWithoutAllowAllUp) {
  First.SetGroupIndex(1);
  Second.SetGroupIndex(1);
  Press(First, {5, 5}, {}, {5, 5});
  EXPECT_TRUE(First.Down());
  // While latched, the button reports bsExclusive, and the button it displaces goes back to bsUp.
  EXPECT_EQ(First.State(), bsExclusive);
  Press(Second, {5, 5}, {}, {5, 5});
  EXPECT_TRUE(Second.Down());
  EXPECT_FALSE(First.Down());
  EXPECT_EQ(First.State(), bsUp);
  Press(Second, {5, 5}, {}, {5, 5});  // the last one down stays down, and still clicks
  EXPECT_TRUE(Second.Down());
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"first", L"second", L"second"}));

  Second.SetAllowAllUp(true);  // the group takes it from the sender
  EXPECT_TRUE(First.AllowAllUp());
  Press(Second, {5, 5}, {}, {5, 5});
  EXPECT_FALSE(Second.Down());
  First.SetGroupIndex(0);
  First.SetDown(true);  // no group: never latched
  EXPECT_FALSE(First.Down());
}

TEST_F(ButtonTest, ReturnAndEscapeReachTheDefaultAndCancelButtons) {
  // A plain EDIT window gives the focus a place that is not a button, so the default button is the
  // one that is active.
  TWindow Edit;
  TWindowParams Params;
  Params.ClassName = L"EDIT";
  Params.Parent = &Form;
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
  Params.Bounds = RECT{10, 60, 100, 84};
  ASSERT_TRUE(Edit.Create(Params));
  TovButton Ok, Cancel, Other;
  Make(Ok, L"ok", 10);
  Make(Cancel, L"cancel", 100);
  Make(Other, L"other", 190);
  Ok.SetDefault(true);
  Ok.SetModalResult(mrOk);
  Cancel.SetCancel(true);
  Cancel.SetModalResult(mrCancel);

  // Each key is posted rather than sent, so it passes through the message pump as real input does.
  // The key-up's lParam sets bit 30 (the key was down) and bit 31 (the key is being released).
  auto Key = [&](WORD Code) {
    Log.clear();
    PostMessageW(GetFocus(), WM_KEYDOWN, Code, 1);
    PostMessageW(GetFocus(), WM_KEYUP, Code, 1 | (1u << 30) | (1u << 31));
    PumpForm();
    return Log;
  };
  using TLog = std::vector<std::wstring>;
  Edit.SetFocus();
  EXPECT_TRUE(Ok.Active());
  EXPECT_EQ(Key(VK_RETURN), TLog{L"ok"});
  // Return on the default button also sets the form's modal result from that button's mrOk.
  EXPECT_EQ(Form.ModalResult(), mrOk);
  EXPECT_EQ(Key(VK_ESCAPE), TLog{L"cancel"});
  EXPECT_EQ(Form.ModalResult(), mrCancel);

  Other.SetFocus();  // a focused push button takes Return from the default one
  EXPECT_FALSE(Ok.Active());
  EXPECT_TRUE(Other.Active());
  EXPECT_EQ(Key(VK_RETURN), TLog{L"other"});
  EXPECT_EQ(Key(VK_ESCAPE), TLog{L"cancel"});

  // Holding Control is faked by writing the thread's keyboard state. It is cleared again before
  // the expectations, so a failed expectation cannot leave Control down for later tests.
  BYTE Keys[256];
  GetKeyboardState(Keys);
  Keys[VK_CONTROL] = 0x80;
  SetKeyboardState(Keys);
  Edit.SetFocus();
  const TLog WithCtrlReturn = Key(VK_RETURN), WithCtrlEscape = Key(VK_ESCAPE);
  Keys[VK_CONTROL] = 0;
  SetKeyboardState(Keys);
  EXPECT_TRUE(WithCtrlReturn.empty());
  EXPECT_TRUE(WithCtrlEscape.empty());
  EXPECT_TRUE(Ok.Active());
}

TEST_F(ButtonTest, SpacePressesOnceAndTheToggleFlagDoesNotOutliveItsPress) {
  TovButton Button, Other;
  Make(Button, L"b", 10);
  Make(Other, L"other", 100);
  // Space shows the down look on key-down but clicks only on key-up. A second key-up without a
  // key-down must not click again.
  Button.SetFocus();
  SendMessageW(Button.Handle(), WM_KEYDOWN, VK_SPACE, 1);
  EXPECT_TRUE(Button.ShowDownVersion());
  EXPECT_TRUE(Log.empty());
  SendMessageW(Button.Handle(), WM_KEYUP, VK_SPACE, 1);
  EXPECT_EQ(Log, std::vector<std::wstring>{L"b"});
  SendMessageW(Button.Handle(), WM_KEYUP, VK_SPACE, 1);  // a key-up without its key-down
  EXPECT_EQ(Log.size(), 1u);

  SendMessageW(Button.Handle(), WM_KEYDOWN, VK_SPACE, 1);
  // Taking the focus away while Space is held drops the down look, and the later key-up no longer
  // clicks.
  Other.SetFocus();  // the focus leaves while Space is held
  EXPECT_FALSE(Button.ShowDownVersion());
  Button.SetFocus();
  SendMessageW(Button.Handle(), WM_KEYUP, VK_SPACE, 1);
  EXPECT_EQ(Log.size(), 1u);
}

TEST_F(ButtonTest, AcceleratorClicks) {
  TovButton Button;
  Make(Button, L"&Upload", 10);
  // WM_SYSCHAR with bit 29 of lParam set marks Alt as held, so 'u' matches the underlined U in
  // "&Upload". The log holds the ampersand because Make logs the caption as given.
  PostMessageW(Form.Handle(), WM_SYSCHAR, L'u', 1 << 29);
  PumpForm();
  EXPECT_EQ(Log, std::vector<std::wstring>{L"&Upload"});
}

TEST_F(ButtonTest, DownPatternDotsEveryOtherPixel) {
  TovButton Button;
  // Pixels where X + Y is even come out 0x808080, and all other pixels keep the button colour
  // 0xC0C0C0.
  Button.SetColor(0xC0C0C0);
  const TGdiBitmap Pattern = Button.BuildDownPattern();
  TMemoryDC Dc(8, 8);
  const HDC Source = CreateCompatibleDC(Dc.Handle());
  {
    const TSelectObject Selected(Source, Pattern.Get());
    BitBlt(Dc.Handle(), 0, 0, 8, 8, Source, 0, 0, SRCCOPY);
  }
  DeleteDC(Source);
  for (int Y = 0; Y < 8; ++Y)
    for (int X = 0; X < 8; ++X)
      EXPECT_EQ(Dc.Pixel(X, Y), (X + Y) % 2 == 0 ? TColor{0x808080} : TColor{0xC0C0C0}) << X << Y;
}

}  // namespace
