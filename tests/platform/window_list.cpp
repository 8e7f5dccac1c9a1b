// Test helper: prints every top-level window of the desktop, one per line (UTF-8), as
// "pid=N visible=0|1 class=CLASS title=TITLE", so a test whose program's window did not show
// can tell what the desktop holds instead.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* Text) {
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
  std::string Bytes(static_cast<size_t>(Size > 0 ? Size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text, -1, Bytes.data(), Size, nullptr, nullptr);
  Bytes.resize(Bytes.size() - 1);
  return Bytes;
}

BOOL CALLBACK PrintWindow(HWND Window, LPARAM) {
  wchar_t Class[256] = {}, Title[256] = {};
  GetClassNameW(Window, Class, 256);
  // InternalGetWindowText does not send WM_GETTEXT: a hung window cannot hold up the list.
  InternalGetWindowText(Window, Title, 256);
  DWORD Process = 0;
  GetWindowThreadProcessId(Window, &Process);
  std::printf("pid=%lu visible=%d class=%s title=%s\n", Process, IsWindowVisible(Window) ? 1 : 0,
              Utf8(Class).c_str(), Utf8(Title).c_str());
  return TRUE;
}

}  // namespace

int main() {
  EnumWindows(PrintWindow, 0);
  return 0;
}
