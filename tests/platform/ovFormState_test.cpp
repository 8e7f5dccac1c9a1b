/*
 * Checks that bounds saved for a window in the registry come back, and that bounds lying wholly
 * off every monitor are brought onto the primary work area. Each test gets a hidden popup window
 * and a registry key under HKEY_CURRENT_USER named after the test, which the fixture deletes both
 * before and after the test. TFormStateStore keeps its record in the "Main" subkey, which
 * WriteValue fills directly to stand in for earlier saves. The last two arguments of Restore act
 * as a minimum width and height.
 */
#include "platform/ovFormState.h"

#include "foundation/ovHandles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The work area excludes the taskbar. The monitor holding (0, 0), or else the primary one, is
// taken as the primary work area.
RECT PrimaryWorkArea() {
  MONITORINFO Info{};
  Info.cbSize = sizeof(Info);
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &Info);
  return Info.rcWork;
}

// Edges that touch count as inside.
bool Inside(const RECT& Inner, const RECT& Outer) {
  return Inner.left >= Outer.left && Inner.top >= Outer.top && Inner.right <= Outer.right &&
         Inner.bottom <= Outer.bottom;
}

// A hidden top-level window and a registry key of its own, both gone after the test.
class FormStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Key = L"software\\ovFormStateTest\\" + std::wstring(Name.begin(), Name.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, Key.c_str());
    // Without WS_VISIBLE the window is never shown. The predefined STATIC class needs no
    // registration.
    Window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"form", WS_POPUP | WS_CAPTION, 100, 100,
                             300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Window, nullptr);
  }
  void TearDown() override {
    DestroyWindow(Window);
    RegDeleteTreeW(HKEY_CURRENT_USER, Key.c_str());
  }
  void WriteValue(const wchar_t* Name, int Value) {
    // Negative positions are stored as their two's-complement DWORD.
    const DWORD Data = static_cast<DWORD>(Value);
    RegSetKeyValueW(HKEY_CURRENT_USER, (Key + L"\\Main").c_str(), Name, REG_DWORD, &Data,
                    sizeof(Data));
  }
  RECT Bounds() const {
    RECT R{};
    GetWindowRect(Window, &R);
    return R;
  }
  std::wstring Key;
  HWND Window = nullptr;
};

TEST_F(FormStateTest, BoundsOnAMonitorStayAsTheyAre) {
  const RECT Area = PrimaryWorkArea();
  const RECT Bounds{Area.left + 10, Area.top + 20, Area.left + 300, Area.top + 220};
  const RECT Fitted = FitOntoWorkArea(Bounds);
  EXPECT_TRUE(EqualRect(&Fitted, &Bounds));
  // Partly visible is still on a monitor.
  const RECT Partly{Area.left - 100, Area.top + 10, Area.left + 100, Area.top + 110};
  const RECT Kept = FitOntoWorkArea(Partly);
  EXPECT_TRUE(EqualRect(&Kept, &Partly));
}

TEST_F(FormStateTest, BoundsOffEveryMonitorComeOntoTheWorkArea) {
  const RECT Area = PrimaryWorkArea();
  const struct {
    RECT Bounds;
  } Cases[] = {{{-5000, -5000, -4700, -4800}},
               {{Area.right + 4000, 50, Area.right + 4300, 250}},
               {{100, Area.bottom + 3000, 400, Area.bottom + 3200}},
               {{-90000, -90000, -90000 + 20000, -90000 + 20000}}};  // larger than the screen
  for (const auto& Case : Cases) {
    const RECT Fitted = FitOntoWorkArea(Case.Bounds);
    EXPECT_TRUE(Inside(Fitted, Area)) << Fitted.left << "," << Fitted.top;
    EXPECT_GT(Fitted.right - Fitted.left, 0);
    EXPECT_LE(Fitted.right - Fitted.left, Case.Bounds.right - Case.Bounds.left);
  }
}

TEST_F(FormStateTest, SavedBoundsComeBack) {
  const TFormStateStore Store(Key, L"Main");
  EXPECT_FALSE(Store.Restore(Window, 50, 50));  // nothing saved yet
  SetWindowPos(Window, nullptr, 130, 140, 333, 222, SWP_NOZORDER);
  ASSERT_TRUE(Store.Save(Window));
  SetWindowPos(Window, nullptr, 0, 0, 100, 100, SWP_NOZORDER);
  ASSERT_TRUE(Store.Restore(Window, 50, 50));
  const RECT R = Bounds();
  EXPECT_EQ(R.left, 130);
  EXPECT_EQ(R.top, 140);
  EXPECT_EQ(R.right - R.left, 333);
  EXPECT_EQ(R.bottom - R.top, 222);
}

TEST_F(FormStateTest, ASavedPositionOffEveryMonitorIsRestoredOntoTheWorkArea) {
  WriteValue(L"Left", -7000);
  WriteValue(L"Top", -6000);
  WriteValue(L"Width", 100);  // below the minimum too
  WriteValue(L"Height", 80);
  const TFormStateStore Store(Key, L"Main");
  // The saved 100 × 80 is below the 520 × 200 minimum, so the window is grown to the minimum and
  // placed inside the work area.
  ASSERT_TRUE(Store.Restore(Window, 520, 200));
  const RECT R = Bounds();
  EXPECT_TRUE(Inside(R, PrimaryWorkArea())) << R.left << "," << R.top;
  EXPECT_EQ(R.right - R.left, 520);
  EXPECT_EQ(R.bottom - R.top, 200);
}

TEST_F(FormStateTest, AnIncompleteRecordIsNotRestored) {
  WriteValue(L"Left", 10);
  WriteValue(L"Top", 10);
  const TFormStateStore Store(Key, L"Main");
  // Width and Height are missing, so nothing is applied.
  EXPECT_FALSE(Store.Restore(Window, 50, 50));
}

}  // namespace
