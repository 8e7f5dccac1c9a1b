// Drives the running relay's windows for glprelay_test.py with the messages a user's actions and
// the system send them, and watches the main window for relay_window_flood_bench.py. One action
// per run; it prints one line (watch: "name=value" lines) and ends with 0 when it was done, 1 when
// the window or dialog it needs did not show up within the time limit.
//
//   wait [MS]                  waits for the main window; prints "window visible=0|1"
//   visible                    prints "visible=0|1" (1 when the main window is shown)
//   menu KEYS                  opens the menu bar by the first key as Alt+key does and types
//                              the others in it (e.g. "fh": "&File", "S&hutdown...")
//   answer TEXT yes|no [MS]    waits for a message box whose text starts with TEXT and presses
//                              the button; prints "answered"
//   dialog TEXT [MS]           only waits for that message box; prints "shown"
//   close                      the window's close button (WM_CLOSE)
//   endsession 0|1             WM_QUERYENDSESSION, then WM_ENDSESSION with that wParam; prints
//                              "endsession query=N result=N"
//   copydata DATA TEXT|-       WM_COPYDATA with dwData DATA and TEXT with its terminating zero;
//                              "-" sends no data (null pointer, size 0); prints "result=N"
//   copydata-raw DATA TEXT     the same without the terminating zero
//   copydata-size DATA TEXT N  TEXT with its zero, but cbData N
//   watch SECONDS              prints "watching=1", then for SECONDS asks the main window and its
//                              message log list for an answer every 10 ms and asks the whole
//                              window to repaint every 500 ms; prints the answer and repaint
//                              times (until the screen shows it too), and how often the pixels
//                              of the log's top and last rows changed from one repaint to the
//                              next
//   rows                       prints "rows=N", the lines the log shows
//   scroll ACTION START EVIDENCE [BMP]
//                              one action of the mouse on the log's vertical bar and what the
//                              log shows then, in "name=value" lines (see
//                              tests/support/ScrollBarCheck.h)

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ovHandles.h"
#include "tests/support/ScrollBarCheck.h"
#include "tests/support/WindowPixels.h"
#include "tests/support/WindowWatch.h"

namespace {

const wchar_t* const RelayClass = L"TamsolinGLPRelay";
constexpr DWORD DefaultWaitMs = 60000;

HWND WaitForWindow(DWORD LimitMs) {
  const ULONGLONG End = GetTickCount64() + LimitMs;
  for (;;) {
    if (HWND Window = FindWindowW(RelayClass, nullptr)) return Window;
    if (GetTickCount64() > End) return nullptr;
    Sleep(50);
  }
}

// Waits until a menu is open (a shown popup menu window).
bool WaitForPopupMenu() {
  const ULONGLONG End = GetTickCount64() + DefaultWaitMs;
  for (;;) {
    HWND Popup = FindWindowW(L"#32768", nullptr);
    if (Popup && IsWindowVisible(Popup)) return true;
    if (GetTickCount64() > End) return false;
    Sleep(50);
  }
}

struct TDialogSearch {
  std::wstring Text;
  HWND Found = nullptr;
};

BOOL CALLBACK FindStatic(HWND Child, LPARAM Param) {
  auto* Search = reinterpret_cast<TDialogSearch*>(Param);
  wchar_t Class[64] = {};
  GetClassNameW(Child, Class, 64);
  if (_wcsicmp(Class, L"Static") != 0) return TRUE;
  const int Length = GetWindowTextLengthW(Child);
  std::wstring Text(static_cast<size_t>(Length) + 1, L'\0');
  GetWindowTextW(Child, Text.data(), Length + 1);
  Text.resize(static_cast<size_t>(Length));
  if (Text.compare(0, Search->Text.size(), Search->Text) == 0) {
    Search->Found = GetParent(Child);
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindDialog(HWND Window, LPARAM Param) {
  wchar_t Class[64] = {};
  GetClassNameW(Window, Class, 64);
  if (wcscmp(Class, L"#32770") != 0) return TRUE;
  EnumChildWindows(Window, FindStatic, Param);
  return reinterpret_cast<TDialogSearch*>(Param)->Found == nullptr;
}

int Answer(const std::wstring& Text, const std::wstring& Button, DWORD LimitMs) {
  const int Id = Button == L"yes" ? IDYES : Button == L"no" ? IDNO : 0;
  const ULONGLONG End = GetTickCount64() + LimitMs;
  TDialogSearch Search{Text};
  while (!Search.Found) {
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&Search));
    if (Search.Found) break;
    if (GetTickCount64() > End) {
      std::printf("no dialog\n");
      return 1;
    }
    Sleep(50);
  }
  if (!Id) {
    std::printf("shown\n");
    return 0;
  }
  // What a click on the button sends to its dialog.
  PostMessageW(Search.Found, WM_COMMAND, MAKEWPARAM(Id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(Search.Found, Id)));
  std::printf("answered\n");
  return 0;
}

LRESULT CopyData(HWND Window, ULONG_PTR Data, const void* Bytes, DWORD Size) {
  COPYDATASTRUCT Copy{};
  Copy.dwData = Data;
  Copy.cbData = Size;
  Copy.lpData = const_cast<void*>(Bytes);
  DWORD_PTR Result = 0;
  SendMessageTimeoutW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy), SMTO_NORMAL, 30000,
                      &Result);
  return static_cast<LRESULT>(Result);
}

BOOL CALLBACK FindListView(HWND Child, LPARAM Param) {
  wchar_t Class[64] = {};
  GetClassNameW(Child, Class, 64);
  if (_wcsicmp(Class, WC_LISTVIEWW) != 0) return TRUE;
  *reinterpret_cast<HWND*>(Param) = Child;
  return FALSE;
}

// Row rectangles of a list view in another process: LVM_GETITEMRECT writes its answer to an
// address of the list's own process, so it goes through a buffer there.
class TRemoteRowRects {
public:
  explicit TRemoteRowRects(HWND List) : FList(List) {
    DWORD Process = 0;
    GetWindowThreadProcessId(List, &Process);
    FProcess.Reset(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, Process));
    if (FProcess.Valid())
      FBuffer = VirtualAllocEx(FProcess.Get(), nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE,
                               PAGE_READWRITE);
  }
  ~TRemoteRowRects() {
    if (FBuffer) VirtualFreeEx(FProcess.Get(), FBuffer, 0, MEM_RELEASE);
  }
  TRemoteRowRects(const TRemoteRowRects&) = delete;
  TRemoteRowRects& operator=(const TRemoteRowRects&) = delete;

  // Row's whole rectangle in the list's client coordinates; false when it has no such row.
  bool Get(int Row, RECT& Rect) const {
    Rect = RECT{LVIR_BOUNDS, 0, 0, 0};
    DWORD_PTR Answer = 0;
    return FBuffer &&
           WriteProcessMemory(FProcess.Get(), FBuffer, &Rect, sizeof(Rect), nullptr) &&
           SendMessageTimeoutW(FList, LVM_GETITEMRECT, static_cast<WPARAM>(Row),
                               reinterpret_cast<LPARAM>(FBuffer), SMTO_NORMAL, 30000, &Answer) &&
           Answer && ReadProcessMemory(FProcess.Get(), FBuffer, &Rect, sizeof(Rect), nullptr);
  }

private:
  HWND FList;
  TKernelHandle FProcess;
  void* FBuffer = nullptr;
};

// What one row of the list shows: its pixels on screen.
std::vector<TColor> RowPixels(HWND List, const RECT& Row) {
  RECT Area = Row;
  MapWindowPoints(List, nullptr, reinterpret_cast<POINT*>(&Area), 2);
  const auto Look = CaptureScreen(Area);
  std::vector<TColor> Pixels;
  for (int Y = 0; Y < Look->Height(); ++Y)
    for (int X = 0; X < Look->Width(); ++X) Pixels.push_back(Look->Pixel(X, Y));
  return Pixels;
}

// A row slot of the list (its top or its last row) and how often what it shows changed.
struct TRowWatch {
  std::vector<TColor> Last;
  int Changes = 0;
  void See(std::vector<TColor> Pixels) {
    if (!Last.empty() && Pixels != Last) ++Changes;
    Last = std::move(Pixels);
  }
};

void PrintList(const char* Name, const std::vector<ULONGLONG>& Values) {
  std::printf("%s=", Name);
  for (size_t I = 0; I < Values.size(); ++I)
    std::printf(I ? ",%llu" : "%llu", static_cast<unsigned long long>(Values[I]));
  std::printf("\n");
}

// Every answer and repaint time is printed: the bench makes its figures from them.
int Watch(HWND Main, DWORD Seconds) {
  HWND List = nullptr;
  EnumChildWindows(Main, FindListView, reinterpret_cast<LPARAM>(&List));
  if (!List) {
    std::printf("no log list\n");
    return 1;
  }
  const TRemoteRowRects Rows(List);
  std::printf("watching=1\n");
  std::fflush(stdout);
  std::vector<ULONGLONG> MainAnswers, ListAnswers, MainRepaints, ListRepaints, ScreenRepaints;
  int Repaints = 0, RowLooks = 0;
  DWORD_PTR RowCount = 0;
  TRowWatch TopRow, LastRow;
  const ULONGLONG End = GetTickCount64() + Seconds * 1000ULL;
  ULONGLONG NextRepaintCheck = 0;
  while (GetTickCount64() < End) {
    DWORD_PTR Answer = 0;
    ULONGLONG Took = 0;
    AskTimed(Main, WM_GETTEXTLENGTH, Answer, Took);
    MainAnswers.push_back(Took);
    if (AskTimed(List, LVM_GETITEMCOUNT, Answer, Took)) RowCount = Answer;
    ListAnswers.push_back(Took);
    if (GetTickCount64() >= NextRepaintCheck) {
      const TRepaintCheck Check = CheckRepaint(Main, List);
      if (Check.Came) ++Repaints;
      MainRepaints.push_back(Check.MainMs);
      ListRepaints.push_back(Check.ChildMs);
      ScreenRepaints.push_back(Check.ScreenMs);
      // The rows as just painted and shown.
      DWORD_PTR Top = 0, Count = 0;
      RECT TopRect{}, LastRect{};
      if (SendMessageTimeoutW(List, LVM_GETTOPINDEX, 0, 0, SMTO_NORMAL, 30000, &Top) &&
          SendMessageTimeoutW(List, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 30000, &Count) &&
          Count > 0 && Rows.Get(static_cast<int>(Top), TopRect) &&
          Rows.Get(static_cast<int>(Count - 1), LastRect)) {
        TopRow.See(RowPixels(List, TopRect));
        LastRow.See(RowPixels(List, LastRect));
        ++RowLooks;
      }
      NextRepaintCheck = GetTickCount64() + 500;
    }
    Sleep(10);
  }
  PrintList("main_answers_ms", MainAnswers);
  PrintList("list_answers_ms", ListAnswers);
  PrintList("main_repaints_ms", MainRepaints);
  PrintList("list_repaints_ms", ListRepaints);
  PrintList("screen_repaints_ms", ScreenRepaints);
  std::printf("repaints=%d\n", Repaints);
  std::printf("list_rows=%d\n", static_cast<int>(RowCount));
  std::printf("row_looks=%d\n", RowLooks);
  std::printf("top_row_changes=%d\n", TopRow.Changes);
  std::printf("last_row_changes=%d\n", LastRow.Changes);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  const std::wstring Action = argv[1];
  const std::vector<std::wstring> Args(argv + 2, argv + argc);
  const auto LimitAt = [&](size_t Index) {
    return Args.size() > Index ? static_cast<DWORD>(_wtoi(Args[Index].c_str())) : DefaultWaitMs;
  };
  if (Action == L"answer" && Args.size() >= 2) return Answer(Args[0], Args[1], LimitAt(2));
  if (Action == L"dialog" && !Args.empty()) return Answer(Args[0], L"", LimitAt(1));
  HWND Window = WaitForWindow(Action == L"visible" ? 0
                              : Action == L"wait"  ? LimitAt(0)
                                                   : DefaultWaitMs);
  if (!Window) {
    std::printf("no window\n");
    return 1;
  }
  if (Action == L"wait") {
    std::printf("window visible=%d\n", IsWindowVisible(Window) ? 1 : 0);
  } else if (Action == L"visible") {
    std::printf("visible=%d\n", IsWindowVisible(Window) ? 1 : 0);
  } else if (Action == L"menu" && Args.size() == 1 && !Args[0].empty()) {
    // Alt+key opens the bar's menu; its keyboard loop then reads the characters typed into it.
    PostMessageW(Window, WM_SYSCOMMAND, SC_KEYMENU, Args[0][0]);
    for (size_t I = 1; I < Args[0].size(); ++I) {
      if (!WaitForPopupMenu()) {
        std::printf("no menu\n");
        return 1;
      }
      PostMessageW(Window, WM_CHAR, Args[0][I], 1);
    }
    std::printf("chosen\n");
  } else if (Action == L"watch" && Args.size() == 1) {
    return Watch(Window, static_cast<DWORD>(_wtoi(Args[0].c_str())));
  } else if (Action == L"close") {
    PostMessageW(Window, WM_CLOSE, 0, 0);
    std::printf("closed\n");
  } else if (Action == L"endsession" && Args.size() == 1) {
    const WPARAM Ending = _wtoi(Args[0].c_str()) ? TRUE : FALSE;
    DWORD_PTR Query = 0, Result = 0;
    SendMessageTimeoutW(Window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 30000, &Query);
    SendMessageTimeoutW(Window, WM_ENDSESSION, Ending, 0, SMTO_NORMAL, 30000, &Result);
    std::printf("endsession query=%d result=%d\n", static_cast<int>(Query),
                static_cast<int>(Result));
  } else if (Action == L"rows") {
    DWORD_PTR Rows = 0;
    SendMessageTimeoutW(scroll_check::ChildOfClass(Window, L"SysListView32"), LVM_GETITEMCOUNT, 0, 0,
                        SMTO_NORMAL, 30000, &Rows);
    std::printf("rows=%d\n", static_cast<int>(Rows));
  } else if (Action == L"scroll" && (Args.size() == 3 || Args.size() == 4)) {
    return scroll_check::Run(Window, scroll_check::ChildOfClass(Window, L"SysListView32"),
                             Args[0], Args[1], Args[2], Args.size() == 4 ? Args[3] : std::wstring());
  } else if (Action.rfind(L"copydata", 0) == 0 && Args.size() >= 2) {
    const ULONG_PTR Data = static_cast<ULONG_PTR>(_wtoi(Args[0].c_str()));
    const std::wstring& Text = Args[1];
    const DWORD WithZero = static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t));
    LRESULT Result = 0;
    if (Action == L"copydata" && Text == L"-")
      Result = CopyData(Window, Data, nullptr, 0);
    else if (Action == L"copydata")
      Result = CopyData(Window, Data, Text.c_str(), WithZero);
    else if (Action == L"copydata-raw")
      Result = CopyData(Window, Data, Text.c_str(), WithZero - sizeof(wchar_t));
    else if (Action == L"copydata-size" && Args.size() == 3)
      Result = CopyData(Window, Data, Text.c_str(), static_cast<DWORD>(_wtoi(Args[2].c_str())));
    else
      return 2;
    std::printf("result=%d\n", static_cast<int>(Result));
  } else {
    return 2;
  }
  return 0;
}
