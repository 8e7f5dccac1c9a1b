/*
 * Both ends of the stop request: the relay accepts only WM_COPYDATA carrying the exact bytes of
 * "-STOP", and a stopping process finds every window of the relay's class, sends each the request,
 * then waits on the relay processes against one shared deadline.
 */
#include "relayapp/StopRequest.h"

#include "foundation/ovHandles.h"

#include <cstring>
#include <vector>

namespace {

constexpr wchar_t StopText[] = L"-STOP";  // sizeof: 12 bytes with the zero

// Adds each window of the relay's class to the vector passed in Param; returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectRelayWindow(HWND Window, LPARAM Param) {
  wchar_t ClassName[64] = {};
  if (GetClassNameW(Window, ClassName, 64) && wcscmp(ClassName, RelayWindowClassName) == 0)
    reinterpret_cast<std::vector<HWND>*>(Param)->push_back(Window);
  return TRUE;
}

}  // namespace

bool IsStopRequest(const COPYDATASTRUCT* Data) {
  if (!Data || Data->dwData != StopRequestCode) return false;
  if (Data->cbData != sizeof(StopText) || !Data->lpData) return false;
  return std::memcmp(Data->lpData, StopText, sizeof(StopText)) == 0;
}

TStopResult SendStopRequests(DWORD WaitMs) {
  std::vector<HWND> Windows;
  EnumWindows(CollectRelayWindow, reinterpret_cast<LPARAM>(&Windows));
  if (Windows.empty()) return TStopResult::NoneRunning;
  std::vector<TKernelHandle> Processes;
  for (HWND Window : Windows) {
    DWORD ProcessId = 0;
    GetWindowThreadProcessId(Window, &ProcessId);
    // Own windows are skipped, so when only they exist the result is Stopped.
    if (ProcessId == GetCurrentProcessId()) continue;
    // A process that cannot be opened still gets the request but is not waited for.
    if (HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, ProcessId))
      Processes.emplace_back(Process);
    COPYDATASTRUCT Data{StopRequestCode, sizeof(StopText), const_cast<wchar_t*>(StopText)};
    DWORD_PTR Answer = 0;
    SendMessageTimeoutW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Data), SMTO_ABORTIFHUNG,
                        WaitMs, &Answer);
  }
  // One deadline for all: with WaitMs 30000, a first process ending after 20000 ms leaves 10000 ms
  // for the rest.
  const ULONGLONG End = GetTickCount64() + WaitMs;
  for (const TKernelHandle& Process : Processes) {
    const ULONGLONG Now = GetTickCount64();
    const DWORD Left = Now < End ? static_cast<DWORD>(End - Now) : 0;
    if (WaitForSingleObject(Process.Get(), Left) != WAIT_OBJECT_0) return TStopResult::StillRunning;
  }
  return TStopResult::Stopped;
}

int StopExitCode(TStopResult Result) {
  switch (Result) {
    case TStopResult::Stopped:
      return 0;
    case TStopResult::NoneRunning:
      return 1;
    case TStopResult::StillRunning:
      break;
  }
  return 2;
}
