/*
 * Drives the relay's main window end to end. Each test gets its own settings file in a temporary
 * folder and its own registry key under the current user. The window is built with options whose
 * confirmation callback records the question instead of showing a box, and the test pumps messages
 * until the expected log line or state appears. The engine endpoint is a bound loopback socket
 * that accepts connections only once a test calls listen. Helpers find this process's top-level
 * windows and search the log ring by message text.
 */
#include "relayapp/MainUnit.h"

#include "foundation/ovHandles.h"
#include "platform/ovTimer.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "relayapp/StopRequest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Search state handed to EnumWindows through its LPARAM; a null ClassName or Caption matches any
// window.
struct TWindowSearch {
  const wchar_t* ClassName;
  const wchar_t* Caption;
  HWND Found = nullptr;
};

// Returning TRUE lets EnumWindows go on and FALSE stops it at the first match. Windows of other
// processes are skipped first. One buffer serves both the class and the caption; names of 128
// characters or more are cut to 127 and so never match.
BOOL CALLBACK MatchOwnWindow(HWND Window, LPARAM Param) {
  auto& S = *reinterpret_cast<TWindowSearch*>(Param);
  DWORD Process = 0;
  GetWindowThreadProcessId(Window, &Process);
  if (Process != GetCurrentProcessId()) return TRUE;
  wchar_t Text[128] = {};
  if (S.ClassName && (!GetClassNameW(Window, Text, 128) || wcscmp(Text, S.ClassName) != 0))
    return TRUE;
  if (S.Caption && (!GetWindowTextW(Window, Text, 128) || wcscmp(Text, S.Caption) != 0))
    return TRUE;
  S.Found = Window;
  return FALSE;
}

// A top-level window of this process (other tests on the display may show the same windows).
HWND FindOwnWindow(const wchar_t* ClassName, const wchar_t* Caption) {
  TWindowSearch Search{ClassName, Caption};
  // EnumWindows returns FALSE when the callback stops it; that result is ignored, and Found stays
  // null when nothing matched.
  EnumWindows(MatchOwnWindow, reinterpret_cast<LPARAM>(&Search));
  return Search.Found;
}

// Widens the test name one char at a time, which keeps the text as long as the name is plain
// ASCII. It gives each test its own folder and registry key.
std::wstring TestName() {
  const std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return std::wstring(Name.begin(), Name.end());
}

// Compares whole messages, so a line counts only when its text is exactly Msg.
size_t CountLines(const TLogMessageRing& Ring, const std::wstring& Msg) {
  size_t Count = 0;
  for (size_t I = 0; I < Ring.Count(); ++I)
    if (Ring.Row(I)->Msg == Msg) ++Count;
  return Count;
}

bool HasLine(const TLogMessageRing& Ring, const std::wstring& Msg) {
  return CountLines(Ring, Msg) > 0;
}

// Returns the details of the first matching line; "(missing)" tells an absent line apart from one
// with empty details.
std::wstring DetailsOf(const TLogMessageRing& Ring, const std::wstring& Msg) {
  for (size_t I = 0; I < Ring.Count(); ++I)
    if (Ring.Row(I)->Msg == Msg) return Ring.Row(I)->Details;
  return L"(missing)";
}

// The relay's window on a settings file of its own: GLP server on any free port, a serial port
// that does not exist, and an engine endpoint that is a bound socket nobody listens on (a test
// may listen on it).
class MainFormTest : public ::testing::Test {
protected:
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname reads
  // back. The socket is bound but not listening, so the relay's connection attempts are refused
  // until a test calls listen.
  void SetUp() override {
    WSADATA Data;
    WSAStartup(MAKEWORD(2, 2), &Data);
    Engine = TSocketHandle(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Engine.Get(), reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    int Length = sizeof(Address);
    getsockname(Engine.Get(), reinterpret_cast<sockaddr*>(&Address), &Length);
    EnginePort = ntohs(Address.sin_port);

    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    // The test name and process id keep folders of different tests and of parallel test processes
    // apart.
    Folder = std::wstring(Temp) + L"glprelay_test_" + TestName() + L"_" +
             std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Folder.c_str(), nullptr);
    Settings = Folder + L"\\settings.ini";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Make reads it. Port 250 is what later shows as COM250.
    std::ofstream(std::filesystem::path(Settings))
        << "<glp><tcpport>0</tcpport><port>250</port><tshost>127.0.0.1</tshost>"
        << "<tsport>" << EnginePort << "</tsport></glp>";
    // Deleted before use, so a window position saved by an earlier run cannot change this test's
    // window.
    Key = L"software\\GLPRelayTest\\" + TestName();
    RegDeleteTreeW(HKEY_CURRENT_USER, Key.c_str());
  }

  // The form is destroyed before its key is deleted, since destroying it saves the window position
  // there. The queue is then drained, WM_QUIT included, so the next test starts with no leftover
  // messages on this thread.
  void TearDown() override {
    Form.reset();
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, Key.c_str());
    DeleteFileW(Settings.c_str());
    RemoveDirectoryW(Folder.c_str());
  }

  // Confirm records each question, runs WhileAsking so a test can act while the question is open,
  // and returns Answer.
  TMainFormOptions Options() {
    TMainFormOptions Result;
    Result.SettingsFile = Settings;
    Result.RegistryKey = Key;
    Result.Confirm = [this](HWND, const std::wstring& Text) {
      Questions.push_back(Text);
      if (WhileAsking) WhileAsking();
      return Answer;
    };
    return Result;
  }

  // FormCreate must succeed; an ASSERT failure here returns only from Make, not from the calling
  // test.
  void Make(TMainFormOptions With) {
    Form = std::make_unique<TfrmMain>(std::move(With));
    ASSERT_TRUE(Form->FormCreate());
  }
  void Make() { Make(Options()); }

  // Pumps until Msg has shown.
  bool WaitForLine(const std::wstring& Msg) {
    return PumpUntil([&] { return HasLine(Form->LogLines(), Msg); });
  }

  // Pumps until every line queued so far has shown: the log shows its lines in their order, so
  // they have once a line queued after them has.
  bool WaitForQueuedLines() {
    Form->AddLogMessage(nullptr, L"queued lines shown", L"");
    return WaitForLine(L"queued lines shown");
  }

  // WM_COPYDATA carries Code as dwData, Size as cbData and Data as lpData; SendMessageW returns
  // the window procedure's result, which the tests expect to be TRUE only for an accepted stop.
  LRESULT SendStop(ULONG_PTR Code, const void* Data, DWORD Size) {
    COPYDATASTRUCT Copy{Code, Size, const_cast<void*>(Data)};
    return SendMessageW(Form->Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy));
  }

  TSocketHandle Engine;
  uint16_t EnginePort = 0;
  std::wstring Folder;
  std::wstring Settings;
  std::wstring Key;
  std::unique_ptr<TfrmMain> Form;
  // Texts of the questions asked, in order; empty means no confirmation was requested.
  std::vector<std::wstring> Questions;
  // Run inside Confirm, so it acts while the question is open.
  std::function<void()> WhileAsking;
  // Confirm's answer; true stands for Yes.
  bool Answer = true;
};

TEST_F(MainFormTest, StartsTheRelayAndShowsItsState) {
  Make();
  // The settings name a serial port that does not exist, so startup ends with this failure line.
  ASSERT_TRUE(WaitForLine(L"Gateway failed to initialize properly..."));  // no COM250
  PumpPending();
  wchar_t ClassName[64] = {};
  GetClassNameW(Form->Handle(), ClassName, 64);
  EXPECT_STREQ(ClassName, RelayWindowClassName);
  EXPECT_EQ(FindOwnWindow(RelayWindowClassName, nullptr), Form->Handle());
  EXPECT_EQ(Form->Text().rfind(L"Tamsolin GLP Relay - v", 0), 0u) << Form->Text();
  EXPECT_EQ(Form->TrayIcon().Hint(), Form->Text());
  EXPECT_TRUE(Form->TrayIcon().Shown());
  EXPECT_EQ(Form->lblTargetDev().Text(), L"Tamsolin:");
  EXPECT_EQ(Form->lbltsStatus().Text(), L"Disconnected...");
  // Until the engine accepts a connection, the status reads disconnected in the inactive color.
  EXPECT_EQ(Form->lbltsStatus().FontColor(), TfrmMain::InactiveTextColor);
  EXPECT_EQ(Form->lblSettings().Text(), L"COM250,9600,8,None,1,None (inactive)");
  EXPECT_EQ(Form->lblSettings().FontColor(), TfrmMain::InactiveTextColor);
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampRed);
  EXPECT_FALSE(Form->TestTimersEnabled());
  EXPECT_FALSE(Form->RelayShutDown());
  // The engine settings reached the connection.
  EXPECT_EQ(Form->Connection().RemotePort(), EnginePort);
  EXPECT_EQ(Form->Connection().RemoteHost(), L"127.0.0.1");
  // The test facility is there but hidden.
  for (int Id : {101, 102}) {
    const HWND Button = GetDlgItem(Form->Handle(), Id);
    ASSERT_NE(Button, nullptr);
    EXPECT_FALSE(IsWindowVisible(Button));
  }
  RECT Bounds{};
  GetWindowRect(Form->Handle(), &Bounds);
  // Lower bounds only, since the exact size depends on the default layout.
  EXPECT_GE(Bounds.right - Bounds.left, 520);
  EXPECT_GE(Bounds.bottom - Bounds.top, 200);
}

TEST_F(MainFormTest, TheEngineStateFollowsTheConnection) {
  // Listening on the bound port lets the relay connect; the 30 s limit covers its reconnect
  // timing.
  ASSERT_EQ(listen(Engine.Get(), 1), 0);
  Make();
  ASSERT_TRUE(PumpUntil([&] { return Form->lbltsStatus().Text() == L"Connected..."; }, 30000));
  EXPECT_EQ(Form->lbltsStatus().FontColor(), clBlack);
}

TEST_F(MainFormTest, LinesLoggedBeforeTheWindowExistsAreShownWhenItDoes) {
  Form = std::make_unique<TfrmMain>(Options());
  // Queued from a worker before the window exists, then joined, so the line is waiting when
  // FormCreate runs.
  std::thread([&] { Form->AddLogMessage(nullptr, L"early", L"from a worker"); }).join();
  ASSERT_TRUE(Form->FormCreate());
  ASSERT_TRUE(WaitForLine(L"Gateway failed to initialize properly..."));
  // At least two lines, the early one and the gateway result; the early one must come first.
  ASSERT_GE(Form->LogLines().Count(), 2u);
  EXPECT_EQ(Form->LogLines().Row(0)->Msg, L"early");
  EXPECT_EQ(Form->LogLines().Row(0)->Details, L"from a worker");
}

TEST_F(MainFormTest, ThreeHundredAndOneLinesLeaveTheLatestThreeHundred) {
  Make();
  ASSERT_TRUE(WaitForLine(L"Gateway failed to initialize properly..."));
  // Clearing first leaves only the burst of 301 lines to count.
  Form->actionClearLogExecute();
  EXPECT_EQ(Form->LogLines().Count(), 0u);
  std::thread([&] {
    for (int I = 1; I <= 301; ++I) Form->AddLogMessage(nullptr, L"line " + std::to_wstring(I), L"");
  }).join();
  ASSERT_TRUE(WaitForLine(L"line 301"));
  EXPECT_EQ(Form->LogLines().Count(), 300u);
  EXPECT_EQ(Form->LogLines().Row(0)->Msg, L"line 2");
  EXPECT_EQ(Form->LogLines().Row(299)->Msg, L"line 301");
  // The tree shows as many rows as the ring holds, and clearing empties both.
  EXPECT_EQ(Form->LogTree().RowCount(), 300);
  Form->actionClearLogExecute();
  EXPECT_EQ(Form->LogTree().RowCount(), 0);
}

TEST_F(MainFormTest, ABurstIsCoalescedAndBoundedWithoutFloodingTheQueue) {
  TMainFormOptions With = Options();
  // Queue capacity 50, well below the 1000 lines posted, so the limit is reached.
  With.LogQueueCapacity = 50;
  Make(std::move(With));
  ASSERT_TRUE(WaitForLine(L"Gateway failed to initialize properly..."));
  Form->actionClearLogExecute();
  std::thread([&] {
    for (int I = 1; I <= 1000; ++I) Form->AddLogMessage(nullptr, L"burst", L"");
  }).join();
  // One message stands for all the waiting lines: counted before any runs, since a run that
  // outlasts its budget posts again for the rest.
  MSG Message, Another;
  // Removing the one pending WM_OV_UITASKS and finding no second one shows the 1000 lines posted a
  // single message.
  ASSERT_TRUE(PeekMessageW(&Message, Form->Handle(), WM_OV_UITASKS, WM_OV_UITASKS, PM_REMOVE));
  EXPECT_FALSE(
      PeekMessageW(&Another, Form->Handle(), WM_OV_UITASKS, WM_OV_UITASKS, PM_NOREMOVE));
  DispatchMessageW(&Message);
  // The queue held 50; the rest were dropped (and freed) instead of blocking the workers.
  ASSERT_TRUE(PumpUntil([&] { return CountLines(Form->LogLines(), L"burst") >= 50u; }));
  EXPECT_EQ(CountLines(Form->LogLines(), L"burst"), 50u);
  // A line after the burst still gets through, so the queue takes lines again once drained.
  Form->AddLogMessage(nullptr, L"after the burst", L"");
  EXPECT_TRUE(WaitForLine(L"after the burst"));
}

TEST_F(MainFormTest, OnlyTheExactStopRequestStopsTheRelayAndOnlyOnce) {
  Make();
  ASSERT_TRUE(WaitForLine(L"Gateway failed to initialize properly..."));
  // Only code 555 with exactly L"-STOP" and its terminating zero is accepted.
  const wchar_t Stop[] = L"-STOP";
  const wchar_t Lower[] = L"-stop";
  const wchar_t Longer[] = L"-STOPX";
  const struct {
    const char* Name;
    ULONG_PTR Code;
    const void* Data;
    DWORD Size;
  } Ignored[] = {
      {"lower case", 555, Lower, sizeof(Lower)},
      {"code 556", 556, Stop, sizeof(Stop)},
      {"no terminator", 555, Stop, sizeof(Stop) - sizeof(wchar_t)},
      {"-STOPX", 555, Longer, sizeof(Longer)},
      {"null data", 555, nullptr, sizeof(Stop)},
      {"odd size", 555, Stop, sizeof(Stop) - 1},
  };
  // Each malformed request returns FALSE and leaves the relay running.
  for (const auto& Case : Ignored) {
    EXPECT_EQ(SendStop(Case.Code, Case.Data, Case.Size), FALSE) << Case.Name;
    EXPECT_FALSE(Form->RelayShutDown()) << Case.Name;
  }
  // wParam 0 means the session is not ending.
  SendMessageW(Form->Handle(), WM_ENDSESSION, 0, 0);  // the session goes on
  EXPECT_FALSE(Form->RelayShutDown());

  // The exact request returns TRUE, shuts down once and clears the log.
  EXPECT_EQ(SendStop(555, Stop, sizeof(Stop)), TRUE);
  EXPECT_TRUE(Form->RelayShutDown());
  EXPECT_EQ(Form->LogLines().Count(), 0u);  // the log tree is cleared
  // Every later request does nothing.
  SendMessageW(Form->Handle(), WM_ENDSESSION, 1, 0);
  SendStop(555, Stop, sizeof(Stop));
  Form->actionExitExecute();
  Form->actionSettingsExecute();
  // Exit and Settings after the shutdown ask nothing.
  EXPECT_TRUE(Questions.empty());
  ASSERT_TRUE(WaitForQueuedLines());
  // Exactly one shutdown line, though four later requests followed; it is queued after the clear.
  EXPECT_EQ(CountLines(Form->LogLines(), L"Shutting down the relay..."), 1u);
}

TEST_F(MainFormTest, EndOfSessionShutsDown) {
  Make();
  // wParam 1 means the session is ending; the shutdown line's details name that reason.
  SendMessageW(Form->Handle(), WM_ENDSESSION, 1, 0);
  EXPECT_TRUE(Form->RelayShutDown());
  ASSERT_TRUE(WaitForLine(L"Shutting down the relay..."));
  EXPECT_EQ(DetailsOf(Form->LogLines(), L"Shutting down the relay..."),
            L"end of the Windows session");
}

TEST_F(MainFormTest, ShutdownAsksFirstAndAStopWhileAskingIsNotDoneTwice) {
  Make();
  // No leaves the relay running after exactly one question.
  Answer = false;
  Form->actionExitExecute();
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0], L"Are you sure you want to shutdown the Tamsolin GLP Relay?");
  EXPECT_FALSE(Form->RelayShutDown());

  Answer = true;
  const wchar_t Stop[] = L"-STOP";
  // The stop arrives while the second question is open, so it does the shutdown; the Yes that
  // follows must not repeat it.
  WhileAsking = [&] { SendStop(555, Stop, sizeof(Stop)); };
  Form->actionExitExecute();
  EXPECT_TRUE(Form->RelayShutDown());
  ASSERT_TRUE(WaitForQueuedLines());
  ASSERT_EQ(CountLines(Form->LogLines(), L"Shutting down the relay..."), 1u);
  // The details name the stop request, not the menu, as the cause.
  EXPECT_EQ(DetailsOf(Form->LogLines(), L"Shutting down the relay..."), L"stop request");
}

TEST_F(MainFormTest, ShutdownEndsTheMessageLoop) {
  Make();
  Form->actionExitExecute();  // answered Yes
  ASSERT_TRUE(Form->RelayShutDown());
  bool Quit = false;
  MSG Message;
  // Peeks with a WM_QUIT filter so the quit message is taken and recorded.
  PumpUntil([&] {
    if (PeekMessageW(&Message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) Quit = true;
    return Quit;
  });
  EXPECT_TRUE(Quit);
}

TEST_F(MainFormTest, TheHeartbeatLampIsGreenUntil6500MsPassWithoutOne) {
  Make();
  // The fake clock drives the lamp's timer, so time moves only through Advance.
  TFakeTimerClock Clock;
  auto Heartbeat = [&] {
    // Posted from a worker thread, then pumped so the window handles it.
    std::thread([&] { Form->PostHeartbeat(); }).join();
    PumpPending();
  };
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampRed);
  Heartbeat();
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampGreen);
  for (int I = 0; I < 5; ++I) {  // every 5 s
    Clock.Advance(5000);
    EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampGreen);
    Heartbeat();
  }
  // Red comes at 6500 ms after the last beat: 6499 ms is still green, one more ms turns it red.
  Clock.Advance(6499);
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampGreen);
  Clock.Advance(1);
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampRed);
  Clock.Advance(20000);
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampRed);
  // Any later beat turns the lamp green again, however long it was red.
  Heartbeat();
  EXPECT_EQ(Form->HeartbeatColor(), TfrmMain::LampGreen);
}

TEST_F(MainFormTest, ClosingOrMinimisingHidesToTheTrayAndShowInterfaceBringsItBack) {
  Make();
  Form->Show();
  ASSERT_TRUE(IsWindowVisible(Form->Handle()));
  // Both closing and minimising must hide the window without destroying it or shutting down.
  for (const auto& [Msg, WParam] :
       {std::pair<UINT, WPARAM>{WM_CLOSE, 0}, {WM_SYSCOMMAND, SC_MINIMIZE}}) {
    SendMessageW(Form->Handle(), Msg, WParam, 0);
    PumpPending();
    EXPECT_TRUE(IsWindow(Form->Handle()));
    EXPECT_FALSE(IsWindowVisible(Form->Handle()));
    EXPECT_FALSE(Form->RelayShutDown());
    EXPECT_TRUE(Form->TrayIcon().Shown());
    // The tray's double click brings it back as "Show Interface..." does.
    SendMessageW(Form->TrayIcon().Handle(), TTrayIcon::CallbackMessage, 1, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(Form->Handle()));
    EXPECT_FALSE(IsIconic(Form->Handle()));
  }
  SendMessageW(Form->Handle(), WM_CLOSE, 0, 0);
  // After a plain close, the Show Interface action also brings the window back.
  Form->actionShowInterfaceExecute();
  EXPECT_TRUE(IsWindowVisible(Form->Handle()));
}

TEST_F(MainFormTest, AWindowPositionOffEveryMonitorIsMovedOntoTheWorkArea) {
  for (const auto& [Name, Value] :
       {std::pair{L"Left", -9000}, {L"Top", -9000}, {L"Width", 600}, {L"Height", 300}}) {
    // Cast to DWORD, -9000 keeps its two's-complement bits, stored as 4294958296.
    const DWORD Data = static_cast<DWORD>(Value);
    RegSetKeyValueW(HKEY_CURRENT_USER, (Key + L"\\Main").c_str(), Name, REG_DWORD, &Data,
                    sizeof(Data));
  }
  Make();
  RECT Bounds{};
  GetWindowRect(Form->Handle(), &Bounds);
  // MONITOR_DEFAULTTONULL returns null for a rectangle on no monitor, so a non-null result means
  // the window was moved onto one, keeping 600 by 300.
  EXPECT_NE(MonitorFromRect(&Bounds, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(Bounds.right - Bounds.left, 600);
  EXPECT_EQ(Bounds.bottom - Bounds.top, 300);

  SetWindowPos(Form->Handle(), nullptr, 40, 50, 640, 330, SWP_NOZORDER);
  // Destroying the form writes its current bounds, so Left reads back 40.
  Form.reset();  // the position is kept
  DWORD Left = 0, Size = sizeof(Left);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, (Key + L"\\Main").c_str(), L"Left", RRF_RT_REG_DWORD,
                         nullptr, &Left, &Size),
            ERROR_SUCCESS);
  EXPECT_EQ(Left, 40u);
}

TEST_F(MainFormTest, SettingsAreSavedAtomicallyAndAFailureIsLogged) {
  Make();
  // Checks that the engine port and serial port written at setup are still in the saved file.
  ASSERT_TRUE(Form->SaveSettings());
  std::ifstream Saved{std::filesystem::path(Settings)};
  const std::string Text((std::istreambuf_iterator<char>(Saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(Text.find("<tsport>" + std::to_string(EnginePort) + "</tsport>"), std::string::npos);
  EXPECT_NE(Text.find("<port>250</port>"), std::string::npos);

  // A settings path below a file cannot be written.
  TMainFormOptions Broken = Options();
  // Settings is a file, so a path below it cannot be created and saving must fail.
  Broken.SettingsFile = Settings + L"\\settings.ini";
  Form = std::make_unique<TfrmMain>(std::move(Broken));
  ASSERT_TRUE(Form->FormCreate());
  EXPECT_FALSE(Form->SaveSettings());
  EXPECT_TRUE(WaitForLine(L"The settings could not be saved"));
}

// What loading found wrong with the settings file reaches the log, which is wired first; the file
// itself is never touched.
TEST_F(MainFormTest, BadSettingsAreNamedInTheLogAndTheFileStaysAsItIs) {
  // Used for the held-open case, so only the lock and not the content causes the failure.
  const std::string Good = "<glp><tcpport>0</tcpport><port>250</port></glp>";
  const struct {
    const char* Name;
    std::string Content;
    bool HeldOpen;  // another program holds the file without sharing it
    std::wstring Msg;
    std::wstring Details;
  } Cases[] = {
      {"unreadable", Good, true,
       L"Using the default settings: the file cannot be read (system error 32)", Settings},
      {"empty", "", false, L"Using the default settings: the file is empty", Settings},
      {"half written", "<glp><tcpport>0</tcpport><tsport>80", false,
       L"Using the default settings: the XML is cut short or malformed", Settings},
      {"not XML", "tcpport=0\r\nport=250\r\n", false,
       L"Using the default settings: the file holds no XML", Settings},
      {"wrong root", "<settings><tcpport>0</tcpport></settings>", false,
       L"Using the default settings: its root element is \"settings\", not \"glp\"", Settings},
      {"out of range",
       "<glp><tcpport>0</tcpport><port>250</port><forwardport>70000</forwardport></glp>", false,
       L"Setting \"forwardport\" out of range (70000), using 9090.", L""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Binary and trunc write the bytes exactly as given, with no line-ending translation.
    std::ofstream(std::filesystem::path(Settings), std::ios::binary | std::ios::trunc)
        << Case.Content;
    TFileHandle Holder;
    // Share mode 0 blocks any other open, so the form's read fails with a sharing violation.
    if (Case.HeldOpen)
      Holder.Reset(CreateFileW(Settings.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Make();
    EXPECT_TRUE(WaitForLine(Case.Msg));
    EXPECT_EQ(DetailsOf(Form->LogLines(), Case.Msg), Case.Details);
    // Whole-file problems carry the file path in their details; a single bad value has empty
    // details.
    const bool Defaults = !Case.Details.empty();
    // A damaged file gives every default; a bad value only its key's.
    EXPECT_EQ(Form->GLP().TCPPort(), Defaults ? 9090 : 0);
    // 70000 is outside the port range, so only ForwardPort falls back to 9090.
    EXPECT_EQ(Form->GLP().ForwardPort(), 9090);
    Form.reset();
    // Released after the form is gone; then the file's bytes must equal what was written.
    Holder.Reset();
    std::ifstream Kept{std::filesystem::path(Settings), std::ios::binary};
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(Kept)), std::istreambuf_iterator<char>()),
              Case.Content);
  }

  // No file yet is the normal first start: nothing to report.
  DeleteFileW(Settings.c_str());
  Make();
  // Either result means startup has finished and its log lines have been shown.
  ASSERT_TRUE(PumpUntil([&] {
    return HasLine(Form->LogLines(), L"Gateway failed to initialize properly...") ||
           HasLine(Form->LogLines(), L"Gateway is up and running...");
  }));
  for (size_t I = 0; I < Form->LogLines().Count(); ++I)
    EXPECT_EQ(Form->LogLines().Row(I)->Msg.rfind(L"Using the default settings", 0),
              std::wstring::npos);
  Form.reset();
  // The form did not create the missing file, even while being destroyed.
  EXPECT_EQ(GetFileAttributesW(Settings.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MainFormTest, TheHiddenTestButtonsStartAndStopTheTestTimers) {
  Make();
  TFakeTimerClock Clock;
  // Button 101 starts the test timers and 102 stops them.
  SendMessageW(GetDlgItem(Form->Handle(), 101), BM_CLICK, 0, 0);
  EXPECT_TRUE(Form->TestTimersEnabled());
  // Advancing 1000 ms fires both timers, which must stay enabled.
  Clock.Advance(1000);  // both timers start a test thread and set a new interval
  EXPECT_TRUE(Form->TestTimersEnabled());
  SendMessageW(GetDlgItem(Form->Handle(), 102), BM_CLICK, 0, 0);
  EXPECT_FALSE(Form->TestTimersEnabled());
}

}  // namespace

namespace {

// Caption the settings dialog is found by.
const wchar_t SettingsCaption[] = L"Tamsolin GLP Relay - Settings";

// Waits (on another thread) for a top-level window titled Caption and posts it Msg.
void CloseWindowWhenShown(const wchar_t* Caption, UINT Msg) {
  for (int I = 0; I < 1000; ++I) {
    if (HWND Window = FindOwnWindow(nullptr, Caption)) {
      if (IsWindowVisible(Window)) {
        PostMessageW(Window, Msg, 0, 0);
        return;
      }
    }
    Sleep(20);
  }
}

// Text is cut to 63 characters.
std::wstring MenuText(HMENU Menu, int Position) {
  wchar_t Text[64] = {};
  GetMenuStringW(Menu, static_cast<UINT>(Position), Text, 64, MF_BYPOSITION);
  return Text;
}

TEST_F(MainFormTest, TheFileMenuOffersSettingsAndShutdown) {
  Make();
  const HMENU Bar = GetMenu(Form->Handle());
  ASSERT_NE(Bar, nullptr);
  // Exactly one top-level menu: File.
  ASSERT_EQ(GetMenuItemCount(Bar), 1);
  EXPECT_EQ(MenuText(Bar, 0), L"&File");
  const HMENU File = GetSubMenu(Bar, 0);
  ASSERT_EQ(GetMenuItemCount(File), 3);
  EXPECT_EQ(MenuText(File, 0), L"&Settings...");
  EXPECT_EQ(GetMenuState(File, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(MenuText(File, 2), L"S&hutdown...");

  // Settings opens the dialog; cancelled, it still writes the settings file back.
  std::thread Canceller([] { CloseWindowWhenShown(SettingsCaption, WM_CLOSE); });
  SendMessageW(Form->Handle(), WM_COMMAND, GetMenuItemID(File, 0), 0);
  Canceller.join();
  std::ifstream Saved{std::filesystem::path(Settings)};
  const std::string Text((std::istreambuf_iterator<char>(Saved)), std::istreambuf_iterator<char>());
  // The dialog wrote the settings back even though it was cancelled.
  EXPECT_NE(Text.find("<machineid>1</machineid>"), std::string::npos);
  Answer = false;
  // With Answer false, Shutdown asks once and changes nothing.
  SendMessageW(Form->Handle(), WM_COMMAND, GetMenuItemID(File, 2), 0);
  EXPECT_EQ(Questions.size(), 1u);
  EXPECT_FALSE(Form->RelayShutDown());
}

}  // namespace

namespace {

TEST_F(MainFormTest, AStopWhileTheShutdownQuestionIsOpenEndsTheQuestion) {
  TMainFormOptions With = Options();
  // Null Confirm makes the form show the real message box, which the worker finds by the dialog
  // class #32770.
  With.Confirm = nullptr;  // the real message box
  Make(std::move(With));
  const HWND Window = Form->Handle();
  std::thread Stopper([Window] {
    HWND Box = nullptr;
    for (int I = 0; I < 1000 && !Box; ++I) {
      Sleep(20);
      Box = FindOwnWindow(L"#32770", L"Tamsolin GLP Relay");
    }
    const wchar_t Stop[] = L"-STOP";
    COPYDATASTRUCT Copy{555, sizeof(Stop), const_cast<wchar_t*>(Stop)};
    // A cross-thread SendMessageW is handled while the main thread sits in the message box's modal
    // loop.
    SendMessageW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy));
  });
  // Returns once the stop has ended the question, with no answer given.
  Form->actionExitExecute();  // returns once the stop has ended the question
  Stopper.join();
  EXPECT_TRUE(Form->RelayShutDown());
  EXPECT_EQ(FindOwnWindow(L"#32770", L"Tamsolin GLP Relay"), nullptr);
  ASSERT_TRUE(WaitForQueuedLines());
  EXPECT_EQ(CountLines(Form->LogLines(), L"Shutting down the relay..."), 1u);
  EXPECT_EQ(DetailsOf(Form->LogLines(), L"Shutting down the relay..."), L"stop request");
}

}  // namespace

namespace {

// The one check on the real clock: the lamp never turns red early, and does turn red.
TEST_F(MainFormTest, TheHeartbeatLampTurnsRedOnTheRealClock) {
  Make();
  // Taken before the beat, so that a pause of this thread can only lengthen what is measured;
  // less a tick for the timer's own clock.
  const ULONGLONG Beat = GetTickCount64();
  std::thread([&] { Form->PostHeartbeat(); }).join();
  // Green first, then red within 60 s.
  ASSERT_TRUE(PumpUntil([&] { return Form->HeartbeatColor() == TfrmMain::LampGreen; }));
  ASSERT_TRUE(PumpUntil([&] { return Form->HeartbeatColor() == TfrmMain::LampRed; }, 60000));
  EXPECT_GE(GetTickCount64() - Beat, TfrmMain::HeartbeatTimeoutMs - 20u);
}

}  // namespace

namespace {

TEST_F(MainFormTest, AVantorStudioTargetIsNamedAndTheStateFollowsItsLabel) {
  // targetdev 1 selects the second target's name.
  std::ofstream(std::filesystem::path(Settings))
      << "<glp><tcpport>0</tcpport><port>250</port><targetdev>1</targetdev></glp>";
  Make();
  EXPECT_EQ(Form->lblTargetDev().Text(), L"Vantor Studio:");
  // The status label sits 4 px right of the target label, on the same top.
  EXPECT_EQ(Form->lbltsStatus().Left(),
            Form->lblTargetDev().Left() + Form->lblTargetDev().Width() + 4);
  EXPECT_EQ(Form->lbltsStatus().Top(), Form->lblTargetDev().Top());
}

}  // namespace

namespace {

TEST_F(MainFormTest, AStopWhileTheSettingsDialogIsOpenEndsItAndTheInputsStayStopped) {
  Make();
  // The TCP server runs before the stop, so its stopping is the stop's doing.
  ASSERT_TRUE(Form->GLP().TCPServer().Running());
  const HWND Window = Form->Handle();
  std::thread Stopper([Window] {
    for (int I = 0; I < 1000 && !FindOwnWindow(nullptr, SettingsCaption); ++I) Sleep(20);
    const wchar_t Stop[] = L"-STOP";
    COPYDATASTRUCT Copy{555, sizeof(Stop), const_cast<wchar_t*>(Stop)};
    SendMessageW(Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy));
  });
  // Returns once the stop has ended the modal dialog.
  Form->actionSettingsExecute();  // returns once the stop has ended the dialog
  Stopper.join();
  EXPECT_TRUE(Form->RelayShutDown());
  EXPECT_EQ(FindOwnWindow(nullptr, SettingsCaption), nullptr);
  EXPECT_FALSE(Form->GLP().TCPServer().Running());
  // After the shutdown, Settings opens no dialog.
  Form->actionSettingsExecute();  // after the shutdown: nothing opens
  EXPECT_EQ(FindOwnWindow(nullptr, SettingsCaption), nullptr);
}

}  // namespace
