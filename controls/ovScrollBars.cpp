/*
 * Skins a window's standard scroll bars. TovScrollBar subclasses the target: WM_NCCALCSIZE lets
 * the window size its frame with the scroll styles removed and then reserves bar space itself, and
 * WM_NCPAINT draws the bars from pieces of a skin bitmap. Presses go to TScrollBarTracker, which
 * turns them, drags and timer ticks into WM_HSCROLL and WM_VSCROLL sent back to the window. An
 * initialised window is registered in a locked map, where eight intercepted user32 scroll
 * functions look it up and work on the component's own SCROLLINFO records.
 */
#include "controls/ovScrollBars.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "foundation/ovVersionInfo.h"
#include "platform/ovFunctionIntercept.h"

namespace {

// The window property under which the component's pointer is stored on the target.
const wchar_t PropertyName[] = L"tsScrllbr";
// Width in skin pixels of each thumb end cap, matching the 9-pixel cap sources in SkinSource.
constexpr int CapLength = 9;

// The number of positions, both ends included, in 64 bits so that it cannot overflow int: nMin 0
// and nMax 99 give 100, and nMin INT32_MIN with nMax INT32_MAX gives 2^32.
int64_t RangeOf(const SCROLLINFO& Info) { return int64_t(Info.nMax) - Info.nMin + 1; }

int ClampInt(int64_t Value) {
  // Saturates a 64-bit value into int, for MulDiv arguments and the SCROLLINFO fields.
  return static_cast<int>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

RECT Offset(RECT Rect, int Dx, int Dy) {
  OffsetRect(&Rect, Dx, Dy);
  return Rect;
}

// The window that holds the current press; bars of other windows show no part pressed.
HWND PressWindow = nullptr;

// Components by the window they serve. Hooks look here on any thread.
struct TServedWindows {
  // Guards Map, since the hooks may run on any thread.
  TCriticalSection Lock;
  std::unordered_map<HWND, TovScrollBar*> Map;
};
TServedWindows& Served() {
  static auto* served = new TServedWindows;  // outlives every static: hooks stay to the end
  return *served;
}
void Serve(HWND Window, TovScrollBar* Bar) {
  TLockGuard guard(Served().Lock);
  // Serving a window again replaces its previous entry.
  Served().Map[Window] = Bar;
}
void StopServing(HWND Window, TovScrollBar* Bar) {
  TLockGuard guard(Served().Lock);
  const auto it = Served().Map.find(Window);
  // Erases only an entry that still points at Bar, so a component that leaves does not remove
  // another one that now serves the same window.
  if (it != Served().Map.end() && it->second == Bar) Served().Map.erase(it);
}

}  // namespace

// ---- Geometry

int BarMetric(const TSkinnedBar& Bar, TBarMetricKind Kind) {
  const bool length = Kind == TBarMetricKind::ArrowLength;
  int metric;
  // BarType 0 is horizontal and 1 vertical; any other type has no size. For a horizontal bar the
  // arrow length is a width metric and the thickness a height metric, and the reverse for a
  // vertical bar.
  if (Bar.BarType == 0) {
    metric = length ? SM_CXHSCROLL : SM_CYHSCROLL;
  } else if (Bar.BarType == 1) {
    metric = length ? SM_CYVSCROLL : SM_CXVSCROLL;
  } else {
    return 0;
  }
  const int field = length ? Bar.ArrowLength : Bar.ArrowWidth;
  // A non-negative field is a pixel size as given; a negative one multiplies the system metric by
  // its magnitude. So the -1 set in InitialiseTarget means the system size, and -2 with a metric
  // of 17 gives 34.
  return field >= 0 ? field : GetSystemMetrics(metric) * -field;
}

// Exchanges the axes so that vertical bars can go through the horizontal layout code; applying it
// twice gives back the input.
RECT SwapXY(const RECT& Rect) { return {Rect.top, Rect.left, Rect.bottom, Rect.right}; }
POINT SwapXY(POINT Point) { return {Point.y, Point.x}; }

RECT HorzBarRect(const TScrollBarFrame& Frame, const RECT& Window) {
  RECT r = Window;
  const int vert = BarMetric(Frame.VertBar, TBarMetricKind::Thickness);
  const bool vertShown = Frame.VertBar.Visible;
  // The horizontal bar stops short of a visible vertical bar's column, on whichever side that
  // column sits; the edges are the border widths that CalcSize measured.
  r.left += Frame.LeftEdge + (vertShown && Frame.LeftScrollBar ? vert : 0);
  r.right -= Frame.RightEdge + (vertShown && !Frame.LeftScrollBar ? vert : 0);
  r.bottom -= Frame.BottomEdge;
  // A hidden horizontal bar collapses to zero height at the bottom edge.
  r.top = Frame.HorzBar.Visible ? r.bottom - BarMetric(Frame.HorzBar, TBarMetricKind::Thickness)
                                : r.bottom;
  return r;
}

// Narrows r to a column Width wide inside the edge on the vertical bar's side.
void PlaceOnVertBarSide(const TScrollBarFrame& Frame, RECT& r, int Width) {
  if (Frame.LeftScrollBar) {
    r.left += Frame.LeftEdge;
    r.right = r.left + Width;
  } else {
    r.right -= Frame.RightEdge;
    r.left = r.right - Width;
  }
}

RECT VertBarRect(const TScrollBarFrame& Frame, const RECT& Window) {
  RECT r = Window;
  // A hidden vertical bar gets zero width.
  const int vert = Frame.VertBar.Visible ? BarMetric(Frame.VertBar, TBarMetricKind::Thickness) : 0;
  r.top += Frame.TopEdge;
  // The vertical bar stops above a visible horizontal bar, which leaves the corner square for the
  // size box.
  r.bottom -= Frame.BottomEdge +
              (Frame.HorzBar.Visible ? BarMetric(Frame.HorzBar, TBarMetricKind::Thickness) : 0);
  PlaceOnVertBarSide(Frame, r, vert);
  return r;
}

RECT SizeBoxRect(const TScrollBarFrame& Frame, const RECT& Window) {
  RECT r = Window;
  // The size box is the corner square, as high as the horizontal bar and as wide as the vertical
  // bar, whichever of them is visible.
  const int vert = BarMetric(Frame.VertBar, TBarMetricKind::Thickness);
  r.bottom -= Frame.BottomEdge;
  r.top = r.bottom - BarMetric(Frame.HorzBar, TBarMetricKind::Thickness);
  PlaceOnVertBarSide(Frame, r, vert);
  return r;
}

void ThumbGeometry(const TSkinnedBar& Bar, const RECT& Rect, int& Start, int& Length) {
  const SCROLLINFO& si = Bar.ScrollInfo;
  const int a = BarMetric(Bar, TBarMetricKind::ArrowLength);
  // Rect is horizontal, and the track is its width less the two arrow cells: a width of 200 with
  // arrows of 17 leaves 166.
  const int work = (Rect.right - Rect.left) - 2 * a;
  const int64_t range = RangeOf(si);
  // A page of 0 gives a thumb one arrow long; otherwise the thumb is page/range of the track, at
  // least MinThumbSize. For nMin 0, nMax 99 and page 10, the length is 10 * 166 / 100 = 16.6,
  // rounded to 17.
  if (si.nPage == 0) {
    Length = a;
  } else if (range > 0) {
    Length = std::max(MulDiv(ClampInt(si.nPage), work, ClampInt(range)), Bar.MinThumbSize);
  } else {
    Length = 0;
  }
  int offset = 0;
  if (range > 0) {
    // The thumb travels over range minus page steps, with a page of 0 counted as 1. Continuing the
    // example, nPos 30 gives 30 * (166 - 17) / 90 = 49.7, so 50. A zero divisor makes MulDiv
    // return -1, which the clamp turns into 0.
    const int64_t divisor = range - std::max<int64_t>(si.nPage, 1);
    offset = MulDiv(ClampInt(int64_t(si.nPos) - si.nMin), work - Length, ClampInt(divisor));
    offset = std::min(std::max(offset, 0), work - Length);
  }
  Start = Rect.left + a + offset;
}

bool BarScrollable(const TSkinnedBar& Bar) {
  // The page against the whole range, so that a range not starting at 0 behaves.
  const SCROLLINFO& si = Bar.ScrollInfo;
  // For example nMin 0, nMax 99 and page 100 is not scrollable, because 100 < 100 fails; page 99
  // is.
  return si.nMax > si.nMin && int64_t(si.nPage) < RangeOf(si);
}

bool BarIsActive(const TSkinnedBar& Bar) {
  const uint32_t both = sbfFirstArrowDisabled | sbfSecondArrowDisabled;
  // A bar with both arrows disabled is inactive even when its range would scroll.
  return (Bar.Flags & both) != both && BarScrollable(Bar);
}

int PartAtPoint(const TSkinnedBar& Bar, const RECT& Rect, POINT Point) {
  // Rect and Point are already horizontal; a point above or below the bar hits nothing.
  if (Point.y < Rect.top || Point.y >= Rect.bottom) return sbpNone;
  const int w = Rect.right - Rect.left;
  const int a = BarMetric(Bar, TBarMetricKind::ArrowLength);
  // When the two arrows do not fit, each takes half the width: w 30 with a = 17 gives cells of 15.
  const int cell = 2 * a < w ? a : w / 2;
  const int x = Point.x;
  if (x >= Rect.left && x < Rect.left + cell) return sbpFirstArrow;
  if (x >= Rect.right - cell && x < Rect.right) return sbpSecondArrow;
  int start = 0, length = 0;
  ThumbGeometry(Bar, Rect, start, length);
  // A thumb that fills the track or more leaves nothing between the arrows to hit.
  if (length >= w - 2 * a) return sbpNone;
  if (x >= start && x < start + length) return sbpThumb;
  if (x >= Rect.left + cell && x < start) return sbpPageBefore;
  if (x >= start + length && x < Rect.right - cell) return sbpPageAfter;
  return sbpNone;
}

// ---- Records

int ClampScrollPos(const TSkinnedBar& Bar, int Pos) {
  const SCROLLINFO& si = Bar.ScrollInfo;
  // The highest position is nMax - (page - 1), so the last page stays whole: nMax 99 and page 10
  // give 90, and a page of 0 acts like 1. Pos is raised to nMin first and then lowered, so if that
  // top lies below nMin, the top wins.
  const int64_t pageLess = std::max<int64_t>(int64_t(si.nPage) - 1, 0);
  int64_t pos = std::max<int64_t>(Pos, si.nMin);
  pos = std::min<int64_t>(pos, int64_t(si.nMax) - pageLess);
  return ClampInt(pos);
}

TScrollInfoChange ApplyScrollInfo(TSkinnedBar& Bar, const SCROLLINFO& Info) {
  SCROLLINFO& si = Bar.ScrollInfo;
  // Only the fields named in fMask change.
  if (Info.fMask & SIF_RANGE) {
    si.nMin = Info.nMin;
    si.nMax = Info.nMax;
  }
  if (Info.fMask & SIF_PAGE) {
    const int64_t range = RangeOf(si);
    // Compared as unsigned 32-bit numbers, as the system does: a reversed range caps nothing.
    const UINT cap = range > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<UINT>(range);
    // Example: range 100 with a requested page of 500 stores 100.
    si.nPage = std::min<UINT>(Info.nPage, cap);
  }
  // The position is clamped after the range and page are stored, so it meets the new limits.
  if (Info.fMask & SIF_POS) si.nPos = ClampScrollPos(Bar, Info.nPos);
  const bool visible = (Bar.Flags & sbfShown) != 0;
  int show = 0;
  // SIF_DISABLENOSCROLL can only ask to show a hidden bar, never to hide one.
  if (Info.fMask & SIF_DISABLENOSCROLL) {
    if (!visible) show = 1;
  } else {
    const int64_t range = RangeOf(si);
    // A bar is unneeded when its range holds one position or fewer, or a non-zero page covers the
    // range; a page of 0 alone never makes it unneeded.
    const bool unneeded = si.nMax <= si.nMin || (si.nPage != 0 && int64_t(si.nPage) >= range);
    if (unneeded && visible) show = -1;
    if (!unneeded && !visible) show = 1;
  }
  // Show is +1 to show the bar, -1 to hide it and 0 to leave it.
  return {si.nPos, show};
}

// Fills only the requested fields and leaves the rest of Info as it was; false when fMask names
// none of these four.
bool ReadScrollInfo(const TSkinnedBar& Bar, SCROLLINFO& Info) {
  const SCROLLINFO& si = Bar.ScrollInfo;
  bool copied = false;
  if (Info.fMask & SIF_PAGE) {
    Info.nPage = si.nPage;
    copied = true;
  }
  if (Info.fMask & SIF_POS) {
    Info.nPos = si.nPos;
    copied = true;
  }
  if (Info.fMask & SIF_TRACKPOS) {
    Info.nTrackPos = si.nTrackPos;
    copied = true;
  }
  if (Info.fMask & SIF_RANGE) {
    Info.nMin = si.nMin;
    Info.nMax = si.nMax;
    copied = true;
  }
  return copied;
}

int DragPosition(const TSkinnedBar& Bar, int TrackStart, int TrackEnd, int ThumbStart,
                 int ThumbLength) {
  const SCROLLINFO& si = Bar.ScrollInfo;
  // The span here is nMax - nMin, without the +1 of RangeOf.
  const int64_t range = int64_t(si.nMax) - si.nMin;
  // The pixels the thumb can travel.
  const int divisor = (TrackEnd - TrackStart) - ThumbLength;
  if (range <= 0 || divisor <= 0) return si.nMin;
  // A page of 0 counts as 1, as in the thumb geometry: the end of the track is nMax, not beyond.
  const int64_t span = range - std::max<int64_t>(si.nPage, 1) + 1;
  // With nMin 0, nMax 99 and page 10, span is 90; a track from 17 to 183 with a 17-pixel thumb
  // gives a divisor of 149, so a thumb at 67 moves 50 * 90 / 149 = 30.2, giving position 30.
  const int moved = MulDiv(ThumbStart - TrackStart, ClampInt(span), divisor);
  return ClampScrollPos(Bar, ClampInt(int64_t(si.nMin) + moved));
}

bool SkinnedBarsUnsupported(const OSVERSIONINFOEXW& Version) {
  return Version.dwMajorVersion >= 6 && Version.dwMinorVersion >= 1 &&
         Version.wProductType == VER_NT_SERVER;
}

// ---- Skin

TSkinSource SkinSource(int BarType, TSkinPiece Piece, bool Pressed) {
  // Source rectangles are {X, Y, Width, Height} in the skin bitmap, with pressed variants at a
  // different X. Vertical pieces have sources of their own in upright form, which is why
  // PaintParts swaps only the destinations.
  const bool horz = BarType == 0;
  switch (Piece) {
    case TSkinPiece::FirstArrow:
      return horz ? TSkinSource{Pressed ? 38 : 0, 0, 18, 16}
                  : TSkinSource{Pressed ? 34 : 0, 34, 16, 18};
    case TSkinPiece::SecondArrow:
      return horz ? TSkinSource{Pressed ? 38 : 0, 17, 18, 16}
                  : TSkinSource{Pressed ? 34 : 0, 53, 16, 18};
    case TSkinPiece::PageBefore:
    case TSkinPiece::PageAfter:
      return {horz ? 0 : 17, 72, 16, 16};
    case TSkinPiece::ThumbFirstCap:
      return horz ? TSkinSource{Pressed ? 40 : 0, 89, 9, 16}
                  : TSkinSource{Pressed ? 67 : 0, 106, 16, 9};
    case TSkinPiece::ThumbMiddle:
      return horz ? TSkinSource{Pressed ? 42 : 2, 89, 7, 16}
                  : TSkinSource{Pressed ? 67 : 0, 108, 16, 7};
    case TSkinPiece::ThumbSecondCap:
      return horz ? TSkinSource{Pressed ? 50 : 10, 89, 9, 16}
                  : TSkinSource{Pressed ? 84 : 17, 106, 16, 9};
    case TSkinPiece::SizeBox:
      return {91, 72, 7, 16};
  }
  // A piece not listed gets an empty source.
  return {0, 0, 0, 0};
}

void AddThumbParts(std::vector<TSkinPart>& Parts, const RECT& Thumb, bool Pressed) {
  const int length = Thumb.right - Thumb.left;
  if (length <= 0) return;
  // A thumb shorter than its two caps keeps the caps' outer ends and never a negative middle.
  const int cap = std::min(CapLength, length / 2);
  // shortCap is non-zero only when the cap was cut, and tells PaintParts to copy just that many
  // pixels of the cap's outer end. A length of 12 gives two caps of 6 and no middle; a length of
  // 20 gives caps of 9 and a middle of 2.
  const int shortCap = cap < CapLength ? cap : 0;
  if (cap > 0) {
    Parts.push_back({TSkinPiece::ThumbFirstCap,
                     {Thumb.left, Thumb.top, Thumb.left + cap, Thumb.bottom},
                     Pressed,
                     shortCap});
  }
  if (length - 2 * cap > 0) {
    Parts.push_back({TSkinPiece::ThumbMiddle,
                     {Thumb.left + cap, Thumb.top, Thumb.right - cap, Thumb.bottom},
                     Pressed});
  }
  if (cap > 0) {
    Parts.push_back({TSkinPiece::ThumbSecondCap,
                     {Thumb.right - cap, Thumb.top, Thumb.right, Thumb.bottom},
                     Pressed,
                     shortCap});
  }
}

std::vector<TSkinPart> BarLayout(const TSkinnedBar& Bar, const RECT& Rect, int PressedPart) {
  std::vector<TSkinPart> parts;
  const int w = Rect.right - Rect.left;
  // A bar with no width gets no parts.
  if (w <= 0) return parts;
  const int a = BarMetric(Bar, TBarMetricKind::ArrowLength);
  const long top = Rect.top, bottom = Rect.bottom;
  // The normal case gives full-length arrows with the track between them. Otherwise each arrow
  // takes half the width, and an odd middle pixel is filled with an unpressed page piece.
  if (2 * a < w) {
    parts.push_back({TSkinPiece::FirstArrow,
                     {Rect.left, top, Rect.left + a, bottom},
                     PressedPart == sbpFirstArrow});
    int start = 0, length = 0;
    ThumbGeometry(Bar, Rect, start, length);
    const uint32_t both = sbfFirstArrowDisabled | sbfSecondArrowDisabled;
    // The page areas and thumb appear only when the thumb has a length that fits, the bar is
    // scrollable and at least one arrow is enabled; otherwise the whole track is one unpressed
    // page piece.
    if (length > 0 && length <= w - 2 * a && BarScrollable(Bar) && (Bar.Flags & both) != both) {
      parts.push_back({TSkinPiece::PageBefore,
                       {Rect.left + a, top, start, bottom},
                       PressedPart == sbpPageBefore});
      parts.push_back({TSkinPiece::PageAfter,
                       {start + length, top, Rect.right - a, bottom},
                       PressedPart == sbpPageAfter});
      AddThumbParts(parts, {start, top, start + length, bottom}, PressedPart == sbpThumb);
    } else {
      parts.push_back({TSkinPiece::PageAfter, {Rect.left + a, top, Rect.right - a, bottom}, false});
    }
    parts.push_back({TSkinPiece::SecondArrow,
                     {Rect.right - a, top, Rect.right, bottom},
                     PressedPart == sbpSecondArrow});
  } else {
    const int half = w / 2;
    parts.push_back({TSkinPiece::FirstArrow,
                     {Rect.left, top, Rect.left + half, bottom},
                     PressedPart == sbpFirstArrow});
    if (w % 2 != 0) {
      parts.push_back(
          {TSkinPiece::PageAfter, {Rect.left + half, top, Rect.left + half + 1, bottom}, false});
    }
    parts.push_back({TSkinPiece::SecondArrow,
                     {Rect.right - half, top, Rect.right, bottom},
                     PressedPart == sbpSecondArrow});
  }
  // Disabled arrows use the normal pieces.
  const bool scrollable = BarScrollable(Bar);
  // Arrows that are disabled, or on a bar that cannot scroll, never show pressed.
  for (TSkinPart& part : parts) {
    if (part.Piece == TSkinPiece::FirstArrow &&
        ((Bar.Flags & sbfFirstArrowDisabled) || !scrollable)) {
      part.Pressed = false;
    }
    if (part.Piece == TSkinPiece::SecondArrow &&
        ((Bar.Flags & sbfSecondArrowDisabled) || !scrollable)) {
      part.Pressed = false;
    }
  }
  return parts;
}

std::vector<TSkinPart> DragLayout(const RECT& Bounds, int TrackStart, int TrackEnd, int ThumbStart,
                                  int ThumbLength) {
  // Only the track is laid out, with the thumb pressed at the dragged pixel, so the arrows stay as
  // last painted.
  std::vector<TSkinPart> parts;
  parts.push_back(
      {TSkinPiece::PageBefore, {TrackStart, Bounds.top, ThumbStart, Bounds.bottom}, false});
  parts.push_back({TSkinPiece::PageAfter,
                   {ThumbStart + ThumbLength, Bounds.top, TrackEnd, Bounds.bottom},
                   false});
  AddThumbParts(parts, {ThumbStart, Bounds.top, ThumbStart + ThumbLength, Bounds.bottom}, true);
  return parts;
}

TovScrollBarImage::TovScrollBarImage() = default;

TovScrollBarImage::~TovScrollBarImage() {
  // Each component using this image is told through ImageGone before the image goes.
  for (TovScrollBar* user : FUsers) user->ImageGone();
}

bool TovScrollBarImage::SetBitmap(HBITMAP Bitmap) {
  // A null bitmap clears the skin and counts as success.
  if (!Bitmap) {
    FBmp.Reset();
    return true;
  }
  // CopyImage makes a new DIB section, so the caller keeps its own handle.
  HANDLE copy = CopyImage(Bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  if (!copy) return false;
  FBmp.Reset(static_cast<HBITMAP>(copy));
  return true;
}

bool TovScrollBarImage::LoadFromResource(HINSTANCE Instance, const wchar_t* Name) {
  FBmp.Reset(
      static_cast<HBITMAP>(LoadImageW(Instance, Name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  return FBmp.Valid();
}

TovScrollBarImage& DefaultScrollBarImage() {
  // Loaded once, on first use, and shared by every component without an image of its own.
  static const std::unique_ptr<TovScrollBarImage> image = [] {
    auto loaded = std::make_unique<TovScrollBarImage>();
    loaded->LoadFromResource(GetModuleHandleW(nullptr), L"SBIMG");  // empty skin on failure
    return loaded;
  }();
  return *image;
}

// ---- Mouse tracking

bool TScrollBarTracker::Press(int HitCode, POINT Screen) {
  // Only the two scroll-bar hit codes start tracking; any other code returns false, so the window
  // handles the press.
  if (HitCode == HTHSCROLL) {
    FScrollMessage = WM_HSCROLL;
    FPressedBar = 0;
  } else if (HitCode == HTVSCROLL) {
    FScrollMessage = WM_VSCROLL;
    FPressedBar = 1;
  } else {
    FPressedPart = sbpNone;
    return false;
  }
  const bool vertical = FPressedBar == 1;
  TSkinnedBar& bar = FHost.Bar(FPressedBar);
  const RECT screenRect = FHost.BarRect(FPressedBar);
  const RECT rect = vertical ? SwapXY(screenRect) : screenRect;
  const POINT point = vertical ? SwapXY(Screen) : Screen;
  FPressedPart = PartAtPoint(bar, rect, point);
  const int part = FPressedPart;
  const bool active = BarIsActive(bar);
  // A press on a disabled arrow, on the thumb of an inactive bar or on no part is swallowed: true
  // is returned so the window does not handle it, but nothing starts.
  if ((part == sbpFirstArrow && (bar.Flags & sbfFirstArrowDisabled)) ||
      (part == sbpSecondArrow && (bar.Flags & sbfSecondArrowDisabled)) ||
      (part == sbpThumb && !active) || part == sbpNone) {
    FPressedPart = sbpNone;
    return true;
  }
  if (part == sbpThumb) {
    // For a thumb drag, the bar's screen rectangle, the thumb's place and the grab offset are kept
    // so that Drag can move the thumb with the pointer; nTrackPos starts at nPos.
    FThumbBounds = screenRect;
    ThumbGeometry(bar, rect, FThumbStart, FThumbLength);
    FThumbTracking = true;
    bar.ScrollInfo.nTrackPos = bar.ScrollInfo.nPos;
    FMouseOffset = point.x - FThumbStart;
    FLastPosition = bar.ScrollInfo.nPos;
    FHost.PaintBar(FPressedBar, sbpThumb);
    FHost.CaptureMouse();
    return true;
  }
  if (active) {
    // An arrow or page press scrolls once at once and then starts the delay timer before
    // repeating.
    FHost.SendScroll(FScrollMessage, part, 0);
    // The thumb may have moved under the pointer.
    const RECT after = vertical ? SwapXY(FHost.BarRect(FPressedBar)) : FHost.BarRect(FPressedBar);
    const int under = PartAtPoint(bar, after, point);
    FHost.PaintBar(FPressedBar, under == sbpThumb ? sbpNone : under);
    FRepeatPart = part;
    FTimerId = FHost.StartTimer(ScrollDelayTimer, ScrollDelayMs);
  }
  FHost.CaptureMouse();
  return true;
}

bool TScrollBarTracker::MouseMove(POINT Screen) {
  // While dragging the thumb, every move goes to Drag.
  if (FThumbTracking) return Drag(Screen);
  if (FPressedPart == sbpNone) return false;
  const bool vertical = FPressedBar == 1;
  const int which = vertical ? 1 : 0;
  const TSkinnedBar& bar = FHost.Bar(which);
  const RECT rect = vertical ? SwapXY(FHost.BarRect(which)) : FHost.BarRect(which);
  const int under = PartAtPoint(bar, rect, vertical ? SwapXY(Screen) : Screen);
  // Only arrow and page presses repeat. The repeat pauses while the pointer is off the pressed
  // part and resumes when it returns, and the bar is repainted only when the part under the
  // pointer changes.
  if (FPressedPart >= sbpFirstArrow && FPressedPart <= sbpPageAfter) {
    if (under == FPressedPart) {
      FRepeatPart = under;
      if (under != FLastHoverPart) FHost.PaintBar(which, under);
    } else {
      FRepeatPart = sbpNone;
      if (under != FLastHoverPart) FHost.PaintBar(which, sbpNone);
    }
  }
  FLastHoverPart = under;
  return true;
}

bool TScrollBarTracker::Drag(POINT Screen) {
  const bool vertical = FPressedBar == 1;
  TSkinnedBar& bar = FHost.Bar(FPressedBar);
  const RECT bounds = vertical ? SwapXY(FThumbBounds) : FThumbBounds;
  const POINT point = vertical ? SwapXY(Screen) : Screen;
  const int a = BarMetric(bar, TBarMetricKind::ArrowLength);
  const int trackStart = bounds.left + a;
  const int trackEnd = bounds.right - a;
  // The thumb's start is the pointer minus the grab offset, clamped so the whole thumb stays on
  // the track.
  const int start =
      std::min(std::max<int>(point.x - FMouseOffset, trackStart), trackEnd - FThumbLength);
  FHost.PaintDrag(FPressedBar, bounds, trackStart, trackEnd, start, FThumbLength);
  const int position = DragPosition(bar, trackStart, trackEnd, start, FThumbLength);
  // SB_THUMBTRACK is sent only when the position changes, so moves within one step send nothing.
  if (position != FLastPosition) {
    bar.ScrollInfo.nTrackPos = position;
    FHost.SendScroll(FScrollMessage, SB_THUMBTRACK, position);
  }
  FLastPosition = position;
  return true;
}

bool TScrollBarTracker::Timer(UINT_PTR Id, POINT Screen) {
  if (FTimerId == 0) return false;
  // The first tick of the delay timer replaces it with the repeat timer.
  if (Id == ScrollDelayTimer) {
    FHost.StopTimer(ScrollDelayTimer);
    FTimerId = FHost.StartTimer(ScrollRepeatTimer, ScrollRepeatMs);
    return true;
  }
  if (Id == ScrollRepeatTimer) {
    MouseMove(Screen);
    // Each repeat tick first checks where the pointer is, so a pointer off the pressed part
    // scrolls nothing.
    if (FRepeatPart != sbpNone) FHost.SendScroll(FScrollMessage, FRepeatPart, 0);
    return true;
  }
  return false;
}

bool TScrollBarTracker::Release() {
  if (FPressedPart == sbpNone) return false;
  End(true);
  return true;
}

void TScrollBarTracker::CaptureLost() {
  // FEnding stops re-entry, because End's ReleaseMouse comes back here through WM_CAPTURECHANGED.
  if (FPressedPart != sbpNone && !FEnding) End(false);
}

void TScrollBarTracker::End(bool ReleaseCapture) {
  FEnding = true;  // releasing the capture reports its loss back to us
  if (ReleaseCapture) FHost.ReleaseMouse();
  // Only arrow and page presses started a timer.
  if (FPressedPart <= sbpPageAfter && FTimerId != 0) FHost.StopTimer(FTimerId);
  if (FThumbTracking) {
    // A drag ends with SB_THUMBPOSITION at the last position, and every press then ends with
    // SB_ENDSCROLL.
    FHost.SendScroll(FScrollMessage, SB_THUMBPOSITION, FLastPosition);
    FThumbTracking = false;
  }
  FHost.SendScroll(FScrollMessage, SB_ENDSCROLL, 0);
  FHost.PaintBar(FPressedBar == 1 ? 1 : 0, sbpNone);
  FPressedPart = sbpNone;
  FRepeatPart = sbpNone;
  FTimerId = 0;
  FScrollMessage = 0;
  // -1 marks no pressed bar until the next Press.
  FPressedBar = -1;
  FEnding = false;
}

// ---- The component

TovScrollBar::TovScrollBar() = default;

TovScrollBar::~TovScrollBar() {
  // FDestroying stops HookTarget and the bar painting in NcPaint while unhooking redraws the
  // frame.
  FDestroying = true;
  UnhookTarget();
  // This also removes the component from its image's user list.
  SetImage(nullptr);
}

void TovScrollBar::SetTarget(HWND Target) {
  if (Target == FTarget) return;
  UnhookTarget();
  FTarget = Target;
  if (FTarget) HookTarget();
}

void TovScrollBar::SetImage(TovScrollBarImage* Image) {
  if (Image == FImage) return;
  // The component leaves the old image's user list before joining the new one, so the image's
  // destructor never reaches it afterwards.
  if (FImage) std::erase(FImage->FUsers, this);
  FImage = Image;
  if (FImage) FImage->FUsers.push_back(this);
  // A redraw is needed only while the component is drawing the window's bars.
  if (FSubclassed && IsWindow(FTarget)) RedrawFrame(FTarget, true);
}

void TovScrollBar::HookTarget() {
  // Without the hooks installed, the window keeps its system bars.
  if (FDestroying || !FTarget || FSubclassed || !ScrollBarHooksInstalled()) return;
  if (!SetWindowSubclass(FTarget, &TovScrollBar::SubclassProc, 0,
                         reinterpret_cast<DWORD_PTR>(this))) {
    return;
  }
  FSubclassed = true;
  // The window exists already: its next size calculation takes the bars over.
  RedrawFrame(FTarget, true);
}

void TovScrollBar::UnhookTarget() {
  if (FSubclassed) {
    RemoveWindowSubclass(FTarget, &TovScrollBar::SubclassProc, 0);
    FSubclassed = false;
  }
  // FTargetHandle is set only once the window has been registered by InitialiseTarget or
  // WM_WINDOWPOSCHANGED.
  if (FTargetHandle) {
    const HWND window = FTargetHandle;
    RemovePropW(window, PropertyName);
    StopServing(window, this);
    FTargetHandle = nullptr;
    // The system's bars take over where ours stood.
    for (int which : {SB_HORZ, SB_VERT}) {
      const TSkinnedBar& bar = BarOf(which);
      if (!(bar.Flags & sbfShown)) continue;
      // StopServing ran first, so these calls pass through the hooks to the system functions and
      // hand the visible bars' records back to the system's bars.
      SCROLLINFO info = bar.ScrollInfo;
      info.cbSize = sizeof(info);
      info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      SetScrollInfo(window, which, &info, FALSE);
      EnableScrollBar(window, which, bar.Flags & 3);
    }
    RedrawFrame(window, true);
  }
  // Cleared so that a later hook reinitialises on the next WM_NCCALCSIZE.
  FInitialised = nullptr;
}

LRESULT CALLBACK TovScrollBar::SubclassProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                            UINT_PTR, DWORD_PTR Data) {
  auto* self = reinterpret_cast<TovScrollBar*>(Data);
  // No exception may leave the window procedure; on one, the message gets default processing.
  try {
    return self->HandleMessage(Window, Message, WParam, LParam);
  } catch (...) {
    return DefSubclassProc(Window, Message, WParam, LParam);
  }
}

LRESULT TovScrollBar::CallTargetProc(UINT Message, WPARAM WParam, LPARAM LParam) {
  return DefSubclassProc(FTarget, Message, WParam, LParam);
}

LRESULT TovScrollBar::HandleMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_DESTROY:
      // From WM_DESTROY on, the window is no longer served, so hook calls made during destruction
      // reach the system; the subclass stays until WM_NCDESTROY.
      if (FTargetHandle) {
        RemovePropW(FTargetHandle, PropertyName);
        StopServing(FTargetHandle, this);
        FTargetHandle = nullptr;
      }
      break;
    case WM_NCDESTROY:
      // The target goes first: forget it, as its removal would make us.
      RemoveWindowSubclass(Window, &TovScrollBar::SubclassProc, 0);
      FSubclassed = false;
      FTarget = nullptr;
      FInitialised = nullptr;
      FTracker.CaptureLost();  // without a target this only forgets the press
      return DefSubclassProc(Window, Message, WParam, LParam);
    case WM_WINDOWPOSCHANGED:
      // Registers again a window initialised here whose handle was cleared.
      if (Window != FTargetHandle && FInitialised == Window) {
        FTargetHandle = Window;
        SetPropW(Window, PropertyName, reinterpret_cast<HANDLE>(this));
        Serve(Window, this);
      }
      break;
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
      // While WithoutBarStyles strips the scroll styles, those style changes never reach the
      // window.
      if (FPreventStyleChange) return 0;
      // Follows the extended style, which decides the side of the vertical bar.
      if (static_cast<int>(WParam) == GWL_EXSTYLE) {
        FFrame.LeftScrollBar =
            (reinterpret_cast<const STYLESTRUCT*>(LParam)->styleNew & WS_EX_LEFTSCROLLBAR) != 0;
      }
      break;
    case WM_NCCALCSIZE:
      // The first size calculation for this window reads its styles and bars; if that fails, the
      // calculation still runs.
      if (FInitialised != Window) {
        try {
          InitialiseTarget(Window);
        } catch (...) {
          // The calculation goes on with the records as they are.
        }
      }
      return CalcSize(WParam, LParam);
    case WM_NCHITTEST:
      return HitTest(WParam, LParam);
    case WM_NCPAINT:
      return NcPaint(WParam, LParam);
    case WM_NCLBUTTONDOWN:
      return Press(WParam, LParam);
    case WM_NCLBUTTONDBLCLK:
      // A double click on a bar counts as another press.
      if (WParam == HTHSCROLL || WParam == HTVSCROLL) return Press(WParam, LParam);
      break;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      // Right and middle clicks on a bar stop here, so the window's default handling never gets
      // them.
      if (WParam == HTHSCROLL || WParam == HTVSCROLL) return 0;
      break;
    case WM_MOUSEMOVE: {
      // The message's own position: it is also right for a sent message.
      POINT point = {GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      ClientToScreen(Window, &point);
      // During tracking the target holds the capture, so moves arrive as client messages.
      if (FTracker.MouseMove(point)) return 0;
      break;
    }
    case WM_LBUTTONUP:
      if (FTracker.Release()) return 0;
      break;
    case WM_TIMER: {
      POINT cursor = {};
      GetCursorPos(&cursor);
      // A timer tick has no position of its own, so the cursor's current place is used.
      if (FTracker.Timer(WParam, cursor)) return 0;
      break;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture to another window ends the press; the capture passing to the window
      // itself does not.
      if (reinterpret_cast<HWND>(LParam) != Window) FTracker.CaptureLost();
      break;
  }
  return CallTargetProc(Message, WParam, LParam);
}

void TovScrollBar::InitialiseTarget(HWND Window) {
  const LONG_PTR style = GetWindowLongPtrW(Window, GWL_STYLE);
  FFrame.LeftScrollBar = (GetWindowLongPtrW(Window, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
  // Flags is set to sbfShown alone, so no arrow starts disabled.
  if (style & WS_HSCROLL) FFrame.HorzBar.Flags = sbfShown;
  if (style & WS_VSCROLL) FFrame.VertBar.Flags = sbfShown;
  for (TSkinnedBar* bar : {&FFrame.HorzBar, &FFrame.VertBar}) {
    // Every bar gets system-sized arrows and an 11-pixel minimum thumb.
    bar->BarType = bar == &FFrame.HorzBar ? 0 : 1;
    bar->ArrowLength = -1;
    bar->ArrowWidth = -1;
    bar->MinThumbSize = 11;
  }
  // A window that already set its bars keeps what it set.
  for (int which : {SB_HORZ, SB_VERT}) {
    if (!(style & (which == SB_HORZ ? WS_HSCROLL : WS_VSCROLL))) continue;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    // The system's current values for the bar are copied into our record.
    if (GetScrollInfo(Window, which, &info)) {
      SCROLLINFO& si = BarOf(which).ScrollInfo;
      si.nMin = info.nMin;
      si.nMax = info.nMax;
      si.nPage = info.nPage;
      si.nPos = info.nPos;
      si.nTrackPos = info.nPos;
    }
  }
  FPreventStyleChange = false;
  FInitialised = Window;
  FTargetHandle = Window;
  // Registering the window makes the hooks serve it from now on.
  SetPropW(Window, PropertyName, reinterpret_cast<HANDLE>(this));
  Serve(Window, this);
  // Forces a new size calculation, so the frame takes on our bars.
  RedrawFrame(Window, true);
}

LRESULT TovScrollBar::WithoutBarStyles(UINT Message, WPARAM WParam, LPARAM LParam) {
  const LONG_PTR style = GetWindowLongPtrW(FTarget, GWL_STYLE);
  if (!(style & (WS_HSCROLL | WS_VSCROLL))) return CallTargetProc(Message, WParam, LParam);
  // The destructor restores the style on every exit, including an exception from the window
  // procedure.
  struct TRestore {
    TovScrollBar& Self;
    LONG_PTR Style;
    ~TRestore() {
      SetWindowLongPtrW(Self.FTarget, GWL_STYLE, Style);
      Self.FPreventStyleChange = false;
    }
  } restore{*this, style};
  // Set before the style changes, so HandleMessage swallows the style messages this causes.
  FPreventStyleChange = true;
  // Without the scroll styles, the window's own handling neither reserves nor draws system bars.
  SetWindowLongPtrW(FTarget, GWL_STYLE, style & ~LONG_PTR(WS_HSCROLL | WS_VSCROLL));
  return CallTargetProc(Message, WParam, LParam);
}

LRESULT TovScrollBar::CalcSize(WPARAM WParam, LPARAM LParam) {
  RECT& r = *reinterpret_cast<RECT*>(LParam);
  const RECT w = r;
  const LRESULT result = WithoutBarStyles(WM_NCCALCSIZE, WParam, LParam);
  // Edge widths are what the window took from each side for its border.
  FFrame.LeftEdge = r.left - w.left;
  FFrame.RightEdge = w.right - r.right;
  FFrame.TopEdge = r.top - w.top;
  FFrame.BottomEdge = w.bottom - r.bottom;
  TSkinnedBar& horz = FFrame.HorzBar;
  const int hThick = BarMetric(horz, TBarMetricKind::Thickness);
  // The horizontal bar shows only if it is thinner than the remaining height, so a 15-pixel height
  // with a 17-pixel bar hides it.
  horz.Visible = (horz.Flags & sbfShown) && hThick < r.bottom - r.top;
  if (horz.Visible) r.bottom -= hThick;
  TSkinnedBar& vert = FFrame.VertBar;
  const int vThick = BarMetric(vert, TBarMetricKind::Thickness);
  vert.Visible = (vert.Flags & sbfShown) && r.right - r.left >= vThick;
  if (vert.Visible) {
    if (FFrame.LeftScrollBar) {
      r.left += vThick;
    } else {
      r.right -= vThick;
    }
  }
  return result;
}

LRESULT TovScrollBar::HitTest(WPARAM WParam, LPARAM LParam) {
  const POINT point = {GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
  RECT window = {};
  GetWindowRect(FTarget, &window);
  // Both the window rectangle and the point are in screen coordinates.
  if (FFrame.HorzBar.Visible) {
    const RECT horz = HorzBarRect(FFrame, window);
    if (PtInRect(&horz, point)) return HTHSCROLL;
  }
  if (FFrame.VertBar.Visible) {
    const RECT vert = VertBarRect(FFrame, window);
    if (PtInRect(&vert, point)) return HTVSCROLL;
  }
  return CallTargetProc(WM_NCHITTEST, WParam, LParam);
}

LRESULT TovScrollBar::NcPaint(WPARAM WParam, LPARAM LParam) {
  const LRESULT result = WithoutBarStyles(WM_NCPAINT, WParam, LParam);
  // During a thumb drag PaintDrag owns the bar's image, so the frame paint leaves the bars alone.
  if (!FTracker.ThumbTracking() && !FDestroying) PaintFrame();
  return result;
}

namespace {

// The bars are stretched with halftoning.
void PrepareStretch(HDC DC) {
  SetStretchBltMode(DC, HALFTONE);
  // The brush origin is reset after HALFTONE is chosen, as that mode requires.
  SetBrushOrgEx(DC, 0, 0, nullptr);
}

}  // namespace

void TovScrollBar::PaintFrame() {
  TWindowDC dc(FTarget);
  if (!dc.Handle()) return;
  PrepareStretch(dc.Handle());
  RECT window = {};
  GetWindowRect(FTarget, &window);
  const bool horzShown = FFrame.HorzBar.Visible;
  const bool vertShown = FFrame.VertBar.Visible;
  // Only the bar that holds the press shows its repeating part pressed.
  const int current = FTracker.CurrentBar();
  bool painted = false;
  if (horzShown) {
    const RECT r = Offset(HorzBarRect(FFrame, window), -window.left, -window.top);
    painted |= PaintBar(FFrame.HorzBar, FTarget, dc.Handle(), r,
                        current == 0 ? FTracker.RepeatPart() : sbpNone);
  }
  if (vertShown) {
    const RECT r = Offset(VertBarRect(FFrame, window), -window.left, -window.top);
    painted |= PaintBar(FFrame.VertBar, FTarget, dc.Handle(), r,
                        current == 1 ? FTracker.RepeatPart() : sbpNone);
  }
  // The size box exists only when both bars are visible.
  if (!horzShown || !vertShown) return;
  const RECT box = SizeBoxRect(FFrame, window);
  const RECT local = Offset(box, -window.left, -window.top);
  // When at least one bar was painted, the corner uses the skin's size-box piece.
  if (painted) {
    std::vector<TSkinPart> parts = {{TSkinPiece::SizeBox, local, false}};
    PaintParts(dc.Handle(), 0, parts, {0, 0});
    return;
  }
  // Neither bar had room: the system's grip where the box meets the parent's corner.
  const HWND parent = GetParent(FTarget);
  RECT client = {};
  if (parent && GetClientRect(parent, &client)) {
    POINT corner = {FFrame.LeftScrollBar ? client.left : client.right, client.bottom};
    ClientToScreen(parent, &corner);
    const POINT outer = {FFrame.LeftScrollBar ? box.left : box.right, box.bottom};
    // A grip is drawn only when the box's outer corner lies exactly on the parent's client corner;
    // otherwise the corner is a plain button-face square.
    if (corner.x == outer.x && corner.y == outer.y) {
      RECT grip = local;
      DrawFrameControl(dc.Handle(), &grip, DFC_SCROLL,
                       DFCS_SCROLLSIZEGRIP | (FFrame.LeftScrollBar ? DFCS_SCROLLSIZEGRIPRIGHT : 0));
      return;
    }
  }
  FillRect(dc.Handle(), &local, GetSysColorBrush(COLOR_BTNFACE));
}

bool TovScrollBar::PaintBar(const TSkinnedBar& Bar, HWND Window, HDC DC, const RECT& Rect,
                            int PressedPart) {
  const bool vertical = Bar.BarType == 1;
  const RECT rect = vertical ? SwapXY(Rect) : Rect;
  // Returning false tells PaintFrame that this bar had no room to draw.
  if (rect.right - rect.left <= 0) return false;
  const int pressed = Window == PressWindow ? PressedPart : sbpNone;
  PaintParts(DC, Bar.BarType, BarLayout(Bar, rect, pressed), {0, 0});
  return true;
}

void TovScrollBar::PaintParts(HDC DC, int BarType, const std::vector<TSkinPart>& Parts,
                              POINT Origin) {
  // A component without its own image uses the default one; with no bitmap at all, nothing is
  // drawn.
  const HBITMAP skin = FImage ? FImage->Bitmap() : DefaultScrollBarImage().Bitmap();
  if (!skin) return;
  const TCompatibleDC memory(DC);
  if (!memory) return;
  const TSelectObject selected(memory.Handle(), skin);  // deselected before the DC goes
  const bool vertical = BarType == 1;
  for (const TSkinPart& part : Parts) {
    // Parts are laid out horizontally, so vertical ones are swapped to their real orientation,
    // except the size box, whose rectangle is already final.
    const RECT dest =
        Offset(vertical && part.Piece != TSkinPiece::SizeBox ? SwapXY(part.Rect) : part.Rect,
               Origin.x, Origin.y);
    TSkinSource src = SkinSource(BarType, part.Piece, part.Pressed);
    if (part.CapLength > 0) {
      // Only the outer end of a shortened cap: its edge stays sharp.
      const bool second = part.Piece == TSkinPiece::ThumbSecondCap;
      int& along = vertical ? src.Y : src.X;
      int& size = vertical ? src.Height : src.Width;
      // A second cap keeps the far end of the source: a cap cut to 6 of 9 starts 3 pixels further
      // along and copies 6.
      if (second) along += size - part.CapLength;
      size = part.CapLength;
    }
    StretchBlt(DC, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
               memory.Handle(), src.X, src.Y, src.Width, src.Height, SRCCOPY);
  }
}

LRESULT TovScrollBar::Press(WPARAM WParam, LPARAM LParam) {
  // This window becomes the press holder before tracking starts, so only its bars can show a
  // pressed part.
  PressWindow = FTarget;
  const POINT point = {GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
  if (FTracker.Press(static_cast<int>(WParam), point)) return 0;
  // A press outside the bars goes on to the window as a normal button-down.
  return CallTargetProc(WM_NCLBUTTONDOWN, WParam, LParam);
}

RECT TovScrollBar::BarRect(int Which) {
  RECT window = {};
  GetWindowRect(FTarget, &window);
  return Which == 1 ? VertBarRect(FFrame, window) : HorzBarRect(FFrame, window);
}

void TovScrollBar::SendScroll(UINT Message, int Code, int Pos) {
  if (!FTarget) return;
  // The position travels in the high word, cut to 16 bits: 70000 arrives as 4464.
  SendMessageW(FTarget, Message, MAKEWPARAM(Code, static_cast<WORD>(Pos)), 0);
}

void TovScrollBar::PaintBar(int Which, int PressedPart) {
  if (!FTarget) return;
  TWindowDC dc(FTarget);
  if (!dc.Handle()) return;
  PrepareStretch(dc.Handle());
  RECT window = {};
  GetWindowRect(FTarget, &window);
  const RECT r = Offset(BarRect(Which), -window.left, -window.top);
  PaintBar(Bar(Which), FTarget, dc.Handle(), r, PressedPart);
}

void TovScrollBar::PaintDrag(int Which, const RECT& Bounds, int TrackStart, int TrackEnd,
                             int ThumbStart, int ThumbLength) {
  if (!FTarget) return;
  TWindowDC dc(FTarget);
  if (!dc.Handle()) return;
  PrepareStretch(dc.Handle());
  RECT window = {};
  GetWindowRect(FTarget, &window);
  // The parts are swapped back first, then made relative to the window.
  PaintParts(dc.Handle(), Which, DragLayout(Bounds, TrackStart, TrackEnd, ThumbStart, ThumbLength),
             {-window.left, -window.top});
}

UINT_PTR TovScrollBar::StartTimer(UINT_PTR Id, UINT Milliseconds) {
  if (!FTarget) return 0;
  // FClock, when set, supplies the timers instead of SetTimer.
  if (FClock) return FClock->StartTimer(FTarget, Id, Milliseconds);
  return SetTimer(FTarget, Id, Milliseconds, nullptr);
}

void TovScrollBar::StopTimer(UINT_PTR Id) {
  if (FClock) {
    FClock->StopTimer(FTarget, Id);
  } else {
    KillTimer(FTarget, Id);
  }
}

void TovScrollBar::CaptureMouse() {
  if (FTarget) SetCapture(FTarget);
}
void TovScrollBar::ReleaseMouse() { ReleaseCapture(); }

bool TovScrollBar::ShowBars(int Bars, bool Show) {
  // Acts on the registered handle, and so only on a window that has been initialised.
  const HWND window = FTargetHandle;
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR before = style;
  if (Bars == SB_HORZ || Bars == SB_BOTH) {
    FFrame.HorzBar.Flags =
        Show ? FFrame.HorzBar.Flags | sbfShown : FFrame.HorzBar.Flags & ~sbfShown;
    style = Show ? style | WS_HSCROLL : style & ~LONG_PTR(WS_HSCROLL);
  }
  if (Bars == SB_VERT || Bars == SB_BOTH) {
    FFrame.VertBar.Flags =
        Show ? FFrame.VertBar.Flags | sbfShown : FFrame.VertBar.Flags & ~sbfShown;
    style = Show ? style | WS_VSCROLL : style & ~LONG_PTR(WS_VSCROLL);
  }
  if (style != before) {
    // SetWindowLongPtrW returns the previous style, which may be 0, so the last error is cleared
    // to tell a real failure apart.
    SetLastError(0);
    if (!SetWindowLongPtrW(window, GWL_STYLE, style) && GetLastError() != 0) return false;
  }
  // A frame change recalculates the size, so CalcSize reserves or frees the bar space.
  RedrawFrame(window, true);
  return true;
}

TovScrollBar* FindScrollBar(HWND Window) {
  TLockGuard guard(Served().Lock);
  const auto it = Served().Map.find(Window);
  return it == Served().Map.end() ? nullptr : it->second;
}

void RedrawFrame(HWND Window, bool FrameChanged) {
  if (FrameChanged) {
    // The frame-changed flag makes the window recalculate its non-client area, which runs
    // CalcSize, and repaint it.
    SetWindowPos(Window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    return;
  }
  // The frame alone, never wParam 1 (the whole window): a themed control paints its background
  // across the whole window rectangle it is given, client area included. The scroll-bar hooks
  // repaint the bar before the control scrolls its rows, so the copy would move those pixels.
  RECT window = {};
  RECT client = {};
  if (!GetWindowRect(Window, &window) || !GetClientRect(Window, &client)) return;
  // The client rectangle moves to screen coordinates so that it matches the window rectangle.
  MapWindowPoints(Window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  TGdiRegion frame(CreateRectRgnIndirect(&window));
  const TGdiRegion inside(CreateRectRgnIndirect(&client));
  if (!frame || !inside) return;
  // The region becomes the frame alone: the window minus its client area.
  CombineRgn(frame.Get(), frame.Get(), inside.Get(), RGN_DIFF);
  const HRGN sent = frame.Release();
  SendMessageW(Window, WM_NCPAINT, reinterpret_cast<WPARAM>(sent), 0);
  // A handler that clips a DC with the region (DCX_INTERSECTRGN) lets ReleaseDC delete it; one
  // that keeps it leaves it to us.
  if (GetObjectType(sent) == OBJ_REGION) DeleteObject(sent);
}

// ---- The eight intercepted functions

struct TScrollBarHooks {
  static int WINAPI SetInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw);
  static BOOL WINAPI GetInfo(HWND Window, int Bar, LPSCROLLINFO Info);
  static int WINAPI SetPos(HWND Window, int Bar, int Pos, BOOL Redraw);
  static int WINAPI GetPos(HWND Window, int Bar);
  static BOOL WINAPI Enable(HWND Window, UINT Bars, UINT Arrows);
  static BOOL WINAPI Show(HWND Window, int Bars, BOOL Visible);
  static BOOL WINAPI SetRange(HWND Window, int Bar, int Min, int Max, BOOL Redraw);
  static BOOL WINAPI GetRange(HWND Window, int Bar, LPINT Min, LPINT Max);

  static void Repaint(TovScrollBar& Self, BOOL Redraw) {
    // Only the frame is redrawn, and not during a drag, when PaintDrag owns the bar's image.
    if (Redraw && !Self.FTracker.ThumbTracking()) RedrawFrame(Self.FTargetHandle, false);
  }
};

namespace {

// In the order the functions are installed.
TInterceptedFunction ScrollFunctions[] = {
    {"SetScrollInfo", reinterpret_cast<void*>(&TScrollBarHooks::SetInfo)},
    {"GetScrollInfo", reinterpret_cast<void*>(&TScrollBarHooks::GetInfo)},
    {"SetScrollPos", reinterpret_cast<void*>(&TScrollBarHooks::SetPos)},
    {"GetScrollPos", reinterpret_cast<void*>(&TScrollBarHooks::GetPos)},
    {"EnableScrollBar", reinterpret_cast<void*>(&TScrollBarHooks::Enable)},
    {"ShowScrollBar", reinterpret_cast<void*>(&TScrollBarHooks::Show)},
    {"SetScrollRange", reinterpret_cast<void*>(&TScrollBarHooks::SetRange)},
    {"GetScrollRange", reinterpret_cast<void*>(&TScrollBarHooks::GetRange)},
};

// Reads the address kept in row Index of ScrollFunctions, so each hook's index must match its row.
template <class Function>
Function Original(int Index) {
  return reinterpret_cast<Function>(ScrollFunctions[Index].Original);
}

TFunctionInterceptor& ScrollInterceptor() {
  // Never destroyed: the interception stays while other threads may still be inside a hook.
  static auto* interceptor = new TFunctionInterceptor(L"user32.dll", ScrollFunctions);
  return *interceptor;
}

}  // namespace

int WINAPI TScrollBarHooks::SetInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw) {
  TovScrollBar* self = FindScrollBar(Window);
  // A window without a component goes to the saved user32 function.
  if (!self) return Original<decltype(&::SetScrollInfo)>(0)(Window, Bar, Info, Redraw);
  // A null Info changes nothing and returns 0.
  if (!Info) return 0;
  try {
    const TScrollInfoChange change = ApplyScrollInfo(self->BarOf(Bar), *Info);
    // A bar that becomes needed or unneeded is shown or hidden; any Bar other than SB_HORZ is
    // treated as vertical.
    if (change.Show != 0) self->ShowBars(Bar == SB_HORZ ? SB_HORZ : SB_VERT, change.Show > 0);
    Repaint(*self, Redraw);
    // Returns the position after clamping, as SetScrollInfo does.
    return self->BarOf(Bar).ScrollInfo.nPos;
  } catch (...) {
    return 0;
  }
}

BOOL WINAPI TScrollBarHooks::GetInfo(HWND Window, int Bar, LPSCROLLINFO Info) {
  if (!Info) return FALSE;
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::GetScrollInfo)>(1)(Window, Bar, Info);
  // FALSE when the mask asked for none of the fields.
  return ReadScrollInfo(self->BarOf(Bar), *Info) ? TRUE : FALSE;
}

int WINAPI TScrollBarHooks::SetPos(HWND Window, int Bar, int Pos, BOOL Redraw) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::SetScrollPos)>(2)(Window, Bar, Pos, Redraw);
  try {
    SCROLLINFO& si = self->BarOf(Bar).ScrollInfo;
    // The previous position is returned, as SetScrollPos does.
    const int previous = si.nPos;
    si.nPos = ClampScrollPos(self->BarOf(Bar), Pos);
    Repaint(*self, Redraw);
    return previous;
  } catch (...) {
    return 0;
  }
}

int WINAPI TScrollBarHooks::GetPos(HWND Window, int Bar) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::GetScrollPos)>(3)(Window, Bar);
  return self->BarOf(Bar).ScrollInfo.nPos;
}

BOOL WINAPI TScrollBarHooks::Enable(HWND Window, UINT Bars, UINT Arrows) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::EnableScrollBar)>(4)(Window, Bars, Arrows);
  BOOL result = TRUE;
  const uint32_t arrows = Arrows & (sbfFirstArrowDisabled | sbfSecondArrowDisabled);
  auto enable = [&](TSkinnedBar& bar) {
    // FALSE when a bar already had exactly these arrow flags; the flags are stored either way,
    // with no repaint.
    if ((bar.Flags & 3) == arrows) result = FALSE;
    bar.Flags = (bar.Flags & ~3u) | arrows;
  };
  if (Bars == SB_HORZ || Bars == SB_BOTH) enable(self->FFrame.HorzBar);
  if (Bars == SB_VERT || Bars == SB_BOTH) enable(self->FFrame.VertBar);
  return result;
}

BOOL WINAPI TScrollBarHooks::Show(HWND Window, int Bars, BOOL Visible) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::ShowScrollBar)>(5)(Window, Bars, Visible);
  try {
    return self->ShowBars(Bars, Visible != FALSE) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL WINAPI TScrollBarHooks::SetRange(HWND Window, int Bar, int Min, int Max, BOOL Redraw) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::SetScrollRange)>(6)(Window, Bar, Min, Max, Redraw);
  // During a thumb drag the call is ignored and still reports success.
  if (self->FTracker.ThumbTracking()) return TRUE;
  SCROLLINFO& si = self->BarOf(Bar).ScrollInfo;
  // The position is not clamped to the new range here.
  si.nMin = Min;
  si.nMax = Max;
  if (Redraw) RedrawFrame(self->FTargetHandle, false);
  return TRUE;
}

BOOL WINAPI TScrollBarHooks::GetRange(HWND Window, int Bar, LPINT Min, LPINT Max) {
  TovScrollBar* self = FindScrollBar(Window);
  if (!self) return Original<decltype(&::GetScrollRange)>(7)(Window, Bar, Min, Max);
  const SCROLLINFO& si = self->BarOf(Bar).ScrollInfo;
  if (Min) *Min = si.nMin;
  if (Max) *Max = si.nMax;
  return TRUE;
}

void InstallScrollBarHooks() {
  // Never installs twice, and never on a system that SkinnedBarsUnsupported rejects.
  if (ScrollBarHooksInstalled() || SkinnedBarsUnsupported(OSVersionInfo())) return;
  ScrollInterceptor().Install();  // false leaves every window with the system's bars
}

void RemoveScrollBarHooks() { ScrollInterceptor().Remove(); }

bool ScrollBarHooksInstalled() { return ScrollInterceptor().Installed(); }
