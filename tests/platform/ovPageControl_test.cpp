/*
 * Tests the tab page control on a real form. Clicking a tab must show only that page and fire
 * OnChange. Switching from code must not fire it. Dialog tab navigation must reach only controls
 * on the shown page, focus must leave a page that gets hidden, and a fixed tab width must apply to
 * every tab. The fixture puts an edit at the same spot on each of two sheets and a button on the
 * form outside the pages, so the tab order can be followed across both.
 */
#include "platform/ovPageControl.h"

#include "platform/ovForm.h"
#include "support/MessagePump.h"

#include <commctrl.h>
#include <gtest/gtest.h>

namespace {

class PageControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Pages", 400, 300));
    ASSERT_TRUE(Pages.CreateIn(Form, RECT{10, 10, 390, 250}));
    // Counts only the changes the control reports, which the tests expect from clicks and not from
    // SetActivePageIndex.
    Pages.OnChange = [&](TPageControl&) { ++Changes; };
    First = &Pages.AddPage(L"Settings 1");
    Second = &Pages.AddPage(L"Settings 2");
    ASSERT_TRUE(Edit(FirstEdit, *First));
    ASSERT_TRUE(Edit(SecondEdit, *Second));
    TWindowParams Params;
    Params.ClassName = L"BUTTON";
    Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    Params.Parent = &Form;
    Params.Bounds = RECT{300, 260, 380, 285};
    ASSERT_TRUE(Button.Create(Params));
    Form.SetVisible(true);
    PumpPending();
  }

  // Both sheets get an edit at the same bounds, so only visibility decides which one the tab walk
  // and the clicks reach.
  static bool Edit(TWindow& Window, TTabSheet& Page) {
    TWindowParams Params;
    Params.ClassName = L"EDIT";
    Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    Params.Parent = &Page;
    Params.Bounds = RECT{10, 10, 150, 32};
    return Window.Create(Params);
  }

  void ClickTab(int Index) {
    RECT Tab{};
    // TCM_GETITEMRECT gives the tab's rectangle in the control's client coordinates, and its
    // centre is clicked there.
    Pages.Perform(TCM_GETITEMRECT, Index, reinterpret_cast<LPARAM>(&Tab));
    const LPARAM At = MAKELPARAM((Tab.left + Tab.right) / 2, (Tab.top + Tab.bottom) / 2);
    // Posting, not sending, lets the clicks pass through the message loop as real input does.
    // PumpUntil waits for the index to change, and PumpPending flushes what the switch posted.
    PostMessageW(Pages.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At);
    PostMessageW(Pages.Handle(), WM_LBUTTONUP, 0, At);
    PumpUntil([&] { return Pages.ActivePageIndex() == Index; });
    PumpPending();
  }

  TForm Form;
  TPageControl Pages;
  TTabSheet* First = nullptr;
  TTabSheet* Second = nullptr;
  TWindow FirstEdit, SecondEdit, Button;
  int Changes = 0;
};

TEST_F(PageControlTest, AClickedTabShowsItsPageAloneAndReportsTheChange) {
  EXPECT_EQ(Pages.ActivePageIndex(), 0);
  EXPECT_TRUE(IsWindowVisible(First->Handle()));
  EXPECT_FALSE(IsWindowVisible(Second->Handle()));
  const RECT Area = Pages.DisplayRect();
  // A sheet's top matches the display area below the tabs.
  EXPECT_EQ(Second->BoundsRect().top, Area.top);
  EXPECT_GT(Area.top, 10);  // below the tabs

  ClickTab(1);
  EXPECT_EQ(Changes, 1);
  EXPECT_FALSE(IsWindowVisible(First->Handle()));
  EXPECT_TRUE(IsWindowVisible(Second->Handle()));

  Pages.SetActivePageIndex(0);  // from code: no change event
  // An index past the last page is ignored, so page 0 stays active.
  Pages.SetActivePageIndex(5);  // no such page: nothing
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Pages.ActivePageIndex(), 0);
  EXPECT_TRUE(IsWindowVisible(First->Handle()));
  EXPECT_FALSE(IsWindowVisible(Second->Handle()));
}

TEST_F(PageControlTest, TheTabWalkReachesTheShownPageOnlyAndTheFocusLeavesAHiddenOne) {
  // Starting from null yields the first tab stop: the shown page's edit. After it comes the
  // button, skipping the hidden page's edit.
  EXPECT_EQ(GetNextDlgTabItem(Form.Handle(), nullptr, FALSE), FirstEdit.Handle());
  EXPECT_EQ(GetNextDlgTabItem(Form.Handle(), FirstEdit.Handle(), FALSE), Button.Handle());

  FirstEdit.SetFocus();
  ClickTab(1);
  const HWND Focus = GetFocus();
  // The focus may go anywhere except the hidden first page or its controls.
  EXPECT_TRUE(Focus != FirstEdit.Handle() && !IsChild(First->Handle(), Focus));
  EXPECT_EQ(GetNextDlgTabItem(Form.Handle(), nullptr, FALSE), SecondEdit.Handle());
}

TEST_F(PageControlTest, AFixedTabWidthAppliesToEveryTab) {
  Pages.SetTabWidth(100);
  for (int Index = 0; Index < 2; ++Index) {
    RECT Tab{};
    Pages.Perform(TCM_GETITEMRECT, Index, reinterpret_cast<LPARAM>(&Tab));
    // A tolerance of 4 allows for the selected tab being drawn wider.
    EXPECT_NEAR(Tab.right - Tab.left, 100, 4) << Index;  // the selected tab is drawn wider
  }
}

}  // namespace
