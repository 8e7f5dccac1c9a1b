/*
 * Tests for TWindow: how messages reflect from a parent to the child they name, how handler
 * exceptions are reported, the order of focus events, parent-colour inheritance, windowless
 * controls, drag-target lookup, timers, accelerator matching and handle binding. TProbe records
 * what reaches it: reflected messages, commands, colour notices and keys. Focus events go to an
 * optional shared log, each entry prefixed with the probe's name, so one vector shows the order
 * across several controls. TBlock is a windowless control that paints a solid rectangle on its
 * host and logs its mouse input in its own coordinates. TSinkCapture collects error texts for the
 * length of one test.
 */
#include "platform/ovWindow.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records what reaches it; every window of these tests is one.
class TProbe : public TWindow {
public:
  // Without a log, Note records nothing, so the probes used in other tests leave no focus trace.
  explicit TProbe(std::vector<std::wstring>* Log = nullptr, std::wstring Name = L"")
      : FLog(Log), FName(std::move(Name)) {}
  ~TProbe() override { Destroy(); }

  // Message numbers that arrived through OnReflected, in order.
  std::vector<UINT> Reflected;
  std::vector<UINT> Commands;
  // When false, OnReflected declines, and the message goes on to the parent's own handling.
  bool TakeReflected = true;
  int ParentColorNotices = 0;
  bool FocusedInExit = true;
  bool ThrowOnKey = false;
  int Keys = 0;

  // WS_TABSTOP is added to any style; Id is the control id that reflection uses to find the child,
  // such as 102 below.
  bool Make(TWindow* Parent, RECT Bounds, int Id = 0, DWORD Style = WS_CHILD | WS_VISIBLE) {
    TWindowParams Params;
    Params.Parent = Parent;
    Params.Style = Style | WS_TABSTOP;
    Params.Bounds = Bounds;
    Params.Id = Id;
    return Create(Params);
  }

protected:
  bool OnReflected(TMessage& Message) override {
    Reflected.push_back(Message.Msg);
    // A result the tests check comes back from the SendMessage to the parent, proving the child's
    // answer is passed through.
    Message.Result = 0x55;
    return TakeReflected;
  }
  bool OnCommand(WORD Id, WORD, HWND) override {
    Commands.push_back(Id);
    return true;
  }
  void OnParentColorChanged() override { ++ParentColorNotices; }
  bool OnKeyDown(WORD, LPARAM) override {
    ++Keys;
    if (ThrowOnKey) throw std::runtime_error("key handler broke");
    return true;
  }
  void OnSetFocus(HWND) override { Note(L"setfocus"); }
  // Each note also records Focused() at that moment; a suffix such as "(focused!)" marks an
  // unexpected state, which then fails the exact log comparison.
  void OnKillFocus(HWND) override { Note(Focused() ? L"killfocus(focused!)" : L"killfocus"); }
  void OnEnter() override { Note(Focused() ? L"enter" : L"enter(unfocused!)"); }
  void OnExit() override { Note(Focused() ? L"exit(focused!)" : L"exit"); }
  // The probe logs only when it is itself the newly focused control, so B.focuschanged appears
  // once in the log.
  void OnFocusChanged(TControl* Focused) override {
    if (Focused == this) Note(L"focuschanged");
  }

private:
  void Note(const std::wstring& What) {
    if (FLog) FLog->push_back(FName + L"." + What);
  }
  std::vector<std::wstring>* FLog;
  std::wstring FName;
};

// Its creation handler always throws; Create must then return false and leave no handle.
class TThrowingCreate : public TWindow {
protected:
  void OnCreate() override { throw std::runtime_error("no resources"); }
};

// A windowless control that records its mouse input and paints a solid block.
class TBlock : public TGraphicControl {
public:
  // Host-relative positions reach it shifted into its own coordinates: host (15, 15) over a block
  // at (10, 10) is logged as 5,5.
  TBlock(TWindow& Host, TColor Fill) : TGraphicControl(Host), FFill(Fill) {}
  std::vector<std::wstring> Log;

protected:
  void Paint(TCanvas& Canvas) override {
    Canvas.SetBrush(FFill);
    Canvas.FillRect(ClientRect());
  }
  void OnMouseDown(TMouseButton, UINT, POINT At) override { Note(L"down", At); }
  void OnMouseUp(TMouseButton, UINT, POINT At) override { Note(L"up", At); }
  void OnMouseMove(UINT, POINT At) override { Note(L"move", At); }
  void OnMouseEnter() override { Log.push_back(L"enter"); }
  void OnMouseLeave() override { Log.push_back(L"leave"); }

private:
  void Note(const wchar_t* What, POINT At) {
    Log.push_back(std::wstring(What) + L"@" + std::to_wstring(At.x) + L"," + std::to_wstring(At.y));
  }
  TColor FFill;
};

// Installs a sink that keeps every error text, and puts back the previous sink on scope exit so
// later tests are not affected.
struct TSinkCapture {
  std::vector<std::wstring> Errors;
  TWindowErrorSink Previous;
  TSinkCapture() {
    Previous = SetWindowErrorSink([this](const std::wstring& Text) { Errors.push_back(Text); });
  }
  ~TSinkCapture() { SetWindowErrorSink(Previous); }
};

TEST(WindowTest, EveryReflectedKindReachesTheChildItNames) {
  TProbe Parent;
  ASSERT_TRUE(Parent.Make(nullptr, RECT{0, 0, 300, 200}, 0, WS_POPUP));
  TProbe First, Second;
  ASSERT_TRUE(First.Make(&Parent, RECT{0, 0, 50, 20}, 101));
  ASSERT_TRUE(Second.Make(&Parent, RECT{0, 30, 50, 50}, 102));
  const HWND Target = Second.Handle();
  const LPARAM TargetParam = reinterpret_cast<LPARAM>(Target);

  // The fields are hwndFrom, idFrom and code, so the notification names Second both by handle and
  // by id 102.
  NMHDR Notify{Target, 102, 1};
  DRAWITEMSTRUCT Draw{};
  Draw.CtlType = ODT_BUTTON;
  Draw.CtlID = 102;
  Draw.hwndItem = Target;
  MEASUREITEMSTRUCT Measure{};
  Measure.CtlType = ODT_LISTBOX;
  Measure.CtlID = 102;
  DELETEITEMSTRUCT Delete{};
  Delete.CtlType = ODT_LISTBOX;
  Delete.CtlID = 102;
  Delete.hwndItem = Target;
  COMPAREITEMSTRUCT Compare{};
  Compare.CtlType = ODT_LISTBOX;
  Compare.CtlID = 102;
  Compare.hwndItem = Target;

  // One row for each kind of reflected message; each names Second either by handle in lParam or by
  // id 102 inside its structure.
  const struct {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
  } Rows[] = {
      {WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), TargetParam},
      {WM_NOTIFY, 102, reinterpret_cast<LPARAM>(&Notify)},
      {WM_CTLCOLORMSGBOX, 0, TargetParam},
      {WM_CTLCOLOREDIT, 0, TargetParam},
      {WM_CTLCOLORLISTBOX, 0, TargetParam},
      {WM_CTLCOLORBTN, 0, TargetParam},
      {WM_CTLCOLORDLG, 0, TargetParam},
      {WM_CTLCOLORSCROLLBAR, 0, TargetParam},
      {WM_CTLCOLORSTATIC, 0, TargetParam},
      {WM_HSCROLL, SB_LINEDOWN, TargetParam},
      {WM_VSCROLL, SB_LINEUP, TargetParam},
      {WM_DRAWITEM, 102, reinterpret_cast<LPARAM>(&Draw)},
      {WM_MEASUREITEM, 102, reinterpret_cast<LPARAM>(&Measure)},
      {WM_DELETEITEM, 102, reinterpret_cast<LPARAM>(&Delete)},
      {WM_COMPAREITEM, 102, reinterpret_cast<LPARAM>(&Compare)},
      {WM_VKEYTOITEM, MAKEWPARAM(VK_DOWN, 0), TargetParam},
      {WM_CHARTOITEM, MAKEWPARAM(L'a', 0), TargetParam},
  };
  // Each message goes to the parent, must reach only Second, once, and return Second's 0x55.
  for (const auto& Row : Rows) {
    Second.Reflected.clear();
    const LRESULT Result = SendMessageW(Parent.Handle(), Row.Msg, Row.WParam, Row.LParam);
    EXPECT_EQ(Second.Reflected, std::vector<UINT>{Row.Msg}) << std::hex << Row.Msg;
    EXPECT_EQ(Result, 0x55) << std::hex << Row.Msg;
  }
  // Neither the other child, id 101, nor the parent itself took any reflection.
  EXPECT_TRUE(First.Reflected.empty());
  EXPECT_TRUE(Parent.Reflected.empty());
  EXPECT_TRUE(Parent.Commands.empty());

  // A menu command names no control, and a child that declines leaves it to the parent.
  SendMessageW(Parent.Handle(), WM_COMMAND, MAKEWPARAM(7, 0), 0);
  Second.TakeReflected = false;
  SendMessageW(Parent.Handle(), WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), TargetParam);
  // The 102 here is the command Second declined.
  EXPECT_EQ(Parent.Commands, (std::vector<UINT>{7, 102}));
  // An owner-drawn menu item is no control.
  Second.Reflected.clear();
  // For ODT_MENU, hwndItem holds a menu handle rather than a window, so nothing may be reflected.
  Draw.CtlType = ODT_MENU;
  Draw.hwndItem = reinterpret_cast<HWND>(CreatePopupMenu());
  SendMessageW(Parent.Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&Draw));
  DestroyMenu(reinterpret_cast<HMENU>(Draw.hwndItem));
  EXPECT_TRUE(Second.Reflected.empty());
}

TEST(WindowTest, AnExceptionFromAHandlerIsLoggedAndTheWindowGoesOn) {
  TSinkCapture Sink;
  TProbe Window;
  ASSERT_TRUE(Window.Make(nullptr, RECT{0, 0, 100, 100}, 0, WS_POPUP));
  Window.ThrowOnKey = true;
  SendMessageW(Window.Handle(), WM_KEYDOWN, 'A', 0);
  ASSERT_EQ(Sink.Errors.size(), 1u);
  EXPECT_NE(Sink.Errors[0].find(L"key handler broke"), std::wstring::npos);
  // The report includes the message number in this hexadecimal form.
  EXPECT_NE(Sink.Errors[0].find(L"0x0100"), std::wstring::npos);  // WM_KEYDOWN
  Window.ThrowOnKey = false;
  SendMessageW(Window.Handle(), WM_KEYDOWN, 'B', 0);
  // The handler ran for both keys: the window kept working after the exception, and only one error
  // was logged.
  EXPECT_EQ(Window.Keys, 2);
  EXPECT_EQ(Sink.Errors.size(), 1u);

  // A failing creation handler makes the creation fail, reported the same way.
  TThrowingCreate Broken;
  TWindowParams Params;
  Params.Style = WS_POPUP;
  // The exception in OnCreate turns into a failed Create, with no handle and a second logged
  // error.
  EXPECT_FALSE(Broken.Create(Params));
  EXPECT_EQ(Broken.Handle(), nullptr);
  ASSERT_EQ(Sink.Errors.size(), 2u);
  EXPECT_NE(Sink.Errors[1].find(L"no resources"), std::wstring::npos);
}

TEST(WindowTest, FocusEnterExitAndFocusChangedArriveInTheDocumentedOrder) {
  std::vector<std::wstring> Log;
  TProbe Root;
  ASSERT_TRUE(Root.Make(nullptr, RECT{50, 50, 350, 250}, 0, WS_POPUP | WS_VISIBLE));
  TProbe A(&Log, L"A"), B(&Log, L"B");
  ASSERT_TRUE(A.Make(&Root, RECT{10, 10, 100, 30}, 1));
  ASSERT_TRUE(B.Make(&Root, RECT{10, 40, 100, 60}, 2));
  SetForegroundWindow(Root.Handle());
  A.SetFocus();
  // Handles the messages queued by the first focus change, so the log cleared next starts clean.
  PumpPending();
  EXPECT_TRUE(A.Focused());
  EXPECT_EQ(Root.ActiveControl(), &A);
  Log.clear();

  B.SetFocus();
  // All five events are logged during the SetFocus call: the old control's kill-focus and exit,
  // then the new control's enter, focus-changed and set-focus.
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"A.killfocus", L"A.exit", L"B.enter",
                                            L"B.focuschanged", L"B.setfocus"}));
  EXPECT_FALSE(A.Focused());
  EXPECT_TRUE(B.Focused());

  // Focus to a window that is not ours: the exit follows the kill-focus at once.
  HWND Plain = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 70, 90, 20,
                               Root.Handle(), nullptr, nullptr, nullptr);
  Log.clear();
  // The edit is not a TWindow, so nothing enters, and B's exit follows its kill-focus at once.
  SetFocus(Plain);
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"B.killfocus", L"B.exit"}));
  Log.clear();
  A.SetFocus();
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"A.enter", L"A.focuschanged", L"A.setfocus"}));

  // The focus leaving the top-level window is no exit; coming back to the same control no enter.
  Log.clear();
  // A stays the active control, so it gets a kill-focus without an exit, and coming back gives
  // only a set-focus.
  SetFocus(nullptr);
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"A.killfocus"}));
  Log.clear();
  A.SetFocus();
  EXPECT_EQ(Log, (std::vector<std::wstring>{L"A.setfocus"}));
  DestroyWindow(Plain);
}

TEST(WindowTest, ParentColourIsTakenAtCreationAndOnEveryChange) {
  TProbe Parent;
  ASSERT_TRUE(Parent.Make(nullptr, RECT{0, 0, 100, 100}, 0, WS_POPUP));
  Parent.SetColor(0x123456);
  TProbe Child;
  // There is no parent to copy from, so no notice is sent.
  Child.SetParentColor(true);  // no parent yet: nothing to take, nothing touched
  EXPECT_EQ(Child.ParentColorNotices, 0);
  ASSERT_TRUE(Child.Make(&Parent, RECT{0, 0, 10, 10}));
  // Creation copies the parent's colour and sends one notice.
  EXPECT_EQ(Child.Color(), 0x123456u);
  EXPECT_EQ(Child.ParentColorNotices, 1);
  TProbe Grandchild;
  Grandchild.SetParentColor(true);
  // The grandchild follows the child, so the parent's next change reaches it through the child.
  ASSERT_TRUE(Grandchild.Make(&Child, RECT{0, 0, 5, 5}));
  Parent.SetColor(0x00FF00);
  EXPECT_EQ(Child.Color(), 0x00FF00u);
  EXPECT_EQ(Grandchild.Color(), 0x00FF00u);
  EXPECT_EQ(Child.ParentColorNotices, 2);
  // Setting a colour of its own turns ParentColor off.
  Child.SetColor(0x0000FF);
  EXPECT_FALSE(Child.ParentColor());
  Parent.SetColor(0x111111);
  EXPECT_EQ(Child.Color(), 0x0000FFu);
}

TEST(WindowTest, GraphicControlsArePaintedOnTheHostAndGetItsMouse) {
  TProbe Host;
  ASSERT_TRUE(Host.Make(nullptr, RECT{100, 100, 200, 160}, 0, WS_POPUP | WS_VISIBLE));
  // Colours are COLORREF values, 0x00BBGGRR: 0x0000FF is red, and 0xFF0000 is blue.
  TBlock Red(Host, 0x0000FF);
  // X, Y, width, height: Red covers 10..29 on both axes, so (30, 30) lies outside both blocks.
  Red.SetBounds(10, 10, 20, 20);
  TBlock Blue(Host, 0xFF0000);
  Blue.SetBounds(40, 10, 20, 20);

  TMemoryDC Dc(100, 60);
  SendMessageW(Host.Handle(), WM_PAINT, reinterpret_cast<WPARAM>(Dc.Handle()), 0);
  EXPECT_EQ(Dc.Pixel(10, 10), 0x0000FFu);
  EXPECT_EQ(Dc.Pixel(29, 29), 0x0000FFu);
  EXPECT_EQ(Dc.Pixel(30, 30), 0u);
  EXPECT_EQ(Dc.Pixel(40, 10), 0xFF0000u);

  auto At = [](int X, int Y) { return MAKELPARAM(X, Y); };
  // The first move gives Red an enter, then a move at 5,5 in its own coordinates.
  SendMessageW(Host.Handle(), WM_MOUSEMOVE, 0, At(15, 15));
  SendMessageW(Host.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(15, 16));
  EXPECT_EQ(GetCapture(), Host.Handle());
  // Held: the move over the other block still goes to the pressed one.
  SendMessageW(Host.Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(45, 15));
  SendMessageW(Host.Handle(), WM_LBUTTONUP, 0, At(45, 15));
  EXPECT_NE(GetCapture(), Host.Handle());
  EXPECT_EQ(Red.Log, (std::vector<std::wstring>{L"enter", L"move@5,5", L"down@5,6", L"leave",
                                                L"move@35,5", L"up@35,5"}));
  EXPECT_EQ(Blue.Log, (std::vector<std::wstring>{L"enter"}));
  // Once the button is released, moves go to the block under the pointer again.
  SendMessageW(Host.Handle(), WM_MOUSEMOVE, 0, At(45, 16));
  EXPECT_EQ(Blue.Log.back(), L"move@5,6");
  // The host losing the mouse sends a leave to the block last under the pointer.
  SendMessageW(Host.Handle(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Blue.Log.back(), L"leave");
}

TEST(WindowTest, FindDragTargetFindsTheControlUnderAScreenPoint) {
  TProbe Host;
  ASSERT_TRUE(Host.Make(nullptr, RECT{300, 300, 500, 400}, 0, WS_POPUP | WS_VISIBLE));
  TProbe Child;
  ASSERT_TRUE(Child.Make(&Host, RECT{0, 0, 50, 50}));
  TBlock Block(Host, clWhite);
  Block.SetBounds(100, 0, 30, 30);
  UpdateWindow(Host.Handle());

  // The point is in screen coordinates; with the second argument true, disabled controls are found
  // as well.
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{10, 10}), false), &Child);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{110, 10}), false), &Block);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{160, 80}), false), &Host);
  Child.SetEnabled(false);
  Block.SetEnabled(false);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{10, 10}), false), &Host);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{10, 10}), true), &Child);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{110, 10}), false), &Host);
  EXPECT_EQ(FindDragTarget(Host.ClientToScreen(POINT{110, 10}), true), &Block);
}

TEST(WindowTest, TimersRunByIdUntilStoppedOrTheWindowGoes) {
  struct TTicker : TProbe {
    std::vector<UINT_PTR> Ticks;
    void OnTimer(UINT_PTR Id) override {
      Ticks.push_back(Id);
      // Each timer stops itself on its first tick, so id 7 ticks exactly once.
      StopTimer(Id);
    }
  } Window;
  ASSERT_TRUE(Window.Make(nullptr, RECT{0, 0, 10, 10}, 0, WS_POPUP));
  ASSERT_TRUE(Window.StartTimer(7, 10));
  EXPECT_TRUE(PumpUntil([&] { return !Window.Ticks.empty(); }));
  EXPECT_EQ(Window.Ticks, std::vector<UINT_PTR>{7});
  ASSERT_TRUE(Window.StartTimer(8, 10));
  const HWND Handle = Window.Handle();
  // Destroying the window ends timer 8 too, so KillTimer on the old handle fails.
  Window.Destroy();
  EXPECT_FALSE(KillTimer(Handle, 8));  // gone with the window
}

TEST(WindowTest, IsAccelFindsTheMarkedCharacter) {
  const struct {
    wchar_t Char;
    const wchar_t* Caption;
    bool Expected;
  } Cases[] = {
      {L'o', L"&OK", true},
      {L'O', L"&ok", true},
      {L'k', L"&OK", false},
      {L'a', L"Save && &apply", true},
      {L'&', L"Fish && chips", false},
      {L's', L"Save", false},
      {L'x', L"trailing &", false},
  };
  // The character matches the letter after a single &, ignoring case; && is a literal &, and a
  // trailing & marks nothing.
  for (const auto& Case : Cases)
    EXPECT_EQ(IsAccel(Case.Char, Case.Caption), Case.Expected) << Case.Caption;
}

TEST(WindowTest, FromHandleFindsOnlyBoundWindowsAndForgetsThemAtTheEnd) {
  struct TFinal : TProbe {
    bool Final = false;
    void OnFinalMessage() override { Final = true; }
  } Window;
  ASSERT_TRUE(Window.Make(nullptr, RECT{0, 0, 10, 10}, 0, WS_POPUP));
  const HWND Handle = Window.Handle();
  EXPECT_EQ(TWindow::FromHandle(Handle), &Window);
  // Destroyed by handle, outside TWindow: the final message still runs, the object drops its
  // handle, and FromHandle no longer finds it.
  DestroyWindow(Handle);
  EXPECT_TRUE(Window.Final);
  EXPECT_EQ(Window.Handle(), nullptr);
  EXPECT_EQ(TWindow::FromHandle(Handle), nullptr);

  // An owner that forgets the object in its final message may free it there.
  struct TSelfFreeing : TProbe {
    bool* Gone = nullptr;
    // The object frees itself here; only Gone, a variable outside it, is read after Destroy
    // returns.
    void OnFinalMessage() override {
      *Gone = true;
      delete this;
    }
  };
  bool Gone = false;
  auto* Freeing = new TSelfFreeing;
  Freeing->Gone = &Gone;
  ASSERT_TRUE(Freeing->Make(nullptr, RECT{0, 0, 10, 10}, 0, WS_POPUP));
  Freeing->Destroy();
  EXPECT_TRUE(Gone);

  // A system control is bound through its creation too.
  TWindow Edit;
  TWindowParams Params;
  // A system class is bound during its creation as well, so FromHandle finds it and SetText and
  // Text work on it.
  Params.ClassName = L"EDIT";
  Params.Style = WS_POPUP;
  ASSERT_TRUE(Edit.Create(Params));
  EXPECT_EQ(TWindow::FromHandle(Edit.Handle()), &Edit);
  Edit.SetText(L"typed");
  EXPECT_EQ(Edit.Text(), L"typed");
}

}  // namespace
