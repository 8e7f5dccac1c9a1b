/*
 * Tests the main-menu bar and the popup menu on real windows. MenuTest builds a File submenu with
 * two actions around a separator. Its form subclass records every WM_COMMAND the menu passes on,
 * so tests can tell commands the bar ran from those it left to the form. Keyboard tests rely on
 * TKeysForMenu: a thread timer polls for a visible menu window and posts keys only then, since the
 * menu's own loop keeps running timers. Other tests cover reporting an action's exception through
 * the window error sink, and destroying bar and window in either order.
 */
#include "platform/ovMenu.h"

#include "platform/ovForm.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A form that records the commands its menu bar left to it.
class TCommandForm : public TForm {
public:
  // Destroys the window while this subclass and its Commands vector still exist.
  ~TCommandForm() override { Destroy(); }
  std::vector<WORD> Commands;

protected:
  // Returning true marks the command handled. Only commands the menu does not take arrive here.
  bool OnCommand(WORD Id, WORD, HWND) override {
    Commands.push_back(Id);
    return true;
  }
};

void PostKey(HWND Window, WORD Key) {
  PostMessageW(Window, WM_KEYDOWN, Key, 1);
  // In the key-up lParam, a repeat count of 1 plus bits 30 and 31 (previous state down, key
  // released) mimic a real release.
  PostMessageW(Window, WM_KEYUP, Key, 0xC0000001);
}

// Posts the keys to Window as soon as a menu window shows (the menu's own loop runs timers).
struct TKeysForMenu {
  static inline HWND Window = nullptr;
  static inline std::vector<WORD> Keys;
  static void CALLBACK Check(HWND, UINT, UINT_PTR Id, DWORD) {
    // #32768 is the system class of menu windows. Nothing is posted until one is visible.
    const HWND Menu = FindWindowW(L"#32768", nullptr);
    if (!Menu || !IsWindowVisible(Menu)) return;
    // Killing the timer here means each Arm posts its keys once.
    KillTimer(nullptr, Id);
    Timer = 0;
    for (WORD Key : Keys) PostKey(Window, Key);
  }
  static inline UINT_PTR Timer = 0;
  static void Arm(HWND Target, std::vector<WORD> Sequence) {
    // Re-arming cancels a timer that never fired, so keys from an earlier try are not posted
    // later.
    if (Timer) KillTimer(nullptr, Timer);
    Window = Target;
    Keys = std::move(Sequence);
    // A thread timer with no window lets the system choose the id, which Check then receives and
    // kills. It polls every 50 ms.
    Timer = SetTimer(nullptr, 0, 50, Check);
  }
};

class MenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Menus", 300, 150));
    TMenu& File = Bar.AddSubmenu(L"&File");
    // Add returns the item's command id, asserted nonzero below, and the lambda records that the
    // action ran.
    Settings = File.Add(L"&Settings...", [this] { Ran.push_back(L"settings"); });
    File.AddSeparator();
    Shutdown = File.Add(L"S&hutdown...", [this] { Ran.push_back(L"shutdown"); });
    ASSERT_NE(Settings, 0u);
    ASSERT_NE(Shutdown, 0u);
  }

  TCommandForm Form;
  TMainMenu Bar;
  UINT Settings = 0, Shutdown = 0;
  std::vector<std::wstring> Ran;
};

TEST_F(MenuTest, TheBarShowsItsEntriesAndRunsItsItemsFromTheWindowsCommands) {
  ASSERT_TRUE(Bar.AttachTo(Form.Handle()));
  EXPECT_EQ(GetMenu(Form.Handle()), Bar.Handle());
  EXPECT_EQ(Bar.Count(), 1);
  const HMENU File = GetSubMenu(Bar.Handle(), 0);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(GetMenuItemCount(File), 3);
  EXPECT_EQ(Bar.Caption(Shutdown), L"S&hutdown...");
  EXPECT_NE(Settings, Shutdown);

  // Notification code 0 with no control handle is a menu command. The bar runs the action, and
  // OnCommand is not called.
  SendMessageW(Form.Handle(), WM_COMMAND, MAKEWPARAM(Shutdown, 0), 0);
  EXPECT_EQ(Ran, std::vector<std::wstring>{L"shutdown"});
  EXPECT_TRUE(Form.Commands.empty());

  // A control's notification and an accelerator with the same id are not the menu's.
  SendMessageW(Form.Handle(), WM_COMMAND, MAKEWPARAM(Shutdown, BN_CLICKED),
               reinterpret_cast<LPARAM>(Form.Handle()));
  // Code 1 with no control is an accelerator. Together with the BN_CLICKED from a control, it
  // reaches the form, giving 2 recorded commands.
  SendMessageW(Form.Handle(), WM_COMMAND, MAKEWPARAM(Shutdown, 1), 0);
  EXPECT_EQ(Ran.size(), 1u);
  EXPECT_EQ(Form.Commands.size(), 2u);

  Bar.SetEnabled(Shutdown, false);
  EXPECT_FALSE(Bar.Enabled(Shutdown));
  EXPECT_TRUE(GetMenuState(File, Shutdown, MF_BYCOMMAND) & MF_GRAYED);
  // The command for the greyed item arrives as if chosen, but its action must not run.
  SendMessageW(Form.Handle(), WM_COMMAND, MAKEWPARAM(Shutdown, 0), 0);
  EXPECT_EQ(Ran.size(), 1u) << "a disabled item does not run";

  Bar.SetChecked(Settings, true);
  EXPECT_TRUE(Bar.Checked(Settings));
  EXPECT_TRUE(GetMenuState(File, Settings, MF_BYCOMMAND) & MF_CHECKED);
}

TEST_F(MenuTest, TheKeyboardOpensTheBarAndChoosesAnItem) {
  ASSERT_TRUE(Bar.AttachTo(Form.Handle()));
  Form.SetVisible(true);
  // Alt+F opens "&File" with its first item selected; Down moves past the separator. Another
  // program's window taking the activation closes an open menu: then it is tried again.
  for (int Try = 0; Try < 3 && Ran.empty(); ++Try) {
    // Posted keys only reach the menu if the form is in the foreground, so each try claims it
    // again.
    SetForegroundWindow(Form.Handle());
    TKeysForMenu::Arm(Form.Handle(), {VK_DOWN, VK_RETURN});
    // SC_KEYMENU with lParam 'f' opens the bar item whose mnemonic is F, as Alt+F does.
    PostMessageW(Form.Handle(), WM_SYSCOMMAND, SC_KEYMENU, L'f');
    PumpUntil([&] { return !Ran.empty(); }, 5000);
  }
  EXPECT_EQ(Ran, std::vector<std::wstring>{L"shutdown"});
}

TEST_F(MenuTest, AnActionsExceptionIsReportedAndTheWindowGoesOn) {
  std::vector<std::wstring> Reported;
  // The old sink is restored at 228, before any ASSERT can return early and leave the sink
  // pointing at this test's locals.
  const TWindowErrorSink Old =
      SetWindowErrorSink([&](const std::wstring& Text) { Reported.push_back(Text); });
  // An item on the bar itself, not in a submenu, whose action throws.
  const UINT Faulty = Bar.Add(L"&Faulty", [] { throw std::runtime_error("no disk"); });
  ASSERT_TRUE(Bar.AttachTo(Form.Handle()));
  SendMessageW(Form.Handle(), WM_COMMAND, MAKEWPARAM(Faulty, 0), 0);
  SetWindowErrorSink(Old);
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_NE(Reported[0].find(L"no disk"), std::wstring::npos);
  EXPECT_TRUE(IsWindow(Form.Handle()));
}

TEST_F(MenuTest, BarAndWindowMayGoInEitherOrder) {
  ASSERT_TRUE(Bar.AttachTo(Form.Handle()));
  // Destroying the window leaves the attached menu alive, and the bar forgets the window.
  Form.Destroy();
  EXPECT_TRUE(IsMenu(Bar.Handle())) << "the window left the bar to its owner";
  EXPECT_EQ(Bar.Window(), nullptr);

  TCommandForm Second;
  ASSERT_TRUE(Second.CreateForm(L"Second", 200, 100));
  HMENU Handle;
  {
    // When Short goes out of scope, it takes its menu off the window and destroys the menu handle,
    // as 249 and 250 check.
    TMainMenu Short;
    Short.Add(L"&Help", nullptr);
    ASSERT_TRUE(Short.AttachTo(Second.Handle()));
    Handle = Short.Handle();
  }
  EXPECT_EQ(GetMenu(Second.Handle()), nullptr);
  EXPECT_FALSE(IsMenu(Handle));
  // Settings is an id of the fixture's bar, not of this window, so the command falls through to
  // OnCommand.
  SendMessageW(Second.Handle(), WM_COMMAND, MAKEWPARAM(Settings, 0), 0);  // no hook left
  EXPECT_EQ(Second.Commands.size(), 1u);
}

TEST(PopupMenuTest, RunsTheChosenItemAfterItClosesAndNothingWhenCancelled) {
  struct TTestForm : TForm {
    ~TTestForm() override { Destroy(); }
  } Form;
  ASSERT_TRUE(Form.CreateForm(L"Popup", 300, 200));
  Form.SetVisible(true);
  SetForegroundWindow(Form.Handle());
  std::vector<std::wstring> Ran;
  TPopupMenu Menu;
  const UINT First = Menu.Add(L"&Clear Log", [&] { Ran.push_back(L"clear"); });
  Menu.AddSeparator();
  const UINT Off = Menu.Add(L"&Off", [&] { Ran.push_back(L"off"); });
  const UINT Last = Menu.Add(L"&Last", [&] { Ran.push_back(L"last"); });
  Menu.SetEnabled(Off, false);
  // The count includes the separator: 3 items plus 1.
  EXPECT_EQ(Menu.Count(), 4);

  // The keyboard passes over the separator, not over the disabled item.
  int Popups = 0;
  // OnPopup runs each time the menu shows, so every retry re-arms the keys. From no selection, the
  // three Downs land on Clear Log, Off and Last, and Return chooses Last.
  Menu.OnPopup = [&] {
    ++Popups;
    TKeysForMenu::Arm(Form.Handle(), {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
  };
  const POINT At = Form.ClientToScreen(POINT{20, 20});
  UINT Chosen = 0;  // tried again when another program's window closed the menu
  // Popup returns the chosen id, or 0 when the menu closed without a choice, which triggers
  // another try.
  for (int Try = 0; Try < 3 && !Chosen; ++Try) Chosen = Menu.Popup(Form.Handle(), At);
  EXPECT_EQ(Chosen, Last);
  EXPECT_GE(Popups, 1);
  EXPECT_EQ(Ran, std::vector<std::wstring>{L"last"});

  Menu.OnPopup = [&] { TKeysForMenu::Arm(Form.Handle(), {VK_ESCAPE}); };
  // Escape closes the menu without a choice: 0 is returned, and no action runs.
  EXPECT_EQ(Menu.Popup(Form.Handle(), At), 0u);
  EXPECT_EQ(Ran.size(), 1u);
  EXPECT_NE(First, Last);
}

}  // namespace
