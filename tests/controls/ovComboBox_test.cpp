/*
 * Checks the combo box mostly by capturing its window and reading pixels. SetUp fills a five-item
 * list and gives the arrow, the arrow's background and the border distinct pure colours. It also
 * adds a standard BUTTON, Other, to hold the focus. Settle pumps pending messages and forces a
 * redraw of the combo's frame and client, so a capture shows the current state. The tests cover
 * the triangle's direction and disabled look, the rounded border, the focus highlight, colours
 * derived from the parent, item heights after font changes, and events and dialog codes.
 */
#include "controls/ovComboBox.h"

#include "controls/ovPaintTools.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"
#include "support/WindowPixels.h"

#include <gtest/gtest.h>

namespace {

constexpr TColor FormColor = 0xB2B2B2;
// Each colour differs from the others and from the body, so one pixel read tells which part was
// drawn there. FormColor is also what the rounded corners should show.
constexpr TColor Arrow = RGB(200, 0, 0), ArrowBack = RGB(0, 200, 0), Border = RGB(0, 0, 200);

class ComboBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Combo box", 300, 200));
    Form.SetColor(FormColor);
    ASSERT_TRUE(Combo.CreateIn(Form, 20, 20));
    for (const wchar_t* Item : {L"9600", L"19200", L"38400", L"57600", L"115200"})
      Combo.AddItem(Item);
    // Starting at item 0 lets the later VK_DOWN test expect index 1.
    Combo.SetItemIndex(0);
    Combo.SetColorArrow(Arrow);
    Combo.SetColorArrowBackground(ArrowBack);
    Combo.SetColorBorder(Border);
    TWindowParams Params;
    Params.ClassName = L"BUTTON";
    Params.Parent = &Form;
    Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    Params.Bounds = RECT{20, 120, 100, 144};
    ASSERT_TRUE(Other.Create(Params));
    ShowWindow(Form.Handle(), SW_SHOW);
    SetForegroundWindow(Form.Handle());
    Other.SetFocus();
    Settle();
  }

  // The first pump delivers queued messages and UpdateWindow paints the form. RedrawWindow then
  // repaints the combo, including its non-client frame and children, and the last pump handles
  // what that redraw queued.
  void Settle() {
    PumpPending();
    UpdateWindow(Form.Handle());
    RedrawWindow(Combo.Handle(), nullptr, nullptr,
                 RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    PumpPending();
  }

  // The top-left corner of the triangle's box (x0, y0) in window coordinates.
  POINT TriangleOrigin() const {
    RECT B = Combo.ButtonRect();
    InflateRect(&B, 1, 0);
    // For example, a button rect {100, 2, 117, 20} widens to {99, 2, 118, 20}, giving x = 99 + 19
    // / 2 - 6 = 102 and y = 2 + 18 / 2 - 1 = 10.
    return POINT{B.left + (B.right - B.left) / 2 - 6, B.top + (B.bottom - B.top) / 2 - 1};
  }

  TTestForm Form;
  TovComboBox Combo;
  TWindow Other;
};

TEST_F(ComboBoxTest, TrianglePointsUpWhileDroppedAndDownAgainAfterCloseUp) {
  const POINT O = TriangleOrigin();
  auto Look = CaptureWindow(Combo.Handle());
  // At rest, the wide row is on top at O.y and the tip is at O.y + 2, so (O.x + 4, O.y + 2) beside
  // the tip is background.
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y), Arrow);  // wide row on top: pointing down
  EXPECT_EQ(Look->Pixel(O.x + 6, O.y + 2), Arrow);
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y + 2), ArrowBack);
  EXPECT_EQ(Look->Pixel(O.x + 2, O.y - 2), ArrowBack);

  Combo.SetDroppedDown(true);
  // The pump lets the drop-down's repaint happen before the capture.
  PumpPending();
  ASSERT_TRUE(Combo.DroppedDown());
  Look = CaptureWindow(Combo.Handle());
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y + 2), Arrow);  // wide row at the bottom: pointing up
  EXPECT_EQ(Look->Pixel(O.x + 6, O.y), Arrow);
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y), ArrowBack);

  Combo.SetDroppedDown(false);  // the close-up repaints the button
  PumpPending();
  ASSERT_FALSE(Combo.DroppedDown());
  Look = CaptureWindow(Combo.Handle());
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y), Arrow);
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y + 2), ArrowBack);
}

TEST_F(ComboBoxTest, DisabledTriangleIsGreyWithAWhiteShadow) {
  Combo.SetEnabled(false);
  Settle();
  const POINT O = TriangleOrigin();
  const auto Look = CaptureWindow(Combo.Handle());
  // When disabled, the triangle is drawn in clGray, and white pixels to its right and below form
  // the shadow.
  EXPECT_EQ(Look->Pixel(O.x + 4, O.y), clGray);
  EXPECT_EQ(Look->Pixel(O.x + 9, O.y + 1), clWhite);
  EXPECT_EQ(Look->Pixel(O.x + 7, O.y + 3), clWhite);
}

TEST_F(ComboBoxTest, BorderHasRoundedLeftCornersOrIsCoveredInTheBodyColour) {
  const int H = Combo.Height();
  const RECT Button = Combo.ButtonRect();
  auto Look = CaptureWindow(Combo.Handle());
  // Corner pixels show the form colour and the edge pixels beside them show Border. 0xDBDBDB is
  // expected as the body colour inside the border.
  EXPECT_EQ(Look->Pixel(0, 0), FormColor);  // ParentColor: corners in the parent's colour
  EXPECT_EQ(Look->Pixel(0, H - 1), FormColor);
  EXPECT_EQ(Look->Pixel(1, 0), Border);
  EXPECT_EQ(Look->Pixel(0, H / 2), Border);
  EXPECT_EQ(Look->Pixel(1, 1), Border);
  EXPECT_EQ(Look->Pixel(20, H - 1), Border);
  EXPECT_EQ(Look->Pixel(Button.left - 1, H / 2), Border);  // the right line meets the button
  EXPECT_EQ(Look->Pixel(20, 1), 0xDBDBDBu);
  EXPECT_EQ(Look->Pixel(20, 2), 0xDBDBDBu);

  // Without a border, every probed border pixel takes the body colour.
  Combo.SetDrawBorder(false);
  Settle();
  Look = CaptureWindow(Combo.Handle());
  for (POINT P : {POINT{0, 0}, POINT{1, 0}, POINT{0, H / 2}, POINT{20, H - 1}, POINT{1, 1}})
    EXPECT_EQ(Look->Pixel(P.x, P.y), 0xDBDBDBu) << P.x << "," << P.y;
}

TEST_F(ComboBoxTest, FocusShowsTheHighlightStripAndFrameOnlyWhileFocused) {
  RECT Client;
  GetClientRect(Combo.Handle(), &Client);
  // StripX is a column 8 pixels left of the last 11 columns of the client area, where the focus
  // strip is drawn.
  const int StripX = Client.right - 11 - 8, Y = Client.bottom / 2;
  const TColor Highlight = ColorToRGB(clHighlight);
  EXPECT_NE(CaptureWindow(Combo.Handle())->Pixel(StripX, Y), Highlight);
  Combo.SetFocus();
  PumpPending();
  auto Look = CaptureWindow(Combo.Handle());
  EXPECT_EQ(Look->Pixel(StripX, Y), Highlight);
  EXPECT_EQ(Look->Pixel(3, Y), Highlight);  // the frame around the text
  Other.SetFocus();
  PumpPending();
  Look = CaptureWindow(Combo.Handle());
  EXPECT_EQ(Look->Pixel(StripX, Y), 0xDBDBDBu);
}

TEST_F(ComboBoxTest, AdvancedColoursWaitForAParentAndDarkenItsColour) {
  TovComboBox Early;
  // With no parent, SetAdvColorBorder(50) has nothing to derive from, so the border keeps
  // 0x555555.
  Early.SetUseAdvColors(true);  // no parent yet: nothing to derive from, nothing breaks
  Early.SetAdvColorBorder(50);
  EXPECT_EQ(Early.ColorBorder(), 0x555555u);
  const TColor Parent = RGB(0x40, 0x90, 0xC0);
  Form.SetColor(Parent);
  ASSERT_TRUE(Early.CreateIn(Form, 150, 20));
  // Creating the control in the form derives the border from the parent's colour.
  EXPECT_EQ(Early.ColorBorder(), ShadeColorByPercent(Parent, 0x555555, 50, true));
  uint8_t H0, S0, L0, H1, S1, L1;
  ColorToHLS(Parent, H0, S0, L0);
  ColorToHLS(Early.ColorBorder(), H1, S1, L1);
  // A darkening of 50 lowers the HLS lightness by 40 here, while the hue stays within 1.
  EXPECT_NEAR(int(L0) - int(L1), 40, 1);
  EXPECT_NEAR(H1, H0, 1);

  Combo.SetUseAdvColors(true);  // with a parent: derived at once
  EXPECT_EQ(Combo.ColorBorder(), ShadeColorByPercent(Parent, 0, 50, true));
}

TEST_F(ComboBoxTest, FontChangeBringsTheItemHeightBackTo13) {
  TovComboBox OwnerDraw;
  ASSERT_TRUE(OwnerDraw.CreateIn(Form, 150, 20, 100, csOwnerDrawFixed));
  const TGdiFont Big(
      CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma"));
  for (TovComboBox* Box : {&Combo, &OwnerDraw}) {
    // Both the plain and the owner-draw box start at 13. An explicit 20 holds only until the next
    // font change.
    EXPECT_EQ(Box->ItemHeight(), 13);
    Box->SetItemHeight(20);
    EXPECT_EQ(Box->ItemHeight(), 20);
    Box->SetFont(Big.Get());
    EXPECT_EQ(Box->ItemHeight(), 13);
  }
  EXPECT_EQ(OwnerDraw.Perform(CB_GETITEMHEIGHT, 0, 0), 13);  // the system's list took it
}

TEST_F(ComboBoxTest, SelectionAndDropDownReachTheEventsAndTabsAreAskedFor) {
  int Changes = 0, Drops = 0;
  Combo.OnChange = [&](TovComboBox&) { ++Changes; };
  Combo.OnDropDown = [&](TovComboBox&) { ++Drops; };
  Combo.SetFocus();
  Combo.Perform(WM_KEYDOWN, VK_DOWN, 0);
  // VK_DOWN moves the selection from item 0 to item 1 and raises OnChange once. Opening the list
  // raises OnDropDown once.
  EXPECT_EQ(Combo.ItemIndex(), 1);
  EXPECT_EQ(Changes, 1);
  Combo.SetDroppedDown(true);
  EXPECT_EQ(Drops, 1);
  Combo.SetDroppedDown(false);
  EXPECT_EQ(Combo.Perform(WM_GETDLGCODE) & DLGC_WANTTAB, 0);
  Combo.SetWantTabs(true);
  // DLGC_WANTTAB is reported only after SetWantTabs(true).
  EXPECT_EQ(Combo.Perform(WM_GETDLGCODE) & DLGC_WANTTAB, DLGC_WANTTAB);
  const TClientDC Screen(nullptr);
  // WM_ERASEBKGND must return 1, whatever DC it is given.
  EXPECT_EQ(Combo.Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(Screen.Handle())), 1);
}

}  // namespace
