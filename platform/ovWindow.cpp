/*
 * Ties Win32 windows to TWindow objects and routes their messages into virtual handlers. Windows
 * of the layer's own class are bound at WM_NCCREATE and reach ClassProc. System controls and
 * attached handles are subclassed and reach BoundProc. Both record the pair in one locked HWND map
 * and go through Deliver, which catches exceptions for the error sink, then WndProc and Dispatch.
 * Dispatch first reflects child notifications back to the child, then calls the On* hooks.
 * TControl keeps colour and font, inherited from the parent on request. TGraphicControls have no
 * window: their host paints them, hit-tests them and hands them the mouse and capture. The root
 * window tracks the active control for enter, exit and focus broadcasts.
 */
#include "platform/ovWindow.h"

#include "foundation/ovHandles.h"
#include "foundation/ovLogFile.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

// The same id is given to SetWindowSubclass and RemoveWindowSubclass, so unbinding removes exactly
// the binding made here.
constexpr UINT_PTR SubclassId = 0x6F76;  // one binding per window
constexpr wchar_t ControlClassName[] = L"ovWindow";

// A function-local static, built on first use, so a sink can be set before any window exists.
TWindowErrorSink& ErrorSink() {
  static TWindowErrorSink Sink;
  return Sink;
}

// Converts UTF-8 to UTF-16. The first call's length counts the terminator, so a length of 1 (empty
// text) or 0 (a failed conversion) gives an empty string. Example: "abc" measures 4 and becomes a
// string of 3 characters.
std::wstring Widen(const char* Text) {
  std::wstring Result;
  if (!Text) return Result;
  const int Length = MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0);
  if (Length > 1) {
    Result.resize(static_cast<size_t>(Length) - 1);
    MultiByteToWideChar(CP_UTF8, 0, Text, -1, Result.data(), Length);
  }
  return Result;
}

// At least four hex digits, upper case. Example: 15 becomes "0x000F". The buffer has room for the
// prefix, eight digits and the terminator.
std::wstring Hex(UINT Value) {
  wchar_t Buffer[16];
  wsprintfW(Buffer, L"0x%04X", Value);
  return Buffer;
}

bool RegisterControlClass(WNDPROC ClassProc) {
  // Registered once per process, with the procedure from the first call. A class that already
  // exists counts as success, and a failure is remembered.
  static const bool Registered = [ClassProc] {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    Class.lpfnWndProc = ClassProc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    Class.lpszClassName = ControlClassName;
    return RegisterClassExW(&Class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return Registered;
}

// Which child a notification to its parent names (null: none, or not a window).
HWND ReflectionTarget(HWND Parent, const TMessage& Message) {
  // Only these notification messages are reflected. Any other message has no target and stays with
  // the parent.
  switch (Message.Msg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      // These carry the control's handle in LParam. A menu or accelerator command has LParam 0,
      // and no window is the target.
      return reinterpret_cast<HWND>(Message.LParam);
    case WM_NOTIFY:
      return Message.LParam ? reinterpret_cast<const NMHDR*>(Message.LParam)->hwndFrom : nullptr;
    case WM_DRAWITEM: {
      const auto* Item = reinterpret_cast<const DRAWITEMSTRUCT*>(Message.LParam);
      // An owner-drawn menu item belongs to no child window.
      return Item && Item->CtlType != ODT_MENU ? Item->hwndItem : nullptr;
    }
    case WM_DELETEITEM: {
      const auto* Item = reinterpret_cast<const DELETEITEMSTRUCT*>(Message.LParam);
      return Item ? Item->hwndItem : nullptr;
    }
    case WM_COMPAREITEM: {
      const auto* Item = reinterpret_cast<const COMPAREITEMSTRUCT*>(Message.LParam);
      return Item ? Item->hwndItem : nullptr;
    }
    case WM_MEASUREITEM: {  // names no window: the id finds it
      const auto* Item = reinterpret_cast<const MEASUREITEMSTRUCT*>(Message.LParam);
      return Item && Item->CtlType != ODT_MENU ? GetDlgItem(Parent, static_cast<int>(Item->CtlID))
                                               : nullptr;
    }
    default:
      return nullptr;
  }
}

// Any message that is not a right or middle button message counts as the left button.
TMouseButton ButtonOf(UINT Msg) {
  switch (Msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return mbRight;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return mbMiddle;
    default:
      return mbLeft;
  }
}

// Every bound window and its object, kept with the subclass binding: finding a window's object
// asks the system nothing. (Under Wine a subclass lookup is a wineserver round trip, and the
// relay's log list is looked up for each row it paints.)
class TBoundWindows {
public:
  // A second Add for the same handle replaces its object, and Remove of an unknown handle does
  // nothing.
  void Add(HWND Window, TWindow* Object) {
    TLockGuard Guard(FLock);
    FObjects[Window] = Object;
  }
  void Remove(HWND Window) {
    TLockGuard Guard(FLock);
    FObjects.erase(Window);
  }
  TWindow* Find(HWND Window) {
    TLockGuard Guard(FLock);
    const auto Found = FObjects.find(Window);
    return Found == FObjects.end() ? nullptr : Found->second;
  }

private:
  TCriticalSection FLock;
  std::unordered_map<HWND, TWindow*> FObjects;
};

// Never freed: windows may still unbind while the program's static objects are destroyed.
TBoundWindows& BoundWindows() {
  static auto* const Windows = new TBoundWindows;
  return *Windows;
}

// The map entry is made only after the subclass exists, so a failed bind leaves no trace.
bool BindObject(HWND Window, SUBCLASSPROC Proc, TWindow* Object) {
  if (!SetWindowSubclass(Window, Proc, SubclassId, reinterpret_cast<DWORD_PTR>(Object)))
    return false;
  BoundWindows().Add(Window, Object);
  return true;
}

// Covers client mouse messages from a move through a middle double-click. Wheel and extra-button
// messages fall outside and get the default handling.
bool IsMouseMessage(UINT Msg) { return Msg >= WM_MOUSEMOVE && Msg <= WM_MBUTTONDBLCLK; }

// The window's default font to start from when it has no parent to take one from.
HFONT DefaultFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

}  // namespace

// Only the first single ampersand marks the accelerator; a doubled one is a literal and is
// skipped. The compare ignores case. Example: "Save &As" matches 'a'; "R&&D" matches nothing. A
// trailing ampersand has no character after it and is not checked.
bool IsAccel(wchar_t Char, std::wstring_view Caption) {
  for (size_t I = 0; I + 1 < Caption.size(); ++I) {
    if (Caption[I] != L'&') continue;
    if (Caption[I + 1] == L'&') {
      ++I;
      continue;
    }
    wchar_t Pair[2] = {Caption[I + 1], Char};
    CharUpperBuffW(Pair, 2);
    return Pair[0] == Pair[1];
  }
  return false;
}

TWindowErrorSink SetWindowErrorSink(TWindowErrorSink Sink) {
  // Returns the sink that was set before, so a caller can put it back later.
  return std::exchange(ErrorSink(), std::move(Sink));
}

// Text looks like "window message 0x000F: unknown exception". It goes to the sink if one is set,
// otherwise to the debugger output and the log. Failures inside are swallowed, which keeps this
// callable from message handlers and destructors.
void ReportWindowError(const std::wstring& Where, const char* What) noexcept {
  try {
    const std::wstring Text = Where + L": " + (What ? Widen(What) : L"unknown exception");
    if (ErrorSink()) {
      ErrorSink()(Text);
      return;
    }
    OutputDebugStringW(Text.c_str());
    LogMsg(Text, ilError, 1);
  } catch (...) {
    OutputDebugStringW(L"window layer: an error could not be reported");
  }
}

// ---- TControl

int TControl::Width() const {
  const RECT R = BoundsRect();
  return R.right - R.left;
}

int TControl::Height() const {
  const RECT R = BoundsRect();
  return R.bottom - R.top;
}

// Derived from where the client origin lies on screen, so it works for any control that can map to
// the screen.
POINT TControl::ScreenToClient(POINT Point) const {
  const POINT Origin = ClientToScreen(POINT{0, 0});
  return POINT{Point.x - Origin.x, Point.y - Origin.y};
}

void TControl::SetColor(TColor Value) {
  // Setting a colour always ends parent-colour inheritance, even when the colour is unchanged.
  FParentColor = false;
  if (Value == FColor) return;
  FColor = Value;
  ColorChanged();
}

void TControl::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  // Turning inheritance on takes the parent's colour now; turning it off keeps the current colour.
  if (Value) ParentColorChanged();
}

void TControl::SetFont(HFONT Value) {
  FParentFont = false;
  // A null font means the stock GUI font.
  ApplyFont(Value ? Value : DefaultFont());
}

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  FParentFont = Value;
  if (Value) ParentFontChanged();
}

void TControl::SetFontColor(TColor Value) {
  FParentFont = false;
  if (Value == FFontColor) return;
  FFontColor = Value;
  // The font is applied again unchanged, so OnFontChanged sees the new colour.
  ApplyFont(FFont);
}

void TControl::SetRightToLeft(bool Value) {
  if (Value == FRightToLeft) return;
  FRightToLeft = Value;
  OnBiDiModeChanged();
}

TWindow* TControl::RootWindow() const {
  // For a window this is its own top-level ancestor; for any other control, its parent's. The
  // result is null when that ancestor has no bound object.
  const TWindow* Window = dynamic_cast<const TWindow*>(this);
  if (!Window) Window = Parent();
  if (!Window || !Window->Handle()) return nullptr;
  return TWindow::FromHandle(GetAncestor(Window->Handle(), GA_ROOT));
}

void TControl::ParentColorChanged() {
  const TWindow* Owner = Parent();
  if (!Owner) return;  // nothing to derive from yet
  // Only an inheriting control takes the parent's colour. OnParentColorChanged still runs, so a
  // control can react to the parent even when it keeps its own colour.
  if (FParentColor && FColor != Owner->Color()) {
    FColor = Owner->Color();
    ColorChanged();
  }
  OnParentColorChanged();
}

void TControl::ParentFontChanged() {
  const TWindow* Owner = Parent();
  // Both the font and its colour come from the parent, and only while inheritance is on.
  if (!Owner || !FParentFont) return;
  FFontColor = Owner->FontColor();
  ApplyFont(Owner->Font());
}

void TControl::ApplyFont(HFONT Value) {
  FFont = Value;
  OnFontChanged();
}

void TControl::ColorChanged() { Invalidate(); }

// ---- TWindow

TWindow::~TWindow() {
  // With FDying set, Deliver passes every remaining message to the default handling. That way no
  // virtual handler or OnFinalMessage runs on an object being destroyed.
  FDying = true;
  Destroy();
  // Graphic controls that outlive their host lose it, so their own destructors skip the host.
  for (TGraphicControl* Control : FGraphicControls) Control->FHost = nullptr;
}

TWindow* TWindow::FromHandle(HWND Window) {
  return Window ? BoundWindows().Find(Window) : nullptr;
}

bool TWindow::Create(const TWindowParams& Params) {
  if (FHandle) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  // The parent is, in order: the Parent object's handle, ParentHandle, then Owner.
  HWND ParentHandle = Params.Parent ? Params.Parent->Handle() : Params.ParentHandle;
  if (!ParentHandle) ParentHandle = Params.Owner;
  const bool Child = (Params.Style & WS_CHILD) != 0;
  // For a child window the menu argument carries the control id, read back by Id().
  const HMENU Menu = Child ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(Params.Id)) : nullptr;
  const RECT& B = Params.Bounds;
  HWND Window;
  if (Params.ClassName.empty()) {
    if (!RegisterControlClass(ClassProc)) return false;
    FOwnClass = true;
    Window = CreateWindowExW(Params.ExStyle, ControlClassName, Params.Text.c_str(), Params.Style,
                             B.left, B.top, B.right - B.left, B.bottom - B.top, ParentHandle, Menu,
                             GetModuleHandleW(nullptr), this);
    if (!Window) {
      FOwnClass = false;
      return false;
    }
    // Bound at WM_NCCREATE; FHandle is set by the first message through the binding.
    FHandle = Window;
  } else {
    Window = CreateWindowExW(Params.ExStyle, Params.ClassName.c_str(), Params.Text.c_str(),
                             Params.Style, B.left, B.top, B.right - B.left, B.bottom - B.top,
                             ParentHandle, Menu, GetModuleHandleW(nullptr), nullptr);
    // System classes can be bound only after creation. Their creation messages never reach the
    // object, so OnCreate is called here.
    if (!Window) return false;
    FHandle = Window;
    if (!BindObject(Window, BoundProc, this)) {
      // The bind's error code is kept across DestroyWindow, so the caller sees why Create failed.
      const DWORD Error = GetLastError();
      FHandle = nullptr;
      DestroyWindow(Window);
      SetLastError(Error);
      return false;
    }
    OnCreate();
  }
  FOwnsHandle = true;
  // A new child takes what its parent gives before anyone paints it.
  ApplyFont(ParentFont() && Parent() ? Parent()->Font() : Font());
  // Colour goes second, after the font, and only when the window inherits it.
  ParentColorChanged();
  return true;
}

bool TWindow::Attach(HWND Window) {
  if (FHandle || !Window) return false;
  // An attached handle is not owned: Destroy only unbinds it and leaves the window alive.
  if (!BindObject(Window, BoundProc, this)) return false;
  FHandle = Window;
  FOwnsHandle = false;
  FOwnClass = false;
  return true;
}

void TWindow::Destroy() {
  if (!FHandle) return;
  // Owned windows are destroyed, and their WM_NCDESTROY unbinds them. Attached ones are unbound at
  // once.
  if (FOwnsHandle)
    DestroyWindow(FHandle);  // unbinds at WM_NCDESTROY; the object may be gone after it
  else
    Unbind();
}

void TWindow::Unbind() {
  if (!FHandle) return;
  const HWND Window = FHandle;
  // Timers started through StartTimer stop with the binding, so no WM_TIMER reaches the window's
  // procedure for them afterwards.
  for (UINT_PTR Id : FTimers) KillTimer(Window, Id);
  FTimers.clear();
  if (TWindow* Root = FromHandle(GetAncestor(Window, GA_ROOT));
      Root && Root->FActiveControl == this)
    Root->FActiveControl = nullptr;
  FActiveControl = nullptr;
  // Capture is released only when a graphic control held it. Capture the window took for itself is
  // left to the system.
  if (GetCapture() == Window && FCaptureGraphic) ReleaseCapture();
  FCaptureGraphic = nullptr;
  FMouseGraphic = nullptr;
  // Own-class windows have no subclass: they were bound in the map alone.
  if (!FOwnClass) RemoveWindowSubclass(Window, BoundProc, SubclassId);
  BoundWindows().Remove(Window);
  FHandle = nullptr;
}

int TWindow::Id() const { return FHandle ? GetDlgCtrlID(FHandle) : 0; }

TWindow* TWindow::Parent() const {
  // Only child windows have a parent object. A top-level window, owned or not, returns null.
  if (!FHandle || !(GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD)) return nullptr;
  return FromHandle(GetAncestor(FHandle, GA_PARENT));
}

RECT TWindow::BoundsRect() const {
  RECT R{0, 0, 0, 0};
  if (!FHandle) return R;
  GetWindowRect(FHandle, &R);
  // A child's bounds are in its parent's client coordinates; a top-level window's are in screen
  // coordinates.
  if (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD)
    MapWindowPoints(nullptr, GetAncestor(FHandle, GA_PARENT), reinterpret_cast<POINT*>(&R), 2);
  return R;
}

void TWindow::SetBounds(int Left, int Top, int Width, int Height) {
  if (FHandle) MoveWindow(FHandle, Left, Top, Width, Height, TRUE);
}

bool TWindow::Enabled() const { return FHandle && IsWindowEnabled(FHandle); }

void TWindow::SetEnabled(bool Value) {
  if (FHandle) EnableWindow(FHandle, Value);
}

bool TWindow::Visible() const {
  return FHandle && (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TWindow::SetVisible(bool Value) {
  if (FHandle) ShowWindow(FHandle, Value ? SW_SHOW : SW_HIDE);
}

std::wstring TWindow::Text() const {
  std::wstring Result;
  if (!FHandle) return Result;
  // One extra character for the terminator. The string is then cut to the number actually copied,
  // which can be fewer than the length reported.
  Result.resize(static_cast<size_t>(GetWindowTextLengthW(FHandle)) + 1);
  Result.resize(
      static_cast<size_t>(GetWindowTextW(FHandle, Result.data(), static_cast<int>(Result.size()))));
  return Result;
}

void TWindow::SetText(const std::wstring& Value) {
  if (FHandle) SetWindowTextW(FHandle, Value.c_str());
}

void TWindow::Invalidate() {
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TWindow::Repaint() {
  if (!FHandle) return;
  InvalidateRect(FHandle, nullptr, TRUE);
  UpdateWindow(FHandle);
}

POINT TWindow::ClientToScreen(POINT Point) const {
  if (FHandle) ::ClientToScreen(FHandle, &Point);
  return Point;
}

void TWindow::ApplyFont(HFONT Value) {
  // With a window the font goes through WM_SETFONT, so the control gets it and Dispatch records it
  // and passes it on. Without one it is only stored.
  if (FHandle)
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(Value), TRUE);  // see Dispatch
  else
    TControl::ApplyFont(Value);
}

void TWindow::ColorChanged() {
  Invalidate();
  // Every direct child re-reads the colour, but only those inheriting it change. Each changed
  // child cascades further through its own ColorChanged.
  ForEachControl([](TControl& Child) {
    Child.ParentColorChanged();
    return false;
  });
}

bool TWindow::CanFocus() const {
  if (!FHandle || !IsWindowVisible(FHandle)) return false;
  // Walks up through child windows to the top-level window; any disabled window on the way blocks
  // focus.
  for (HWND Window = FHandle; Window; Window = GetAncestor(Window, GA_PARENT)) {
    if (!IsWindowEnabled(Window)) return false;
    if (!(GetWindowLongPtrW(Window, GWL_STYLE) & WS_CHILD)) break;
  }
  return true;
}

void TWindow::SetFocus() {
  if (FHandle) ::SetFocus(FHandle);
}

bool TWindow::StartTimer(UINT_PTR Id, UINT Milliseconds) {
  if (!FHandle || !::SetTimer(FHandle, Id, Milliseconds, nullptr)) return false;
  // Each id is recorded once, even when restarted. The list tells Dispatch which WM_TIMERs go to
  // OnTimer, and lets Unbind kill them.
  if (std::find(FTimers.begin(), FTimers.end(), Id) == FTimers.end()) FTimers.push_back(Id);
  return true;
}

void TWindow::StopTimer(UINT_PTR Id) {
  const auto At = std::find(FTimers.begin(), FTimers.end(), Id);
  if (At == FTimers.end()) return;
  FTimers.erase(At);
  if (FHandle) KillTimer(FHandle, Id);
}

// Bound child windows come first, in z-order, then graphic controls in the order added. The walk
// stops at the first Action that returns true, and the call returns true.
bool TWindow::ForEachControl(const std::function<bool(TControl&)>& Action) {
  if (FHandle) {
    for (HWND Child = GetWindow(FHandle, GW_CHILD); Child;) {
      const HWND Next = GetWindow(Child, GW_HWNDNEXT);  // Action may destroy Child
      if (TWindow* Object = FromHandle(Child); Object && Action(*Object)) return true;
      Child = Next;
    }
  }
  // A copy is walked because Action may create or destroy graphic controls. Entries removed from
  // the live list meanwhile are skipped.
  const std::vector<TGraphicControl*> Graphics = FGraphicControls;
  for (TGraphicControl* Control : Graphics) {
    if (std::find(FGraphicControls.begin(), FGraphicControls.end(), Control) ==
        FGraphicControls.end())
      continue;  // gone meanwhile
    if (Action(*Control)) return true;
  }
  return false;
}

LRESULT TWindow::DefaultHandler(TMessage& Message) {
  // Own-class windows fall back to DefWindowProc; subclassed ones to the control's own procedure.
  Message.Result = CallDefault(FOwnClass, FHandle, Message.Msg, Message.WParam, Message.LParam);
  return Message.Result;
}

LRESULT TWindow::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  return FHandle ? SendMessageW(FHandle, Msg, WParam, LParam) : 0;
}

void TWindow::WndProc(TMessage& Message) { Dispatch(Message); }

bool TWindow::Reflect(TMessage& Message) {
  const HWND Target = ReflectionTarget(FHandle, Message);
  // A message that names this window itself is not reflected, so a control never receives its own
  // notification as reflected.
  if (!Target || Target == FHandle) return false;
  TWindow* Child = FromHandle(Target);
  return Child && Child->OnReflected(Message);
}

void TWindow::Dispatch(TMessage& Message) {
  // A child that handles its reflected notification takes it completely: the parent's handlers
  // never see it.
  if (Reflect(Message)) return;
  switch (Message.Msg) {
    case WM_CREATE:
      DefaultHandler(Message);
      // OnCreate runs only when the default did not fail the creation with −1.
      if (Message.Result != -1) OnCreate();
      return;
    case WM_DESTROY:
      // OnDestroy runs while the window and its children still exist, before the default handling.
      OnDestroy();
      DefaultHandler(Message);
      return;
    case WM_PAINT:
      HandlePaint(Message);
      return;
    case WM_ERASEBKGND: {
      LRESULT Result = 0;
      if (OnEraseBackground(reinterpret_cast<HDC>(Message.WParam), Result))
        Message.Result = Result;
      else
        DefaultHandler(Message);
      return;
    }
    case WM_SIZE:
      DefaultHandler(Message);
      OnSize(static_cast<UINT>(Message.WParam), GET_X_LPARAM(Message.LParam),
             GET_Y_LPARAM(Message.LParam));
      return;
    case WM_MOVE:
      DefaultHandler(Message);
      OnMove(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!OnKeyDown(static_cast<WORD>(Message.WParam), Message.LParam)) DefaultHandler(Message);
      return;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!OnKeyUp(static_cast<WORD>(Message.WParam), Message.LParam)) DefaultHandler(Message);
      return;
    case WM_CHAR:
      if (!OnChar(static_cast<wchar_t>(Message.WParam), Message.LParam)) DefaultHandler(Message);
      return;
    case WM_GETDLGCODE:
      DefaultHandler(Message);
      OnGetDlgCode(Message.Result, reinterpret_cast<const MSG*>(Message.LParam));
      return;
    case WM_SETFOCUS:
      HandleSetFocus(reinterpret_cast<HWND>(Message.WParam));
      DefaultHandler(Message);
      return;
    case WM_KILLFOCUS: {
      const HWND Next = reinterpret_cast<HWND>(Message.WParam);
      FFocused = false;
      // OnKillFocus runs before the default handling, and the active-control bookkeeping after it.
      OnKillFocus(Next);
      DefaultHandler(Message);
      HandleKillFocus(Next);
      return;
    }
    case WM_TIMER:
      // Timers this object did not start go to the default handling, which covers a system
      // control's own timers.
      if (std::find(FTimers.begin(), FTimers.end(), Message.WParam) != FTimers.end())
        OnTimer(Message.WParam);
      else
        DefaultHandler(Message);
      return;
    case WM_COMMAND:
      if (!OnCommand(LOWORD(Message.WParam), HIWORD(Message.WParam),
                     reinterpret_cast<HWND>(Message.LParam)))
        DefaultHandler(Message);
      return;
    case WM_NOTIFY: {
      LRESULT Result = 0;
      if (Message.LParam && OnNotify(*reinterpret_cast<NMHDR*>(Message.LParam), Result))
        Message.Result = Result;
      else
        DefaultHandler(Message);
      return;
    }
    case WM_SETTEXT:
      DefaultHandler(Message);
      OnTextChanged();
      return;
    case WM_ENABLE:
      DefaultHandler(Message);
      OnEnabledChanged();
      return;
    case WM_SETFONT: {
      DefaultHandler(Message);
      // The base ApplyFont records the font without sending WM_SETFONT again, which would recurse.
      // Own-class windows repaint only when the redraw flag in LParam is set.
      TControl::ApplyFont(reinterpret_cast<HFONT>(Message.WParam));
      if (FOwnClass && LOWORD(Message.LParam)) InvalidateRect(FHandle, nullptr, TRUE);
      ForEachControl([](TControl& Child) {
        Child.ParentFontChanged();
        return false;
      });
      return;
    }
    case WM_GETFONT:
      if (FOwnClass)
        Message.Result = reinterpret_cast<LRESULT>(Font());
      else
        DefaultHandler(Message);
      return;
    case WM_SYSCOLORCHANGE:
      DefaultHandler(Message);
      OnSysColorChanged();
      // Passed to every child window, bound or not, and then to each graphic control, over a copy
      // of the list.
      for (HWND Child = GetWindow(FHandle, GW_CHILD); Child; Child = GetWindow(Child, GW_HWNDNEXT))
        SendMessageW(Child, WM_SYSCOLORCHANGE, Message.WParam, Message.LParam);
      for (TGraphicControl* Control : std::vector<TGraphicControl*>(FGraphicControls))
        Control->OnSysColorChanged();
      return;
    case WM_MOUSELEAVE:
      FMouseInside = false;
      if (TGraphicControl* Old = std::exchange(FMouseGraphic, nullptr)) Old->OnMouseLeave();
      OnMouseLeave();
      DefaultHandler(Message);
      return;
    case WM_CAPTURECHANGED:
      // Capture moving anywhere, including to this same window, ends a graphic control's hold on
      // the mouse.
      FCaptureGraphic = nullptr;
      DefaultHandler(Message);
      return;
    default:
      if (IsMouseMessage(Message.Msg)) {
        HandleMouse(Message);
        return;
      }
      DefaultHandler(Message);
      return;
  }
}

void TWindow::HandlePaint(TMessage& Message) {
  if (Message.WParam) {  // paint into a DC that someone else gave (a parent-background paint)
    const HDC Dc = reinterpret_cast<HDC>(Message.WParam);
    const RECT Update = ClientRect();
    // The default would validate our own update region instead of painting into Dc.
    if (!OnPaint(Dc, Update) && !FOwnClass) DefaultHandler(Message);
    PaintGraphicControls(Dc, Update);
    Message.Result = 0;
    return;
  }
  if (!FOwnClass) {  // a system control paints itself
    // A system control paints itself, and graphic controls are not drawn over it in this path.
    DefaultHandler(Message);
    return;
  }
  // TPaintDC brackets the paint, so the update region is validated when it goes out of scope.
  const TPaintDC Paint(FHandle);
  OnPaint(Paint.Handle(), Paint.UpdateRect());
  PaintGraphicControls(Paint.Handle(), Paint.UpdateRect());
  Message.Result = 0;
}

void TWindow::PaintGraphicControls(HDC Dc, const RECT& Update) {
  // Controls added later paint over earlier ones. Each is clipped to its bounds, with the origin
  // moved to its top-left corner, so it paints in its own coordinates.
  for (TGraphicControl* Control : std::vector<TGraphicControl*>(FGraphicControls)) {
    RECT Overlap;
    if (!Control->FVisible || !IntersectRect(&Overlap, &Control->FBounds, &Update)) continue;
    const TSavedDC Saved(Dc);
    OffsetViewportOrgEx(Dc, Control->FBounds.left, Control->FBounds.top, nullptr);
    IntersectClipRect(Dc, 0, 0, Control->FBounds.right - Control->FBounds.left,
                      Control->FBounds.bottom - Control->FBounds.top);
    TCanvas Canvas(Dc);
    Canvas.SetFont(Control->Font());
    Control->Paint(Canvas);
  }
}

TGraphicControl* TWindow::GraphicControlAt(POINT At, bool AllowDisabled) const {
  // Searches last to first, so the control painted on top wins the point.
  for (auto It = FGraphicControls.rbegin(); It != FGraphicControls.rend(); ++It) {
    TGraphicControl* Control = *It;
    if (Control->FVisible && (AllowDisabled || Control->FEnabled) &&
        PtInRect(&Control->FBounds, At))
      return Control;
  }
  return nullptr;
}

void TWindow::HandleMouse(TMessage& Message) {
  const POINT At{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
  const UINT Keys = static_cast<UINT>(GET_KEYSTATE_WPARAM(Message.WParam));
  const UINT Msg = Message.Msg;
  if (Msg == WM_MOUSEMOVE) {
    // The first move after entering arms TrackMouseEvent; its WM_MOUSELEAVE clears FMouseInside,
    // and the next move arms it again.
    if (!FMouseInside) {
      FMouseInside = true;
      TRACKMOUSEEVENT Track{sizeof(Track), TME_LEAVE, FHandle, 0};
      TrackMouseEvent(&Track);
      OnMouseEnter();
    }
    TGraphicControl* Over = GraphicControlAt(At, false);
    if (Over != FMouseGraphic) {
      if (TGraphicControl* Old = std::exchange(FMouseGraphic, Over)) Old->OnMouseLeave();
      if (Over) Over->OnMouseEnter();
    }
  }
  const bool Down = Msg == WM_LBUTTONDOWN || Msg == WM_RBUTTONDOWN || Msg == WM_MBUTTONDOWN;
  const bool Double = Msg == WM_LBUTTONDBLCLK || Msg == WM_RBUTTONDBLCLK || Msg == WM_MBUTTONDBLCLK;
  const bool Up = Msg == WM_LBUTTONUP || Msg == WM_RBUTTONUP || Msg == WM_MBUTTONUP;
  const bool AnyButton = (Keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0;

  if (Msg <= WM_MBUTTONDBLCLK) {
    // A graphic control holding the capture gets every mouse message, even outside its bounds. The
    // point is still given relative to it.
    TGraphicControl* Target = FCaptureGraphic ? FCaptureGraphic : GraphicControlAt(At, false);
    if (Target) {
      const POINT Local{At.x - Target->FBounds.left, At.y - Target->FBounds.top};
      if (Down || Double) {
        FCaptureGraphic = Target;
        SetCapture(FHandle);
        FCaptureGraphic = Target;  // SetCapture's WM_CAPTURECHANGED cleared it
      }
      if (Down) Target->OnMouseDown(ButtonOf(Msg), Keys, Local);
      if (Double) Target->OnDoubleClick(ButtonOf(Msg), Keys, Local);
      if (Msg == WM_MOUSEMOVE) Target->OnMouseMove(Keys, Local);
      if (Up) {
        // Capture ends only when no button is left down. Example: releasing left while right is
        // held keeps the capture until the right button comes up.
        if (!AnyButton && FCaptureGraphic) {
          FCaptureGraphic = nullptr;
          ReleaseCapture();
        }
        Target->OnMouseUp(ButtonOf(Msg), Keys, Local);
      }
      Message.Result = 0;
      return;
    }
  }
  // The window itself gets the message after the default handling. CapturesMouse decides whether a
  // press takes the capture and a final release gives it back.
  DefaultHandler(Message);
  if (Down || Double) {
    if (CapturesMouse()) SetCapture(FHandle);
    if (Down) OnMouseDown(ButtonOf(Msg), Keys, At);
    if (Double) OnDoubleClick(ButtonOf(Msg), Keys, At);
  } else if (Up) {
    if (CapturesMouse() && !AnyButton && GetCapture() == FHandle) ReleaseCapture();
    OnMouseUp(ButtonOf(Msg), Keys, At);
  } else if (Msg == WM_MOUSEMOVE) {
    OnMouseMove(Keys, At);
  }
}

void TWindow::HandleSetFocus(HWND Previous) {
  FFocused = true;
  TWindow* Root = RootWindow();
  // The root tracks which descendant is active. A change calls OnExit on the old one, OnEnter on
  // the new one, and broadcasts to the whole tree. The root itself is never its own active
  // control.
  if (Root && Root != this && Root->FActiveControl != this) {
    TWindow* Old = std::exchange(Root->FActiveControl, this);
    if (Old) Old->OnExit();
    OnEnter();
    Root->BroadcastFocusChanged(this);
  }
  OnSetFocus(Previous);
}

void TWindow::HandleKillFocus(HWND Next) {
  TWindow* Root = RootWindow();
  // Focus lost to no window, or to another top-level window, keeps this control active, so
  // returning focus causes no enter or exit.
  if (!Root || Root->FActiveControl != this || !Next) return;
  if (GetAncestor(Next, GA_ROOT) != Root->Handle()) return;  // left for another window: later
  const TWindow* NextObject = FromHandle(Next);
  if (NextObject && NextObject != Root) return;  // its WM_SETFOCUS runs our exit
  Root->FActiveControl = nullptr;
  OnExit();
}

void TWindow::BroadcastFocusChanged(TControl* Focused) {
  OnFocusChanged(Focused);
  // Recurses through every window and graphic control below the root, each told which control now
  // has focus.
  const std::function<bool(TControl&)> Visit = [&](TControl& Control) {
    Control.OnFocusChanged(Focused);
    if (auto* Window = dynamic_cast<TWindow*>(&Control)) Window->ForEachControl(Visit);
    return false;
  };
  ForEachControl(Visit);
}

// Our own class is bound at WM_NCCREATE and delivers to its object itself: a subclass binding
// would look its data up in a window property for every message (a wineserver round trip
// under Wine) and once more for every default handling.
LRESULT CALLBACK TWindow::ClassProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_NCCREATE) {
    const auto* Create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
    // The object rides in the creation parameters. Messages sent before WM_NCCREATE find no entry
    // and go to DefWindowProc.
    if (auto* Object = static_cast<TWindow*>(Create->lpCreateParams))
      BoundWindows().Add(Window, Object);
    return DefWindowProcW(Window, Msg, WParam, LParam);
  }
  TWindow* Object = BoundWindows().Find(Window);
  if (!Object) return DefWindowProcW(Window, Msg, WParam, LParam);
  return Deliver(*Object, Window, Msg, WParam, LParam);
}

// System controls (and windows bound after creation) deliver through their subclass.
LRESULT CALLBACK TWindow::BoundProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                    DWORD_PTR Reference) {
  // The subclass reference is the object recorded by BindObject.
  return Deliver(*reinterpret_cast<TWindow*>(Reference), Window, Msg, WParam, LParam);
}

LRESULT TWindow::CallDefault(bool OwnClass, HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return OwnClass ? DefWindowProcW(Window, Msg, WParam, LParam)
                  : DefSubclassProc(Window, Msg, WParam, LParam);
}

LRESULT TWindow::Deliver(TWindow& Object, HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // Read before any handler runs, because OnFinalMessage may free the object.
  const bool OwnClass = Object.FOwnClass;
  if (Msg == WM_NCDESTROY) {
    // Unbound first, whatever a handler does; the object may be freed by OnFinalMessage. The
    // handle is free for reuse after this message, so its entry goes even if the object never
    // learnt it.
    Object.Unbind();
    // Removed by handle as well: Unbind does nothing when FHandle was never set, but the handle
    // can be reused after this message.
    BoundWindows().Remove(Window);
    if (!Object.FDying) {
      try {
        Object.OnFinalMessage();
      } catch (const std::exception& Error) {
        ReportWindowError(L"window final message", Error.what());
      } catch (...) {
        ReportWindowError(L"window final message", nullptr);
      }
    }
    return CallDefault(OwnClass, Window, Msg, WParam, LParam);
  }
  if (Object.FDying) return CallDefault(OwnClass, Window, Msg, WParam, LParam);
  // Own-class windows learn their handle from the first message delivered after binding.
  if (!Object.FHandle) Object.FHandle = Window;
  TMessage Message{Msg, WParam, LParam, 0};
  try {
    Object.WndProc(Message);
    return Message.Result;
  } catch (const std::exception& Error) {
    ReportWindowError(L"window message " + Hex(Msg), Error.what());
  } catch (...) {
    ReportWindowError(L"window message " + Hex(Msg), nullptr);
  }
  // A handler that throws during WM_CREATE makes the creation fail, so CreateWindowEx returns
  // null.
  if (Msg == WM_CREATE) return -1;
  return CallDefault(OwnClass, Window, Msg, WParam, LParam);
}

// ---- TCustomControl

bool TCustomControl::CreateControl(TWindow& Parent, const RECT& Bounds, const std::wstring& Text,
                                   DWORD ExtraStyle, bool ControlParent) {
  TWindowParams Params;
  // A control parent clips its children and lets dialog navigation step into them.
  Params.Style =
      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ExtraStyle | (ControlParent ? WS_CLIPCHILDREN : 0);
  Params.ExStyle = ControlParent ? WS_EX_CONTROLPARENT : 0;
  Params.Parent = &Parent;
  Params.Bounds = Bounds;
  Params.Text = Text;
  return Create(Params);
}

bool TCustomControl::OnPaint(HDC Dc, const RECT&) {
  TCanvas Canvas(Dc);
  Canvas.SetFont(Font());
  // Returning true means OnPaint handled the paint: HandlePaint then adds no default painting.
  Paint(Canvas);
  return true;
}

bool TCustomControl::OnEraseBackground(HDC, LRESULT& Result) {
  // Reports the background as erased without touching it, so Paint alone must set every pixel of
  // the control.
  Result = 1;
  return true;
}

// ---- TGraphicControl

TGraphicControl::TGraphicControl(TWindow& Host) : FHost(&Host) {
  // Joins the host's list at the top, then takes the host's font and colour, if inheriting them.
  Host.FGraphicControls.push_back(this);
  ParentFontChanged();
  ParentColorChanged();
}

TGraphicControl::~TGraphicControl() {
  if (!FHost) return;
  auto& List = FHost->FGraphicControls;
  // Leaves the host's list and mouse tracking, and gives back the capture if it held it. It then
  // invalidates its area so the host repaints it.
  List.erase(std::remove(List.begin(), List.end(), this), List.end());
  if (FHost->FMouseGraphic == this) FHost->FMouseGraphic = nullptr;
  if (FHost->FCaptureGraphic == this) {
    FHost->FCaptureGraphic = nullptr;
    if (GetCapture() == FHost->Handle()) ReleaseCapture();
  }
  Invalidate();
}

void TGraphicControl::SetBounds(int Left, int Top, int Width, int Height) {
  // Invalidates both the old and the new area, so a move leaves no trace behind.
  Invalidate();
  FBounds = RECT{Left, Top, Left + Width, Top + Height};
  Invalidate();
}

void TGraphicControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  OnEnabledChanged();
}

void TGraphicControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = true;  // so that Invalidate reaches the host either way
  Invalidate();
  FVisible = Value;
}

void TGraphicControl::SetText(const std::wstring& Value) {
  if (Value == FText) return;
  FText = Value;
  OnTextChanged();
}

void TGraphicControl::Invalidate() {
  // Invalidates only the host's rectangle for this control, and only while the host has a window.
  if (FHost && FHost->Handle()) InvalidateRect(FHost->Handle(), &FBounds, TRUE);
}

void TGraphicControl::Repaint() {
  Invalidate();
  if (FHost && FHost->Handle()) UpdateWindow(FHost->Handle());
}

POINT TGraphicControl::ClientToScreen(POINT Point) const {
  // Moves from the control's coordinates into the host's client coordinates, then to the screen.
  // Without a host, only the offset applies.
  Point.x += FBounds.left;
  Point.y += FBounds.top;
  return FHost ? FHost->ClientToScreen(Point) : Point;
}

bool TGraphicControl::MouseCaptured() const { return FHost && FHost->FCaptureGraphic == this; }

// ---- the control under a point

TControl* FindDragTarget(POINT ScreenPoint, bool AllowDisabled) {
  HWND Window = WindowFromPoint(ScreenPoint);
  if (!Window) return nullptr;
  // Hidden and transparent windows are always skipped; disabled ones only unless AllowDisabled is
  // set.
  const UINT Skip =
      CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT | (AllowDisabled ? 0 : CWP_SKIPDISABLED);
  for (;;) {  // WindowFromPoint passes over disabled children; look again from there
    POINT Client = ScreenPoint;
    ::ScreenToClient(Window, &Client);
    const HWND Child = ChildWindowFromPointEx(Window, Client, Skip);
    if (!Child || Child == Window) break;
    Window = Child;
  }
  TWindow* Object = nullptr;
  // Walks up to the nearest bound window, so an unbound inner part of a control answers as its
  // owner.
  for (HWND Walk = Window; Walk && !Object; Walk = GetAncestor(Walk, GA_PARENT))
    Object = TWindow::FromHandle(Walk);
  if (!Object) return nullptr;
  const POINT Client = Object->ScreenToClient(ScreenPoint);
  // A graphic control under the point is more specific than its host, so it is returned first.
  if (TGraphicControl* Graphic = Object->GraphicControlAt(Client, AllowDisabled)) return Graphic;
  return Object;
}
