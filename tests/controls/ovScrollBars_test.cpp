/*
 * Checks the skinned scroll bars in three layers. The first layer covers the pure functions on
 * TSkinnedBar values: how SCROLLINFO is applied and read, where the thumb and the other parts lie,
 * and which pixels come from the skin bitmap. The second feeds presses, moves, timer ticks and
 * capture loss into TScrollBarTracker through a fake host and records what it sends, paints and
 * times. The third installs the hooks, links a TovScrollBar to real list view and edit windows,
 * and compares the target's own state, such as its top row, with the component's records.
 */
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/ovScrollBars.h"
#include "platform/ovWindow.h"
#include "support/MessagePump.h"
#include "support/WindowPixels.h"

namespace {

// A bar with 16-pixel arrows and thickness, independent of the system metrics.
TSkinnedBar MakeBar(int Min, int Max, UINT Page, int Pos, int BarType = 0) {
  // Arrows and thickness are fixed at 16, so the expected coordinates below hold on any display.
  // Only sbfShown is set, so no arrow starts disabled.
  TSkinnedBar bar;
  bar.BarType = BarType;
  bar.ArrowLength = 16;
  bar.ArrowWidth = 16;
  bar.Flags = sbfShown;
  bar.ScrollInfo.nMin = Min;
  bar.ScrollInfo.nMax = Max;
  bar.ScrollInfo.nPage = Page;
  bar.ScrollInfo.nPos = Pos;
  return bar;
}

bool SameRect(const RECT& A, const RECT& B) { return EqualRect(&A, &B) != FALSE; }

// Builds a SCROLLINFO whose fMask decides which of the other fields the applying code reads.
SCROLLINFO Info(UINT Mask, int Min, int Max, UINT Page, int Pos) {
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = Mask;
  info.nMin = Min;
  info.nMax = Max;
  info.nPage = Page;
  info.nPos = Pos;
  return info;
}

// ---- Records without a window

TEST(ScrollBarRecord, SetScrollInfoTable) {
  // Show is -1 when the call hides the bar, 1 when it shows it, and 0 when visibility stays as it
  // was. Page and Pos are the stored values after clamping.
  struct TCase {
    const char* What;
    bool Shown;
    SCROLLINFO Given;
    UINT Page;
    int Pos;
    int Show;
  } cases[] = {
      {"page larger than the range is capped and hides the bar", true,
       Info(SIF_RANGE | SIF_PAGE, 0, 9, 20, 0), 10, 0, -1},
      {"SIF_DISABLENOSCROLL shows it instead", false,
       Info(SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 20, 0), 10, 0, 1},
      {"a needed hidden bar is shown", false, Info(SIF_ALL, 0, 99, 10, 5), 10, 5, 1},
      {"position beyond the last page", true, Info(SIF_ALL, 0, 99, 10, 200), 10, 90, 0},
      {"position below the minimum", true, Info(SIF_ALL, 0, 99, 10, -5), 10, 0, 0},
      {"page 0 clamps to nMax", true, Info(SIF_ALL, 0, 99, 0, 200), 0, 99, 0},
      {"range starting at 10, low position", false, Info(SIF_ALL, 10, 20, 5, 0), 5, 10, 1},
      {"range starting at 10, high position", true, Info(SIF_ALL, 10, 20, 5, 30), 5, 16, 0},
      {"a page covering a range that starts at 100 is not needed", true,
       Info(SIF_ALL, 100, 150, 60, 120), 51, 100, -1},
      {"an empty range hides", true, Info(SIF_ALL, 0, 0, 0, 0), 0, 0, -1},
  };
  // Worked clamps from the table: range 0..99 with page 10 allows positions up to 99 - 10 + 1 =
  // 90. Range 100..150 has 51 values, so page 60 drops to 51, the last position is 100, and the
  // bar is not needed. With page 0 the limit is nMax itself.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSkinnedBar bar = MakeBar(0, 0, 0, 0);
    // Each case starts from an empty record whose only state is the shown flag, so Show depends on
    // that flag alone.
    bar.Flags = c.Shown ? uint32_t(sbfShown) : 0u;
    const TScrollInfoChange change = ApplyScrollInfo(bar, c.Given);
    EXPECT_EQ(bar.ScrollInfo.nPage, c.Page);
    EXPECT_EQ(bar.ScrollInfo.nPos, c.Pos);
    EXPECT_EQ(change.Pos, c.Pos);
    EXPECT_EQ(change.Show, c.Show);
  }
}

TEST(ScrollBarRecord, OnlyTheMaskedFieldsChange) {
  TSkinnedBar bar = MakeBar(0, 99, 10, 40);
  // Only SIF_POS is set, so the record's range and page must survive the other values in the
  // SCROLLINFO.
  ApplyScrollInfo(bar, Info(SIF_POS, 500, 600, 77, 50));
  EXPECT_EQ(bar.ScrollInfo.nMin, 0);
  EXPECT_EQ(bar.ScrollInfo.nMax, 99);
  EXPECT_EQ(bar.ScrollInfo.nPage, 10u);
  EXPECT_EQ(bar.ScrollInfo.nPos, 50);

  SCROLLINFO out = {};

  out.cbSize = sizeof(out);

  // SIF_TRACKPOS reads the drag position, which is set directly on the record here.
  out.fMask = SIF_TRACKPOS;
  bar.ScrollInfo.nTrackPos = 33;
  EXPECT_TRUE(ReadScrollInfo(bar, out));
  EXPECT_EQ(out.nTrackPos, 33);
  SCROLLINFO nothing = {};
  nothing.cbSize = sizeof(nothing);
  nothing.fMask = 0;
  // A mask naming no fields asks for nothing and is reported as failure.
  EXPECT_FALSE(ReadScrollInfo(bar, nothing));
}

TEST(ScrollBarGeometry, ThumbGeometryTable) {
  const RECT rect = {100, 0, 216, 16};  // 116 wide: 84 between the arrows
  // Start is an absolute coordinate: 116 is the rect's left edge 100 plus the 16-pixel arrow. A
  // page of 50 out of 100 values takes 84 * 50 / 100 = 42 pixels, and at the last position 50 the
  // thumb starts at 116 + 42 = 158. A page of 1 out of 1000 gives 0 pixels, raised to the minimum
  // of 11. Page 0 uses the arrow length, a one-value range fills all 84 pixels, and a reversed
  // range gives no thumb.
  struct TCase {
    const char* What;
    TSkinnedBar Bar;
    int Start;
    int Length;
  } cases[] = {
      {"page 0 gives the arrow length", MakeBar(0, 99, 0, 0), 116, 16},
      {"at least 11 pixels", MakeBar(0, 999, 1, 0), 116, 11},
      {"half the range, at the start", MakeBar(0, 99, 50, 0), 116, 42},
      {"half the range, at the end", MakeBar(0, 99, 50, 50), 158, 42},
      {"a position past the end clamps", MakeBar(0, 99, 50, 500), 158, 42},
      {"a position before the start clamps", MakeBar(0, 99, 50, -500), 116, 42},
      {"a one-value range divides by zero", MakeBar(0, 0, 1, 0), 116, 84},
      {"a reversed range has no thumb", MakeBar(10, 0, 5, 0), 116, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    int start = -1, length = -1;
    ThumbGeometry(c.Bar, rect, start, length);
    EXPECT_EQ(start, c.Start);
    EXPECT_EQ(length, c.Length);
  }
}

TEST(ScrollBarGeometry, PartAtPoint) {
  const RECT rect = {0, 0, 116, 16};
  const TSkinnedBar bar = MakeBar(0, 99, 50, 0);  // thumb 16..58
  // Boundaries are half-open. x 15 is still the first arrow and x 16 is the thumb. x 58, where the
  // thumb ends, is the page after it, and x 116 and the rows -1 and 16 fall outside the bar.
  const std::pair<int, int> along[] = {
      {0, sbpFirstArrow},    {15, sbpFirstArrow},   {16, sbpThumb},
      {57, sbpThumb},        {58, sbpPageAfter},    {99, sbpPageAfter},
      {100, sbpSecondArrow}, {115, sbpSecondArrow}, {116, sbpNone}};
  for (auto [x, part] : along) EXPECT_EQ(PartAtPoint(bar, rect, {x, 5}), part) << x;
  EXPECT_EQ(PartAtPoint(bar, rect, {20, -1}), sbpNone);
  EXPECT_EQ(PartAtPoint(bar, rect, {20, 16}), sbpNone);
  const TSkinnedBar later = MakeBar(0, 99, 50, 50);  // thumb 58..100
  EXPECT_EQ(PartAtPoint(later, rect, {30, 5}), sbpPageBefore);

  // Shorter than two arrows, odd length: two half arrows and one pixel between them.
  const RECT shortRect = {0, 0, 25, 16};
  // Each arrow gets 25 / 2 = 12 pixels. The odd pixel at x 12 is laid out as a one-pixel page
  // piece, yet hit testing there finds no part.
  EXPECT_EQ(PartAtPoint(bar, shortRect, {11, 5}), sbpFirstArrow);
  EXPECT_EQ(PartAtPoint(bar, shortRect, {12, 5}), sbpNone);
  EXPECT_EQ(PartAtPoint(bar, shortRect, {13, 5}), sbpSecondArrow);
  const std::vector<TSkinPart> parts = BarLayout(bar, shortRect, sbpNone);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Piece, TSkinPiece::FirstArrow);
  EXPECT_EQ(parts[0].Rect.right, 12);
  EXPECT_EQ(parts[1].Piece, TSkinPiece::PageAfter);
  EXPECT_EQ(parts[1].Rect.left, 12);
  EXPECT_EQ(parts[1].Rect.right, 13);
  EXPECT_EQ(parts[2].Piece, TSkinPiece::SecondArrow);
  EXPECT_EQ(parts[2].Rect.left, 13);
}

TEST(ScrollBarGeometry, ActiveAndScrollable) {
  // A bar is active when its page is smaller than its range of values, whatever the sign of the
  // range. It stays active with one arrow disabled and stops only when both are disabled.
  EXPECT_TRUE(BarIsActive(MakeBar(0, 99, 10, 0)));
  EXPECT_TRUE(BarIsActive(MakeBar(10, 20, 5, 10)));
  EXPECT_TRUE(BarIsActive(MakeBar(-100, 0, 10, -50)));  // a range ending at 0 scrolls too
  EXPECT_FALSE(BarIsActive(MakeBar(0, 99, 100, 0)));
  EXPECT_FALSE(BarIsActive(MakeBar(0, 0, 0, 0)));
  TSkinnedBar disabled = MakeBar(0, 99, 10, 0);
  disabled.Flags |= sbfFirstArrowDisabled;
  EXPECT_TRUE(BarIsActive(disabled));
  disabled.Flags |= sbfSecondArrowDisabled;
  EXPECT_FALSE(BarIsActive(disabled));
}

TEST(ScrollBarGeometry, BarAndSizeBoxRectangles) {
  TScrollBarFrame frame;
  frame.HorzBar = MakeBar(0, 99, 10, 0, 0);
  frame.VertBar = MakeBar(0, 99, 10, 0, 1);
  frame.HorzBar.Visible = frame.VertBar.Visible = true;
  // A window of 100..300 by 100..250 with 2-pixel edges leaves 102..298 by 102..248. The 16-pixel
  // bars take rows 232..248 at the bottom and columns 282..298 at the right, and the size box
  // fills their shared corner.
  frame.LeftEdge = frame.RightEdge = frame.TopEdge = frame.BottomEdge = 2;
  const RECT window = {100, 100, 300, 250};
  RECT horz = HorzBarRect(frame, window);
  RECT vert = VertBarRect(frame, window);
  RECT box = SizeBoxRect(frame, window);
  EXPECT_TRUE(SameRect(horz, {102, 232, 282, 248}));
  EXPECT_TRUE(SameRect(vert, {282, 102, 298, 232}));
  EXPECT_TRUE(SameRect(box, {282, 232, 298, 248}));
  // A left bar moves the box to the bottom left.
  frame.LeftScrollBar = true;
  horz = HorzBarRect(frame, window);
  vert = VertBarRect(frame, window);
  box = SizeBoxRect(frame, window);
  // The horizontal bar now starts at 118, right of the vertical bar at 102..118, and runs to the
  // right edge at 298.
  EXPECT_TRUE(SameRect(horz, {118, 232, 298, 248}));
  EXPECT_TRUE(SameRect(vert, {102, 102, 118, 232}));
  EXPECT_TRUE(SameRect(box, {102, 232, 118, 248}));
}

TEST(ScrollBarGeometry, ShortThumbsKeepTheirCapsAndNeverMirror) {
  // Each case gives the total length, the width expected of each cap and the width of the middle.
  // 40 splits as 9 + 22 + 9, 18 as two 9-pixel caps with no middle, 11 as 5 + 1 + 5, 3 as 1 + 1 +
  // 1, and 1 as a single middle pixel. No part of zero width appears.
  struct TCase {
    int Length, Cap, Middle;
  } cases[] = {{40, 9, 22}, {18, 9, 0}, {11, 5, 1}, {3, 1, 1}, {1, 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    std::vector<TSkinPart> parts;
    AddThumbParts(parts, {100, 0, 100 + c.Length, 16}, false);
    int covered = 0;
    for (const TSkinPart& part : parts) {
      const int width = part.Rect.right - part.Rect.left;
      EXPECT_GT(width, 0);
      if (part.Piece == TSkinPiece::ThumbMiddle) {
        EXPECT_EQ(width, c.Middle);
      } else {
        EXPECT_EQ(width, c.Cap);
        // CapLength is 0 for a full 9-pixel cap and the shortened width otherwise.
        EXPECT_EQ(part.CapLength, c.Cap < 9 ? c.Cap : 0);
      }
      covered += width;
    }
    // The parts tile the thumb exactly, from its left edge to its right edge.
    EXPECT_EQ(covered, c.Length);
    EXPECT_EQ(parts.front().Rect.left, 100);
    EXPECT_EQ(parts.back().Rect.right, 100 + c.Length);
  }
}

TEST(ScrollBarGeometry, DragPositionStaysInsideWhatTheHooksAccept) {
  // Track 16..100, thumb 42 long: 42 pixels of travel.
  TSkinnedBar paged = MakeBar(0, 99, 50, 0);
  // The fourth argument is where the thumb starts. 16 maps to the first position, and 58, the end
  // of its 42-pixel travel, maps to the last position 99 - 50 + 1.
  EXPECT_EQ(DragPosition(paged, 16, 100, 16, 42), 0);
  EXPECT_EQ(DragPosition(paged, 16, 100, 58, 42), 50);  // nMax - nPage + 1
  TSkinnedBar unpaged = MakeBar(0, 99, 0, 0);
  // Without a page the last position is nMax, reached when the 16-pixel thumb starts at 84 = 100 -
  // 16.
  EXPECT_EQ(DragPosition(unpaged, 16, 100, 84, 16), 99);  // not 100
  TSkinnedBar shifted = MakeBar(10, 20, 5, 10);
  EXPECT_EQ(DragPosition(shifted, 16, 100, 16, 42), 10);
  // With range 10..20 and page 5 the positions run from 10 to 16.
  EXPECT_EQ(DragPosition(shifted, 16, 100, 58, 42), 16);
}

TEST(ScrollBarInstallation, ServerTest) {
  struct TCase {
    // Only the server product type at versions 6.1 and 6.3 is reported unsupported. The same
    // numbers on a workstation, a domain controller at 6.2, and servers at 6.0 and 10.0 are not.
    DWORD Major, Minor;
    BYTE Product;
    bool Unsupported;
  } cases[] = {{6, 0, VER_NT_SERVER, false},
               {6, 1, VER_NT_SERVER, true},
               {6, 3, VER_NT_SERVER, true},
               {10, 0, VER_NT_SERVER, false},
               {6, 1, VER_NT_WORKSTATION, false},
               {10, 0, VER_NT_WORKSTATION, false},
               {6, 2, VER_NT_DOMAIN_CONTROLLER, false}};
  for (const TCase& c : cases) {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = c.Major;
    version.dwMinorVersion = c.Minor;
    version.wProductType = c.Product;
    EXPECT_EQ(SkinnedBarsUnsupported(version), c.Unsupported) << c.Major << "." << c.Minor;
  }
}

TEST(ScrollBarSkin, PiecesComeFromTheirRectangles) {
  // Pieces are read from fixed rectangles of the skin bitmap, and these offsets pin where two of
  // them lie.
  const TSkinSource thumbMiddle = SkinSource(1, TSkinPiece::ThumbMiddle, true);
  EXPECT_EQ(thumbMiddle.X, 67);
  EXPECT_EQ(thumbMiddle.Y, 108);
  EXPECT_EQ(thumbMiddle.Height, 7);
  const TSkinSource arrow = SkinSource(0, TSkinPiece::SecondArrow, true);
  EXPECT_EQ(arrow.X, 38);
  EXPECT_EQ(arrow.Y, 17);
  // The program's own resource holds the 100 x 200, 24-bit skin.
  BITMAP info = {};
  ASSERT_NE(DefaultScrollBarImage().Bitmap(), nullptr);
  ASSERT_TRUE(GetObjectW(DefaultScrollBarImage().Bitmap(), sizeof(info), &info));
  EXPECT_EQ(info.bmWidth, 100);
  EXPECT_EQ(info.bmHeight, 200);
  EXPECT_EQ(info.bmBitsPixel, 24);
}

// A 32-bit top-down DIB to paint into and read back.
class TPixels {
public:
  // A negative height makes the DIB top-down, so row Y starts at FBits[Y * FWidth].
  TPixels(int Width, int Height) : FWidth(Width) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = Width;
    info.bmiHeader.biHeight = -Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    FDC = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    FBitmap = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    FBits = static_cast<const uint32_t*>(bits);
    FOld = SelectObject(FDC, FBitmap);
  }
  ~TPixels() {
    SelectObject(FDC, FOld);
    DeleteObject(FBitmap);
    DeleteDC(FDC);
  }
  HDC DC() const { return FDC; }
  // Red, green, blue as 0xRRGGBB.
  uint32_t At(int X, int Y) const {
    // GDI may batch drawing calls, and flushing makes them reach the bits before they are read.
    GdiFlush();
    // A 32-bit DIB pixel holds blue in its low byte, so dropping the top byte leaves 0xRRGGBB,
    // unlike a COLORREF's 0xBBGGRR.
    return FBits[Y * FWidth + X] & 0xFFFFFF;
  }

private:
  int FWidth;
  HDC FDC;
  HBITMAP FBitmap;
  HGDIOBJ FOld;
  const uint32_t* FBits;
};

TEST(ScrollBarSkin, PaintsTheBarFromTheSkin) {
  // Arrows as long as their pieces, so they are copied pixel for pixel.
  TSkinnedBar skinned = MakeBar(0, 99, 50, 0);
  skinned.ArrowLength = 18;
  TPixels pixels(120, 16);
  TovScrollBar component;
  ASSERT_TRUE(component.PaintBar(skinned, nullptr, pixels.DC(), {0, 0, 120, 16}, sbpNone));
  EXPECT_EQ(pixels.At(0, 0), 0xFFFFFFu) << "raised edge of the first arrow";
  EXPECT_EQ(pixels.At(119, 15), 0x404040u) << "dark edge of the second arrow";
  EXPECT_EQ(pixels.At(18, 0), 0xFFFFFFu) << "raised edge of the thumb's first cap";
  // An empty rectangle paints nothing and reports false.
  EXPECT_FALSE(component.PaintBar(skinned, nullptr, pixels.DC(), {5, 0, 5, 16}, sbpNone));

  // A skin of our own: one colour everywhere.
  TPixels red(100, 200);
  RECT all = {0, 0, 100, 200};
  HBRUSH brush = CreateSolidBrush(RGB(200, 0, 0));
  FillRect(red.DC(), &all, brush);
  DeleteObject(brush);
  // The DIB selected into red's DC is passed in. SetBitmap keeps its own copy, so the original
  // stays owned by TPixels.
  HBITMAP redBitmap = static_cast<HBITMAP>(GetCurrentObject(red.DC(), OBJ_BITMAP));
  auto image = std::make_unique<TovScrollBarImage>();
  ASSERT_TRUE(image->SetBitmap(redBitmap));
  EXPECT_NE(image->Bitmap(), redBitmap) << "a copy is kept";
  component.SetImage(image.get());
  component.PaintBar(skinned, nullptr, pixels.DC(), {0, 0, 120, 16}, sbpNone);
  // 0xC80000 is RGB(200, 0, 0) read back through At, which shows the first arrow now comes from
  // the new skin.
  EXPECT_EQ(pixels.At(0, 0), 0xC80000u);
  // The image going tells the component, which falls back to the default skin.
  image.reset();
  EXPECT_EQ(component.Image(), nullptr);
  component.PaintBar(skinned, nullptr, pixels.DC(), {0, 0, 120, 16}, sbpNone);
  EXPECT_EQ(pixels.At(0, 0), 0xFFFFFFu);
}

// ---- Mouse tracking as plain logic, on a fake clock

struct TSent {
  // One scroll message as the host received it, with the fake time at which it arrived.
  UINT Message;
  int Code;
  int Pos;
  unsigned At;
  bool operator==(const TSent&) const = default;
};

class TFakeHost : public IScrollBarTrackerHost {
public:
  // Index 0 is the horizontal bar and index 1 the vertical, matching BarType. The horizontal bar
  // lies along y 100..116 and the vertical along x 200..216, and both are 116 long.
  TSkinnedBar Bars[2] = {MakeBar(0, 99, 10, 0, 0), MakeBar(0, 99, 10, 0, 1)};
  RECT Rects[2] = {{0, 100, 116, 116}, {200, 0, 216, 116}};
  std::vector<TSent> Sent;
  std::vector<int> Painted;
  int Drags = 0;
  bool Captured = false;
  unsigned Now = 0;
  std::map<UINT_PTR, std::pair<unsigned, unsigned>> Timers;  // id -> interval, due
  // A page or line message moves the position as a target would.
  bool Scrolls = true;

  TSkinnedBar& Bar(int Which) override { return Bars[Which]; }
  RECT BarRect(int Which) override { return Rects[Which]; }
  // Records the message and then, unless Scrolls is off, moves the matching bar by a line or a
  // page and clamps the result. This lets page repeats see the thumb approach the pointer.
  void SendScroll(UINT Message, int Code, int Pos) override {
    Sent.push_back({Message, Code, Pos, Now});
    if (!Scrolls) return;
    SCROLLINFO& si = Bars[Message == WM_VSCROLL ? 1 : 0].ScrollInfo;
    const int step = Code == SB_LINEDOWN   ? 1
                     : Code == SB_LINEUP   ? -1
                     : Code == SB_PAGEDOWN ? int(si.nPage)
                     : Code == SB_PAGEUP   ? -int(si.nPage)
                                           : 0;
    si.nPos = ClampScrollPos(Bars[Message == WM_VSCROLL ? 1 : 0], si.nPos + step);
  }
  void PaintBar(int, int PressedPart) override { Painted.push_back(PressedPart); }
  void PaintDrag(int, const RECT&, int, int, int, int) override { ++Drags; }
  // The given id is kept, so starting an id again replaces its interval and due time.
  UINT_PTR StartTimer(UINT_PTR Id, UINT Ms) override {
    Timers[Id] = {Ms, Now + Ms};
    return Id;
  }
  void StopTimer(UINT_PTR Id) override { Timers.erase(Id); }
  void CaptureMouse() override { Captured = true; }
  void ReleaseMouse() override { Captured = false; }

  // Fires due timers in order of due time until Ms has passed. Each timer is rescheduled before
  // the tracker handles it, and the map is scanned again afterwards, so timers the tracker starts
  // or stops during a tick take effect at once. On equal due times the lower id fires first.
  void Advance(TScrollBarTracker& Tracker, unsigned Ms, POINT Pointer) {
    const unsigned end = Now + Ms;
    while (true) {
      auto next = Timers.end();
      for (auto it = Timers.begin(); it != Timers.end(); ++it) {
        if (it->second.second <= end &&
            (next == Timers.end() || it->second.second < next->second.second))
          next = it;
      }
      if (next == Timers.end()) break;
      Now = next->second.second;
      next->second.second += next->second.first;
      Tracker.Timer(next->first, Pointer);
    }
    Now = end;
  }
  int Count(int Code) const {
    int n = 0;
    for (const TSent& s : Sent) n += s.Code == Code;
    return n;
  }
};

struct TTrackerFixture : ::testing::Test {
  TFakeHost Host;
  // The tracker is built over Host and calls it for everything it reads or does.
  TScrollBarTracker Tracker{Host};
  // Points on the horizontal bar (y 100..116): arrows 0..16 and 100..116.
  static constexpr POINT SecondArrow = {108, 108};
  static constexpr POINT FirstArrow = {8, 108};
};

TEST_F(TTrackerFixture, HeldArrowSendsOnceThenWaits300ThenEvery55UntilRelease) {
  // A press on the arrow captures the mouse and sends one line at once, at time 0.
  ASSERT_TRUE(Tracker.Press(HTHSCROLL, SecondArrow));
  EXPECT_TRUE(Host.Captured);
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0], (TSent{WM_HSCROLL, SB_LINEDOWN, 0, 0}));
  // Nothing is sent in the first 299 ms. The delay timer at 300 only starts the repeat, whose
  // ticks send at 355, 410 and 465.
  Host.Advance(Tracker, 299, SecondArrow);
  EXPECT_EQ(Host.Sent.size(), 1u);
  Host.Advance(Tracker, 1 + 55 * 3, SecondArrow);
  ASSERT_EQ(Host.Sent.size(), 4u);
  EXPECT_EQ(Host.Sent[1].At, 355u);
  EXPECT_EQ(Host.Sent[2].At, 410u);
  EXPECT_EQ(Host.Sent[3].At, 465u);
  // After the delay fires, only the repeat timer remains.
  EXPECT_EQ(Host.Timers.count(ScrollDelayTimer), 0u);
  ASSERT_TRUE(Tracker.Release());
  EXPECT_FALSE(Host.Captured);
  EXPECT_TRUE(Host.Timers.empty());
  // The end message carries the release time, 465.
  EXPECT_EQ(Host.Sent.back(), (TSent{WM_HSCROLL, SB_ENDSCROLL, 0, 465}));
  EXPECT_EQ(Host.Painted.back(), sbpNone);
  EXPECT_EQ(Tracker.PressedPart(), sbpNone);
  EXPECT_EQ(Tracker.CurrentBar(), -1);
  EXPECT_FALSE(Tracker.Release()) << "a second release belongs to the target";
}

TEST_F(TTrackerFixture, LeavingTheArrowStopsTheRepeatAndComingBackResumesIt) {
  Tracker.Press(HTHSCROLL, SecondArrow);
  // Two lines by 355 ms: the press and the first repeat.
  Host.Advance(Tracker, 355, SecondArrow);
  EXPECT_EQ(Host.Count(SB_LINEDOWN), 2);
  // Off the bar the arrow is drawn unpressed and no lines are sent for 220 ms. Returning draws it
  // pressed again, and the next 55 ms bring one more line.
  ASSERT_TRUE(Tracker.MouseMove({108, 50}));  // off the bar
  EXPECT_EQ(Host.Painted.back(), sbpNone);
  Host.Advance(Tracker, 55 * 4, {108, 50});
  EXPECT_EQ(Host.Count(SB_LINEDOWN), 2);
  Tracker.MouseMove(SecondArrow);
  EXPECT_EQ(Host.Painted.back(), sbpSecondArrow);
  Host.Advance(Tracker, 55, SecondArrow);
  EXPECT_EQ(Host.Count(SB_LINEDOWN), 3);
}

TEST_F(TTrackerFixture, HeldPageStopsWhenTheThumbReachesThePointer) {
  // Page 10 of 100: the thumb is 11 pixels, at 16 + pos * 73 / 90.
  const POINT page = {80, 108};
  ASSERT_TRUE(Tracker.Press(HTHSCROLL, page));
  EXPECT_EQ(Tracker.PressedPart(), sbpPageAfter);
  // By the formula above, position 70 after seven pages puts the thumb at 72..83, over x 80, while
  // position 60 leaves it at 64..75. The test accepts 5 to 9 pages.
  Host.Advance(Tracker, 300 + 55 * 20, page);
  const int pages = Host.Count(SB_PAGEDOWN);
  EXPECT_GE(pages, 5);
  EXPECT_LT(pages, 10) << "stopped under the pointer";
  // Once the thumb reaches the pointer the repeat stops, even though the button is still held.
  EXPECT_EQ(Tracker.RepeatPart(), sbpNone);
  // Back onto the page area after the thumb: it resumes.
  Tracker.MouseMove({110 - 16, 108});
  Host.Advance(Tracker, 55, {110 - 16, 108});
  EXPECT_GT(Host.Count(SB_PAGEDOWN), pages);
}

TEST_F(TTrackerFixture, DisabledArrowAndEmptySpotsStartNothing) {
  // A press on a disabled arrow is claimed but starts nothing: no message and no capture. Later
  // moves and the release are not claimed.
  Host.Bars[0].Flags |= sbfSecondArrowDisabled;
  EXPECT_TRUE(Tracker.Press(HTHSCROLL, SecondArrow));
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_FALSE(Host.Captured);
  EXPECT_FALSE(Tracker.MouseMove(SecondArrow));
  EXPECT_FALSE(Tracker.Release());
  // Presses with hit codes other than the scroll bars are left to the window.
  EXPECT_FALSE(Tracker.Press(HTCLIENT, SecondArrow));
  // The thumb of a bar that cannot scroll.
  Host.Bars[0].ScrollInfo.nPage = 100;
  // A thumb press on a bar whose page covers its whole range is claimed but presses nothing.
  EXPECT_TRUE(Tracker.Press(HTHSCROLL, {20, 108}));
  EXPECT_EQ(Tracker.PressedPart(), sbpNone);
}

TEST_F(TTrackerFixture, InactiveBarHoldsWithoutSendingOrTiming) {
  // An inactive bar still captures the mouse, yet sends nothing and starts no timer. Its release
  // still sends SB_ENDSCROLL.
  Host.Bars[0].ScrollInfo.nPage = 100;
  ASSERT_TRUE(Tracker.Press(HTHSCROLL, FirstArrow));
  EXPECT_TRUE(Host.Captured);
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_TRUE(Host.Timers.empty());
  ASSERT_TRUE(Tracker.Release());
  EXPECT_EQ(Host.Sent.back().Code, SB_ENDSCROLL);
}

TEST_F(TTrackerFixture, ThumbDragTracksChangesOnlyAndEndsWithPositionAndEnd) {
  Host.Bars[0].ScrollInfo.nPage = 50;  // thumb 16..58, 42 pixels of travel
  // x 20 is four pixels into the thumb. The press alone sends nothing and draws the thumb pressed.
  ASSERT_TRUE(Tracker.Press(HTHSCROLL, {20, 108}));
  EXPECT_TRUE(Tracker.ThumbTracking());
  EXPECT_TRUE(Host.Sent.empty());
  EXPECT_EQ(Host.Painted.back(), sbpThumb);
  Tracker.MouseMove({20, 108});  // no change
  EXPECT_TRUE(Host.Sent.empty());
  Tracker.MouseMove({41, 140});  // half way, off the bar: dragging follows along the bar
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0].Code, SB_THUMBTRACK);
  // 21 of the 42 pixels of travel give 25 of the 50 positions, and the record's nTrackPos follows.
  EXPECT_EQ(Host.Sent[0].Pos, 25);
  EXPECT_EQ(Host.Bars[0].ScrollInfo.nTrackPos, 25);
  // A move far past the end clamps to 50. A further move that yields the same position sends
  // nothing.
  Tracker.MouseMove({500, 108});
  EXPECT_EQ(Host.Sent.back().Pos, 50);  // nMax - nPage + 1
  Tracker.MouseMove({600, 108});
  EXPECT_EQ(Host.Sent.size(), 2u);
  Tracker.MouseMove({-300, 108});
  EXPECT_EQ(Host.Sent.back().Pos, 0);
  ASSERT_TRUE(Tracker.Release());
  ASSERT_EQ(Host.Sent.size(), 5u);
  // The release sends SB_THUMBPOSITION with the last tracked position, which is 0 after the move
  // to -300, and then SB_ENDSCROLL.
  EXPECT_EQ(Host.Sent[3], (TSent{WM_HSCROLL, SB_THUMBPOSITION, 0, 0}));
  EXPECT_EQ(Host.Sent[4], (TSent{WM_HSCROLL, SB_ENDSCROLL, 0, 0}));
  EXPECT_FALSE(Tracker.ThumbTracking());
  EXPECT_GT(Host.Drags, 0);
}

TEST_F(TTrackerFixture, VerticalThumbDragUsesSwappedCoordinates) {
  Host.Bars[1].ScrollInfo.nPage = 50;
  // On the vertical bar y takes the role of x. y 20 lies inside the thumb at 16..58, and y 62, 42
  // pixels lower, is the last position 50. x plays no part.
  ASSERT_TRUE(Tracker.Press(HTVSCROLL, {208, 20}));
  EXPECT_TRUE(Tracker.ThumbTracking());
  Tracker.MouseMove({0, 62});
  ASSERT_EQ(Host.Sent.size(), 1u);
  EXPECT_EQ(Host.Sent[0], (TSent{WM_VSCROLL, SB_THUMBTRACK, 50, 0}));
}

TEST_F(TTrackerFixture, LosingTheCaptureEndsARepeatAsAReleaseWould) {
  Tracker.Press(HTHSCROLL, SecondArrow);
  Host.Advance(Tracker, 400, SecondArrow);
  const size_t sent = Host.Sent.size();
  // Capture loss ends the repeat like a release does, but ReleaseMouse is not called.
  Tracker.CaptureLost();
  EXPECT_TRUE(Host.Timers.empty());
  EXPECT_TRUE(Host.Captured) << "the capture belongs to whoever took it";
  EXPECT_EQ(Host.Sent.back().Code, SB_ENDSCROLL);
  EXPECT_EQ(Host.Painted.back(), sbpNone);
  EXPECT_EQ(Tracker.PressedPart(), sbpNone);
  Host.Advance(Tracker, 1000, SecondArrow);
  // Only the end message was added, and the stopped timers send nothing more.
  EXPECT_EQ(Host.Sent.size(), sent + 1);
}

TEST_F(TTrackerFixture, LosingTheCaptureEndsADragWithItsPosition) {
  Host.Bars[0].ScrollInfo.nPage = 50;
  Tracker.Press(HTHSCROLL, {20, 108});
  Tracker.MouseMove({41, 108});
  Tracker.CaptureLost();
  ASSERT_EQ(Host.Sent.size(), 3u);
  // The drag ends at once with its last tracked position, 25, without waiting for a release.
  EXPECT_EQ(Host.Sent[1], (TSent{WM_HSCROLL, SB_THUMBPOSITION, 25, 0}));
  EXPECT_EQ(Host.Sent[2].Code, SB_ENDSCROLL);
  EXPECT_FALSE(Tracker.ThumbTracking());
}

// ---- Real windows under the display

// Timers on a fake clock: Advance delivers WM_TIMER to the window when each is due.
class TFakeClock : public IScrollBarClock {
public:
  struct TTimer {
    HWND Window;
    UINT Interval;
    unsigned Due;
  };
  std::map<UINT_PTR, TTimer> Timers;
  std::vector<std::pair<UINT_PTR, UINT>> Started;
  unsigned Now = 0;

  // Records each start, so tests can check which ids and intervals the component asked for.
  UINT_PTR StartTimer(HWND Window, UINT_PTR Id, UINT Ms) override {
    Timers[Id] = {Window, Ms, Now + Ms};
    Started.push_back({Id, Ms});
    return Id;
  }
  void StopTimer(HWND, UINT_PTR Id) override { Timers.erase(Id); }
  void Advance(unsigned Ms) {
    const unsigned end = Now + Ms;
    while (true) {
      auto next = Timers.end();
      for (auto it = Timers.begin(); it != Timers.end(); ++it) {
        if (it->second.Due <= end && (next == Timers.end() || it->second.Due < next->second.Due)) {
          next = it;
        }
      }
      if (next == Timers.end()) break;
      Now = next->second.Due;
      next->second.Due += next->second.Interval;
      // Each due timer reaches its own window as WM_TIMER, after its next due time has been set.
      SendMessageW(next->second.Window, WM_TIMER, next->first, 0);
    }
    Now = end;
  }
};

// Packs a screen point into the lParam layout used by WM_NCHITTEST and the non-client mouse
// messages.
LPARAM ScreenPoint(POINT Point) { return MAKELPARAM(Point.x, Point.y); }

// Lets someone look at the windows: OV_HOLD_WINDOWS_MS keeps them on screen that long.
void HoldForLooking() {
  wchar_t text[16] = {};
  // Without the variable this returns at once, so normal runs do not wait.
  if (!GetEnvironmentVariableW(L"OV_HOLD_WINDOWS_MS", text, 16)) return;
  const DWORD until = GetTickCount() + static_cast<DWORD>(_wtoi(text));
  // The signed difference keeps the wait correct when GetTickCount wraps.
  while (static_cast<int>(until - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
}

struct TSkinnedWindowFixture : ::testing::Test {
  HWND Frame = nullptr;
  TFakeClock Clock;

  void SetUp() override {
    // Installed and checked before each test, because every window test below depends on the
    // hooks.
    InstallScrollBarHooks();
    ASSERT_TRUE(ScrollBarHooksInstalled());
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    // #32770 is the system's dialog class, used here as a plain visible frame for the children.
    Frame = CreateWindowExW(0, L"#32770", L"Skinned scroll bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            40, 40, 460, 340, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Frame, nullptr);
  }
  void TearDown() override { DestroyWindow(Frame); }

  HWND ListView(int Rows) {
    HWND list =
        CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10,
                        10, 420, 280, Frame, nullptr, nullptr, nullptr);
    const wchar_t* titles[] = {L"Program", L"Version", L"Folder"};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW column = {};
      column.mask = LVCF_WIDTH | LVCF_TEXT;
      // The third column makes the columns 540 wide in total, more than the 420-pixel list, so the
      // list also needs a horizontal bar.
      column.cx = c == 2 ? 320 : 110;
      column.pszText = const_cast<wchar_t*>(titles[c]);
      SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
    // Filled without painting each row (slow under Wine); turning painting on sets the bars.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < Rows; ++i) {
      std::wstring name = L"Program " + std::to_wstring(i);
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = name.data();
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    return list;
  }

  static RECT WindowRect(HWND Window) {
    RECT r = {};
    GetWindowRect(Window, &r);
    return r;
  }
  // Screen points on the vertical bar of a component.
  static POINT VertPoint(const TovScrollBar& Bar, HWND Window, int Part) {
    // The bar rectangle comes from the component's frame and the target's screen rectangle, so
    // every point returned is in screen coordinates.
    const RECT r = VertBarRect(Bar.Frame(), WindowRect(Window));
    const int x = (r.left + r.right) / 2;
    const int a = BarMetric(Bar.VertBar(), TBarMetricKind::ArrowLength);
    int start = 0, length = 0;
    // SwapXY lets the vertical bar be measured as a horizontal one, so start comes back as a
    // screen y.
    ThumbGeometry(Bar.VertBar(), SwapXY(r), start, length);
    switch (Part) {
      case sbpFirstArrow:
        return {x, r.top + a / 2};
      case sbpSecondArrow:
        return {x, r.bottom - a / 2};
      case sbpThumb:
        return {x, start + length / 2};
      case sbpPageAfter:
        // Midway between the thumb's end and the second arrow. The default case is midway between
        // the first arrow and the thumb.
        return {x, (start + length + r.bottom - a) / 2};
      default:
        return {x, (r.top + a + start) / 2};
    }
  }
  static void Press(HWND Window, POINT Point) {
    SetCursorPos(Point.x, Point.y);  // where the repeat timer looks
    // The window's own hit test supplies the code, so the press follows the same path as a real
    // click on the bar.
    const LRESULT hit = SendMessageW(Window, WM_NCHITTEST, 0, ScreenPoint(Point));
    SendMessageW(Window, WM_NCLBUTTONDOWN, hit, ScreenPoint(Point));
  }
  static void MoveTo(HWND Window, POINT Point) {
    SetCursorPos(Point.x, Point.y);
    // Moves arrive in client coordinates with the button flag set, as they would under capture.
    ScreenToClient(Window, &Point);
    SendMessageW(Window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(Point.x, Point.y));
  }
  static void Release(HWND Window) { SendMessageW(Window, WM_LBUTTONUP, 0, 0); }
};

TEST_F(TSkinnedWindowFixture, UnlinkedWindowsGetTheSystemsBehaviourFromAllEight) {
  HWND plain =
      CreateWindowExW(0, L"#32770", L"plain", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0,
                      200, 150, Frame, nullptr, nullptr, nullptr);
  // A property that anyone may set is never taken for a component.
  SetPropW(plain, L"tsScrllbr", reinterpret_cast<HANDLE>(0x1234));
  // Only a registered component is found, so the property alone does not count.
  EXPECT_EQ(FindScrollBar(plain), nullptr);
  SCROLLINFO info = Info(SIF_ALL, 0, 99, 10, 50);
  EXPECT_EQ(SetScrollInfo(plain, SB_VERT, &info, TRUE), 50);
  SCROLLINFO back = {};
  back.cbSize = sizeof(back);
  back.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(plain, SB_VERT, &back));
  EXPECT_EQ(back.nMax, 99);
  EXPECT_EQ(back.nPage, 10u);
  EXPECT_EQ(SetScrollPos(plain, SB_VERT, 20, TRUE), 50);
  EXPECT_EQ(GetScrollPos(plain, SB_VERT), 20);
  EXPECT_TRUE(SetScrollRange(plain, SB_HORZ, 5, 9, TRUE));
  int min = 0, max = 0;
  EXPECT_TRUE(GetScrollRange(plain, SB_HORZ, &min, &max));
  EXPECT_EQ(min, 5);
  EXPECT_EQ(max, 9);
  EXPECT_TRUE(EnableScrollBar(plain, SB_VERT, ESB_DISABLE_BOTH));
  EXPECT_TRUE(ShowScrollBar(plain, SB_HORZ, FALSE));
  EXPECT_EQ(GetWindowLongPtrW(plain, GWL_STYLE) & WS_HSCROLL, 0);
  // A null record is refused on an unlinked window too.
  EXPECT_FALSE(GetScrollInfo(plain, SB_VERT, nullptr));
  DestroyWindow(plain);
}

TEST_F(TSkinnedWindowFixture, LinkedWindowsGetTheComponentsRecords) {
  HWND plain = CreateWindowExW(0, L"#32770", L"linked",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL, 0, 0,
                               200, 150, Frame, nullptr, nullptr, nullptr);
  TovScrollBar bar;
  bar.SetTarget(plain);
  ASSERT_EQ(FindScrollBar(plain), &bar);
  // After linking, both records are visible, as the window's scroll styles ask.
  EXPECT_TRUE(bar.HorzBar().Visible);
  EXPECT_TRUE(bar.VertBar().Visible);
  SCROLLINFO info = Info(SIF_ALL, 0, 99, 10, 50);
  EXPECT_EQ(SetScrollInfo(plain, SB_VERT, &info, TRUE), 50);
  // 95 clamps to the last page start, 99 - 10 + 1 = 90, while the call returns the previous
  // position.
  EXPECT_EQ(SetScrollPos(plain, SB_VERT, 95, TRUE), 50) << "the previous position";
  EXPECT_EQ(GetScrollPos(plain, SB_VERT), 90);
  EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, 90);

  EXPECT_TRUE(EnableScrollBar(plain, SB_BOTH, ESB_DISABLE_LTUP));
  // The low two flag bits hold the arrows' disabled state, and disabling left/up leaves 1 there.
  EXPECT_EQ(bar.HorzBar().Flags & 3, 1u);
  EXPECT_FALSE(EnableScrollBar(plain, SB_VERT, ESB_DISABLE_LTUP)) << "already so";

  EXPECT_TRUE(ShowScrollBar(plain, SB_BOTH, FALSE));
  EXPECT_EQ(GetWindowLongPtrW(plain, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
  EXPECT_FALSE(bar.HorzBar().Visible);
  EXPECT_FALSE(bar.VertBar().Visible);
  EXPECT_TRUE(ShowScrollBar(plain, SB_BOTH, TRUE));
  EXPECT_EQ(GetWindowLongPtrW(plain, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL),
            WS_HSCROLL | WS_VSCROLL);
  EXPECT_TRUE(bar.VertBar().Visible);

  // While the thumb is dragged the range stays as it is.
  Press(plain, VertPoint(bar, plain, sbpThumb));
  ASSERT_TRUE(bar.Tracker().ThumbTracking());
  // Accepted but not applied while the thumb is dragged, so max stays 99.
  EXPECT_TRUE(SetScrollRange(plain, SB_VERT, 0, 10, TRUE));
  int min = -1, max = -1;
  EXPECT_TRUE(GetScrollRange(plain, SB_VERT, &min, &max));
  EXPECT_EQ(max, 99);
  Release(plain);
  EXPECT_TRUE(SetScrollRange(plain, SB_VERT, 5, 50, FALSE));
  EXPECT_TRUE(GetScrollRange(plain, SB_VERT, &min, &max));
  EXPECT_EQ(min, 5);
  EXPECT_EQ(max, 50);
  EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, 90) << "range alone leaves the position";
  DestroyWindow(plain);
  // Destroying the target unlinks it.
  EXPECT_EQ(FindScrollBar(plain), nullptr);
}

TEST_F(TSkinnedWindowFixture, SkinnedListViewScrollsByArrowPageAndThumb) {
  HWND list = ListView(200);
  // Saved to check that unlinking restores the list's own window procedure.
  const LONG_PTR ownProc = GetWindowLongPtrW(list, GWLP_WNDPROC);
  TovScrollBar bar;
  bar.SetClock(&Clock);
  bar.SetTarget(list);
  ASSERT_EQ(FindScrollBar(list), &bar);
  EXPECT_NE(GetPropW(list, L"tsScrllbr"), nullptr);
  ASSERT_TRUE(bar.VertBar().Visible);
  // 200 rows give the range 0..199.
  EXPECT_EQ(bar.VertBar().ScrollInfo.nMax, 199);
  const UINT page = bar.VertBar().ScrollInfo.nPage;
  EXPECT_GT(page, 5u);
  // The list view's own calls land in the component: more rows move its record.
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = 200;
  item.pszText = const_cast<wchar_t*>(L"one more");
  // The list view sets its own bar, and through the hooks the insertion updates the component's
  // record.
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(bar.VertBar().ScrollInfo.nMax, 200);
  EXPECT_EQ(SetScrollInfo(list, SB_VERT, nullptr, TRUE), 0) << "a nil record is refused";
  EXPECT_FALSE(GetScrollInfo(list, SB_VERT, nullptr));

  // Arrow: one line at the press, 300 ms of silence, then one every 55 ms.
  Press(list, VertPoint(bar, list, sbpSecondArrow));
  // The press alone scrolls one row.
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 1);
  EXPECT_EQ(GetCapture(), list);
  ASSERT_EQ(Clock.Started.size(), 1u);
  // The component asks the clock for a 300 ms delay under this id first, and later for a 55 ms
  // repeat.
  EXPECT_EQ(Clock.Started[0], (std::pair<UINT_PTR, UINT>{0xFFF2, 300}));
  Clock.Advance(299);
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 1);
  // By 465 ms three repeat ticks, at 355, 410 and 465, have moved the top row to 4.
  Clock.Advance(1 + 55 * 3);
  EXPECT_EQ(Clock.Started.back(), (std::pair<UINT_PTR, UINT>{0xFFF4, 55}));
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 4);
  Release(list);
  EXPECT_TRUE(Clock.Timers.empty());
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, 4);

  // Page area after the thumb: one page.
  Press(list, VertPoint(bar, list, sbpPageAfter));
  Release(list);
  // One press on the page area moves the top row by the record's page.
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 4 + static_cast<int>(page));

  // Thumb: dragged 60 pixels down, the list follows; nothing is sent at the press.
  const POINT thumb = VertPoint(bar, list, sbpThumb);
  const int before = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  Press(list, thumb);
  EXPECT_TRUE(bar.Tracker().ThumbTracking());
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), before);
  MoveTo(list, {thumb.x, thumb.y + 60});
  const int tracked = bar.VertBar().ScrollInfo.nTrackPos;
  // After a 60-pixel drag the tracked position must be more than ten rows further on. After
  // release, the list's top row and the record's position both equal it.
  EXPECT_GT(tracked, before + 10);
  Release(list);
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), tracked);
  EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, tracked);
  UpdateWindow(Frame);
  HoldForLooking();
  // To the end of the track: the last page.
  Press(list, VertPoint(bar, list, sbpThumb));
  MoveTo(list, {thumb.x, thumb.y + 2000});
  Release(list);
  // A drag far past the end stops at the last page start, 200 - page + 1 for the 201 rows.
  EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, 200 - static_cast<int>(page) + 1);

  // Removing the component gives the window back its own procedure, without property, with the
  // system's bars where ours stood.
  bar.SetTarget(nullptr);
  EXPECT_EQ(GetWindowLongPtrW(list, GWLP_WNDPROC), ownProc);
  EXPECT_EQ(GetPropW(list, L"tsScrllbr"), nullptr);
  EXPECT_EQ(FindScrollBar(list), nullptr);
  SCROLLINFO system = {};
  system.cbSize = sizeof(system);
  system.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &system));
  // After unlinking, the system's own bar reports the list's full range again.
  EXPECT_EQ(system.nMax, 200);
}

// Real input, as a person gives it: the pointer moved to Point (screen), then Flags there.
void MouseInput(POINT Point, DWORD Flags, int Wheel = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  // Absolute input is scaled to 0..65535 across the primary screen, so pixel x maps to x * 65535 /
  // (width - 1).
  input.mi.dx = MulDiv(Point.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = MulDiv(Point.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | Flags;
  // The wheel amount travels in mouseData and is ignored unless the wheel flag is set.
  input.mi.mouseData = static_cast<DWORD>(Wheel);
  SendInput(1, &input, sizeof(input));
}
void Click(POINT Point) {
  MouseInput(Point, MOUSEEVENTF_LEFTDOWN);
  MouseInput(Point, MOUSEEVENTF_LEFTUP);
}
void KeyInput(WORD Key) {
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = Key;
  // Sending a down and an up in one call means the key is never left held.
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

// The pixels of Window that differ from what a full repaint of it shows.
int StalePixels(HWND Window) {
  PumpPending();
  // Captures what the window shows now, forces a full repaint of frame, background and children,
  // and counts the pixels that changed.
  const auto shown = CaptureWindow(Window);
  RedrawWindow(Window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const auto fresh = CaptureWindow(Window);
  int stale = 0;
  for (int y = 0; y < shown->Height(); ++y) {
    for (int x = 0; x < shown->Width(); ++x) stale += shown->Pixel(x, y) != fresh->Pixel(x, y);
  }
  return stale;
}

// The hooks repaint the bar while the list scrolls, before it copies its rows: whatever that
// repaint leaves in the client area is what the copy moves.
TEST_F(TSkinnedWindowFixture, ScrolledListLooksAsPaintedAfresh) {
  HWND list = ListView(100);
  TovScrollBar bar;
  bar.SetClock(&Clock);
  bar.SetTarget(list);
  SetForegroundWindow(Frame);
  // Real key input goes to the focused window of the foreground window, so the list needs both.
  SetFocus(list);
  ASSERT_EQ(GetFocus(), list);
  UpdateWindow(Frame);
  const auto top = [&] { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); };
  RECT client = {};
  GetClientRect(list, &client);
  POINT middle = {client.right / 2, client.bottom / 2};
  ClientToScreen(list, &middle);
  struct TCase {
    const char* What;
    std::function<void()> Scroll;
  } cases[] = {
      {"wheel", [&] { MouseInput(middle, MOUSEEVENTF_WHEEL, -WHEEL_DELTA); }},
      {"arrow", [&] { Click(VertPoint(bar, list, sbpSecondArrow)); }},
      {"page", [&] { Click(VertPoint(bar, list, sbpPageAfter)); }},
      {"thumb drag",
       [&] {
         const POINT thumb = VertPoint(bar, list, sbpThumb);
         MouseInput(thumb, MOUSEEVENTF_LEFTDOWN);
         MouseInput({thumb.x, thumb.y + 30}, 0);
         MouseInput({thumb.x, thumb.y + 30}, MOUSEEVENTF_LEFTUP);
       }},
      {"keyboard",
       [&] {
         // Down from the last whole row scrolls one row.
         const int rows = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
         LVITEMW item = {};
         item.stateMask = item.state = LVIS_FOCUSED | LVIS_SELECTED;
         // The last fully visible row gets focus and selection, so Down moves below the visible
         // rows.
         SendMessageW(list, LVM_SETITEMSTATE, top() + rows - 1, reinterpret_cast<LPARAM>(&item));
         UpdateWindow(list);
         KeyInput(VK_DOWN);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int before = top();
    c.Scroll();
    // Waits up to 3 s for the top row to change and the capture to be released, so the scroll has
    // finished before pixels are compared.
    ASSERT_TRUE(PumpUntil([&] { return top() != before && GetCapture() == nullptr; }, 3000));
    // Any difference from a fresh repaint means the scroll left the bar or the rows stale.
    EXPECT_EQ(StalePixels(list), 0) << "top " << before << " -> " << top();
  }
}

TEST_F(TSkinnedWindowFixture, LosingTheCaptureMidRepeatStopsIt) {
  HWND list = ListView(100);
  TovScrollBar bar;
  bar.SetClock(&Clock);
  bar.SetTarget(list);
  Press(list, VertPoint(bar, list, sbpSecondArrow));
  Clock.Advance(400);
  const LRESULT top = SendMessageW(list, LVM_GETTOPINDEX, 0, 0);
  EXPECT_EQ(top, 2);  // the press, then the tick at 355 ms
  SetCapture(Frame);  // a message box or Alt+Tab takes the mouse
  // Losing the capture stops the timers and unpresses the arrow, so advancing the clock a further
  // second does not scroll.
  EXPECT_TRUE(Clock.Timers.empty());
  EXPECT_EQ(bar.Tracker().PressedPart(), sbpNone);
  Clock.Advance(1000);
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), top);
  ReleaseCapture();
  // Painting goes on: a later press works as before.
  Press(list, VertPoint(bar, list, sbpSecondArrow));
  Release(list);
  // One more row after a new press shows the component still works after the capture was taken.
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), top + 1);
}

TEST_F(TSkinnedWindowFixture, RightAndMiddleButtonsOnABarDoNothing) {
  HWND list = ListView(100);
  TovScrollBar bar;
  bar.SetTarget(list);
  const POINT arrow = VertPoint(bar, list, sbpSecondArrow);
  // Right and middle presses on the bar return 0 without scrolling or taking the mouse.
  EXPECT_EQ(SendMessageW(list, WM_NCRBUTTONDOWN, HTVSCROLL, ScreenPoint(arrow)), 0);
  EXPECT_EQ(SendMessageW(list, WM_NCMBUTTONDOWN, HTVSCROLL, ScreenPoint(arrow)), 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(TSkinnedWindowFixture, SkinsAWindowBoundToTheWindowLayerAndLeavesTheBinding) {
  HWND list = ListView(100);
  TWindow bound;
  // The list is bound to a TWindow first. Linking and unlinking the component must leave
  // FromHandle returning that same object.
  ASSERT_TRUE(bound.Attach(list));
  TovScrollBar bar;
  bar.SetClock(&Clock);
  bar.SetTarget(list);
  Press(list, VertPoint(bar, list, sbpSecondArrow));
  Release(list);
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 1);
  bar.SetTarget(nullptr);
  EXPECT_EQ(TWindow::FromHandle(list), &bound);
}

TEST_F(TSkinnedWindowFixture, SkinnedEditsScrollByArrowPageAndThumb) {
  // Loading this library registers the rich edit class, so the window can be created.
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  // The system's edit sets its bar from inside user32, the rich edit through its imports; both
  // calls must reach the records. The edit counts lines, the rich edit pixels.
  const struct {
    const wchar_t* Class;
    int MinRange;
  } edits[] = {{L"EDIT", 150}, {RICHEDIT_CLASSW, 1000}};
  for (const auto& kind : edits) {
    // The class pointers are compared, not the strings, to name the case.
    SCOPED_TRACE(::testing::Message() << (kind.Class == edits[0].Class ? "EDIT" : "rich edit"));
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, kind.Class, L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 10, 10, 420, 200,
                                Frame, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    TovScrollBar bar;
    bar.SetClock(&Clock);
    bar.SetTarget(edit);
    std::wstring text;
    for (int i = 0; i < 200; ++i) text += L"Log line " + std::to_wstring(i) + L"\r\n";
    SetWindowTextW(edit, text.c_str());
    UpdateWindow(edit);
    ASSERT_EQ(FindScrollBar(edit), &bar);
    // The control's own calls set the record.
    EXPECT_GT(bar.VertBar().ScrollInfo.nMax, kind.MinRange);
    ASSERT_TRUE(bar.VertBar().Visible);

    Press(edit, VertPoint(bar, edit, sbpSecondArrow));
    Release(edit);
    EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    const int line = static_cast<int>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    EXPECT_GT(bar.VertBar().ScrollInfo.nPos, 0);

    // Page area after the thumb: about a window of lines further.
    Press(edit, VertPoint(bar, edit, sbpPageAfter));
    Release(edit);
    const int paged = static_cast<int>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    // One page press moves more than five lines.
    EXPECT_GT(paged, line + 5);

    const POINT thumb = VertPoint(bar, edit, sbpThumb);
    Press(edit, thumb);
    MoveTo(edit, {thumb.x, thumb.y + 80});
    Release(edit);
    // An 80-pixel thumb drag moves more than twenty further lines.
    EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), paged + 20);
    // The thumb follows the view (the edit's position is its first visible line).
    if (kind.Class == edits[0].Class) {
      EXPECT_EQ(bar.VertBar().ScrollInfo.nPos, SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    }
    UpdateWindow(Frame);
    HoldForLooking();
    DestroyWindow(edit);
    EXPECT_EQ(bar.Target(), nullptr) << "the target's end unhooks the component";
  }
}

}  // namespace
