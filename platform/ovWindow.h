#pragma once
// The window layer: one C++ object per window, typed handlers, notifications reflected to the
// control they name, windowless (graphic) controls painted on their host, and the control
// notions the owner-drawn controls rely on, each in its Win32 form:
//
//   windowed custom control   TCustomControl: our own window class, painted by Paint(TCanvas&)
//                             in a paint handler that also serves WM_PAINT with a DC in wParam
//   custom panel              TCustomControl created with ControlParent (WS_EX_CONTROLPARENT,
//                             WS_CLIPCHILDREN): a container the dialog tab walk goes into
//   system control            TWindow created with a system class (EDIT, COMBOBOX, ...) or
//                             attached to an existing window, bound by SetWindowSubclass
//   windowless control        TGraphicControl: a rectangle of its host window; the host paints
//                             it after itself and routes the mouse to it (capture included)
//   parent colour changed     OnParentColorChanged: delivered when the parent's colour changes
//                             and when the control gets a parent (also at creation); with
//                             ParentColor on, Color() has already taken the parent's colour
//   parent font changed       ParentFont on: the parent's font is taken at creation and when
//                             the parent's font changes, then OnFontChanged
//   enabled / text / font     OnEnabledChanged (WM_ENABLE), OnTextChanged (after WM_SETTEXT),
//   changed                   OnFontChanged (WM_SETFONT), OnBiDiModeChanged, OnSysColorChanged
//   mouse enter / leave       OnMouseEnter before the first OnMouseMove inside, OnMouseLeave on
//                             WM_MOUSELEAVE (TrackMouseEvent); graphic controls through the host
//   dialog key                OnDialogKey(Return or Escape): offered by the form's message
//                             filter to every enabled control of the form, before IsDialogMessageW
//   dialog char               OnDialogChar: Alt+character (WM_SYSCHAR), and a plain character the
//                             focused control does not want (no DLGC_WANTCHARS), offered to every
//                             visible enabled control of the form; IsAccel tests a caption
//   the control under a       FindDragTarget(screen point, allow disabled): the deepest window of
//   screen point              ours, or the graphic control of it, under the point
//   broadcast to a parent's   ForEachControl: every bound child window and graphic control
//   controls
//   parent form               RootWindow(): the top-level window of ours that holds the control
//
// Focus, enter/exit and focus-changed notifications arrive in ONE order. When the focus moves
// from control A to control B of the same top-level window:
//   1. A: Focused() turns false, then A.OnKillFocus(B's handle)
//   2. A.OnExit()                 (A already reports Focused() == false)
//   3. B: Focused() turns true, then B.OnEnter()
//   4. OnFocusChanged(B) to every control of the top-level window, B included, depth first
//   5. B.OnSetFocus(A's handle)
// Enter and exit follow the top-level window's active control, not the raw focus: when the
// focus leaves for another top-level window or application only step 1 happens; when it comes
// back to the same control only step 5 happens; when it comes back to another control, steps 2
// to 5 happen (A's exit then follows A's kill-focus of earlier). When focus goes to a window
// that is not bound to an object (a plain system control), A's exit follows step 1 at once.
// A graphic control never has the focus.
//
// Errors: every exception thrown by a handler is caught in the window procedure and reported to
// the window error sink (by default the process-wide log at ilError, and the debugger output);
// the message then gets its default handling, except WM_NCCREATE and WM_CREATE, whose failure
// makes the creation fail. No exception crosses user32.
//
// Threads: a window and its object belong to the thread that created them.

#include "platform/ovGdi.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TControl;
class TWindow;
class TGraphicControl;
// The control under a screen point (see the end of this header).
TControl* FindDragTarget(POINT ScreenPoint, bool AllowDisabled);

// One message and its result.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
// Horizontal alignment of a caption or text.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Messages of the layer (WM_APP range, kept clear of the programs' WM_USER messages).
inline constexpr UINT WM_OV_FIRST = WM_APP + 0x3E00;
// Sent to a top-level window by ovUITask's queue: run the pending tasks.
inline constexpr UINT WM_OV_UITASKS = WM_OV_FIRST + 1;

// True when Caption marks Char as its accelerator ("&x", compared case-insensitively; "&&" is a
// plain ampersand).
bool IsAccel(wchar_t Char, std::wstring_view Caption);

// Receives the text of every exception caught in a window procedure or a posted task.
using TWindowErrorSink = std::function<void(const std::wstring& Text)>;
// Replaces the sink (an empty function restores the default); returns the previous one.
TWindowErrorSink SetWindowErrorSink(TWindowErrorSink Sink);
// Reports one caught exception ("<where>: <what>") to the sink. Never throws.
void ReportWindowError(const std::wstring& Where, const char* What) noexcept;

// What windowed and windowless controls share. Not copyable: the object is the control.
class TControl {
public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl() = default;

  // The window this control lives in: the parent window of a windowed control (null for a
  // top-level window or one whose parent is not ours), the host of a graphic control.
  virtual TWindow* Parent() const = 0;
  // Position in the parent's client coordinates, and size.
  virtual RECT BoundsRect() const = 0;
  virtual void SetBounds(int Left, int Top, int Width, int Height) = 0;
  int Left() const { return BoundsRect().left; }
  int Top() const { return BoundsRect().top; }
  int Width() const;
  int Height() const;
  RECT ClientRect() const { return RECT{0, 0, Width(), Height()}; }

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool Value) = 0;
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool Value) = 0;
  virtual std::wstring Text() const = 0;
  virtual void SetText(const std::wstring& Value) = 0;
  // Marks the control for painting; Repaint paints it now.
  virtual void Invalidate() = 0;
  virtual void Repaint() = 0;
  // Screen coordinates of a client point and back.
  virtual POINT ClientToScreen(POINT Point) const = 0;
  POINT ScreenToClient(POINT Point) const;

  // Colour (may be a system colour). With ParentColor on, the control takes its parent's
  // colour whenever the parent's changes and when it gets a parent; setting a colour turns
  // ParentColor off. Without a parent, ParentColor keeps the colour the control has.
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor Value);
  bool ParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool Value);

  // Font (not owned; DEFAULT_GUI_FONT until set). With ParentFont on, the control takes its
  // parent's font at creation and when the parent's font changes.
  HFONT Font() const noexcept { return FFont; }
  void SetFont(HFONT Value);
  bool ParentFont() const noexcept { return FParentFont; }
  void SetParentFont(bool Value);
  // The text colour that goes with the font (clWindowText until set); ParentFont takes it too.
  TColor FontColor() const noexcept { return FFontColor; }
  void SetFontColor(TColor Value);

  // Right-to-left reading; a change calls OnBiDiModeChanged.
  bool RightToLeft() const noexcept { return FRightToLeft; }
  void SetRightToLeft(bool Value);

  // The top-level window of ours that holds this control (itself for a top-level window).
  TWindow* RootWindow() const;

  // Notifications (see the header comment for when each arrives).
  virtual void OnParentColorChanged() {}
  virtual void OnFontChanged() {}
  virtual void OnEnabledChanged() {}
  virtual void OnTextChanged() {}
  virtual void OnBiDiModeChanged() {}
  virtual void OnSysColorChanged() {}
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  // Return true when the control handled it (the message then goes no further).
  virtual bool OnDialogKey(WORD /*Key*/, LPARAM /*KeyData*/) { return false; }
  virtual bool OnDialogChar(wchar_t /*Char*/, LPARAM /*KeyData*/) { return false; }
  // Focused is the control that has just become the active control of the top-level window.
  virtual void OnFocusChanged(TControl* /*Focused*/) {}
  // Mouse, in client coordinates; Keys holds the MK_* flags.
  virtual void OnMouseDown(TMouseButton /*Button*/, UINT /*Keys*/, POINT /*At*/) {}
  virtual void OnMouseUp(TMouseButton /*Button*/, UINT /*Keys*/, POINT /*At*/) {}
  virtual void OnMouseMove(UINT /*Keys*/, POINT /*At*/) {}
  virtual void OnDoubleClick(TMouseButton /*Button*/, UINT /*Keys*/, POINT /*At*/) {}

  // Called by the layer when the control gets a parent and when the parent's colour or font
  // changes: takes them as ParentColor/ParentFont ask, then notifies.
  void ParentColorChanged();
  void ParentFontChanged();

protected:
  TControl() = default;
  // Stores the font and calls OnFontChanged; a window passes it on to its children.
  virtual void ApplyFont(HFONT Value);
  // The colour just changed: repaint and tell the children.
  virtual void ColorChanged();

private:
  TColor FColor = clBtnFace;
  HFONT FFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  TColor FFontColor = clWindowText;
  bool FParentColor = false;
  bool FParentFont = true;
  bool FRightToLeft = false;
};

// How a window is made: named fields for CreateWindowExW. Parent null makes a top-level window
// (Owner, when set, becomes its owner). An empty ClassName means the layer's own class for
// custom controls (double clicks, no background brush, no class cursor other than the arrow).
struct TWindowParams {
  std::wstring ClassName;
  DWORD Style = WS_CHILD | WS_VISIBLE;
  DWORD ExStyle = 0;
  TWindow* Parent = nullptr;
  HWND ParentHandle = nullptr;  // a parent that is not ours (used when Parent is null)
  HWND Owner = nullptr;
  RECT Bounds{0, 0, 100, 100};  // left, top, right, bottom in the parent's client coordinates
  int Id = 0;
  std::wstring Text;
};

// A window bound to this object from WM_NCCREATE (our classes) or from its creation/attach
// (system classes, through SetWindowSubclass) until WM_NCDESTROY. The window finds its object
// only through that subclass binding. Destroying the object destroys a window it created;
// a derived class that handles WM_DESTROY/WM_NCDESTROY calls Destroy() in its own destructor.
class TWindow : public TControl {
public:
  TWindow() = default;
  ~TWindow() override;

  // Creates the window; false (and GetLastError) when it fails or is already made.
  bool Create(const TWindowParams& Params);
  // Binds an existing window of this thread (a system control's child, for example); it is
  // unbound, not destroyed, when this object goes.
  bool Attach(HWND Window);
  // Destroys the window now (when it exists).
  void Destroy();

  HWND Handle() const noexcept { return FHandle; }
  bool HandleAllocated() const noexcept { return FHandle != nullptr; }
  int Id() const;
  // The object bound to Window, or null.
  static TWindow* FromHandle(HWND Window);

  // TControl
  TWindow* Parent() const override;
  RECT BoundsRect() const override;
  void SetBounds(int Left, int Top, int Width, int Height) override;
  bool Enabled() const override;
  void SetEnabled(bool Value) override;
  bool Visible() const override;
  void SetVisible(bool Value) override;
  std::wstring Text() const override;
  void SetText(const std::wstring& Value) override;
  void Invalidate() override;
  void Repaint() override;
  POINT ClientToScreen(POINT Point) const override;

  // Keyboard focus. Focused() is the layer's own view, correct inside every focus handler.
  bool Focused() const noexcept { return FFocused; }
  bool CanFocus() const;
  void SetFocus();
  // For a top-level window: the control that last took the focus inside it.
  TWindow* ActiveControl() const noexcept { return FActiveControl; }

  // Timers by id; all are killed when the window goes. A running id is restarted.
  bool StartTimer(UINT_PTR Id, UINT Milliseconds);
  void StopTimer(UINT_PTR Id);

  // Calls Action for every bound child window and graphic control of this window, in z order
  // (creation order), until Action returns true; returns whether one did.
  bool ForEachControl(const std::function<bool(TControl&)>& Action);

  // The default handling of a message (the class or subclassed procedure).
  LRESULT DefaultHandler(TMessage& Message);
  // Sends a message to the window.
  LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);

protected:
  // Every message passes here first; the base sorts it to the typed handlers below and then to
  // DefaultHandler. Override to see raw messages; call the base for the rest.
  virtual void WndProc(TMessage& Message);

  // Typed handlers. Those returning bool say whether they handled the message (false sends it
  // on to the default); void handlers run after the default handling.
  virtual void OnCreate() {}
  virtual void OnDestroy() {}
  // Last message of the window (WM_NCDESTROY): the object is unbound; an owner may forget it.
  virtual void OnFinalMessage() {}
  // Paint into Dc (the paint DC, or the DC given in WM_PAINT's wParam); Update is the area
  // to paint. Graphic controls are painted after it. Return false to get the default paint.
  virtual bool OnPaint(HDC /*Dc*/, const RECT& /*Update*/) { return false; }
  // WM_ERASEBKGND: set Result and return true to handle it.
  virtual bool OnEraseBackground(HDC /*Dc*/, LRESULT& /*Result*/) { return false; }
  virtual void OnSize(UINT /*Kind*/, int /*Width*/, int /*Height*/) {}
  virtual void OnMove(int /*X*/, int /*Y*/) {}
  virtual bool OnKeyDown(WORD /*Key*/, LPARAM /*KeyData*/) { return false; }
  virtual bool OnKeyUp(WORD /*Key*/, LPARAM /*KeyData*/) { return false; }
  virtual bool OnChar(wchar_t /*Char*/, LPARAM /*KeyData*/) { return false; }
  // WM_GETDLGCODE: Code holds the default answer; change it to answer otherwise.
  virtual void OnGetDlgCode(LRESULT& /*Code*/, const MSG* /*Message*/) {}
  virtual void OnSetFocus(HWND /*Previous*/) {}
  virtual void OnKillFocus(HWND /*Next*/) {}
  virtual void OnEnter() {}
  virtual void OnExit() {}
  virtual void OnTimer(UINT_PTR /*Id*/) {}
  // WM_COMMAND not taken by the control it names (menus, accelerators, unbound controls).
  virtual bool OnCommand(WORD /*Id*/, WORD /*Code*/, HWND /*Control*/) { return false; }
  // WM_NOTIFY not taken by the control it names.
  virtual bool OnNotify(NMHDR& /*Header*/, LRESULT& /*Result*/) { return false; }
  // A notification this control's parent received about this control (WM_COMMAND, WM_NOTIFY,
  // WM_CTLCOLOR*, WM_HSCROLL/WM_VSCROLL, WM_DRAWITEM, WM_MEASUREITEM, WM_DELETEITEM,
  // WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM), unchanged. Return true to answer it with
  // Message.Result; false lets the parent handle it.
  virtual bool OnReflected(TMessage& /*Message*/) { return false; }
  // Whether the cursor should be held captured from a button-down to its button-up.
  virtual bool CapturesMouse() const { return false; }
  void ApplyFont(HFONT Value) override;
  void ColorChanged() override;

private:
  friend class TGraphicControl;
  friend TControl* FindDragTarget(POINT ScreenPoint, bool AllowDisabled);
  static LRESULT CALLBACK ClassProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
  static LRESULT CALLBACK BoundProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                    DWORD_PTR Reference);
  // One message to Object, then the default handling when its handlers leave it.
  static LRESULT Deliver(TWindow& Object, HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
  static LRESULT CallDefault(bool OwnClass, HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

  void Unbind();
  void Dispatch(TMessage& Message);
  bool Reflect(TMessage& Message);
  void HandlePaint(TMessage& Message);
  void HandleMouse(TMessage& Message);
  void HandleSetFocus(HWND Previous);
  void HandleKillFocus(HWND Next);
  void BroadcastFocusChanged(TControl* Focused);
  TGraphicControl* GraphicControlAt(POINT At, bool AllowDisabled) const;
  void PaintGraphicControls(HDC Dc, const RECT& Update);

  HWND FHandle = nullptr;
  bool FOwnsHandle = false;
  bool FOwnClass = false;
  bool FDying = false;
  bool FFocused = false;
  bool FMouseInside = false;
  TWindow* FActiveControl = nullptr;
  std::vector<UINT_PTR> FTimers;
  std::vector<TGraphicControl*> FGraphicControls;
  TGraphicControl* FMouseGraphic = nullptr;    // the graphic control under the mouse
  TGraphicControl* FCaptureGraphic = nullptr;  // the one that got the button-down
};

// The windowed custom control: paints its whole face in Paint, suppresses background erasing.
class TCustomControl : public TWindow {
public:
  // Params.ClassName empty = the layer's class. ControlParent makes a container (panel).
  bool CreateControl(TWindow& Parent, const RECT& Bounds, const std::wstring& Text = L"",
                     DWORD ExtraStyle = 0, bool ControlParent = false);

protected:
  virtual void Paint(TCanvas& Canvas) = 0;
  bool OnPaint(HDC Dc, const RECT& Update) override;
  bool OnEraseBackground(HDC Dc, LRESULT& Result) override;
};

// A windowless control: a rectangle of its host window, painted by the host after the host
// itself (Paint with the DC's origin at the control's top-left, clipped to it) and given the
// host's mouse input over it. While a button is held over it, it gets the moves and the
// button-up (the host holds the capture).
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TWindow& Host);
  ~TGraphicControl() override;

  TWindow* Parent() const override { return FHost; }
  RECT BoundsRect() const override { return FBounds; }
  void SetBounds(int Left, int Top, int Width, int Height) override;
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool Value) override;
  bool Visible() const override { return FVisible; }
  void SetVisible(bool Value) override;
  std::wstring Text() const override { return FText; }
  void SetText(const std::wstring& Value) override;
  void Invalidate() override;
  void Repaint() override;
  POINT ClientToScreen(POINT Point) const override;
  // Whether the mouse button that went down over the control is still held.
  bool MouseCaptured() const;

protected:
  virtual void Paint(TCanvas& Canvas) = 0;

private:
  friend class TWindow;
  TWindow* FHost;
  RECT FBounds{0, 0, 0, 0};
  bool FEnabled = true;
  bool FVisible = true;
  std::wstring FText;
};

// FindDragTarget(ScreenPoint, AllowDisabled): the control under ScreenPoint: the deepest visible
// window of ours there (disabled ones too when AllowDisabled), or its graphic control under the
// point. Null when none of ours is there.
