#pragma once
// A person's mouse on the vertical scroll bar of a view in another process (a multi-line EDIT or
// a report list view), for the drivers of the program tests: one action by real input
// (SendInput), then what the view shows, printed as "name=value" lines:
//   top_before, top_after     the first visible line (EM_GETFIRSTVISIBLELINE, LVM_GETTOPINDEX)
//   lines, page_lines         the view's lines and whole lines per page
//   wheel_lines               lines one wheel notch scrolls (SPI_GETWHEELSCROLLLINES)
//   bar_width, arrow          the bar between the client area and the right border, the arrows'
//   track_length              length (SM_CYVSCROLL) and the length between the arrows
//   thumb_found, thumb_top,   the thumb found in the bar's pixels (its offset from the track's
//   thumb_length              start), before the action (..._before) and after it
//   diff_pixels, diff_rows    pixels of the view (frame and bar included) that differ between
//                             the screen after the action and after a repaint of the whole
//                             window, and the first and last such row (view coordinates)
//   caret_masked              the caret's rectangle was left out of that comparison
//   settled                   every wait saw the window paint and the screen show it
//   bar_hash_before, bar_hash the bar's pixels before and after the action
// Actions: wheel (one notch towards the start), down-arrow, up-arrow (a click on the arrow),
// page-down (a click on the page area below the thumb), drag-top (press on the thumb, move up
// in steps past the track's start, release). START puts the view at "top" or "end" by messages
// before the action, then repaints the window; "keep" leaves it where it is.

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/WindowWatch.h"

namespace scroll_check {

inline void Put(const char* Name, long long Value) { std::printf("%s=%lld\n", Name, Value); }

inline BOOL CALLBACK AddChild(HWND Window, LPARAM List) {
  reinterpret_cast<std::vector<HWND>*>(List)->push_back(Window);
  return TRUE;
}

// The first window of Class below Top.
inline HWND ChildOfClass(HWND Top, const wchar_t* Class) {
  std::vector<HWND> Children;
  EnumChildWindows(Top, AddChild, reinterpret_cast<LPARAM>(&Children));
  for (HWND Child : Children) {
    wchar_t Name[64] = {};
    GetClassNameW(Child, Name, 64);
    if (_wcsicmp(Name, Class) == 0) return Child;
  }
  return nullptr;
}

// The view, its window and what a person sees of its bar.
class TScrolledView {
public:
  TScrolledView(HWND Top, HWND View) : FTop(Top), FView(View) {
    wchar_t Class[64] = {};
    GetClassNameW(View, Class, 64);
    FIsEdit = _wcsicmp(Class, L"Edit") == 0;
    FMarker = FindMarker();
  }

  LRESULT Ask(UINT Message, WPARAM W = 0, LPARAM L = 0) const {
    DWORD_PTR Result = 0;
    SendMessageTimeoutW(FView, Message, W, L, SMTO_NORMAL, 10000, &Result);
    return static_cast<LRESULT>(Result);
  }
  int TopLine() const {
    return static_cast<int>(Ask(FIsEdit ? EM_GETFIRSTVISIBLELINE : LVM_GETTOPINDEX));
  }
  int Lines() const { return static_cast<int>(Ask(FIsEdit ? EM_GETLINECOUNT : LVM_GETITEMCOUNT)); }
  // Whole lines in the view: the edit's format rectangle over its line height.
  int PageLines() const {
    if (!FIsEdit) return static_cast<int>(Ask(LVM_GETCOUNTPERPAGE));
    RECT Format{};
    Ask(EM_GETRECT, 0, reinterpret_cast<LPARAM>(&Format));  // marshalled: a system message
    const int Height = LineHeight();
    return Height > 0 ? (Format.bottom - Format.top) / Height : 0;
  }
  int LineHeight() const {
    // Where two line starts are drawn; the lines need not be in view.
    const LRESULT First = Ask(EM_POSFROMCHAR, Ask(EM_LINEINDEX, 0));
    const LRESULT Second = Ask(EM_POSFROMCHAR, Ask(EM_LINEINDEX, 1));
    return static_cast<short>(HIWORD(Second)) - static_cast<short>(HIWORD(First));
  }

  // Puts the view at its start or end by the messages the keyboard's Home and End would cause.
  void MoveTo(const std::wstring& Where) {
    const int Count = Lines();
    if (FIsEdit)
      Ask(EM_LINESCROLL, 0, Where == L"top" ? -Count : Count);
    else
      Ask(LVM_ENSUREVISIBLE, Where == L"top" ? 0 : Count - 1, FALSE);
  }

  RECT Window() const {
    RECT R{};
    GetWindowRect(FView, &R);
    return R;
  }
  // The vertical bar: from the client area's right edge to the right border, as wide as the
  // left border leaves; as high as the client area.
  RECT Bar() const {
    RECT Client{};
    GetClientRect(FView, &Client);
    POINT TopLeft{Client.left, Client.top}, BottomRight{Client.right, Client.bottom};
    ClientToScreen(FView, &TopLeft);
    ClientToScreen(FView, &BottomRight);
    const RECT W = Window();
    const int Border = TopLeft.x - W.left;
    return RECT{BottomRight.x, TopLeft.y, W.right - Border, BottomRight.y};
  }
  static int Arrow() { return GetSystemMetrics(SM_CYVSCROLL); }

  struct TThumb {
    bool Found = false;
    int Top = 0;  // from the track's start
    int Length = 0;
  };
  // The thumb's rows: its bevel ends every row in a dark pixel on the right, which the page area
  // never has. The longest run of such rows between the arrows.
  TThumb FindThumb(const TScreenPixels& Shot) const {
    const RECT B = Bar();
    TThumb Best;
    if (B.right <= B.left) return Best;
    const int Start = B.top + Arrow(), End = B.bottom - Arrow();
    int Run = 0;
    for (int Y = Start; Y <= End; ++Y) {
      const bool Dark = Y < End && Channels(Shot.At(B.right - 1, Y)) < 100;
      if (Dark) {
        ++Run;
        continue;
      }
      if (Run > Best.Length) Best = TThumb{true, Y - Run - Start, Run};
      Run = 0;
    }
    Best.Found = Best.Length >= 3;
    return Best;
  }

  uint64_t BarHash(const TScreenPixels& Shot) const {
    const RECT B = Bar();
    uint64_t Hash = 1469598103934665603ULL;
    for (int Y = B.top; Y < B.bottom; ++Y)
      for (int X = B.left; X < B.right; ++X) Hash = (Hash ^ Shot.At(X, Y)) * 1099511628211ULL;
    return Hash;
  }

  // Waits until the window's thread has taken the input sent before: its paint messages come
  // after any input, so the marker's repaint is done only then; then until the view and the
  // window have painted what the input scrolled, frame included, and the screen shows it.
  bool Settle() const {
    DWORD_PTR Result = 0;
    SendMessageTimeoutW(FView, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &Result);
    bool Done = true;
    if (FMarker) {
      RedrawWindow(FMarker, nullptr, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN);
      Done = WaitFor(10000, [&] { return !GetUpdateRect(FMarker, nullptr, FALSE); }, 5);
    }
    // Paints are looked for often: each action waits for several of them.
    Done = WaitFor(
               10000,
               [&] {
                 return !GetUpdateRect(FView, nullptr, FALSE) && !GetUpdateRect(FTop, nullptr, FALSE);
               },
               5) &&
           Done;
    SendMessageTimeoutW(FView, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &Result);
    return WaitForScreen(FTop, 10000) && Done;
  }

  bool RepaintAll() const {
    RedrawWindow(FTop, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return Settle();
  }

  // The caret's rectangle on screen when the view shows one (it blinks).
  bool CaretRect(RECT& Out) const {
    GUITHREADINFO Info{};
    Info.cbSize = sizeof(Info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(FView, nullptr), &Info)) return false;
    if (Info.hwndCaret != FView || IsRectEmpty(&Info.rcCaret)) return false;
    Out = Info.rcCaret;
    MapWindowPoints(FView, nullptr, reinterpret_cast<POINT*>(&Out), 2);
    InflateRect(&Out, 1, 1);
    return true;
  }

  HWND Focus() const {
    GUITHREADINFO Info{};
    Info.cbSize = sizeof(Info);
    GetGUIThreadInfo(GetWindowThreadProcessId(FView, nullptr), &Info);
    return Info.hwndFocus;
  }
  HWND Top() const { return FTop; }
  HWND View() const { return FView; }

private:
  static int Channels(uint32_t Pixel) {
    const int R = (Pixel >> 16) & 0xFF, G = (Pixel >> 8) & 0xFF, B = Pixel & 0xFF;
    return std::max(R, std::max(G, B));
  }

  // A shown child window of the same thread away from the view, whose repaint shows nothing of
  // the view.
  HWND FindMarker() const {
    std::vector<HWND> Children;
    EnumChildWindows(FTop, AddChild, reinterpret_cast<LPARAM>(&Children));
    const RECT V = Window();
    for (HWND Child : Children) {
      RECT R{}, Overlap{};
      GetWindowRect(Child, &R);
      if (IsWindowVisible(Child) && !IsRectEmpty(&R) && !IntersectRect(&Overlap, &R, &V) &&
          !IsChild(Child, FView) && !GetWindow(Child, GW_CHILD))
        return Child;
    }
    return nullptr;
  }

  HWND FTop;
  HWND FView;
  HWND FMarker = nullptr;
  bool FIsEdit = false;
};

// Real input at screen point (X, Y): the pointer moves there first.
class TMouse {
public:
  static bool MoveTo(int X, int Y) {
    INPUT In = Input(X, Y, MOUSEEVENTF_MOVE);
    SendInput(1, &In, sizeof(In));
    POINT At{};
    GetCursorPos(&At);
    return At.x == X && At.y == Y;
  }
  // Press and release in one go: the release is queued before the press is taken, so no
  // auto-repeat can start in between.
  static void Click(int X, int Y) {
    INPUT In[3] = {Input(X, Y, MOUSEEVENTF_MOVE), Input(X, Y, MOUSEEVENTF_LEFTDOWN),
                   Input(X, Y, MOUSEEVENTF_LEFTUP)};
    SendInput(3, In, sizeof(INPUT));
  }
  static void Button(int X, int Y, bool Down) {
    INPUT In = Input(X, Y, Down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    SendInput(1, &In, sizeof(In));
  }
  static void Wheel(int X, int Y, int Delta) {
    INPUT In = Input(X, Y, MOUSEEVENTF_WHEEL);
    In.mi.mouseData = static_cast<DWORD>(Delta);
    SendInput(1, &In, sizeof(In));
  }

private:
  // Absolute coordinates over the virtual screen, 0..65535, rounded up so that they map back
  // onto the same pixel.
  static INPUT Input(int X, int Y, DWORD Flags) {
    const int Left = GetSystemMetrics(SM_XVIRTUALSCREEN), Top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int Width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int Height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT In{};
    In.type = INPUT_MOUSE;
    In.mi.dx = static_cast<LONG>(((X - Left) * 65536LL + Width - 1) / Width);
    In.mi.dy = static_cast<LONG>(((Y - Top) * 65536LL + Height - 1) / Height);
    In.mi.dwFlags = Flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    return In;
  }
};

inline void PutThumb(const char* Suffix, const TScrolledView::TThumb& Thumb) {
  const std::string S = Suffix;
  Put(("thumb_found" + S).c_str(), Thumb.Found);
  Put(("thumb_top" + S).c_str(), Thumb.Top);
  Put(("thumb_length" + S).c_str(), Thumb.Length);
}

// Pixels of the view that differ between two shots, the caret's rectangles left out; returns
// their count.
inline long long PutDifference(const TScreenPixels& Shown, const TScreenPixels& Repainted,
                               const std::vector<RECT>& Masks) {
  long long Count = 0;
  int FirstRow = -1, LastRow = -1;
  const RECT& R = Shown.Rect;
  for (int Y = R.top; Y < R.bottom; ++Y)
    for (int X = R.left; X < R.right; ++X) {
      bool Masked = false;
      for (const RECT& M : Masks) Masked = Masked || PtInRect(&M, POINT{X, Y});
      if (Masked || Shown.At(X, Y) == Repainted.At(X, Y)) continue;
      ++Count;
      if (FirstRow < 0) FirstRow = Y - R.top;
      LastRow = Y - R.top;
    }
  Put("diff_pixels", Count);
  std::printf("diff_rows=%d..%d\n", FirstRow, LastRow);
  return Count;
}

// Writes the pixels as a 32-bit bottom-up BMP file.
inline bool SaveBmp(const TScreenPixels& Shot, const std::wstring& Path) {
  const int W = Shot.Rect.right - Shot.Rect.left, H = Shot.Rect.bottom - Shot.Rect.top;
  BITMAPINFOHEADER Info{};
  Info.biSize = sizeof(Info);
  Info.biWidth = W;
  Info.biHeight = H;
  Info.biPlanes = 1;
  Info.biBitCount = 32;
  Info.biCompression = BI_RGB;
  const DWORD Size = static_cast<DWORD>(Shot.Bits.size() * sizeof(uint32_t));
  BITMAPFILEHEADER File{};
  File.bfType = 0x4D42;
  File.bfOffBits = sizeof(File) + sizeof(Info);
  File.bfSize = File.bfOffBits + Size;
  FILE* Out = _wfopen(Path.c_str(), L"wb");
  if (!Out) return false;
  std::fwrite(&File, sizeof(File), 1, Out);
  std::fwrite(&Info, sizeof(Info), 1, Out);
  for (int Row = H - 1; Row >= 0; --Row)
    std::fwrite(&Shot.Bits[static_cast<size_t>(Row) * static_cast<size_t>(W)], sizeof(uint32_t),
                static_cast<size_t>(W), Out);
  return std::fclose(Out) == 0;
}

inline RECT VirtualScreen() {
  const int Left = GetSystemMetrics(SM_XVIRTUALSCREEN), Top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return RECT{Left, Top, Left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
              Top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The evidence of a view that differs from its repaint: Prefix + "-shown.bmp" as the action
// left it, "-repainted.bmp" and "-difference.bmp" (the differing pixels red on white).
inline bool SaveEvidence(const TScreenPixels& Shown, const TScreenPixels& Repainted,
                         const std::wstring& Prefix) {
  TScreenPixels Difference = Shown;
  for (size_t I = 0; I < Difference.Bits.size(); ++I)
    Difference.Bits[I] = Shown.Bits[I] == Repainted.Bits[I] ? 0xFFFFFF : 0xFF0000;
  return SaveBmp(Shown, Prefix + L"-shown.bmp") && SaveBmp(Repainted, Prefix + L"-repainted.bmp") &&
         SaveBmp(Difference, Prefix + L"-difference.bmp");
}

// The whole check of one action; prints its lines and returns 0, or 1 with "error=..." when
// the window could not be brought to the front or the pointer not placed. "settled=0" tells that
// the window did not paint, or the screen did not show it, within the waits' time. When the
// view differs from its repaint, the pictures go to Evidence (a path and the start of a file
// name; see SaveEvidence). With Shot, the screen as the action left it (before the repaint) goes
// to that BMP file.
inline int Run(HWND Top, HWND View, const std::wstring& Action, const std::wstring& Start,
               const std::wstring& Evidence, const std::wstring& Shot = std::wstring()) {
  TScrolledView V(Top, View);
  if (GetForegroundWindow() != Top) SetForegroundWindow(Top);
  if (!WaitFor(5000, [&] { return GetForegroundWindow() == Top; }, 5)) {
    std::printf("error=the window is not in front\n");
    return 1;
  }
  bool Settled = true;
  if (Start != L"keep") {
    V.MoveTo(Start);
    Settled = V.RepaintAll();
  }
  UINT WheelLines = 0;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &WheelLines, 0);
  const RECT Bar = V.Bar();
  const int Arrow = TScrolledView::Arrow();
  const int Track = Bar.bottom - Bar.top - 2 * Arrow;
  const int X = (Bar.left + Bar.right) / 2;
  Put("lines", V.Lines());
  Put("page_lines", V.PageLines());
  Put("wheel_lines", WheelLines);
  Put("bar_width", Bar.right - Bar.left);
  Put("arrow", Arrow);
  Put("track_length", Track);
  const TScreenPixels Before = CaptureScreenPixels(V.Window());
  const TScrolledView::TThumb Thumb = V.FindThumb(Before);
  PutThumb("_before", Thumb);
  std::printf("bar_hash_before=%016llx\n", static_cast<unsigned long long>(V.BarHash(Before)));
  const int TopBefore = V.TopLine();
  Put("focus_in_view", V.Focus() == View);
  Put("top_before", TopBefore);
  // Where the thumb should be when none shows: the bar's own proportion of the view.
  int ThumbTop = Thumb.Top, ThumbLength = Thumb.Length;
  if (!Thumb.Found) {
    const int Lines = std::max(1, V.Lines()), Page = V.PageLines();
    ThumbLength = std::max(11, MulDiv(Page, Track, Lines));
    ThumbTop = Lines > Page ? MulDiv(TopBefore, Track - ThumbLength, Lines - Page) : 0;
  }
  const int ThumbY = Bar.top + Arrow + ThumbTop + ThumbLength / 2;
  if (Action == L"wheel") {
    const RECT W = V.Window();
    const int Cx = (W.left + Bar.left) / 2, Cy = (W.top + W.bottom) / 2;
    TMouse::MoveTo(Cx, Cy);
    TMouse::Wheel(Cx, Cy, WHEEL_DELTA);
  } else if (Action == L"down-arrow") {
    TMouse::Click(X, Bar.bottom - Arrow / 2 - 1);
  } else if (Action == L"up-arrow") {
    TMouse::Click(X, Bar.top + Arrow / 2);
  } else if (Action == L"page-down") {
    const int ThumbEnd = Bar.top + Arrow + ThumbTop + ThumbLength;
    TMouse::Click(X, (ThumbEnd + Bar.bottom - Arrow) / 2);
  } else if (Action == L"drag-top") {
    if (!TMouse::MoveTo(X, ThumbY)) {
      std::printf("error=the pointer did not reach the thumb\n");
      return 1;
    }
    TMouse::Button(X, ThumbY, true);
    Settled = V.Settle() && Settled;
    const int Steps = 8;
    for (int Step = 1; Step <= Steps; ++Step) {
      TMouse::MoveTo(X, ThumbY + (Bar.top - ThumbY) * Step / Steps);
      Settled = V.Settle() && Settled;
    }
    TMouse::Button(X, Bar.top, false);
  } else {
    std::printf("error=unknown action\n");
    return 1;
  }
  Settled = V.Settle() && Settled;
  Put("top_after", V.TopLine());
  std::vector<RECT> Masks;
  RECT Caret{};
  if (V.CaretRect(Caret)) Masks.push_back(Caret);
  const TScreenPixels Shown = CaptureScreenPixels(V.Window());
  if (!Shot.empty() && !SaveBmp(CaptureScreenPixels(VirtualScreen()), Shot))
    std::printf("error=the screenshot could not be written\n");
  const TScrolledView::TThumb After = V.FindThumb(Shown);
  PutThumb("", After);
  std::printf("bar_hash=%016llx\n", static_cast<unsigned long long>(V.BarHash(Shown)));
  Settled = V.RepaintAll() && Settled;
  Put("settled", Settled);
  const TScreenPixels Repainted = CaptureScreenPixels(V.Window());
  if (V.CaretRect(Caret)) Masks.push_back(Caret);
  Put("caret_masked", !Masks.empty());
  if (PutDifference(Shown, Repainted, Masks) > 0 && !SaveEvidence(Shown, Repainted, Evidence))
    std::printf("error=the evidence could not be written\n");
  return 0;
}

}  // namespace scroll_check
