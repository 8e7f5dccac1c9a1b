#pragma once
// The relay's stop request: WM_COPYDATA with dwData 555 and the UTF-16 text "-STOP" with its
// terminating zero, sent to the main window, which any program finds by its fixed class name.

#include <windows.h>

#include <cstddef>

// The window class of the relay's main window (documented: scripts find the relay by it).
inline constexpr wchar_t RelayWindowClassName[] = L"TamsolinGLPRelay";
inline constexpr ULONG_PTR StopRequestCode = 555;

// True only for dwData 555 and exactly the 12 bytes of "-STOP" and its zero. Reads at most
// cbData bytes of the sender's data, and none when the size is wrong or the pointer is null.
bool IsStopRequest(const COPYDATASTRUCT* Data);

// What SendStopRequests found.
enum class TStopResult { Stopped, NoneRunning, StillRunning };

// Sends the stop request to every relay window of this desktop and waits up to WaitMs for each
// relay process to end.
TStopResult SendStopRequests(DWORD WaitMs);
// The exit code of "glprelay -STOP": 0 stopped, 1 none was running, 2 one did not end in time.
int StopExitCode(TStopResult Result);
