// tracepack: the log collector with a window. "station=" and "desc=" arguments (any first
// character, e.g. /station=WXYZ -desc=CG1) fill the site fields.

#include "controls/ovScrollBars.h"
#include "foundation/ovHandles.h"
#include "logcollect/LogToolMainUnit.h"
#include "logcollect/tsLogTools.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// Keeps argument 0, the program path, in the list; when CommandLineToArgvW fails, List is null,
// the loop adds nothing and an empty vector comes back.
std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> Args;
  int Count = 0;
  LPWSTR* List = CommandLineToArgvW(GetCommandLineW(), &Count);
  const TLocalMemory Memory(List);
  for (int I = 0; List && I < Count; ++I) Args.emplace_back(List[I]);
  return Args;
}

int Run() {
  std::wstring Station, Desc;
  ReadSiteArguments(CommandLineArguments(), Station, Desc);
  // Scroll-bar hooks and the common-control classes are set up before the main form is created; a
  // form that cannot be created ends the process with exit code 1 before Init runs.
  InstallScrollBarHooks();
  INITCOMMONCONTROLSEX Controls{sizeof(Controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Controls);
  TMainForm MainForm;
  if (!MainForm.CreateMainForm()) return 1;
  MainForm.Init(Station, Desc);
  MainForm.SetVisible(true);
  SetForegroundWindow(MainForm.Handle());
  return RunMessageLoop();
}

}  // namespace

// Only exceptions derived from std::exception are caught here; each one is shown in a message box
// and gives exit code 1.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    return Run();
  } catch (const std::exception& Error) {
    MessageBoxW(nullptr, MessageOf(Error).c_str(), L"Tamsolin Log Collector", MB_OK | MB_ICONERROR);
    return 1;
  }
}
