/*
 * Runs the relay's main window and the relay core it owns. FormCreate builds the window, controls,
 * tray icon and timers, sets FPostTarget, and then calls StartRelay, which creates the GLP engine
 * and the engine connection, wires them to each other and to the window, loads the settings and
 * starts both. Worker threads reach the window only through posted messages (connection state,
 * heartbeat) and through the form's task queue (log lines); the UI thread stores queued lines in a
 * ring that a virtual list draws on demand. The relay is stopped by ShutdownRelay, which is
 * guarded so that only the first call acts; the destructor stops whatever is still running before
 * it frees the engine and then the connection. Two test timers with random intervals start threads
 * that inject GLP lines into the engine.
 */
#include "relayapp/MainUnit.h"

#include "foundation/ovHandles.h"
#include "foundation/ovLogFile.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovThreads.h"
#include "foundation/ovTools.h"
#include "foundation/ovVersionInfo.h"
#include "foundation/ovXML.h"
#include "net/ovComPort.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "relayapp/SettingsUnit.h"
#include "relayapp/StopRequest.h"
#include "controls/tsColors.h"
#include "controls/tsVirtualTreeTools.h"

#include <shlobj.h>

#include <algorithm>
#include <utility>

namespace {

// Height of the bottom status panel; the heartbeat lamp inside it is 2 pixels shorter and sits 1
// pixel down, so it fits within the bevel.
constexpr int StatusPanelHeight = 22;
constexpr int HeartbeatPanelWidth = 65;
// The smallest track size; it is given both to FFormState.Restore and to WM_GETMINMAXINFO, so
// neither a restored position nor dragging can go below it.
constexpr int MinFormWidth = 520;
constexpr int MinFormHeight = 200;
// Only the first interval of each test timer; every tick then picks a new random interval.
constexpr UINT TestTimerDefaultMs = 1000;

// Command IDs of the two hidden test buttons; OnCommand compares BN_CLICKED notifications against
// them.
enum : WORD { idStartButton = 101, idStopButton = 102 };

const wchar_t* const ProgramTitle = L"Tamsolin GLP Relay";

// The static local runs the lambda once per process, so later calls return the first result and
// ignore their icons. ERROR_CLASS_ALREADY_EXISTS counts as success, so a class that is already
// registered is reused.
bool RegisterMainWindowClass(HICON Icon, HICON SmallIcon) {
  static const bool Registered = [&] {
    WNDCLASSEXW Class{};
    Class.cbSize = sizeof(Class);
    Class.style = CS_DBLCLKS;
    Class.lpfnWndProc = DefWindowProcW;  // the window layer subclasses it
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hIcon = Icon;
    Class.hIconSm = SmallIcon;
    Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    Class.lpszClassName = RelayWindowClassName;
    return RegisterClassExW(&Class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return Registered;
}

// LR_SHARED makes the image a shared one that the caller never destroys. When the resource cannot
// be loaded at this size, the stock application icon is used instead.
HICON LoadProgramIcon(int Size) {
  HINSTANCE Module = GetModuleHandleW(nullptr);
  if (HANDLE Icon = LoadImageW(Module, L"MAINICON", IMAGE_ICON, Size, Size, LR_SHARED))
    return static_cast<HICON>(Icon);
  return LoadIconW(nullptr, IDI_APPLICATION);
}

// The default Confirm, installed by the constructor when the options give none; it returns true
// only for the Yes button.
bool AskYesNo(HWND Owner, const std::wstring& Text) {
  return MessageBoxW(Owner, Text.c_str(), ProgramTitle, MB_YESNO | MB_ICONWARNING) == IDYES;
}

// Used when TMainFormOptions.SettingsFile is empty.
std::wstring DefaultSettingsFile() {
  return GetProductDataPath() + GetModuleFolderName() + L"settings.ini";
}

// Far more than any settings file holds; a larger file is not read into memory.
constexpr LONGLONG MaxSettingsFileSize = 1 << 20;

// Suffix for the problem texts; for example, code 5 gives " (system error 5)".
std::wstring ErrorCodeText(DWORD Code) { return L" (system error " + std::to_wstring(Code) + L")"; }

// The whole file, or why it cannot be read; only reads.
std::wstring ReadWholeFile(const std::wstring& FileName, std::string& Bytes) {
  // TFileHandle closes the handle on every return below. FILE_SHARE_READ lets other readers keep
  // the file open while it is read.
  TFileHandle File(CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (File.Get() == INVALID_HANDLE_VALUE)
    return L"the file cannot be read" + ErrorCodeText(GetLastError());
  LARGE_INTEGER Size{};
  if (!GetFileSizeEx(File.Get(), &Size))
    return L"the file cannot be read" + ErrorCodeText(GetLastError());
  // Checked before resize, so an oversized file is never allocated; the 1 MiB cap also keeps the
  // size within the DWORD that ReadFile takes.
  if (Size.QuadPart > MaxSettingsFileSize) return L"the file is too large";
  Bytes.resize(static_cast<size_t>(Size.QuadPart));
  DWORD Got = 0;
  // A zero-byte file skips ReadFile and comes back with empty Bytes and no problem;
  // ReadSettingsFile then reports it as empty. A short read (Got below the size) counts as
  // unreadable.
  if (!Bytes.empty() &&
      (!ReadFile(File.Get(), Bytes.data(), static_cast<DWORD>(Bytes.size()), &Got, nullptr) ||
       Got != Bytes.size()))
    return L"the file cannot be read" + ErrorCodeText(GetLastError());
  return std::wstring();
}

}  // namespace

// The checks run from cheapest to most specific: attributes (a missing file or folder is no
// problem), folder, read, whitespace only, parse, root name. For example, a readable file holding
// "<cfg/>" parses, but its root is named cfg, so the text names cfg.
std::wstring ReadSettingsFile(const std::wstring& FileName, TXML& Xml) {
  const DWORD Attributes = GetFileAttributesW(FileName.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD Code = GetLastError();
    // No file yet is the normal first start.
    if (Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND) return std::wstring();
    return L"the file cannot be read" + ErrorCodeText(Code);
  }
  if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return L"the name is a folder, not a file";
  std::string Bytes;
  if (std::wstring Problem = ReadWholeFile(FileName, Bytes); !Problem.empty()) return Problem;
  // A file holding only spaces, tabs or line breaks, such as a lone "\r\n", is reported as empty
  // rather than passed to the parser.
  if (Bytes.find_first_not_of(" \t\r\n") == std::string::npos) return L"the file is empty";
  const bool Parsed = Xml.LoadFromString(Bytes);
  // The root is tested before the parse result, so input with no element at all gets the plainer
  // "no XML" text even when the parse also failed.
  TXMLElement* Root = Xml.Root();
  if (!Root) return L"the file holds no XML";
  if (!Parsed || !Xml.IsEOF()) return L"the XML is cut short or malformed";
  // The file is accepted when the root itself is named glp, or when the root has a child found by
  // ByName("glp"). The root name is converted from UTF-8 for the message.
  if (Root->Name() != "glp" && !Root->ByName("glp"))
    return L"its root element is \"" + LineSafeText(CodePageToWide(Root->Name(), CP_UTF8)) +
           L"\", not \"glp\"";
  return std::wstring();
}

// One log line on its way to the window.
class TfrmMain::TLogLineTask : public TUITask {
public:
  // Owns the message until Run moves it into the ring; a task dropped by a full or closed queue
  // frees the message with itself.
  TLogLineTask(TfrmMain& Form, std::unique_ptr<TLogMessage> Message)
      : FForm(Form), FMessage(std::move(Message)) {}
  // Run moves FMessage out, so each task delivers its line only once.
  void Run() override { FForm.ShowLogLine(std::move(FMessage)); }

private:
  TfrmMain& FForm;
  std::unique_ptr<TLogMessage> FMessage;
};

// One run of the test facility: a GLP line, a pause, then a second line, injected as a sender
// would send them.
class TfrmMain::TTestInjection : public TThread {
public:
  TTestInjection(TGLP& Engine, std::wstring First, std::wstring Then, DWORD PauseMs)
      : TThread(false),
        FEngine(Engine),
        FFirst(std::move(First)),
        FThen(std::move(Then)),
        FPauseMs(PauseMs) {}
  // Destroying a run blocks until both lines have been injected. This keeps the engine reference
  // valid, and it is why StopTestFacility clears the runs before the engine is freed.
  ~TTestInjection() override { WaitFor(); }

protected:
  // Runs on the injection's own thread; the pause between the two lines is the 0 to 999 ms chosen
  // by StartTestThread.
  void Execute() override {
    FEngine.Inject(FFirst);
    Sleep(FPauseMs);
    FEngine.Inject(FThen);
  }

private:
  TGLP& FEngine;
  const std::wstring FFirst;
  const std::wstring FThen;
  const DWORD FPauseMs;
};

// FSettingsFile reads FOptions after it has been moved in; this works because FOptions is declared
// before FSettingsFile. The form state is kept under the section "Main" of the registry key.
TfrmMain::TfrmMain(TMainFormOptions Options)
    : TForm(Options.LogQueueCapacity),
      FOptions(std::move(Options)),
      FSettingsFile(FOptions.SettingsFile.empty() ? DefaultSettingsFile() : FOptions.SettingsFile),
      FFormState(FOptions.RegistryKey, L"Main") {
  // After this, Confirm is always set, so actionExitExecute calls it without a check.
  if (!FOptions.Confirm) FOptions.Confirm = AskYesNo;
}

// Teardown order: test threads first (they hold the engine), the position while the handle still
// exists, then FPostTarget is cleared so later worker posts are skipped. The engine and the
// connection are stopped here only when ShutdownRelay never ran.
TfrmMain::~TfrmMain() {
  StopTestFacility();
  if (HandleAllocated()) FFormState.Save(Handle());
  FMainMenu.Detach();
  FPostTarget = nullptr;
  if (!FShutDown && FGLP) {
    // Ended without a shutdown (the message loop was left some other way): stop the threads
    // before their objects go.
    FGLP->DeInit();
    if (FConnection) FConnection->Stop();
  }
  // The engine goes before the connection, because its command callbacks dereference FConnection.
  FGLP.reset();
  FConnection.reset();
  Tasks().Close();
  FTrayIcon.Hide();
  Destroy();
}

// Returns false when the window class or the window cannot be made. The relay starts last, after
// FPostTarget is set, so the state and heartbeat posts made while it starts reach this window.
bool TfrmMain::FormCreate() {
  InstallScrollBarHooks();
  FIcon = LoadProgramIcon(GetSystemMetrics(SM_CXICON));
  FSmallIcon = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON));
  if (!RegisterMainWindowClass(FIcon, FSmallIcon)) return false;
  FFont = MakeFont(L"Tahoma", 8);  // the font mapper gives the nearest face without Tahoma
  FTimeSeparator = UserTimeSeparator();

  // A 640x360 client area; AdjustWindowRectEx widens it by the frame, the caption and the menu bar
  // (TRUE), and the result is centred on the primary screen before Restore may move it.
  RECT Frame{0, 0, 640, 360};
  const DWORD Style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  const DWORD ExStyle = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  AdjustWindowRectEx(&Frame, Style, TRUE, ExStyle);
  const int Width = Frame.right - Frame.left;
  const int Height = Frame.bottom - Frame.top;
  const int Left = (GetSystemMetrics(SM_CXSCREEN) - Width) / 2;
  const int Top = (GetSystemMetrics(SM_CYSCREEN) - Height) / 2;
  TWindowParams Params;
  Params.ClassName = RelayWindowClassName;
  Params.Style = Style;
  Params.ExStyle = ExStyle;
  Params.Bounds = RECT{Left, Top, Left + Width, Top + Height};
  Params.Text = ProgramTitle;
  // The style has no WS_VISIBLE, so the window stays hidden until Show or the tray's Show
  // Interface.
  if (!Create(Params)) return false;
  SetColor(tsFormColor);
  SetFont(FFont.Get());
  CreateControls();
  // Restore runs after the controls exist; LayoutControls then fits them to the restored size,
  // because OnSize calls made during creation return early.
  FFormState.Restore(Handle(), MinFormWidth, MinFormHeight);
  LayoutControls();
  PlaceStatusLabels();
  UpdateCaption();
  FTrayIcon.OnDoubleClick = [this] { actionShowInterfaceExecute(); };
  FTrayIcon.OnContextMenu = [this](POINT At) { ShowTrayMenu(At); };
  FTrayIcon.Show(FSmallIcon, Text());

  // Seeded from the tick count; only the test facility draws from it.
  FRandom.seed(static_cast<std::mt19937::result_type>(GetTickCount64()));
  // The heartbeat timer is set up but not enabled; the first heartbeat enables it.
  FHeartbeatTimer.SetInterval(HeartbeatTimeoutMs);
  FHeartbeatTimer.OnTimer = [this] { HeartbeatTimerTimer(); };
  FSlowTestTimer.SetInterval(TestTimerDefaultMs);
  FSlowTestTimer.OnTimer = [this] { SlowTestTimerTick(); };
  FFastTestTimer.SetInterval(TestTimerDefaultMs);
  FFastTestTimer.OnTimer = [this] { FastTestTimerTick(); };

  // Atomic because worker threads load it in PostConnectionState and PostHeartbeat; before this
  // line those calls post nothing.
  FPostTarget = Handle();
  // Queued log tasks are run in batches at most every LogRefreshMs (100 ms), and OnTasksRun
  // updates the tree once per batch.
  SetTaskPace(LogRefreshMs);
  StartRelay();
  return true;
}

// The order matters. The log handler is wired before LoadSettings so that loading problems are
// logged. The command callbacks use FConnection, which exists only from the block below on, and
// Init is called only after the connection has been created and started.
void TfrmMain::StartRelay() {
  FGLP = std::make_unique<TGLP>();
  // Wired before the settings are loaded: what loading finds wrong goes to the log.
  FGLP->SetOnLogMessage([this](void* Sender, const std::wstring& Msg, const std::wstring& Details) {
    AddLogMessage(Sender, Msg, Details);
  });
  LoadSettings();
  FGLP->SetOnCommand(
      [this](TGLP*, PCommandRecord Command) { FConnection->AddCommand(std::move(Command)); });
  FGLP->SetOnBeforeCommand([this](TGLP*) { FConnection->BeforeCommand(); });
  FGLP->SetOnAfterCommand(
      [this](TGLP*, std::wstring& Reply) { Reply = FConnection->AfterCommand(); });
  FGLP->SetOnHeartbeat([this](TGLP*) { PostHeartbeat(); });

  FConnection = std::make_unique<TRemoteConnection>();
  // The connection takes the engine endpoint settings that LoadSettings has just loaded.
  FConnection->SetEngineSettings(FGLP->EngineSettings());
  FConnection->SetOnLogMessage(
      [this](void* Sender, const std::wstring& Msg, const std::wstring& Details) {
        AddLogMessage(Sender, Msg, Details);
      });
  FConnection->SetOnStateChange([this](TRemoteConnection*) { PostConnectionState(); });
  FConnection->Start();

  UpdateTargetLabel();
  if (FGLP->Init())
    AddLogMessage(this, L"Gateway is up and running...", std::wstring());
  else
    AddLogMessage(this, L"Gateway failed to initialize properly...", std::wstring());
  // One post right after starting, so the state label shows the connection's state without waiting
  // for a change.
  PostConnectionState();
  UpdateSerialLabel();
}

void TfrmMain::Show() {
  ShowWindow(Handle(), SW_SHOW);
  // The state is posted again on showing, so a window that has been hidden since start shows the
  // current state.
  PostConnectionState();  // FormShow
}

// When the file is missing, the problem text is empty and Xml stays untouched. On any other
// problem Xml is cleared before LoadFromXML.
void TfrmMain::LoadSettings() {
  TXML Xml;
  const std::wstring Problem = ReadSettingsFile(FSettingsFile, Xml);
  if (!Problem.empty()) {
    // A damaged file gives no values at all, and stays as it is for the operator to look at.
    AddLogMessage(this, L"Using the default settings: " + Problem, FSettingsFile);
    // Discards whatever a partial parse left behind, so no half-read values reach the engine.
    Xml.Clear();
  }
  FGLP->LoadFromXML(Xml);
}

bool TfrmMain::SaveSettings() {
  TXML Xml;
  FGLP->SaveToXML(Xml);
  // The folder chain is created before saving; a name with no backslash skips this step. The
  // result of SHCreateDirectoryExW is ignored, so a folder that still cannot be made shows up as a
  // failed save, which is logged.
  const size_t FolderEnd = FSettingsFile.find_last_of(L'\\');
  if (FolderEnd != std::wstring::npos)
    SHCreateDirectoryExW(nullptr, FSettingsFile.substr(0, FolderEnd).c_str(), nullptr);
  if (Xml.SaveToFile(FSettingsFile)) return true;
  std::wstring Reason = Utf8ToWide(Xml.LastError());
  // When the XML layer gives no reason, the file name is logged as the details instead.
  if (Reason.empty()) Reason = FSettingsFile;
  AddLogMessage(this, L"The settings could not be saved", Reason);
  return false;
}

// Callable from any thread. The log file line puts Details in parentheses; for example, Msg "Using
// the default settings: the file is empty" with a path gives "Using the default settings: the file
// is empty (path)". The window line keeps Msg and Details apart and carries the local time of this
// call.
void TfrmMain::AddLogMessage(void*, const std::wstring& Msg, const std::wstring& Details) {
  LogMsg(Details.empty() ? Msg : Msg + L" (" + Details + L")", ilInfo, 1);
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  // A full queue or a closed window drops the line here (freed); the log file has it.
  Tasks().Post(
      std::make_unique<TLogLineTask>(*this, std::make_unique<TLogMessage>(Now, Msg, Details)));
}

void TfrmMain::PostConnectionState() {
  // Null before FormCreate sets it and after the destructor clears it; the post is skipped then.
  if (HWND Window = FPostTarget.load()) PostMessageW(Window, WM_CONNECTIONSTATE, 0, 0);
}

void TfrmMain::PostHeartbeat() {
  if (HWND Window = FPostTarget.load()) PostMessageW(Window, WM_GLPHEARTBEAT, 0, 0);
}

// FShutDown is set first, so calls that come in again from a modal loop, or a second shutdown
// path, return at once. Test threads stop before DeInit, because they inject into the engine, and
// the engine stops before the connection.
void TfrmMain::ShutdownRelay(const std::wstring& Reason) {
  if (FShutDown) return;
  FShutDown = true;
  // An open settings dialog ends at once, so no OK still queued can start the inputs again.
  if (TfrmSettings* Dialog = SettingsDialog()) Dialog->SetModalResult(mrCancel);
  AddLogMessage(this, L"Shutting down the relay...", Reason);
  StopTestFacility();
  FGLP->DeInit();
  FConnection->Stop();
  ClearLogTree();
  // Ends the message loop, and with it every modal loop still open (a message box, a dialog).
  PostQuitMessage(0);
}

void TfrmMain::UpdateCaption() {
  // The caption is the program title, " - " and the version text with a "v" prefix; the tray hint
  // copies it.
  SetText(std::wstring(ProgramTitle) + L" - " + GetAppVersionText(L"v"));
  FTrayIcon.SetHint(Text());
}

void TfrmMain::UpdateTargetLabel() {
  // The label text depends on the engine's target device, and its width shifts the labels to its
  // right, so the row is placed again.
  FTargetLabel.SetText(FGLP->TargetDevice() == tdMerrow ? L"Vantor Studio:" : L"Tamsolin:");
  PlaceStatusLabels();
}

void TfrmMain::UpdateSerialLabel() {
  TComPort& Port = FGLP->Comport();
  // Builds "COM<port>,<baud>,<data bits>,<parity>,<stop bits>,<flow>". The data-bits value is
  // shown as 5 plus its enum index, so index 3 shows 8. A port that is not connected adds "
  // (inactive)" and turns the text dark red.
  std::wstring Text = L"COM" + std::to_wstring(Port.Port()) + L"," +
                      BaudRateToText(Port.BaudRate()) + L"," +
                      std::to_wstring(5 + static_cast<int>(Port.DataBits())) + L"," +
                      ParityToText(Port.Parity().Bits()) + L"," + StopBitsToText(Port.StopBits()) +
                      L"," + FlowControlToText(Port.FlowControl().FlowControl());
  if (!Port.Connected()) Text += L" (inactive)";
  FSettingsLabel.SetFontColor(Port.Connected() ? clBlack : InactiveTextColor);
  FSettingsLabel.SetText(Text);
}

// The dialog runs a modal loop, inside which a session end or a stop request can run
// ShutdownRelay; both checks keep a stopped relay from opening the dialog or saving afterwards.
void TfrmMain::actionSettingsExecute() {
  if (FShutDown) return;
  ShowSettingsDialog(*FGLP, *FConnection, Handle());
  if (FShutDown) return;  // stopped while the dialog was open
  SaveSettings();
  UpdateTargetLabel();
  UpdateSerialLabel();
}

// Confirm may open its own modal loop, during which a shutdown can already have run.
void TfrmMain::actionExitExecute() {
  if (FShutDown) return;
  if (!FOptions.Confirm(Handle(), L"Are you sure you want to shutdown the Tamsolin GLP Relay?"))
    return;
  ShutdownRelay(L"Shutdown command");  // nothing when a stop came while the question was open
}

void TfrmMain::actionClearLogExecute() { ClearLogTree(); }

// SW_RESTORE brings back a minimized window and SW_SHOW one that was hidden to the tray; the
// window is then brought to the front.
void TfrmMain::actionShowInterfaceExecute() {
  ShowWindow(Handle(), SW_RESTORE);
  ShowWindow(Handle(), SW_SHOW);
  SetForegroundWindow(Handle());
}

void TfrmMain::StartTestTimers() {
  FSlowTestTimer.SetEnabled(true);
  FFastTestTimer.SetEnabled(true);
}

void TfrmMain::StopTestTimers() {
  FSlowTestTimer.SetEnabled(false);
  FFastTestTimer.SetEnabled(false);
}

// The timer is disabled while it works, so no second tick starts before the next interval is set;
// the next interval is 5000 to 7999 ms.
void TfrmMain::SlowTestTimerTick() {
  FSlowTestTimer.SetEnabled(false);
  StartTestThread(L'Y', L'\u00F8');
  FSlowTestTimer.SetInterval(5000 + std::uniform_int_distribution<UINT>(0, 2999)(FRandom));
  FSlowTestTimer.SetEnabled(true);
}

// Same pattern as the slow timer, with a next interval of 500 to 2499 ms.
void TfrmMain::FastTestTimerTick() {
  FFastTestTimer.SetEnabled(false);
  StartTestThread(L'Z', L'\u0002');
  FFastTestTimer.SetInterval(500 + std::uniform_int_distribution<UINT>(0, 1999)(FRandom));
  FFastTestTimer.SetEnabled(true);
}

void TfrmMain::StartTestThread(wchar_t Letter, wchar_t Mark) {
  // Runs that have finished are freed here; the rest at shutdown, before the engine goes.
  std::erase_if(FTestInjections, [](const auto& Run) { return Run->Finished(); });
  const int Number = std::uniform_int_distribution<int>(1, 40)(FRandom);
  const DWORD PauseMs = std::uniform_int_distribution<DWORD>(0, 999)(FRandom);
  const wchar_t Second = Letter == L'Y' ? L'\u0001' : L'\u0002';
  const std::wstring First =
      std::wstring(1, Letter) + L"\\" + std::to_wstring(Number) + Mark + L"\\\\\r\n";
  const std::wstring Then = std::wstring(L"V\\6\\") + Second + L"\\\\\r\n";
  FTestInjections.push_back(MakeThread<TTestInjection>(*FGLP, First, Then, PauseMs));
}

// Timers go first so that no new run starts; clear then blocks until each running injection has
// sent both lines.
void TfrmMain::StopTestFacility() {
  StopTestTimers();
  FTestInjections.clear();  // each waits for its run to end
}

// Messages handled here return before TForm::WndProc; WM_ENDSESSION and an unminimize
// WM_SYSCOMMAND still fall through to the default handling.
void TfrmMain::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CONNECTIONSTATE:
      WMConnectionState();
      return;
    case WM_GLPHEARTBEAT:
      WMGLPHeartbeat();
      return;
    case WM_ENDSESSION:
      // A nonzero wParam means the session is really ending; a zero one (the end was cancelled)
      // changes nothing.
      if (Message.WParam) ShutdownRelay(L"end of the Windows session");
      break;
    case WM_COPYDATA:
      // Only a message that IsStopRequest accepts stops the relay and returns TRUE; any other copy
      // data returns FALSE.
      if (IsStopRequest(reinterpret_cast<const COPYDATASTRUCT*>(Message.LParam))) {
        ShutdownRelay(L"stop request");
        Message.Result = TRUE;
      } else {
        Message.Result = FALSE;
      }
      return;
    case WM_CLOSE:  // the relay keeps running in the tray
      HideToTray();
      Message.Result = 0;
      return;
    case WM_SYSCOMMAND:
      // The low four bits of the SC_ code are used by the system, so they are masked off before
      // comparing.
      if ((Message.WParam & 0xFFF0) == SC_MINIMIZE) {
        HideToTray();
        Message.Result = 0;
        return;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* Info = reinterpret_cast<MINMAXINFO*>(Message.LParam);
      // The same minimum as FFormState.Restore is given, so dragging cannot shrink the window
      // further.
      Info->ptMinTrackSize = POINT{MinFormWidth, MinFormHeight};
      Message.Result = 0;
      return;
    }
    default:
      break;
  }
  TForm::WndProc(Message);
}

// Fills the whole client area with the form colour; returning true with Result 1 tells the system
// the background is erased.
bool TfrmMain::OnEraseBackground(HDC Dc, LRESULT& Result) {
  TCanvas Canvas(Dc);
  Canvas.SetBrush(tsFormColor);
  RECT Client{};
  GetClientRect(Handle(), &Client);
  Canvas.FillRect(Client);
  Result = 1;
  return true;
}

void TfrmMain::OnSize(UINT, int, int) { LayoutControls(); }

// Only BN_CLICKED from the two hidden test buttons is handled; everything else returns false and
// goes to the default handling.
bool TfrmMain::OnCommand(WORD Id, WORD Code, HWND) {
  if (Code != BN_CLICKED) return false;
  switch (Id) {
    case idStartButton:
      StartTestTimers();
      return true;
    case idStopButton:
      StopTestTimers();
      return true;
    default:
      return false;
  }
}

void TfrmMain::HideToTray() { ShowWindow(Handle(), SW_HIDE); }

void TfrmMain::CreateControls() {
  // Created at 100 wide as a placeholder; LayoutControls sets its real bounds.
  FStatusPanel.CreateIn(*this, 0, 0, L"", 100, StatusPanelHeight);
  FStatusPanel.SetColor(tsFormColor);
  FStatusPanel.SetColorHighLight(clBtnShadow);  // lowered bevel
  FStatusPanel.SetColorShadow(clBtnHighlight);
  for (TLabel* Label : {&FTargetLabel, &FStateLabel, &FSerialCaption, &FSettingsLabel}) {
    Label->SetTransparent(true);
    Label->SetShowAccelChar(false);
    Label->SetFontColor(clBlack);
  }
  FStateLabel.SetBold(true);
  FSettingsLabel.SetBold(true);
  FTargetLabel.SetText(L"Tamsolin:");
  FStateLabel.SetFontColor(InactiveTextColor);
  FStateLabel.SetText(L"Disconnected...");
  FSerialCaption.SetText(L"RS232 Settings:");

  // The lamp sits at y 1 and is 2 pixels shorter than the panel; it starts red until the first
  // heartbeat.
  FHeartbeatPanel.CreateIn(FStatusPanel, 0, 1, L"Heartbeat", HeartbeatPanelWidth,
                           StatusPanelHeight - 2);
  FHeartbeatPanel.SetColor(LampRed);
  FHeartbeatPanel.SetFontColor(clWhite);
  FHeartbeatPanel.SetColorHighLight(clBtnHighlight);
  FHeartbeatPanel.SetColorShadow(clBtnShadow);

  // The test facility's buttons, never shown.
  for (const auto& [Id, Caption] : {std::pair{idStartButton, L"Start"}, {idStopButton, L"Stop"}})
    CreateWindowExW(0, L"BUTTON", Caption, WS_CHILD | BS_PUSHBUTTON, 0, 0, 75, 25, Handle(),
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), GetModuleHandleW(nullptr),
                    nullptr);

  // A placeholder size; LayoutControls places the group box and the tree inside it.
  FGroupBox.CreateIn(*this, 0, 0, L"Message Log", 100, 100);
  FGroupBox.SetColor(tsGroupColor);
  FGroupBox.SetColorTop(tsFormColor);
  FGroupBox.SetColorBorder(tsGroupBorderColor);
  CreateLogTree();
  CreateMenus();
}

// The virtual list draws cells from FLogLines through DrawLogCell; the Details column grows to
// fill the rest of the width. The scroll bar is tied to the tree's handle.
void TfrmMain::CreateLogTree() {
  FLogTree.CreateIn(FGroupBox, RECT{0, 0, 100, 100});
  FLogTree.SetBackgroundColor(LogBackgroundColor);
  FLogTree.AddColumn(L"Timestamp", 120);
  FLogTree.AddColumn(L"Message", 250);
  FLogTree.SetGrowColumn(FLogTree.AddColumn(L"Details", 91));
  FLogTree.SetFullRowSelect(true);
  FLogTree.OnDrawCell = [this](const TCellPaint& Cell) { DrawLogCell(Cell); };
  FLogTree.OnDrawHeader = DrawHeaderBackground;
  FLogMenu.Add(L"&Clear Log", [this] { actionClearLogExecute(); });
  FLogTree.SetPopupMenu(&FLogMenu);
  FScrollBar.SetTarget(FLogTree.Handle());
}

// The main menu and the tray menu call the same actions; ShowTrayMenu pops up the tray menu.
void TfrmMain::CreateMenus() {
  TMenu& File = FMainMenu.AddSubmenu(L"&File");
  File.Add(L"&Settings...", [this] { actionSettingsExecute(); });
  File.AddSeparator();
  File.Add(L"S&hutdown...", [this] { actionExitExecute(); });
  FMainMenu.AttachTo(Handle());

  FTrayMenu.Add(L"Show Interface...", [this] { actionShowInterfaceExecute(); });
  FTrayMenu.AddSeparator();
  FTrayMenu.Add(L"&Settings...", [this] { actionSettingsExecute(); });
  FTrayMenu.AddSeparator();
  FTrayMenu.Add(L"&Shutdown...", [this] { actionExitExecute(); });
}

void TfrmMain::LayoutControls() {
  // OnSize can arrive during Create, before CreateControls has run; nothing is placed then.
  if (!FStatusPanel.HandleAllocated() || !FGroupBox.HandleAllocated()) return;
  RECT Client{};
  GetClientRect(Handle(), &Client);
  const int W = Client.right;
  const int H = Client.bottom;
  // For example, a 640x360 client area gives a status panel at y 338, a lamp at x 574 (640-65-1),
  // a group box of 640x338, and a tree of 638 wide below the caption.
  FStatusPanel.SetBounds(0, H - StatusPanelHeight, W, StatusPanelHeight);
  FHeartbeatPanel.SetBounds(W - HeartbeatPanelWidth - 1, 1, HeartbeatPanelWidth,
                            StatusPanelHeight - 2);
  const int GroupHeight = std::max(0, H - StatusPanelHeight);
  FGroupBox.SetBounds(0, 0, W, GroupHeight);
  // Below the caption, inside the frame.
  const TClientDC Dc(FGroupBox.Handle());
  TCanvas Canvas(Dc.Handle());
  Canvas.SetFont(FGroupBox.Font());
  // The caption height is measured in the group box's font, so the tree starts just below the
  // "Message Log" text.
  const int CaptionHeight = Canvas.TextExtent(L"Message Log").cy;
  FLogTree.SetBounds(1, CaptionHeight + 1, std::max(0, W - 2),
                     std::max(0, GroupHeight - CaptionHeight - 2));
}

void TfrmMain::ShowTrayMenu(POINT At) {
  // The icon's window must be in the foreground, or the menu stays open after a click elsewhere.
  SetForegroundWindow(FTrayIcon.Handle());
  FTrayMenu.Popup(FTrayIcon.Handle(), At);
  // The posted empty message makes the icon's window handle one more message after the menu
  // closes, which goes with the foreground step above.
  PostMessageW(FTrayIcon.Handle(), WM_NULL, 0, 0);
}

void TfrmMain::PlaceStatusLabels() {
  constexpr int Top = 4;
  // The labels run left to right with 4-pixel gaps. The serial caption starts at x 200 or later,
  // so short state texts do not move it; for example, a state label ending at 150 gives max(174,
  // 200) = 200.
  FTargetLabel.SetBounds(6, Top, 0, 0);
  FStateLabel.SetBounds(FTargetLabel.Left() + FTargetLabel.Width() + 4, Top, 0, 0);
  FSerialCaption.SetBounds(std::max(FStateLabel.Left() + FStateLabel.Width() + 24, 200), Top, 0, 0);
  FSettingsLabel.SetBounds(FSerialCaption.Left() + FSerialCaption.Width() + 4, Top, 0, 0);
}

void TfrmMain::DrawLogCell(const TCellPaint& Cell) {
  // The row number is used as the ring index; a row with no line in the ring draws nothing.
  const TLogMessage* Line = FLogLines.Row(static_cast<size_t>(Cell.Row));
  if (!Line) return;
  std::wstring Text;
  // Column 2 and any later column show the details.
  switch (Cell.Column) {
    case 0:
      Text = LogTimestampText(Line->Time, FTimeSeparator);
      break;
    case 1:
      Text = Line->Msg;
      break;
    default:
      Text = Line->Details;
      break;
  }
  RECT Content = Cell.Content;
  Cell.Canvas.SetFontColor(clBlack);
  Cell.Canvas.DrawText(Text, Content,
                       DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | DT_LEFT);
}

// Runs when TLogLineTask runs; the tree is not touched here but once per batch in OnTasksRun.
void TfrmMain::ShowLogLine(std::unique_ptr<TLogMessage> Message) {
  FLogLines.Add(std::move(Message));  // past 300 lines the oldest is freed
}

// The lines of one batch are in the ring: the tree follows once.
void TfrmMain::OnTasksRun(size_t) {
  // The row count follows the ring, which holds at most LogLineLimit lines, and the view scrolls
  // to the last row.
  const int Rows = static_cast<int>(FLogLines.Count());
  FLogTree.SetRowCount(Rows);
  FLogTree.ScrollIntoView(Rows - 1);
}

void TfrmMain::ClearLogTree() {
  // The ring and the row count are cleared together, so DrawLogCell is never asked for rows the
  // ring no longer has.
  FLogLines.Clear();
  FLogTree.SetRowCount(0);
}

void TfrmMain::WMConnectionState() {
  // Read on the UI thread; a connection that does not exist counts as disconnected.
  const bool Connected = FConnection && FConnection->Connected();
  FStateLabel.SetFontColor(Connected ? clBlack : InactiveTextColor);
  FStateLabel.SetText(Connected ? L"Connected..." : L"Disconnected...");
  PlaceStatusLabels();
}

void TfrmMain::WMGLPHeartbeat() {
  // Disabling and enabling again restarts the HeartbeatTimeoutMs countdown, so the lamp stays
  // green while heartbeats keep arriving less than 6500 ms apart.
  FHeartbeatTimer.SetEnabled(false);
  FHeartbeatTimer.SetEnabled(true);
  FHeartbeatPanel.SetColor(LampGreen);
}

void TfrmMain::HeartbeatTimerTimer() {
  // The countdown ran out with no heartbeat: the lamp turns red and stays red until the next
  // heartbeat restarts the timer.
  FHeartbeatTimer.SetEnabled(false);
  FHeartbeatPanel.SetColor(LampRed);
}
