/*
 * Checks how TovGroupBox paints and handles keys. It paints the box through WM_PAINT into a memory
 * DC and compares the pixels. The fixture creates a top-level host and places an 80 x 40 box at
 * (5, 5). It gives the top band, body and frame three different colours, so colour alone tells
 * every pixel apart. ExpectMap paints once and checks each pixel outside a caption rectangle
 * against a lambda supplied by each test. It reports at most nine mismatches before asserting the
 * total. The last test uses a form and the static TForm::PreTranslate instead of the fixture.
 */
#include "controls/ovGroupBox.h"

#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each colour uses a different channel, so a wrong pixel shows whether it was painted as top band,
// body or frame.
constexpr TColor Top = RGB(0xA0, 0, 0), Body = RGB(0, 0xB0, 0), Frame = RGB(0, 0, 0xFF);
// SetUp uses this size to create the box and the pixel loops use it to cover it, so changing one
// without the other misaligns the expected map.
constexpr int W = 80, H = 40;

class GroupBoxTest : public ::testing::Test {
protected:
  // The three colours are set after creation, and every test relies on them to classify pixels.
  void SetUp() override {
    ASSERT_TRUE(CreateTopLevel(Parent, RECT{0, 0, 200, 100}));
    ASSERT_TRUE(Box.CreateIn(Parent, 5, 5, L"", W, H));
    Box.SetColorTop(Top);
    Box.SetColor(Body);
    Box.SetColorBorder(Frame);
  }

  // The box painted into a memory DC through its WM_PAINT.
  void PaintBox(TMemoryDC& Dc) {
    // The DC goes in wParam, and the tests rely on the box painting into it rather than onto the
    // screen so the result can be read back pixel by pixel.
    SendMessageW(Box.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  }

  // Measures Caption in the box's own font on a 1 x 1 DC. The tests derive the band height (cy /
  // 2) and the gap positions from the result, and the caption-less tests use the height measured
  // for an empty string.
  SIZE CaptionExtent(const std::wstring& Caption) {
    TMemoryDC Dc(1, 1);
    TCanvas Canvas(Dc.Handle());
    Canvas.SetFont(Box.Font());
    return Canvas.TextExtent(Caption);
  }

  // Compares every pixel outside the caption rectangle with Expected(x, y).
  template <class TExpected>
  void ExpectMap(const RECT& Caption, TExpected Expected) {
    TMemoryDC Dc(W, H);
    PaintBox(Dc);
    int Mismatches = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        const POINT P{X, Y};
        // An empty RECT contains no point, so passing {0, 0, 0, 0} checks every pixel.
        if (PtInRect(&Caption, P)) continue;  // glyph pixels are the font's business
        // The short-circuit counts every mismatch but reports only the first nine, which keeps the
        // log readable when a whole region is wrong.
        if (Dc.Pixel(X, Y) != Expected(X, Y) && ++Mismatches < 10)
          ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << Dc.Pixel(X, Y)
                        << " instead of " << Expected(X, Y);
      }
    EXPECT_EQ(Mismatches, 0);
  }

  TTestHost Parent;
  TovGroupBox Box;
};

TEST_F(GroupBoxTest, FullFrameWithoutCaptionIsClosedFromTheVeryTop) {
  // With no caption the band still spans half a text line plus two rows, but the frame closes at
  // row 0.
  const int Half = CaptionExtent(L"").cy / 2;
  ExpectMap(RECT{0, 0, 0, 0}, [&](int X, int Y) {
    if (X == 0 || Y == 0 || X == W - 1 || Y == H - 1) return Frame;
    // Rows 0 to Half + 1 are the top band, so the colour changes two rows below the text's half
    // height.
    return Y < Half + 2 ? Top : Body;
  });
}

TEST_F(GroupBoxTest, FullFrameWithCaptionLeavesAGapForIt) {
  Box.SetText(L"Group");
  const SIZE Text = CaptionExtent(L"Group");
  // With a caption the top line drops to the text's half height plus two, and nothing above it is
  // frame.
  const int Y0 = Text.cy / 2 + 2;
  ExpectMap(RECT{10, 0, 10 + Text.cx, Text.cy}, [&](int X, int Y) {
    // The top line breaks around the caption, which starts at X 10. The line runs to X 5 and
    // resumes at Text.cx + 13. With cx = 30 it covers X 0..5 and 43..79, so 6..42 stays open: four
    // pixels before the glyphs and three after them.
    if (Y == Y0 && (X <= 5 || X >= Text.cx + 13)) return Frame;
    // Sides and bottom start at Y0, so the pixels above the top line, even in columns 0 and W - 1,
    // show the band colour.
    if (Y >= Y0 && (X == 0 || X == W - 1 || Y == H - 1)) return Frame;
    return Y < Y0 ? Top : Body;
  });
}

TEST_F(GroupBoxTest, RightToLeftMovesCaptionAndGapToTheRight) {
  // Runs with and without a caption. Unlike the left-to-right case, the expected map keeps the
  // lowered top line and a gap even when the caption is empty.
  for (const std::wstring Caption : {L"Group", L""}) {
    Box.SetText(Caption);
    Box.SetRightToLeft(true);
    const SIZE Text = CaptionExtent(Caption);
    // The width is forced to 0 for the empty caption, so the expected gap comes only from the
    // fixed margins.
    const int Tw = Caption.empty() ? 0 : Text.cx;
    const int Y0 = Text.cy / 2 + 2;
    // The caption is mirrored and ends 10 pixels from the right edge.
    ExpectMap(RECT{W - 10 - Tw, 0, W - 10, Text.cy}, [&](int X, int Y) {
      // With Tw = 0 the line runs to X 65 and resumes at X 74, an eight-pixel gap with no text in
      // it. With Tw = 30 the left part stops at X 35.
      if (Y == Y0 && (X <= W - Tw - 15 || X >= W - 6)) return Frame;
      if (Y >= Y0 && (X == 0 || X == W - 1 || Y == H - 1)) return Frame;
      return Y < Y0 ? Top : Body;
    });
  }
}

TEST_F(GroupBoxTest, TopLineOnlyDrawsTheTwoLinesBesideTheCaption) {
  Box.SetText(L"Group");
  Box.SetBorder(brOnlyTopLine);
  const SIZE Text = CaptionExtent(L"Group");
  // In this border style the line lies at half the text height, two rows above where the band
  // colour changes.
  const int Half = Text.cy / 2;
  ExpectMap(RECT{10, 0, 10 + Text.cx, Text.cy}, [&](int X, int Y) {
    // Only two segments are drawn: X 1..5 before the caption, and from Text.cx + 13 to the right
    // edge. Column 0 keeps the band colour, and no sides or bottom appear.
    if (Y == Half && ((X >= 1 && X <= 5) || X >= Text.cx + 13)) return Frame;
    return Y < Half + 2 ? Top : Body;
  });
  // Switching direction on the same box makes the next paint mirrored, and the second map checks
  // that.
  Box.SetRightToLeft(true);
  ExpectMap(RECT{W - 10 - Text.cx, 0, W - 10, Text.cy}, [&](int X, int Y) {
    // The mirrored segments run from X 1 to W - Text.cx - 13 and from W - 5 to the right edge.
    // Column W - 1 is therefore part of the line here, while column 0 is not.
    if (Y == Half && ((X >= 1 && X <= W - Text.cx - 13) || X >= W - 5)) return Frame;
    return Y < Half + 2 ? Top : Body;
  });
}

TEST_F(GroupBoxTest, TransparentShowsTheParentsBackground) {
  // The parent fills everything with one colour and marks a single pixel, so the checks can tell
  // pixels taken from the parent apart from anything the box paints.
  class TPainted : public TTestHost {
  protected:
    bool OnPaint(HDC Dc, const RECT&) override {
      const TGdiBrush Brush(CreateSolidBrush(RGB(0x12, 0x34, 0x56)));
      const RECT All{0, 0, 200, 100};
      FillRect(Dc, &All, Brush.Get());
      const RECT Spot{10, 10, 11, 11};  // parent pixel (10, 10) = box pixel (5, 5)
      const TGdiBrush Mark(CreateSolidBrush(RGB(0xFE, 0, 0)));
      FillRect(Dc, &Spot, Mark.Get());
      return true;
    }
  } Painted;
  ASSERT_TRUE(CreateTopLevel(Painted, RECT{0, 0, 200, 100}));
  TovGroupBox Clear;
  ASSERT_TRUE(Clear.CreateIn(Painted, 5, 5, L"", W, H));
  // Only the frame gets a colour, so every other pixel is expected to come from the parent.
  Clear.SetTransparent(true);
  Clear.SetColorBorder(Frame);
  TMemoryDC Dc(W, H);
  SendMessageW(Clear.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  // The marker at parent (10, 10) must appear at box (5, 5), which means the parent's image is
  // offset by the box's position. (20, 20) shows the plain fill, and (0, 0) the frame drawn over
  // it.
  EXPECT_EQ(Dc.Pixel(5, 5), RGB(0xFE, 0, 0));
  EXPECT_EQ(Dc.Pixel(20, 20), RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(Dc.Pixel(0, 0), Frame);
}

TEST(GroupBoxKeysTest, ItsAcceleratorFocusesTheGroupBox) {
  TTestForm Form;
  ASSERT_TRUE(Form.CreateForm(L"Keys", 200, 150));
  TovGroupBox Box;
  ASSERT_TRUE(Box.CreateIn(Form, 5, 5, L"&Group"));
  Form.SetVisible(true);
  // Bit 29 of lParam is the context code that marks Alt as held, as a system character message for
  // Alt+G carries it.
  MSG Message{Form.Handle(), WM_SYSCHAR, L'g', 1 << 29, 0, {0, 0}};
  // PreTranslate consumes the message and focus lands on the box. The ampersand in its caption
  // marks G, and the lower-case 'g' still matches it.
  EXPECT_TRUE(TForm::PreTranslate(Message));
  EXPECT_EQ(GetFocus(), Box.Handle());
}

}  // namespace
