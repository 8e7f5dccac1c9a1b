/*
 * Checks TovPanel's bevel lines, its colour taken from the parent, its face hook and its dialog
 * codes. The fixture gives the parent a body colour before creating a 50 x 20 panel, then sets
 * different highlight and shadow colours. ExpectMap paints the panel into a memory DC through
 * WM_PAINT and compares every pixel with a lambda supplied by each test.
 */
#include "controls/ovPanelUnit.h"

#include "support/TestWindows.h"

#include <gtest/gtest.h>

namespace {

constexpr TColor Body = RGB(0, 0xB0, 0), Light = RGB(0xFF, 0, 0), Dark = RGB(0, 0, 0xFF);
constexpr int W = 50, H = 20;

class PanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTopLevel(Parent, RECT{0, 0, 200, 100}));
    // Set before the panel exists, so the colour the panel starts with can be checked.
    Parent.SetColor(Body);
    ASSERT_TRUE(Panel.CreateIn(Parent, 5, 5, L"", W, H));
    Panel.SetColorHighLight(Light);
    Panel.SetColorShadow(Dark);
  }

  template <class TExpected>
  void ExpectMap(TExpected Expected) {
    TMemoryDC Dc(W, H);
    SendMessageW(Panel.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
    int Mismatches = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X)
        if (Dc.Pixel(X, Y) != Expected(X, Y) && ++Mismatches < 10)
          ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << Dc.Pixel(X, Y);
    EXPECT_EQ(Mismatches, 0);
  }

  TTestHost Parent;
  TovPanel Panel;
};

TEST_F(PanelTest, FourEdgesDrawTheBevelInBothColours) {
  EXPECT_EQ(Panel.Color(), Body);  // ParentColor: taken at creation
  ExpectMap([](int X, int Y) {
    // The shadow check comes first, so the corners (W - 1, 0) and (0, H - 1) are expected in the
    // shadow colour. The highlight keeps the rest of the top and left edges.
    if (X == W - 1 || Y == H - 1) return Dark;
    if (X == 0 || Y == 0) return Light;
    return Body;
  });
}

TEST_F(PanelTest, ThreeEdgesAreDrawnInTheHighlightColourOnly) {
  // With any set of edges other than all four, every drawn line uses the highlight colour, as both
  // maps here expect, even for the bottom edge alone.
  Panel.SetDrawLines({lpTop, lpLeft, lpRight});
  ExpectMap([](int X, int Y) { return X == 0 || Y == 0 || X == W - 1 ? Light : Body; });
  Panel.SetDrawLines({lpBottom});
  ExpectMap([](int, int Y) { return Y == H - 1 ? Light : Body; });
}

TEST_F(PanelTest, FollowsItsParentsColourAndDrawsItsFaceHook) {
  Panel.SetDrawLines({});
  // The parent's colour changes after creation, and the next paint must show the new colour.
  Parent.SetColor(RGB(1, 2, 3));
  int Calls = 0;
  // The hook receives the panel's canvas during the paint. It is called once per WM_PAINT, and the
  // pixel it sets survives on top of the face.
  Panel.OnDrawFace = [&](TCanvas& Canvas) {
    ++Calls;
    Canvas.SetPixel(3, 3, Light);
  };
  ExpectMap([](int X, int Y) { return X == 3 && Y == 3 ? Light : RGB(1, 2, 3); });
  EXPECT_EQ(Calls, 1);
}

TEST_F(PanelTest, AsksForTabsAndArrowsOnlyWhenTold) {
  const auto Code = [&] { return SendMessageW(Panel.Handle(), WM_GETDLGCODE, 0, 0); };
  // By default neither bit is requested, and each setter adds only its own bit.
  EXPECT_EQ(Code() & (DLGC_WANTTAB | DLGC_WANTARROWS), 0);
  Panel.SetWantTabs(true);
  EXPECT_EQ(Code() & (DLGC_WANTTAB | DLGC_WANTARROWS), DLGC_WANTTAB);
  Panel.SetWantArrows(true);
  EXPECT_EQ(Code() & (DLGC_WANTTAB | DLGC_WANTARROWS), DLGC_WANTTAB | DLGC_WANTARROWS);
  EXPECT_EQ(SendMessageW(Panel.Handle(), WM_ERASEBKGND, 0, 0), 0);  // nothing erased
}

}  // namespace
