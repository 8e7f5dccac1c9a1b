#pragma once
// The relay's main window: owns and runs the relay core (the GLP engine and the engine
// connection), shows the latest log lines, the engine state, the serial settings and a heartbeat
// lamp, lives in the tray, and ends the relay on one of three shutdown paths, once.
//
// Worker threads never touch the window: log lines go through the form's bounded task queue
// (one coalesced message for any number of lines, lines dropped and freed when the queue is
// full or the window gone); state changes and heartbeats are plain posted messages.

#include "controls/ovGroupBox.h"
#include "controls/ovPanelUnit.h"
#include "controls/ovScrollBars.h"
#include "platform/ovForm.h"
#include "platform/ovFormState.h"
#include "platform/ovGdi.h"
#include "platform/ovLabel.h"
#include "platform/ovMenu.h"
#include "platform/ovTimer.h"
#include "platform/ovTrayIcon.h"
#include "platform/ovVirtualList.h"
#include "relayapp/LogMessages.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

class TGLP;
class TRemoteConnection;

inline constexpr UINT WM_CONNECTIONSTATE = WM_USER + 11;  // the engine state may have changed
inline constexpr UINT WM_GLPHEARTBEAT = WM_USER + 12;     // a GLP heartbeat line arrived

// What the window takes from outside; the defaults are the program's.
struct TMainFormOptions {
  // Empty: GetProductDataPath + GetModuleFolderName + "settings.ini".
  std::wstring SettingsFile;
  // Below HKEY_CURRENT_USER; the window position is kept in its section "Main".
  std::wstring RegistryKey = L"software\\GLPRelay";
  // Yes/No question; true for Yes. Empty: a warning message box.
  std::function<bool(HWND Owner, const std::wstring& Text)> Confirm;
  // The most log lines waiting for the window at once; more are dropped (the log file has them).
  size_t LogQueueCapacity = 4096;
};

class TXML;

// Loads the relay's settings file into Xml. Empty when it loaded or when there is no file (the
// defaults then apply); otherwise why the file cannot be used. The file is only read.
std::wstring ReadSettingsFile(const std::wstring& FileName, TXML& Xml);

class TfrmMain : public TForm {
public:
  // Colours of the window.
  static constexpr TColor LogBackgroundColor = RGB(228, 228, 228);
  static constexpr TColor InactiveTextColor = RGB(150, 0, 0);  // dark red
  static constexpr TColor LampRed = 0x0000FF;
  static constexpr TColor LampGreen = 0x008000;
  static constexpr size_t LogLineLimit = 300;
  static constexpr UINT HeartbeatTimeoutMs = 6500;
  // The log follows a stream of lines this often: each update repaints the list, and one per
  // line cost a busy relay's threads a third of their time.
  static constexpr UINT LogRefreshMs = 100;

  explicit TfrmMain(TMainFormOptions Options = {});
  // FormDestroy: saves the position, then frees the GLP engine, then the engine connection.
  ~TfrmMain() override;

  // Makes the window and its controls and starts the relay; false when the window cannot be
  // made. The window stays hidden until Show.
  bool FormCreate();
  void Show();

  void LoadSettings();
  // Writes the settings through the XML document's atomic save; a failure is logged.
  bool SaveSettings();
  // Any thread.
  void AddLogMessage(void* Sender, const std::wstring& Msg, const std::wstring& Details);
  void PostConnectionState();
  void PostHeartbeat();
  // The one way the relay ends (Reason goes to the log); a second call does nothing.
  void ShutdownRelay(const std::wstring& Reason);
  bool RelayShutDown() const noexcept { return FShutDown; }

  void UpdateCaption();
  void UpdateTargetLabel();
  void UpdateSerialLabel();

  void actionSettingsExecute();
  void actionExitExecute();
  void actionClearLogExecute();
  void actionShowInterfaceExecute();

  // The hidden test facility: timers that inject GLP lines as senders would.
  void StartTestTimers();
  void StopTestTimers();

  TGLP& GLP() const { return *FGLP; }
  TRemoteConnection& Connection() const { return *FConnection; }
  const TLogMessageRing& LogLines() const { return FLogLines; }
  TColor HeartbeatColor() const { return FHeartbeatPanel.Color(); }
  const TLabel& lblTargetDev() const { return FTargetLabel; }
  const TLabel& lbltsStatus() const { return FStateLabel; }
  const TLabel& lblSettings() const { return FSettingsLabel; }
  const TVirtualList& LogTree() const { return FLogTree; }
  const TTrayIcon& TrayIcon() const { return FTrayIcon; }
  bool TestTimersEnabled() const { return FSlowTestTimer.Enabled() || FFastTestTimer.Enabled(); }

protected:
  void WndProc(TMessage& Message) override;
  bool OnEraseBackground(HDC Dc, LRESULT& Result) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  bool OnCommand(WORD Id, WORD Code, HWND Control) override;
  void OnTasksRun(size_t Count) override;

private:
  class TLogLineTask;
  class TTestInjection;

  void CreateControls();
  void LayoutControls();
  void StartRelay();
  void HideToTray();
  void WMConnectionState();
  void WMGLPHeartbeat();
  void HeartbeatTimerTimer();
  void SlowTestTimerTick();
  void FastTestTimerTick();
  void StartTestThread(wchar_t Letter, wchar_t Mark);
  void StopTestFacility();
  void ShowLogLine(std::unique_ptr<TLogMessage> Message);
  void ClearLogTree();
  void CreateMenus();
  void CreateLogTree();
  void DrawLogCell(const TCellPaint& Cell);
  void PlaceStatusLabels();
  void ShowTrayMenu(POINT At);

  TMainFormOptions FOptions;
  std::wstring FSettingsFile;
  TFormStateStore FFormState;
  std::atomic<HWND> FPostTarget{nullptr};
  std::unique_ptr<TGLP> FGLP;
  std::unique_ptr<TRemoteConnection> FConnection;
  bool FShutDown = false;

  TGdiFont FFont;
  HICON FIcon = nullptr;  // shared images of the module
  HICON FSmallIcon = nullptr;
  // Children before the windows that hold them, so they go first.
  TovGroupBox FGroupBox;
  TVirtualList FLogTree;
  TovScrollBar FScrollBar;
  TovPanel FStatusPanel;
  TLabel FTargetLabel{FStatusPanel};
  TLabel FStateLabel{FStatusPanel};
  TLabel FSerialCaption{FStatusPanel};
  TLabel FSettingsLabel{FStatusPanel};
  TovPanel FHeartbeatPanel;
  TMainMenu FMainMenu;
  TPopupMenu FTrayMenu;
  TPopupMenu FLogMenu;
  TTrayIcon FTrayIcon;
  TLogMessageRing FLogLines{LogLineLimit};
  wchar_t FTimeSeparator = L':';

  TTimer FHeartbeatTimer;
  TTimer FSlowTestTimer;
  TTimer FFastTestTimer;
  std::mt19937 FRandom;
  std::vector<std::unique_ptr<TTestInjection>> FTestInjections;
};
