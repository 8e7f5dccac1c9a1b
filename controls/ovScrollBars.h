#pragma once

// Skinned scroll bars: a TovScrollBar takes over the non-client scroll bars of a target window,
// reserves their space itself, paints them from a skin bitmap and tracks the mouse on them. The
// target keeps calling the ordinary scroll-bar functions; InstallScrollBarHooks intercepts eight of
// them process-wide, in the functions themselves, so that for a skinned window they read and write
// the component's bar records, whoever calls them (the system's own controls included), and for
// every other window the system's own functions run unchanged.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "foundation/ovHandles.h"
#include "platform/ovGdi.h"

// Part codes of a bar; 0 to 3 equal the scroll codes sent for them.
enum : int {
  sbpNone = -1,
  sbpFirstArrow = 0,
  sbpSecondArrow = 1,
  sbpPageBefore = 2,
  sbpPageAfter = 3,
  sbpThumb = 5,
};

// TSkinnedBar::Flags
enum : uint32_t {
  sbfFirstArrowDisabled = 1,
  sbfSecondArrowDisabled = 2,
  sbfShown = 8,  // the target has the bar
};

// The record of one skinned bar (a horizontal and a vertical one per component).
struct TSkinnedBar {
  uint32_t Flags = 0;
  bool Visible = false;        // occupies space in the non-client area now
  SCROLLINFO ScrollInfo = {};  // nMin, nMax, nPage, nPos, nTrackPos; size and mask stay 0
  int ArrowLength = -1;        // >= 0 pixels; < 0 that many times the system metric
  int ArrowWidth = -1;         // thickness, same convention
  int BarType = 0;             // 0 horizontal, 1 vertical
  int MinThumbSize = 11;
};

// The frame the two bars of one component sit in; its edges are measured at every size calculation.
struct TScrollBarFrame {
  TSkinnedBar HorzBar;
  TSkinnedBar VertBar;
  bool LeftScrollBar = false;
  int LeftEdge = 0;
  int RightEdge = 0;
  int BottomEdge = 0;
  int TopEdge = 0;
};

// ---- Geometry. Vertical bars use the horizontal algorithms on swapped rectangles and points.

enum class TBarMetricKind { ArrowLength, Thickness };
int BarMetric(const TSkinnedBar& Bar, TBarMetricKind Kind);

RECT SwapXY(const RECT& Rect);
POINT SwapXY(POINT Point);

// Screen rectangles of the bars and the size box from the window rectangle.
RECT HorzBarRect(const TScrollBarFrame& Frame, const RECT& Window);
RECT VertBarRect(const TScrollBarFrame& Frame, const RECT& Window);
RECT SizeBoxRect(const TScrollBarFrame& Frame, const RECT& Window);

// Thumb start and length on a bar rectangle (horizontal form).
void ThumbGeometry(const TSkinnedBar& Bar, const RECT& Rect, int& Start, int& Length);
// The part under Point (horizontal form), sbpNone when none.
int PartAtPoint(const TSkinnedBar& Bar, const RECT& Rect, POINT Point);
bool BarScrollable(const TSkinnedBar& Bar);
bool BarIsActive(const TSkinnedBar& Bar);

// ---- The scroll-bar functions' effect on a record.

// What SetScrollInfo does to a bar: the new position and whether the bar must be shown (+1) or
// hidden (-1) now, 0 to leave it.
struct TScrollInfoChange {
  int Pos;
  int Show;
};
TScrollInfoChange ApplyScrollInfo(TSkinnedBar& Bar, const SCROLLINFO& Info);
// The position clamped to [nMin, nMax - (nPage - 1)].
int ClampScrollPos(const TSkinnedBar& Bar, int Pos);
// GetScrollInfo: fills what Info.fMask asks; true when SIF_RANGE was asked or anything copied.
bool ReadScrollInfo(const TSkinnedBar& Bar, SCROLLINFO& Info);
// The position of a dragged thumb; never beyond what SetScrollInfo would accept.
int DragPosition(const TSkinnedBar& Bar, int TrackStart, int TrackEnd, int ThumbStart,
                 int ThumbLength);

// On a server edition of 6.1 to 6.3 the bars are left to the system.
bool SkinnedBarsUnsupported(const OSVERSIONINFOEXW& Version);

// ---- The skin.

enum class TSkinPiece {
  FirstArrow,
  SecondArrow,
  PageBefore,
  PageAfter,
  ThumbFirstCap,
  ThumbMiddle,
  ThumbSecondCap,
  SizeBox
};

// Source rectangle (left, top, width, height) of a piece in the skin bitmap.
struct TSkinSource {
  int X, Y, Width, Height;
};
TSkinSource SkinSource(int BarType, TSkinPiece Piece, bool Pressed);

// One piece to paint: its place (horizontal form) and, for a shortened thumb cap, how much of the
// cap's outer end is taken (0: the whole piece, stretched).
struct TSkinPart {
  TSkinPiece Piece;
  RECT Rect;
  bool Pressed;
  int CapLength = 0;
};
// The pieces of a whole bar, in painting order; empty when the bar has no width.
std::vector<TSkinPart> BarLayout(const TSkinnedBar& Bar, const RECT& Rect, int PressedPart);
// The pieces repainted while a thumb is dragged: the two page areas and the pressed thumb.
std::vector<TSkinPart> DragLayout(const RECT& Bounds, int TrackStart, int TrackEnd, int ThumbStart,
                                  int ThumbLength);
// A thumb in three pieces; caps of min(9, length div 2), the middle takes what remains.
void AddThumbParts(std::vector<TSkinPart>& Parts, const RECT& Thumb, bool Pressed);

class TovScrollBar;

// Holds a skin bitmap. Components that paint from it are told when it goes.
class TovScrollBarImage {
public:
  TovScrollBarImage();
  ~TovScrollBarImage();
  TovScrollBarImage(const TovScrollBarImage&) = delete;
  TovScrollBarImage& operator=(const TovScrollBarImage&) = delete;

  HBITMAP Bitmap() const { return FBmp.Get(); }
  // Keeps a copy of Bitmap (nullptr empties the image); false when it cannot be copied.
  bool SetBitmap(HBITMAP Bitmap);
  // The program's bitmap resource "SBIMG"; false (and empty) when it cannot be loaded.
  bool LoadFromResource(HINSTANCE Instance, const wchar_t* Name);

private:
  friend class TovScrollBar;
  TGdiBitmap FBmp;
  std::vector<TovScrollBar*> FUsers;
};

// The one default skin of the process, loaded from "SBIMG" on first need.
TovScrollBarImage& DefaultScrollBarImage();

// ---- Mouse tracking: the press, drag, repeat and release of one component, as plain logic.

constexpr UINT_PTR ScrollDelayTimer = 0xFFF2;   // first repeat after 300 ms
constexpr UINT_PTR ScrollRepeatTimer = 0xFFF4;  // then every 55 ms
constexpr UINT ScrollDelayMs = 300;
constexpr UINT ScrollRepeatMs = 55;

class IScrollBarTrackerHost {
public:
  virtual TSkinnedBar& Bar(int Which) = 0;  // 0 horizontal, 1 vertical
  virtual RECT BarRect(int Which) = 0;      // screen coordinates
  virtual void SendScroll(UINT Message, int Code, int Pos) = 0;
  virtual void PaintBar(int Which, int PressedPart) = 0;
  // Bounds in the bar's horizontal form, screen coordinates.
  virtual void PaintDrag(int Which, const RECT& Bounds, int TrackStart, int TrackEnd,
                         int ThumbStart, int ThumbLength) = 0;
  // The identifier of the started timer, 0 when it could not be started.
  virtual UINT_PTR StartTimer(UINT_PTR Id, UINT Milliseconds) = 0;
  virtual void StopTimer(UINT_PTR Id) = 0;
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;

protected:
  ~IScrollBarTrackerHost() = default;
};

class TScrollBarTracker {
public:
  explicit TScrollBarTracker(IScrollBarTrackerHost& Host) : FHost(Host) {}

  // Each returns false when the message is to be passed on to the target.
  bool Press(int HitCode, POINT Screen);
  bool MouseMove(POINT Screen);
  bool Timer(UINT_PTR Id, POINT Screen);
  bool Release();
  // The capture went elsewhere (a message box, Alt+Tab): ends a press or drag as a release
  // would, without touching the capture.
  void CaptureLost();

  int CurrentBar() const { return FPressedBar; }
  int PressedPart() const { return FPressedPart; }
  int RepeatPart() const { return FRepeatPart; }
  bool ThumbTracking() const { return FThumbTracking; }
  UINT_PTR HeldTimer() const { return FTimerId; }
  UINT ScrollMessage() const { return FScrollMessage; }

private:
  bool Drag(POINT Screen);
  void End(bool ReleaseCapture);

  IScrollBarTrackerHost& FHost;
  int FPressedBar = 0;  // bar of the current press: 0 horizontal, 1 vertical, -1 none
  int FPressedPart = sbpNone;
  int FRepeatPart = sbpNone;  // the part the auto-repeat acts on
  int FLastHoverPart = 0;     // under the pointer at the last mouse move
  bool FThumbTracking = false;
  bool FEnding = false;
  UINT FScrollMessage = 0;
  UINT_PTR FTimerId = 0;
  int FLastPosition = -1;
  RECT FThumbBounds = {};
  int FThumbStart = 0;
  int FThumbLength = 0;
  int FMouseOffset = 0;
};

// Where a component's repeat timers run; the system's timers unless a test supplies a clock.
class IScrollBarClock {
public:
  virtual UINT_PTR StartTimer(HWND Window, UINT_PTR Id, UINT Milliseconds) = 0;
  virtual void StopTimer(HWND Window, UINT_PTR Id) = 0;

protected:
  ~IScrollBarClock() = default;
};

// ---- The component.

class TovScrollBar : private IScrollBarTrackerHost {
public:
  TovScrollBar();
  ~TovScrollBar();
  TovScrollBar(const TovScrollBar&) = delete;
  TovScrollBar& operator=(const TovScrollBar&) = delete;

  HWND Target() const { return FTarget; }
  // Subclasses Target (a window with non-client scroll bars) and recalculates its frame, which
  // takes the bars over. Nothing happens while the interception is not installed: the target
  // then keeps the system's bars.
  void SetTarget(HWND Target);
  TovScrollBarImage* Image() const { return FImage; }
  void SetImage(TovScrollBarImage* Image);
  // nullptr: the system's timers.
  void SetClock(IScrollBarClock* Clock) { FClock = Clock; }

  const TSkinnedBar& HorzBar() const { return FFrame.HorzBar; }
  const TSkinnedBar& VertBar() const { return FFrame.VertBar; }
  const TScrollBarFrame& Frame() const { return FFrame; }
  const TScrollBarTracker& Tracker() const { return FTracker; }

  // Paints one bar into the window's device context; Rect is relative to the window.
  bool PaintBar(const TSkinnedBar& Bar, HWND Window, HDC DC, const RECT& Rect, int PressedPart);

private:
  friend struct TScrollBarHooks;
  friend class TovScrollBarImage;

  static LRESULT CALLBACK SubclassProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                       UINT_PTR Id, DWORD_PTR Data);
  LRESULT HandleMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT CallTargetProc(UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT WithoutBarStyles(UINT Message, WPARAM WParam, LPARAM LParam);
  void HookTarget();
  void UnhookTarget();
  void InitialiseTarget(HWND Window);
  LRESULT CalcSize(WPARAM WParam, LPARAM LParam);
  LRESULT HitTest(WPARAM WParam, LPARAM LParam);
  LRESULT NcPaint(WPARAM WParam, LPARAM LParam);
  void PaintFrame();
  void PaintParts(HDC DC, int BarType, const std::vector<TSkinPart>& Parts, POINT Origin);
  LRESULT Press(WPARAM WParam, LPARAM LParam);
  bool ShowBars(int Bars, bool Show);
  TSkinnedBar& BarOf(int Bar) { return Bar == SB_HORZ ? FFrame.HorzBar : FFrame.VertBar; }
  void ImageGone() { FImage = nullptr; }

  // IScrollBarTrackerHost
  TSkinnedBar& Bar(int Which) override { return Which == 1 ? FFrame.VertBar : FFrame.HorzBar; }
  RECT BarRect(int Which) override;
  void SendScroll(UINT Message, int Code, int Pos) override;
  void PaintBar(int Which, int PressedPart) override;
  void PaintDrag(int Which, const RECT& Bounds, int TrackStart, int TrackEnd, int ThumbStart,
                 int ThumbLength) override;
  UINT_PTR StartTimer(UINT_PTR Id, UINT Milliseconds) override;
  void StopTimer(UINT_PTR Id) override;
  void CaptureMouse() override;
  void ReleaseMouse() override;

  HWND FTarget = nullptr;
  HWND FTargetHandle = nullptr;  // the window registered as served by this component
  HWND FInitialised = nullptr;   // the window whose bars were taken over
  bool FSubclassed = false;
  TScrollBarFrame FFrame;
  bool FPreventStyleChange = false;
  bool FDestroying = false;
  TovScrollBarImage* FImage = nullptr;
  IScrollBarClock* FClock = nullptr;
  TScrollBarTracker FTracker{*this};
};

// The component serving Window, from a process-local table (a window property set by anyone
// else is never taken for a component); nullptr when none.
TovScrollBar* FindScrollBar(HWND Window);
// SetWindowPos with SWP_FRAMECHANGED (the frame is recalculated), or WM_NCPAINT with a region
// that holds the frame alone, so the client area is left as it is.
void RedrawFrame(HWND Window, bool FrameChanged);

// Intercepts SetScrollInfo, GetScrollInfo, SetScrollPos, GetScrollPos, EnableScrollBar,
// ShowScrollBar, SetScrollRange and GetScrollRange for the whole process; nothing on a server
// edition of 6.1 to 6.3. A failure leaves every window with the system's bars and never stops the
// program. Call before the skinned windows are created; the interception stays at process end.
void InstallScrollBarHooks();
void RemoveScrollBarHooks();
bool ScrollBarHooksInstalled();
