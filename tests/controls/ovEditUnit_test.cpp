/*
 * Tests the edit control on a shown form with a second edit, Other, that holds the focus between
 * steps. A fake timer clock drives time: OnChange records Clock.Now() into Changes, so tests can
 * check both how many change events fired and at which millisecond. Type and Click feed characters
 * and clicks straight to the edit through Perform, and Settle repaints its frame and client before
 * a capture. The tests cover delayed change events, select-on-enter clicks, the height derived
 * from the font, the painted frame, disabled and advanced colours, dialog codes, the child key
 * hook, alignment and Clear.
 */
#include "controls/ovEditUnit.h"

#include "platform/ovTimer.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"
#include "support/WindowPixels.h"

#include <gtest/gtest.h>

namespace {

// FormColor should show at the rounded corners. Flat and Border are the body and border colours
// the tests expect by default.
constexpr TColor FormColor = 0xB2B2B2, Flat = 0xDBDBDB, Border = 0x555555;

class EditTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Edit", 300, 200));
    Form.SetColor(FormColor);
    ASSERT_TRUE(Edit.CreateIn(Form, 20, 20, 121, L"hello world"));
    ASSERT_TRUE(Other.CreateIn(Form, 20, 60));
    Edit.OnChange = [&](TControl&) { Changes.push_back(Clock.Now()); };
    ShowWindow(Form.Handle(), SW_SHOW);
    SetForegroundWindow(Form.Handle());
    Other.SetFocus();
    PumpPending();
  }

  void Type(wchar_t Char) { Edit.Perform(WM_CHAR, Char, 1); }
  void Click(int X, int Y) {
    Edit.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    Edit.Perform(WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
  }
  void Settle() {
    RedrawWindow(Edit.Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    PumpPending();
  }

  // Clock is declared first, so it is constructed before the form and the edits and destroyed
  // after them.
  TFakeTimerClock Clock;
  TTestForm Form;
  TovEdit Edit, Other;
  std::vector<unsigned long long> Changes;
};

TEST_F(EditTest, DelayedChangeFiresOnceAfterTheLastOfThreeEdits) {
  Edit.SetDelay(50);
  Edit.SetFocus();
  // Edits at 0, 20 and 40 each restart the 50 ms wait. So nothing has fired at 89, and exactly one
  // event fires at 90.
  Type(L'a');
  Clock.Advance(20);
  Type(L'b');
  Clock.Advance(20);
  Type(L'c');
  Clock.Advance(49);
  EXPECT_TRUE(Changes.empty());
  Clock.Advance(1);
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes[0], 90u);  // 50 ms after the third edit at 40
  Clock.Advance(1000);
  EXPECT_EQ(Changes.size(), 1u);

  Type(L'd');  // the kept timer serves the next change
  Clock.Advance(50);
  EXPECT_EQ(Changes.size(), 2u);
}

TEST_F(EditTest, PendingChangeStillFiresAfterTheFocusLeaves) {
  Edit.SetDelay(50);
  Edit.SetFocus();
  Type(L'x');
  // A change still pending when the focus leaves is not dropped.
  Other.SetFocus();
  EXPECT_FALSE(Edit.Focused());
  Clock.Advance(50);
  EXPECT_EQ(Changes.size(), 1u);
}

TEST_F(EditTest, TextSetByCodeWhileUnfocusedFiresNothing) {
  // Text set by code while unfocused raises nothing, with or without a delay.
  Edit.SetText(L"from code");
  Edit.SetDelay(50);
  Edit.SetText(L"again");
  Clock.Advance(500);
  EXPECT_TRUE(Changes.empty());
  Edit.SetDelay(0);
  Edit.SetFocus();
  // With a delay of 0, a focused edit reports the change from inside Type, before any clock
  // advance.
  Type(L'z');  // focused and without delay: at once
  EXPECT_EQ(Changes.size(), 1u);
}

TEST_F(EditTest, FirstClickSelectsAllAndTheSecondPlacesTheCaret) {
  Edit.SetSelectOnEnter(true);
  int Start = -1, End = -1;
  // The first click both focuses the edit and selects all 11 characters of "hello world". The
  // second click collapses the selection to the caret.
  Click(10, 5);
  EXPECT_TRUE(Edit.Focused());
  Edit.GetSelection(Start, End);
  EXPECT_EQ(Start, 0);
  EXPECT_EQ(End, 11);
  Click(10, 5);
  Edit.GetSelection(Start, End);
  EXPECT_EQ(Start, End);

  Edit.SetSelectOnEnter(false);  // without it the first click only places the caret
  Other.SetFocus();
  Click(10, 5);
  Edit.GetSelection(Start, End);
  EXPECT_EQ(Start, End);
}

// Every font is kept in Fonts, so no HFONT is destroyed while the edit may still be using it.
TEST_F(EditTest, HeightIsTheTextHeightPlusTheFrame) {
  // For every font the edit is its text height + 6 high: 19 for a text height of 13.
  std::vector<TGdiFont> Fonts;
  for (int Height = -8; Height >= -30; Height -= 2) {
    Fonts.emplace_back(
        CreateFontW(Height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma"));
    TEXTMETRICW Metrics{};
    GetFontTextMetrics(Fonts.back().Get(), Metrics);
    Edit.SetFont(Fonts.back().Get());
    // The height follows tmHeight + 6 for Tahoma at cell heights from -8 down to -30.
    EXPECT_EQ(Edit.Height(), Metrics.tmHeight + 6) << "font height " << Height;
  }
  // A cell height of 13 gives a text height of 13 in DejaVu Sans, which the test machine has.
  Fonts.emplace_back(
      CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"DejaVu Sans"));
  TEXTMETRICW Metrics{};
  GetFontTextMetrics(Fonts.back().Get(), Metrics);
  ASSERT_EQ(Metrics.tmHeight, 13);
  Edit.SetFont(Fonts.back().Get());
  EXPECT_EQ(Edit.Height(), 19);
  // After the switch to the stock font, the width stays 121 and the client area is 6 smaller each
  // way.
  Edit.SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
  EXPECT_EQ(Edit.Width(), 121);
  RECT Client;
  GetClientRect(Edit.Handle(), &Client);
  EXPECT_EQ(Client.right, 121 - 6);  // 3 pixels of frame on every side
  EXPECT_EQ(Client.bottom, Edit.Height() - 6);
  EXPECT_EQ(Edit.BorderWidth(), 3);
}

TEST_F(EditTest, FrameHasRoundedCornersBorderAndFlatRings) {
  Settle();
  const int W = Edit.Width(), H = Edit.Height();
  auto Look = CaptureWindow(Edit.Handle());
  // The four outermost corners show the form colour, and the pixels next to them, together with
  // (1, 1) and (W - 2, H - 2), are Border.
  for (POINT P : {POINT{0, 0}, POINT{W - 1, 0}, POINT{0, H - 1}, POINT{W - 1, H - 1}})
    EXPECT_EQ(Look->Pixel(P.x, P.y), 0xB2B2B2u) << P.x << "," << P.y;  // corner colour
  for (POINT P : {POINT{1, 0}, POINT{W - 2, 0}, POINT{W - 1, 1}, POINT{W - 1, H - 2},
                  POINT{1, H - 1}, POINT{0, 1}, POINT{1, 1}, POINT{W - 2, H - 2}})
    EXPECT_EQ(Look->Pixel(P.x, P.y), Border) << P.x << "," << P.y;
  // The flat body begins just inside the border ring.
  for (POINT P : {POINT{2, 1}, POINT{1, 2}, POINT{2, 2}, POINT{W - 3, H - 3}})
    EXPECT_EQ(Look->Pixel(P.x, P.y), Flat) << P.x << "," << P.y;

  Edit.SetDrawBorder(false);
  Settle();
  Look = CaptureWindow(Edit.Handle());
  // With the border off, corner and edge pixels take the flat colour.
  for (POINT P : {POINT{0, 0}, POINT{1, 0}, POINT{0, H / 2}, POINT{1, 1}, POINT{W - 1, H - 1}})
    EXPECT_EQ(Look->Pixel(P.x, P.y), Flat) << P.x << "," << P.y;
}

TEST_F(EditTest, DisabledEditKeepsTheFlatBackground) {
  // The text is emptied so that the probed pixel near the right edge reads the background, not a
  // glyph.
  Edit.SetText(L"");
  Edit.SetEnabled(false);
  Settle();
  EXPECT_EQ(Edit.Color(), Flat);
  EXPECT_EQ(CaptureWindow(Edit.Handle())->Pixel(Edit.Width() - 8, Edit.Height() / 2), Flat);
}

TEST_F(EditTest, AdvancedColoursDeriveFromTheFlatColour) {
  // Setting an explicit flat colour turns ParentColor off. SetUseAdvColors turns it on again and
  // derives the border (darkened 50) and the focused colour (lightened 10) from that flat colour.
  Edit.SetColorFlat(0x3080C0);
  EXPECT_FALSE(Edit.ParentColor());
  Edit.SetUseAdvColors(true);
  EXPECT_TRUE(Edit.ParentColor());
  EXPECT_EQ(Edit.CornerColor(), FormColor);
  EXPECT_EQ(Edit.ColorBorder(), ShadeColorByPercent(0x3080C0, 0, 50, true));
  EXPECT_EQ(Edit.ColorFocused(), ShadeColorByPercent(0x3080C0, 0, 10, false));
}

TEST_F(EditTest, DialogCodesFollowWantTabsAndWantReturns) {
  const auto Code = [&] { return Edit.Perform(WM_GETDLGCODE); };
  // With neither option set, the edit asks for neither tabs nor all keys.
  EXPECT_EQ(Code() & (DLGC_WANTTAB | DLGC_WANTALLKEYS), 0);
  Edit.SetWantTabs(true);
  EXPECT_EQ(Code() & DLGC_WANTTAB, DLGC_WANTTAB);
  Edit.SetWantReturns(true);
  EXPECT_EQ(Code() & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
}

TEST_F(EditTest, ChildKeyHookMayConsumeAKey) {
  Edit.SetText(L"abc");
  Edit.SetFocus();
  Edit.Perform(EM_SETSEL, 0, 0);
  std::vector<WORD> Seen;
  Edit.OnChildKey = [&](TovCustomEdit& Sender, TChildKeyMessage& Key) {
    EXPECT_EQ(&Sender, &Edit);
    Seen.push_back(Key.Key);
    // Setting Result to 1 consumes the key, so the Delete at caret 0 leaves "abc". Without the
    // hook, the same key removes the 'a'.
    if (Key.Key == VK_DELETE) Key.Result = 1;
  };
  Edit.Perform(WM_KEYDOWN, VK_DELETE, 1);
  EXPECT_EQ(Edit.Text(), L"abc");
  Edit.OnChildKey = nullptr;
  Edit.Perform(WM_KEYDOWN, VK_DELETE, 1);
  EXPECT_EQ(Edit.Text(), L"bc");
  // Seen holds one entry, because the hook was removed before the second Delete.
  EXPECT_EQ(Seen, std::vector<WORD>{VK_DELETE});
}

TEST_F(EditTest, AlignmentRemakesTheWindowAndClearNeedsAFocusableEdit) {
  Edit.SetAlignment(taRightJustify);
  // Changing the alignment gives the window ES_RIGHT and keeps its text and position.
  EXPECT_TRUE(GetWindowLongPtrW(Edit.Handle(), GWL_STYLE) & ES_RIGHT);
  EXPECT_EQ(Edit.Text(), L"hello world");
  EXPECT_EQ(Edit.Left(), 20);
  Edit.SetVisible(false);
  // Clear on a hidden edit leaves the text, and once the edit is visible it empties it.
  Edit.Clear();
  EXPECT_EQ(Edit.Text(), L"hello world");
  Edit.SetVisible(true);
  Edit.Clear();
  EXPECT_EQ(Edit.Text(), L"");
}

}  // namespace
