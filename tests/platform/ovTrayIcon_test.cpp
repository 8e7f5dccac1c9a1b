/*
 * Tests the tray icon without the real shell. The icon takes a TShellNotify function, and the
 * fixture's Recorder stores each call's message, flags, tip and window, then returns ShellAccepts
 * so a test can play a missing shell. The tests cover add, modify and delete, cutting a long tip,
 * adding the icon again on TaskbarCreated, and passing mouse callbacks to the double-click and
 * context-menu handlers.
 */
#include "platform/ovTrayIcon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the shell was told.
struct TShellCall {
  DWORD Message;
  UINT Flags;
  std::wstring Tip;
  HWND Window;
};

class TrayIconTest : public ::testing::Test {
protected:
  TTrayIcon::TShellNotify Recorder() {
    return [this](DWORD Message, NOTIFYICONDATAW* Data) {
      // szTip is read up to its terminating null.
      Calls.push_back({Message, Data->uFlags, Data->szTip, Data->hWnd});
      return ShellAccepts;
    };
  }
  std::vector<TShellCall> Calls;
  BOOL ShellAccepts = TRUE;
};

TEST_F(TrayIconTest, ShowsChangesAndRemovesTheIcon) {
  TTrayIcon Tray(Recorder());
  const HICON Icon = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_TRUE(Tray.Show(Icon, L"Tamsolin GLP Relay - v1.0"));
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(Calls[0].Flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(Calls[0].Tip, L"Tamsolin GLP Relay - v1.0");
  // The shell is told to send callbacks to the icon's own window, which stays hidden.
  EXPECT_EQ(Calls[0].Window, Tray.Handle());
  EXPECT_FALSE(IsWindowVisible(Tray.Handle()));

  Tray.SetHint(L"other");
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].Message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(Calls[1].Tip, L"other");

  Tray.Hide();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[2].Message, static_cast<DWORD>(NIM_DELETE));
  // Hide also destroys that window.
  EXPECT_EQ(Tray.Handle(), nullptr);
}

TEST_F(TrayIconTest, AHintLongerThanTheShellTakesIsCut) {
  TTrayIcon Tray(Recorder());
  ASSERT_TRUE(Tray.Show(LoadIconW(nullptr, IDI_APPLICATION), std::wstring(500, L'x')));
  // szTip holds 128 characters, so 127 is the most that fit before the terminator.
  EXPECT_EQ(Calls.back().Tip, std::wstring(127, L'x'));
}

TEST_F(TrayIconTest, TheIconIsAddedAgainWhenTheTaskbarComesBack) {
  // The recorder refuses NIM_ADD, yet Show still returns true at 766.
  ShellAccepts = FALSE;  // no shell yet
  TTrayIcon Tray(Recorder());
  ASSERT_TRUE(Tray.Show(LoadIconW(nullptr, IDI_APPLICATION), L"hint"));
  ShellAccepts = TRUE;
  // With the icon not in the tray, no call is recorded, but the new hint is kept for the next add.
  Tray.SetHint(L"changed");  // not in the tray: nothing to modify
  ASSERT_EQ(Calls.size(), 1u);
  const UINT TaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // The shell broadcasts the registered TaskbarCreated message when the taskbar starts. The icon
  // adds itself again with the latest hint.
  SendMessageW(Tray.Handle(), TaskbarCreated, 0, 0);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].Message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(Calls[1].Tip, L"changed");
  SendMessageW(Tray.Handle(), TaskbarCreated, 0, 0);  // Explorer restarted once more
  // The icon goes through a second add even though it was already in the tray: 3 calls.
  EXPECT_EQ(Calls.size(), 3u);
  Tray.Hide();
  SendMessageW(Tray.Handle(), TaskbarCreated, 0, 0);  // gone: nothing
  // The fourth call is Hide's NIM_DELETE.
  EXPECT_EQ(Calls.size(), 4u);
}

TEST_F(TrayIconTest, MouseOnTheIconReachesTheHandlers) {
  TTrayIcon Tray(Recorder());
  ASSERT_TRUE(Tray.Show(LoadIconW(nullptr, IDI_APPLICATION), L"hint"));
  int DoubleClicks = 0;
  int Menus = 0;
  Tray.OnDoubleClick = [&] { ++DoubleClicks; };
  Tray.OnContextMenu = [&](POINT) { ++Menus; };
  const struct {
    UINT Mouse;
    int DoubleClicks;
    int Menus;
  } Cases[] = {{WM_LBUTTONDBLCLK, 1, 0},
               {WM_RBUTTONUP, 1, 1},
               {WM_LBUTTONUP, 1, 1},
               {WM_MOUSEMOVE, 1, 1},
               {WM_RBUTTONDOWN, 1, 1}};
  for (const auto& Case : Cases) {
    // wParam is the icon id and lParam the mouse message, as the shell sends callbacks. Only a
    // double-click and a right-button release reach the handlers.
    SendMessageW(Tray.Handle(), TTrayIcon::CallbackMessage, 1, Case.Mouse);
    EXPECT_EQ(DoubleClicks, Case.DoubleClicks) << Case.Mouse;
    EXPECT_EQ(Menus, Case.Menus) << Case.Mouse;
  }
}

}  // namespace
