// Test helper: drives a running tracepack window from outside its process, the way a user and
// an accessibility tool would, and prints what it finds as "name=value" lines (UTF-8).
//   tracepack_driver wait                  waits for the window and its first paint
//   tracepack_driver state                 buttons, proxy fields, site fields, progress, memo
//   tracepack_driver type ID TEXT          focuses control ID by a click, then sets its text
//   tracepack_driver click ID              BM_CLICK on a button, back when its handler returned
//   tracepack_driver mouse ID              a left click in the middle of control ID
//   tracepack_driver key ID VK             focuses control ID (no click), presses and releases VK
//   tracepack_driver press ID              a real left click (SendInput) in the middle of control
//                                          ID; prints the focus once ID has it
//   tracepack_driver keys TOKEN...         real keys (SendInput) to the window, brought to the
//                                          foreground: "{tab}", "{shift+tab}", "{return}", or
//                                          a text typed key by key; each key is awaited until the
//                                          focus moves or the focused control's text changes;
//                                          prints the focus after the last
//   tracepack_driver collect SECONDS [hold]  clicks "Collect Logs" while the collector's worker
//                                          thread is held, so the window is seen busy at any
//                                          machine speed, lets the work go, then while it runs:
//                                          progress values, answer times, repaints of the
//                                          window and the memo, memo growth; ends when
//                                          "Collect Logs" is enabled again, with the work's time
//                                          and the bar and memo read once more. With "hold" the
//                                          work first runs in short slices, held after each:
//                                          what the window shows then came while it ran
//   tracepack_driver upload SECONDS        the same for "Upload to Kestrane FTP", without slices
//   tracepack_driver box SECONDS           waits for a message box, prints it, presses OK
//   tracepack_driver idle SECONDS          waits until no box is shown and "Collect Logs" is
//                                          enabled
//   tracepack_driver close                 WM_CLOSE, waits for the process, prints its exit code
//   tracepack_driver folder TITLE SECONDS  waits for a shown top-level window titled TITLE,
//                                          prints whether it came, and ends its Explorer process
//                                          and the desktop's
//   tracepack_driver scroll ID ACTION START EVIDENCE [BMP]  one action of the mouse on the
//                                          vertical bar of control ID and what the control shows
//                                          then (see tests/support/ScrollBarCheck.h)
// The ids are those of TMainFormControlId.

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/WindowWatch.h"
#include "tests/support/ScrollBarCheck.h"

namespace {

const wchar_t* const TitlePrefix = L"Tamsolin Log Collector - v";
const int idButtonCollect = 130;
const int idButtonUpload = 131;
const int idMemoLog = 140;
const int idProgress = 141;

void Print(const std::wstring& Text) {
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string Bytes(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Bytes.data(), Size, nullptr, nullptr);
  std::fputs(Bytes.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

std::wstring Escaped(const std::wstring& Text) {
  std::wstring Out;
  for (wchar_t C : Text) {
    if (C == L'\r')
      Out += L"\\r";
    else if (C == L'\n')
      Out += L"\\n";
    else
      Out += C;
  }
  return Out;
}

BOOL CALLBACK AddWindow(HWND Window, LPARAM List) {
  reinterpret_cast<std::vector<HWND>*>(List)->push_back(Window);
  return TRUE;
}

std::vector<HWND> TopWindows() {
  std::vector<HWND> List;
  EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&List));
  return List;
}

std::vector<HWND> ChildWindows(HWND Parent) {
  std::vector<HWND> List;
  EnumChildWindows(Parent, AddWindow, reinterpret_cast<LPARAM>(&List));
  return List;
}

std::wstring ClassOf(HWND Window) {
  wchar_t Class[64] = {};
  GetClassNameW(Window, Class, 64);
  return Class;
}

HWND FindMainWindow() {
  for (HWND Window : TopWindows()) {
    wchar_t Title[256] = {};
    GetWindowTextW(Window, Title, 256);
    if (IsWindowVisible(Window) && wcsncmp(Title, TitlePrefix, wcslen(TitlePrefix)) == 0)
      return Window;
  }
  return nullptr;
}

// The desktop's top-level windows as this driver sees them: all of them counted, those with a
// title listed with their process, state and class. Printed when a wait for the window ran
// out, to tell a window that stayed hidden from one the driver did not see.
std::wstring SeenWindows() {
  const std::vector<HWND> Windows = TopWindows();
  std::wstring Out = std::to_wstring(Windows.size()) + L" windows";
  for (HWND Window : Windows) {
    wchar_t Title[256] = {};
    GetWindowTextW(Window, Title, 256);
    if (!Title[0]) continue;
    DWORD Process = 0;
    GetWindowThreadProcessId(Window, &Process);
    Out += L"; " + std::to_wstring(Process) + (IsWindowVisible(Window) ? L" shown " : L" hidden ") +
           ClassOf(Window) + L" \"" + Title + L"\"";
  }
  return Out;
}

HWND Control(HWND Main, int Id) {
  for (HWND Window : ChildWindows(Main))
    if (GetDlgCtrlID(Window) == Id) return Window;
  return nullptr;
}

std::wstring TextOf(HWND Window) {
  DWORD_PTR Length = 0;
  SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &Length);
  std::wstring Text(Length + 1, L'\0');
  DWORD_PTR Got = 0;
  SendMessageTimeoutW(Window, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()),
                      SMTO_NORMAL, 10000, &Got);
  Text.resize(Got);
  return Text;
}

HWND FocusOf(HWND Main) {
  GUITHREADINFO Info{};
  Info.cbSize = sizeof(Info);
  GetGUIThreadInfo(GetWindowThreadProcessId(Main, nullptr), &Info);
  return Info.hwndFocus;
}

void ClickAt(HWND Window) {
  RECT R;
  GetClientRect(Window, &R);
  const LPARAM At = MAKELPARAM((R.right - R.left) / 2, (R.bottom - R.top) / 2);
  PostMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, At);
  PostMessageW(Window, WM_LBUTTONUP, 0, At);
}

int Fail(const std::wstring& Why) {
  Print(L"error=" + Why);
  return 1;
}

// The focused control: its id and class.
void PrintFocus(HWND Main) {
  const HWND Focus = FocusOf(Main);
  Print(L"focus=" + std::to_wstring(Focus ? GetDlgCtrlID(Focus) : 0));
  Print(L"focus_class=" + (Focus ? ClassOf(Focus) : std::wstring()));
}

void SendInputs(std::vector<INPUT> Inputs) {
  SendInput(static_cast<UINT>(Inputs.size()), Inputs.data(), sizeof(INPUT));
}

INPUT KeyInput(WORD Key, bool Up) {
  INPUT Input{};
  Input.type = INPUT_KEYBOARD;
  Input.ki.wVk = Key;
  Input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(Key, MAPVK_VK_TO_VSC));
  Input.ki.dwFlags = Up ? KEYEVENTF_KEYUP : 0;
  return Input;
}

// One key as a person presses it: Shift held around it when asked.
void PressKey(WORD Key, bool Shift) {
  std::vector<INPUT> Inputs;
  if (Shift) Inputs.push_back(KeyInput(VK_SHIFT, false));
  Inputs.push_back(KeyInput(Key, false));
  Inputs.push_back(KeyInput(Key, true));
  if (Shift) Inputs.push_back(KeyInput(VK_SHIFT, true));
  SendInputs(Inputs);
}

// The length of the focused control's text, or -1 when it does not answer.
LRESULT FocusedTextLength(HWND Main) {
  DWORD_PTR Length = 0;
  const HWND Focus = FocusOf(Main);
  if (!Focus || !SendMessageTimeoutW(Focus, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &Length))
    return -1;
  return static_cast<LRESULT>(Length);
}

// Presses the key, then waits until the focus moves or the focused control's text changes: the
// window has taken the key (every key of a walk does one or the other).
bool PressAndAwait(HWND Main, WORD Key, bool Shift) {
  const HWND Focus = FocusOf(Main);
  const LRESULT Length = FocusedTextLength(Main);
  PressKey(Key, Shift);
  return WaitFor(5000, [&] { return FocusOf(Main) != Focus || FocusedTextLength(Main) != Length; });
}

int Keys(HWND Main, const std::vector<std::wstring>& Tokens) {
  if (GetForegroundWindow() != Main) SetForegroundWindow(Main);
  if (!WaitFor(10000, [&] { return GetForegroundWindow() == Main; }))
    return Fail(L"the window is not in the foreground");
  for (const std::wstring& Token : Tokens) {
    auto Press = [&](WORD Key, bool Shift) { return PressAndAwait(Main, Key, Shift); };
    if (Token == L"{tab}" || Token == L"{shift+tab}" || Token == L"{return}") {
      if (!Press(Token == L"{return}" ? VK_RETURN : VK_TAB, Token == L"{shift+tab}"))
        return Fail(L"no effect of " + Token);
      continue;
    }
    for (wchar_t Char : Token) {
      const SHORT Key = VkKeyScanW(Char);
      if (Key == -1) return Fail(L"no key types " + std::wstring(1, Char));
      if (!Press(LOBYTE(Key), (HIBYTE(Key) & 1) != 0))
        return Fail(L"no effect of " + std::wstring(1, Char) + L" in " + Token);
    }
  }
  PrintFocus(Main);
  return 0;
}

// A real left click in the middle of Target, then its focus awaited.
int Press(HWND Main, HWND Target) {
  if (!Target) return Fail(L"no such control");
  RECT R;
  GetWindowRect(Target, &R);
  const int Width = GetSystemMetrics(SM_CXSCREEN), Height = GetSystemMetrics(SM_CYSCREEN);
  INPUT Move{};
  Move.type = INPUT_MOUSE;
  Move.mi.dx = MulDiv((R.left + R.right) / 2, 65535, Width - 1);
  Move.mi.dy = MulDiv((R.top + R.bottom) / 2, 65535, Height - 1);
  Move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  INPUT Down{}, Up{};
  Down.type = Up.type = INPUT_MOUSE;
  Down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  Up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInputs({Move, Down, Up});
  if (!WaitFor(10000, [&] { return FocusOf(Main) == Target; })) return Fail(L"no focus");
  PrintFocus(Main);
  return 0;
}

// BM_CLICK on an enabled button, back when its handler returned.
int Click(HWND Button) {
  if (!IsWindowEnabled(Button)) return Fail(L"button disabled");
  DWORD_PTR Result = 0;
  if (!SendMessageTimeoutW(Button, BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &Result))
    return Fail(L"no answer to the click");
  Print(L"clicked=1");
  return 0;
}

void PrintState(HWND Main) {
  auto Enabled = [&](int Id) { return IsWindowEnabled(Control(Main, Id)) ? L"1" : L"0"; };
  Print(std::wstring(L"collect=") + Enabled(130));
  Print(std::wstring(L"upload=") + Enabled(131));
  Print(std::wstring(L"explore=") + Enabled(132));
  Print(std::wstring(L"proxyhost_enabled=") + Enabled(111));
  Print(std::wstring(L"proxyport_enabled=") + Enabled(112));
  const wchar_t* Names[] = {L"desc", L"station", L"contact", L"email", L"phone", L"time"};
  for (int I = 0; I < 6; ++I) Print(Names[I] + std::wstring(L"=") + TextOf(Control(Main, 101 + I)));
  Print(L"comments=" + Escaped(TextOf(Control(Main, 107))));
  Print(L"proxyhost=" + TextOf(Control(Main, 111)));
  Print(L"proxyport=" + TextOf(Control(Main, 112)));
  Print(L"ntp=" + TextOf(Control(Main, 113)));
  const HWND Bar = Control(Main, idProgress);
  // The range by the return value: a pointer in lParam would not reach another process.
  Print(L"progress=" + std::to_wstring(SendMessageW(Bar, PBM_GETPOS, 0, 0)));
  Print(L"progress_max=" + std::to_wstring(SendMessageW(Bar, PBM_GETRANGE, FALSE, 0)));
  Print(L"caption=" + TextOf(Main));
  Print(L"memo=" + Escaped(TextOf(Control(Main, 140))));
}

// The collector's worker thread, found by the name it gives itself, opened to be held and let
// go; nullptr when there is none.
HANDLE OpenWorker(HWND Main) {
  using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto GetDescription = reinterpret_cast<TGetThreadDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  DWORD Process = 0;
  GetWindowThreadProcessId(Main, &Process);
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (!GetDescription || Snapshot == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE Found = nullptr;
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof(Entry);
  for (BOOL More = Thread32First(Snapshot, &Entry); More && !Found;
       More = Thread32Next(Snapshot, &Entry)) {
    if (Entry.th32OwnerProcessID != Process) continue;
    const HANDLE Thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_LIMITED_INFORMATION,
                                     FALSE, Entry.th32ThreadID);
    if (!Thread) continue;
    PWSTR Name = nullptr;
    if (SUCCEEDED(GetDescription(Thread, &Name)) && Name && wcscmp(Name, L"CollectorWork") == 0)
      Found = Thread;
    else
      CloseHandle(Thread);
    if (Name) LocalFree(Name);
  }
  CloseHandle(Snapshot);
  return Found;
}

// How often the collection's last line stands in Text.
size_t FinishedLines(const std::wstring& Text) {
  size_t Count = 0;
  for (size_t At = Text.find(L"Finished collecting logs!"); At != std::wstring::npos;
       At = Text.find(L"Finished collecting logs!", At + 1))
    ++Count;
  return Count;
}

struct THeldSeen {
  int Holds = 0;
  int HeldLines = 0;            // holds in which the memo showed lines it had not shown before
  std::set<int> HeldPositions;  // bar positions strictly between its ends seen in a hold
};

// The work in slices: the worker runs a few milliseconds, then is held while the window shows
// what it reported. A held worker cannot end the work, so what the memo and the bar show then
// came while the work ran, however fast the machine is. Lines that reach the memo only when the
// work ends never show in a hold. Held in a lock the window's thread needs, the worker keeps the
// window from showing anything until it goes on: that hold sees nothing and the next slice is
// longer. Ends once three holds showed new lines and one a bar between its ends, when the work
// ended within a slice, or at End; the worker is held on return.
THeldSeen RunInSlices(HWND Main, HANDLE Worker, ULONGLONG End) {
  const HWND Bar = Control(Main, idProgress), Memo = Control(Main, idMemoLog);
  const HWND Collect = Control(Main, idButtonCollect);
  const int Max = static_cast<int>(SendMessageW(Bar, PBM_GETRANGE, FALSE, 0));
  THeldSeen Seen;
  const size_t FinishedBefore = FinishedLines(TextOf(Memo));
  DWORD_PTR Shown = 0;
  SendMessageTimeoutW(Memo, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 30000, &Shown);
  DWORD Slice = 2;
  while (GetTickCount64() < End && (Seen.HeldLines < 3 || Seen.HeldPositions.empty())) {
    ResumeThread(Worker);
    Sleep(Slice);
    SuspendThread(Worker);
    ++Seen.Holds;
    bool Grew = false;
    WaitFor(
        2000,
        [&] {
          DWORD_PTR Length = 0, Position = 0;
          if (SendMessageTimeoutW(Bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 100, &Position) &&
              static_cast<int>(Position) > 0 && static_cast<int>(Position) < Max)
            Seen.HeldPositions.insert(static_cast<int>(Position));
          Grew = SendMessageTimeoutW(Memo, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 100, &Length) &&
                 Length != Shown;
          if (Grew) Shown = Length;
          return Grew;
        },
        5);
    if (IsWindowEnabled(Collect)) break;  // the work ended within the slice
    if (!Grew) {
      Slice = std::min<DWORD>(Slice * 2, 200);
      continue;
    }
    // The work's last line shows only once it has ended: then this slice ended it. A memo that
    // did not answer tells nothing.
    const std::wstring Text = TextOf(Memo);
    if (Text.empty()) continue;
    if (FinishedLines(Text) != FinishedBefore) break;
    ++Seen.HeldLines;
  }
  return Seen;
}

// Polls while work runs. Every poll goes through the window's thread with a time-out, so a
// window that stops answering shows as a long answer time. Seen holds what the bar showed before
// the work; Started is when the work was asked for. Worker is held on entry, the work asked for:
// the window is seen busy before it is let go. With Hold the work runs in slices first.
void Watch(HWND Main, DWORD Seconds, std::vector<int> Seen, ULONGLONG Started, HANDLE Worker,
           bool Hold) {
  const HWND Bar = Control(Main, idProgress);
  const HWND Memo = Control(Main, idMemoLog);
  const HWND Collect = Control(Main, idButtonCollect);
  ULONGLONG LongestAnswer = 0, LongestMainRepaint = 0, LongestMemoRepaint = 0,
            LongestScreenRepaint = 0, FirstBusy = 0, LastBusy = 0, WorkEnd = 0;
  int Repaints = 0, RepaintChecks = 0, MemoGrowths = 0;
  const bool SawBusy = !IsWindowEnabled(Collect);
  DWORD_PTR MemoLength = 0;
  SendMessageTimeoutW(Memo, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 30000, &MemoLength);
  const ULONGLONG Begin = GetTickCount64();
  const ULONGLONG End = Begin + Seconds * 1000ULL;
  const THeldSeen Held = Hold ? RunInSlices(Main, Worker, End) : THeldSeen{};
  ResumeThread(Worker);
  ULONGLONG NextRepaintCheck = 0;
  auto Ask = [&](HWND Window, UINT Msg, DWORD_PTR& Answer) {
    ULONGLONG Took = 0;
    const bool Answered = AskTimed(Window, Msg, Answer, Took);
    LongestAnswer = std::max(LongestAnswer, Took);
    return Answered;
  };
  // The bar and the memo as they are now; Busy says whether the work was still on before both.
  auto Look = [&](bool Busy) {
    DWORD_PTR Position = 0, Length = 0;
    if (Ask(Bar, PBM_GETPOS, Position) && Seen.back() != static_cast<int>(Position))
      Seen.push_back(static_cast<int>(Position));
    if (Ask(Memo, WM_GETTEXTLENGTH, Length)) {
      if (Busy && Length != MemoLength) ++MemoGrowths;
      MemoLength = Length;
    }
  };
  while (GetTickCount64() < End) {
    const ULONGLONG Start = GetTickCount64();
    const bool Busy = !IsWindowEnabled(Collect);
    if (!Busy) {
      // The work ended before this look: what it left is read once more.
      Look(false);
      WorkEnd = Start;
      break;
    }
    Look(true);
    if (!FirstBusy) FirstBusy = Start;
    LastBusy = Start;
    if (GetTickCount64() >= NextRepaintCheck) {
      const TRepaintCheck Check = CheckRepaint(Main, Memo);
      ++RepaintChecks;
      if (Check.Came) ++Repaints;
      LongestMainRepaint = std::max(LongestMainRepaint, Check.MainMs);
      LongestMemoRepaint = std::max(LongestMemoRepaint, Check.ChildMs);
      LongestScreenRepaint = std::max(LongestScreenRepaint, Check.ScreenMs);
      NextRepaintCheck = GetTickCount64() + 500;
    }
    Sleep(10);
  }
  std::wstring List;
  for (int Value : Seen) List += (List.empty() ? L"" : L",") + std::to_wstring(Value);
  Print(L"positions=" + List);
  Print(L"saw_busy=" + std::to_wstring(SawBusy));
  Print(L"longest_answer_ms=" + std::to_wstring(LongestAnswer));
  Print(L"repaint_checks=" + std::to_wstring(RepaintChecks));
  Print(L"repaints=" + std::to_wstring(Repaints));
  Print(L"longest_repaint_ms=" +
        std::to_wstring(std::max({LongestMainRepaint, LongestMemoRepaint, LongestScreenRepaint})));
  Print(L"longest_main_repaint_ms=" + std::to_wstring(LongestMainRepaint));
  Print(L"longest_memo_repaint_ms=" + std::to_wstring(LongestMemoRepaint));
  Print(L"longest_screen_repaint_ms=" + std::to_wstring(LongestScreenRepaint));
  Print(L"memo_growths=" + std::to_wstring(MemoGrowths));
  Print(L"busy_seen_ms=" + std::to_wstring(LastBusy - FirstBusy));
  if (Hold) {
    Print(L"holds=" + std::to_wstring(Held.Holds));
    Print(L"held_lines=" + std::to_wstring(Held.HeldLines));
    std::wstring Positions;
    for (int Value : Held.HeldPositions)
      Positions += (Positions.empty() ? L"" : L",") + std::to_wstring(Value);
    Print(L"held_positions=" + Positions);
  }
  if (WorkEnd) Print(L"work_ms=" + std::to_wstring(WorkEnd - Started));
}

HWND FindBox(HWND Main) {
  std::vector<HWND> List;
  EnumThreadWindows(GetWindowThreadProcessId(Main, nullptr), AddWindow,
                    reinterpret_cast<LPARAM>(&List));
  for (HWND Window : List)
    if (ClassOf(Window) == L"#32770" && IsWindowVisible(Window)) return Window;
  return nullptr;
}

int Box(HWND Main, DWORD Seconds) {
  HWND Dialog = nullptr;
  if (!WaitFor(Seconds * 1000, [&] { return (Dialog = FindBox(Main)) != nullptr; }))
    return Fail(L"no message box");
  std::wstring Text;
  for (HWND Window : ChildWindows(Dialog))
    if (_wcsicmp(ClassOf(Window).c_str(), L"Static") == 0 && GetDlgCtrlID(Window) == 0xFFFF)
      Text = TextOf(Window);
  Print(L"box_caption=" + TextOf(Dialog));
  Print(L"box_text=" + Escaped(Text));
  Print(std::wstring(L"box_owner_is_main=") + (GetWindow(Dialog, GW_OWNER) == Main ? L"1" : L"0"));
  PostMessageW(Dialog, WM_COMMAND, IDOK, 0);
  WaitFor(10000, [&] { return !IsWindow(Dialog); });
  return 0;
}

int Close(HWND Main) {
  DWORD Process = 0;
  GetWindowThreadProcessId(Main, &Process);
  HANDLE Handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Process);
  PostMessageW(Main, WM_CLOSE, 0, 0);
  if (!Handle) return Fail(L"cannot open the process");
  const DWORD Waited = WaitForSingleObject(Handle, 60000);
  DWORD Code = 0;
  GetExitCodeProcess(Handle, &Code);
  CloseHandle(Handle);
  if (Waited != WAIT_OBJECT_0) return Fail(L"still running");
  Print(L"exit=" + std::to_wstring(Code));
  return 0;
}

// Ends Process and waits until it is gone.
bool EndProcess(DWORD Process) {
  const HANDLE Handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Process);
  if (!Handle) return false;
  const bool Ended =
      TerminateProcess(Handle, 0) && WaitForSingleObject(Handle, 30000) == WAIT_OBJECT_0;
  CloseHandle(Handle);
  return Ended;
}

// The process that runs the desktop window; 0 once it has ended.
DWORD DesktopProcess() {
  DWORD Process = 0;
  GetWindowThreadProcessId(GetDesktopWindow(), &Process);
  return Process;
}

// Ends the Explorer process that shows a folder window, then the desktop's process. Closing the
// window instead revokes it from the desktop's list of shown folders and releases the last
// reference to that list, and Wine's desktop process can deadlock in that release (it waits for
// the revoke's call to end, which has ended): every later program of the desktop then waits for
// it. An ended process revokes nothing, so the desktop would keep the folder as shown, and a later
// Explorer on that folder would find it there and end without a window: the desktop's process
// goes with it. The desktop window stays while programs use it, so they keep their windows and
// make new ones; its process is not started again until the desktop has been left by every
// program, and an Explorer started meanwhile finds no list to register in.
int EndFolderWindow(HWND Folder) {
  DWORD Process = 0;
  GetWindowThreadProcessId(Folder, &Process);
  const DWORD Desktop = DesktopProcess();
  if (!Process || Process == Desktop) return Fail(L"the folder window is the desktop's own");
  if (!EndProcess(Process) || !WaitFor(10000, [&] { return !IsWindow(Folder); }))
    return Fail(L"the folder window's process did not end");
  if (Desktop && !EndProcess(Desktop) && DesktopProcess() == Desktop)
    return Fail(L"the desktop's process did not end");
  return 0;
}

}  // namespace

int main() {
  int Count = 0;
  LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (!Args || Count < 2) return 2;
  const std::wstring Command = Args[1];
  auto Arg = [&](int I) { return I < Count ? std::wstring(Args[I]) : std::wstring(); };
  if (Command == L"folder") {
    auto Find = [&]() -> HWND {
      for (HWND Window : TopWindows()) {
        wchar_t Title[256] = {};
        GetWindowTextW(Window, Title, 256);
        if (IsWindowVisible(Window) && Arg(2) == Title) return Window;
      }
      return nullptr;
    };
    HWND Folder = nullptr;
    const DWORD Seconds = static_cast<DWORD>(_wtoi(Arg(3).c_str()));
    WaitFor(Seconds * 1000, [&] { return (Folder = Find()); });
    Print(std::wstring(L"found=") + (Folder ? L"1" : L"0"));
    if (!Folder && Seconds > 0) Print(L"seen=" + SeenWindows());
    return Folder ? EndFolderWindow(Folder) : 0;
  }
  if (Command == L"windows") {
    for (HWND Window : TopWindows()) {
      wchar_t Title[256] = {};
      GetWindowTextW(Window, Title, 256);
      if (IsWindowVisible(Window) && Title[0]) Print(L"window=" + std::wstring(Title));
    }
    return 0;
  }
  HWND Main = nullptr;
  if (!WaitFor(Command == L"wait" ? 90000 : 10000, [&] { return (Main = FindMainWindow()); })) {
    Print(L"seen=" + SeenWindows());
    return Fail(L"no window");
  }
  if (Command == L"wait") {
    WaitFor(10000, [&] { return !GetUpdateRect(Main, nullptr, FALSE); });
    int Windows = 0;  // a window left from an earlier run would take the commands
    for (HWND Window : TopWindows()) {
      wchar_t Title[256] = {};
      GetWindowTextW(Window, Title, 256);
      if (IsWindowVisible(Window) && wcsncmp(Title, TitlePrefix, wcslen(TitlePrefix)) == 0)
        ++Windows;
    }
    Print(L"windows=" + std::to_wstring(Windows));
    Print(L"ready=1");
    return 0;
  }
  if (Command == L"state") {
    PrintState(Main);
    return 0;
  }
  if (Command == L"type") {
    const HWND Target = Control(Main, _wtoi(Arg(2).c_str()));
    ClickAt(Target);
    if (!WaitFor(10000, [&] { return FocusOf(Main) == Target; })) return Fail(L"no focus");
    SendMessageW(Target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Arg(3).c_str()));
    return 0;
  }
  if (Command == L"click") return Click(Control(Main, _wtoi(Arg(2).c_str())));
  if (Command == L"idle") {
    const HWND Collect = Control(Main, idButtonCollect);
    if (!WaitFor(static_cast<DWORD>(_wtoi(Arg(2).c_str())) * 1000,
                 [&] { return !FindBox(Main) && IsWindowEnabled(Collect); }))
      return Fail(L"still busy");
    return 0;
  }
  if (Command == L"mouse") {
    ClickAt(Control(Main, _wtoi(Arg(2).c_str())));
    return 0;
  }
  if (Command == L"key") {
    const HWND Target = Control(Main, _wtoi(Arg(2).c_str()));
    if (FocusOf(Main) != Target) return Fail(L"control has no focus");
    const WPARAM Key = static_cast<WPARAM>(_wtoi(Arg(3).c_str()));
    const LPARAM Scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(Key), MAPVK_VK_TO_VSC))
                        << 16;
    PostMessageW(Target, WM_KEYDOWN, Key, Scan | 1);
    PostMessageW(Target, WM_KEYUP, Key, Scan | 1 | (1LL << 30) | (1LL << 31));
    return 0;
  }
  if (Command == L"press") return Press(Main, Control(Main, _wtoi(Arg(2).c_str())));
  if (Command == L"keys") return Keys(Main, std::vector<std::wstring>(Args + 2, Args + Count));
  if (Command == L"collect" || Command == L"upload") {
    // Watched from the click on, by this process: one started after the click may come when
    // most of the work is over. The work may move the bar before the first look after the click.
    // The worker is held from before the click, while it waits for work and holds nothing the
    // window needs, so the work cannot end before the window was seen busy.
    const HANDLE Worker = OpenWorker(Main);
    if (!Worker) return Fail(L"no worker thread");
    SuspendThread(Worker);
    const int Before = static_cast<int>(SendMessageW(Control(Main, idProgress), PBM_GETPOS, 0, 0));
    const ULONGLONG Started = GetTickCount64();
    const int Button = Command == L"collect" ? idButtonCollect : idButtonUpload;
    const int Failed = Click(Control(Main, Button));
    if (!Failed)
      Watch(Main, static_cast<DWORD>(_wtoi(Arg(2).c_str())), {Before}, Started, Worker,
            Command == L"collect" && Arg(3) == L"hold");
    else
      ResumeThread(Worker);
    CloseHandle(Worker);
    return Failed;
  }
  if (Command == L"box") return Box(Main, static_cast<DWORD>(_wtoi(Arg(2).c_str())));
  if (Command == L"close") return Close(Main);
  if (Command == L"scroll")
    return scroll_check::Run(Main, Control(Main, _wtoi(Arg(2).c_str())), Arg(3), Arg(4), Arg(5),
                             Arg(6));
  return Fail(L"unknown command");
}
