#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/ovImportRedirect.h"

namespace {

std::atomic<int> SetInfoCalls{0};
std::atomic<int> GetInfoCalls{0};

int WINAPI CountingSetScrollInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw);
BOOL WINAPI CountingGetScrollInfo(HWND Window, int Bar, LPSCROLLINFO Info);

TImportRedirect Redirects[] = {
    {"SetScrollInfo", reinterpret_cast<void*>(&CountingSetScrollInfo)},
    {"GetScrollInfo", reinterpret_cast<void*>(&CountingGetScrollInfo)},
};

int WINAPI CountingSetScrollInfo(HWND Window, int Bar, LPCSCROLLINFO Info, BOOL Redraw) {
  ++SetInfoCalls;
  return reinterpret_cast<decltype(&SetScrollInfo)>(Redirects[0].Original)(Window, Bar, Info,
                                                                           Redraw);
}

BOOL WINAPI CountingGetScrollInfo(HWND Window, int Bar, LPSCROLLINFO Info) {
  ++GetInfoCalls;
  return reinterpret_cast<decltype(&GetScrollInfo)>(Redirects[1].Original)(Window, Bar, Info);
}

struct TRedirectFixture : ::testing::Test {
  TImportRedirector Redirector{L"user32.dll", Redirects};
  HWND Frame = nullptr;

  void SetUp() override {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    Frame = CreateWindowExW(0, L"STATIC", L"redirect", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                            300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Frame, nullptr);
    SetInfoCalls = 0;
    GetInfoCalls = 0;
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
};

TEST_F(TRedirectFixture, ListViewOfALibraryLoadedBeforeLandsInTheReplacement) {
  ASSERT_TRUE(Redirector.Install());
  EXPECT_GT(Redirector.RedirectedEntries(GetModuleHandleW(L"comctl32.dll")), 0u);
  HWND list = FilledListView();
  EXPECT_GT(SetInfoCalls.load(), 0);
  // The replacement passes on to the system, so the list view keeps working bars.
  SCROLLINFO info = {};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  ASSERT_TRUE(CountingGetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nMax, 199);
  EXPECT_GT(info.nPage, 0u);
}

TEST_F(TRedirectFixture, RemovePutsTheSystemBack) {
  ASSERT_TRUE(Redirector.Install());
  Redirector.Remove();
  EXPECT_FALSE(Redirector.Installed());
  EXPECT_EQ(Redirector.RedirectedEntries(GetModuleHandleW(L"comctl32.dll")), 0u);
  FilledListView();
  EXPECT_EQ(SetInfoCalls.load(), 0);
  // And a second installation works again.
  ASSERT_TRUE(Redirector.Install());
  FilledListView();
  EXPECT_GT(SetInfoCalls.load(), 0);
}

TEST_F(TRedirectFixture, RichEditOfALibraryLoadedLaterLandsInTheReplacement) {
  ASSERT_EQ(GetModuleHandleW(L"riched20.dll"), nullptr) << "must load after the installation";
  ASSERT_TRUE(Redirector.Install());
  ASSERT_TRUE(Redirector.FollowsLoads());
  HMODULE riched = LoadLibraryW(L"riched20.dll");
  ASSERT_NE(riched, nullptr);
  EXPECT_GT(Redirector.RedirectedEntries(riched), 0u);
  HWND edit =
      CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 0,
                      0, 300, 120, Frame, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  std::wstring text;
  for (int i = 0; i < 100; ++i) text += L"line " + std::to_wstring(i) + L"\r\n";
  SetWindowTextW(edit, text.c_str());
  UpdateWindow(edit);
  EXPECT_GT(SetInfoCalls.load(), 0);
  DestroyWindow(edit);
}

TEST(ImportRedirector, AnUnknownFunctionRedirectsNothing) {
  TImportRedirect broken[] = {
      {"SetScrollInfo", reinterpret_cast<void*>(&CountingSetScrollInfo)},
      {"NoSuchScrollFunction", reinterpret_cast<void*>(&CountingGetScrollInfo)},
  };
  TImportRedirector redirector(L"user32.dll", broken);
  EXPECT_FALSE(redirector.Install());
  EXPECT_FALSE(redirector.Installed());
  EXPECT_EQ(redirector.RedirectedEntries(GetModuleHandleW(L"comctl32.dll")), 0u);
  TImportRedirector missing(L"nosuchmodule.dll", Redirects);
  EXPECT_FALSE(missing.Install());
}

}  // namespace
