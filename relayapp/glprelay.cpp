// The relay program: one instance unless the user wants another, the process-wide log, the
// monitoring agent, then the main window until one of its shutdown paths ends the message loop.
// "glprelay -STOP" stops the running relay instead (see StopRequest.h).

#include "foundation/ovHandles.h"
#include "foundation/ovLogFile.h"
#include "foundation/ovTools.h"
#include "foundation/ovVersionInfo.h"
#include "net/tsMonitorAgent.h"
#include "relayapp/MainUnit.h"
#include "relayapp/StopRequest.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>

namespace {

constexpr DWORD StopWaitMs = 30000;

bool HasStopOption() {
  int Count = 0;
  LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (!Args) return false;
  const TLocalMemory Owned(Args);
  for (int I = 1; I < Count; ++I)
    if (lstrcmpiW(Args[I], L"-STOP") == 0 || lstrcmpiW(Args[I], L"/STOP") == 0) return true;
  return false;
}

// The program file's name up to its first ".", the first character kept, the rest in lower case.
std::wstring DefaultApplicationTitle() {
  std::wstring Name = GetModuleFileNameOnly();
  Name = Name.substr(0, Name.find(L'.'));
  for (size_t I = 1; I < Name.size(); ++I) Name[I] = static_cast<wchar_t>(std::towlower(Name[I]));
  return Name;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (HasStopOption()) return StopExitCode(SendStopRequests(StopWaitMs));

  TKernelHandle Mutex(CreateMutexW(nullptr, FALSE, L"TSGLPRL"));
  if (GetLastError() == ERROR_ALREADY_EXISTS &&
      MessageBoxW(nullptr,
                  L"An instance of the GLP Relay is already running, are you sure you want to "
                  L"start another instance?\r\n\r\n(if this instance will be using the same TCP "
                  L"ports, you might not be able to connect to this new instance)",
                  DefaultApplicationTitle().c_str(), MB_YESNO | MB_ICONWARNING) == IDNO)
    return 0;

  const std::wstring Version = GetAppVersionText(L"v");
  InitLogFile(GetProductDataPath() + GetModuleFolderName() + L"logs\\", DefaultApplicationTitle(),
              Version, lrDaily, 31, 0, false);
  LogMsg(L"*** Started Tamsolin GLP Relay " + Version, ilInfo, 1);
  GlobalMonitorAgent().Init(L"Tamsolin GLP Relay", {}, nullptr);

  INITCOMMONCONTROLSEX Controls{sizeof(Controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Controls);
  auto Form = std::make_unique<TfrmMain>();
  if (!Form->FormCreate()) {
    LogMsg(L"The main window could not be created", ilInfo, 1);
    return 1;
  }
  Form->Show();
  GlobalMonitorAgent().ReportAppStatus(tasRunning);
  const int ExitCode = RunMessageLoop();
  GlobalMonitorAgent().ReportAppStatus(tasTerminating);
  Mutex.Reset();
  Form.reset();
  return ExitCode;
}
