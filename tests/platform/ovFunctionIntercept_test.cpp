#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/ovFunctionIntercept.h"

namespace {

std::atomic<int> SetInfoCalls{0};
std::atomic<int> GetInfoCalls{0};
std::atomic<HWND> LastSetInfoWindow{nullptr};

int WINAPI CountingSetScrollInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw);
BOOL WINAPI CountingGetScrollInfo(HWND Window, int Bar, LPSCROLLINFO Info);

TInterceptedFunction Functions[] = {
    {"SetScrollInfo", reinterpret_cast<void*>(&CountingSetScrollInfo)},
    {"GetScrollInfo", reinterpret_cast<void*>(&CountingGetScrollInfo)},
};

int WINAPI CountingSetScrollInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw) {
  ++SetInfoCalls;
  LastSetInfoWindow = Window;
  return reinterpret_cast<decltype(&SetScrollInfo)>(Functions[0].Original)(Window, Bar, Info,
                                                                           Redraw);
}

BOOL WINAPI CountingGetScrollInfo(HWND Window, int Bar, LPSCROLLINFO Info) {
  ++GetInfoCalls;
  return reinterpret_cast<decltype(&GetScrollInfo)>(Functions[1].Original)(Window, Bar, Info);
}

std::wstring Lines(int Count) {
  std::wstring text;
  for (int i = 0; i < Count; ++i) text += L"line " + std::to_wstring(i) + L"\r\n";
  return text;
}

SCROLLINFO SystemScrollInfo(HWND Window) {
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  EXPECT_TRUE(CountingGetScrollInfo(Window, SB_VERT, &info));
  return info;
}

struct TInterceptFixture : ::testing::Test {
  TFunctionInterceptor Interceptor{L"user32.dll", Functions};
  HWND Frame = nullptr;

  void SetUp() override {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    Frame = CreateWindowExW(0, L"STATIC", L"intercept", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Frame, nullptr);
    SetInfoCalls = 0;
    GetInfoCalls = 0;
    LastSetInfoWindow = nullptr;
  }
  void TearDown() override { DestroyWindow(Frame); }

  // A report-mode list view with more rows than fit: it sets its bars while filling.
  HWND FilledListView() {
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300,
                                200, Frame, nullptr, nullptr, nullptr);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = 600;
    column.pszText = const_cast<wchar_t*>(L"Row");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // Filled without painting each row (slow under Wine); turning painting on sets the bars.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < 200; ++i) {
      std::wstring text = L"row " + std::to_wstring(i);
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = text.data();
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    UpdateWindow(list);
    return list;
  }

  HWND MultiLineEdit(const wchar_t* Class) {
    HWND edit = CreateWindowExW(0, Class, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE,
                                0, 0, 300, 120, Frame, nullptr, nullptr, nullptr);
    EXPECT_NE(edit, nullptr);
    return edit;
  }
};

TEST_F(TInterceptFixture, CallsFromTheSystemsOwnControlsLandInTheReplacement) {
  ASSERT_TRUE(Interceptor.Install());
  // The list view calls through comctl32's import table.
  HWND list = FilledListView();
  EXPECT_GT(SetInfoCalls.load(), 0);
  EXPECT_EQ(LastSetInfoWindow.load(), list);
  // The replacement passes on to the system, so the list view keeps working bars.
  EXPECT_EQ(SystemScrollInfo(list).nMax, 199);

  // The edit control lives in user32 itself and sets its bar from there.
  SetInfoCalls = 0;
  HWND edit = MultiLineEdit(L"EDIT");
  SetWindowTextW(edit, Lines(100).c_str());
  SendMessageW(edit, EM_LINESCROLL, 0, 10);
  EXPECT_GT(SetInfoCalls.load(), 0);
  EXPECT_EQ(LastSetInfoWindow.load(), edit);
  const SCROLLINFO info = SystemScrollInfo(edit);
  EXPECT_EQ(info.nPos, 10);
  EXPECT_GT(info.nMax, 90);
}

TEST_F(TInterceptFixture, AnAddressTakenFromTheExportsLandsInTheReplacement) {
  ASSERT_TRUE(Interceptor.Install());
  const auto setInfo = reinterpret_cast<decltype(&SetScrollInfo)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetScrollInfo")));
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE;
  info.nMax = 10;
  setInfo(Frame, SB_VERT, &info, FALSE);
  EXPECT_EQ(SetInfoCalls.load(), 1);
}

TEST_F(TInterceptFixture, RemovePutsTheSystemBack) {
  ASSERT_TRUE(Interceptor.Install());
  Interceptor.Remove();
  EXPECT_FALSE(Interceptor.Installed());
  FilledListView();
  EXPECT_EQ(SetInfoCalls.load(), 0);
  // And a second installation works again.
  ASSERT_TRUE(Interceptor.Install());
  FilledListView();
  EXPECT_GT(SetInfoCalls.load(), 0);
}

TEST_F(TInterceptFixture, RichEditOfALibraryLoadedLaterLandsInTheReplacement) {
  ASSERT_EQ(GetModuleHandleW(L"riched20.dll"), nullptr) << "must load after the installation";
  ASSERT_TRUE(Interceptor.Install());
  HMODULE riched = LoadLibraryW(L"riched20.dll");
  ASSERT_NE(riched, nullptr);
  HWND edit = MultiLineEdit(RICHEDIT_CLASSW);
  SetWindowTextW(edit, Lines(100).c_str());
  UpdateWindow(edit);
  EXPECT_GT(SetInfoCalls.load(), 0);
  DestroyWindow(edit);
}

struct TCallingThread {
  std::atomic<bool> Stop{false};
  std::atomic<int> Calls{0};

  static DWORD WINAPI Run(void* Context) {
    auto* self = static_cast<TCallingThread*>(Context);
    while (!self->Stop.load()) {
      SCROLLINFO info = {};
      info.cbSize = sizeof(info);
      info.fMask = SIF_POS;
      GetScrollInfo(GetDesktopWindow(), SB_VERT, &info);
      ++self->Calls;
    }
    return 0;
  }
};

TEST_F(TInterceptFixture, AnotherThreadCallingThroughoutKeepsWorking) {
  // The code is patched and put back while the other thread runs in and out of it.
  TCallingThread caller;
  HANDLE thread = CreateThread(nullptr, 0, &TCallingThread::Run, &caller, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (caller.Calls.load() < 100) Sleep(1);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(Interceptor.Install());
    const int before = caller.Calls.load();
    while (caller.Calls.load() < before + 50) Sleep(0);
    Interceptor.Remove();
  }
  caller.Stop = true;
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_GT(GetInfoCalls.load(), 0);
}

TEST(FunctionInterceptor, AnUnknownFunctionInterceptsNothing) {
  TInterceptedFunction broken[] = {
      {"SetScrollInfo", reinterpret_cast<void*>(&CountingSetScrollInfo)},
      {"NoSuchScrollFunction", reinterpret_cast<void*>(&CountingGetScrollInfo)},
  };
  TFunctionInterceptor interceptor(L"user32.dll", broken);
  EXPECT_FALSE(interceptor.Install());
  EXPECT_FALSE(interceptor.Installed());
  EXPECT_EQ(broken[0].Original, nullptr);
  SetInfoCalls = 0;
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_POS;
  SetScrollInfo(GetDesktopWindow(), SB_VERT, &info, FALSE);
  EXPECT_EQ(SetInfoCalls.load(), 0);
  TFunctionInterceptor missing(L"nosuchmodule.dll", Functions);
  EXPECT_FALSE(missing.Install());
}

}  // namespace
