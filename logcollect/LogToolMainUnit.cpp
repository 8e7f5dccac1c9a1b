/*
 * Builds the collector window, fills it from the collector's stored settings and detected
 * applications, and drives collection and upload. Collect or Upload copies the fields into the
 * collector, sets FBusy and hands one job to the worker thread through FWork under FWorkLock. The
 * collector's log and progress callbacks go through Report: on the window's thread they are
 * applied and shown at once, while from the worker they are posted to the task queue, kept in
 * FReportedLines and FReportedProgress, and shown by ShowReports when a run of tasks ends. The
 * job's last task is posted after all its reports; it shows what remains, clears FBusy and calls
 * Done. Closing is refused while busy, and destruction joins the worker before it stores the
 * fields and writes the settings.
 */
#include "logcollect/LogToolMainUnit.h"

#include "controls/tsColors.h"
#include "foundation/ovVersionInfo.h"
#include "logcollect/tsLogTools.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>

namespace {

const TColor CommentsColor = RGB(219, 219, 219);
const TColor ButtonBorderColor = RGB(87, 87, 87);
const TColor ButtonGradientTop = RGB(209, 209, 209);
const TColor ButtonGradientBottom = RGB(146, 146, 146);
// Progress units per detected application: with 4 applications the bar runs from 0 to 120.
const int ProgressPerApp = 30;

void SetControlId(TWindow& Control, int Id) { SetWindowLongPtrW(Control.Handle(), GWLP_ID, Id); }

// Whether Text holds more than blanks and control characters.
bool HasText(const std::wstring& Text) {
  // Character codes up to the space count as empty, so "  \t" gives false and " x" gives true.
  return std::any_of(Text.begin(), Text.end(), [](wchar_t C) { return C > L' '; });
}

}  // namespace

TMainForm::TMainForm() = default;

TMainForm::~TMainForm() { Destroy(); }

bool TMainForm::CreateMainForm() {
  // Recorded first because Report compares the caller's thread against it, and the collector can
  // already report on this thread during FormCreate.
  FUIThread = GetCurrentThreadId();
  FFont = MakeFont(L"Tahoma", 8);
  FBigFont = MakeFont(L"Tahoma", 11);
  if (!CreateForm(L"Tamsolin Log Collection Tool", 943, 745)) return false;
  SetColor(tsFormColor);
  SetFont(FFont.Get());
  CreateControls();
  // Runs only after every control exists, because FormCreate fills the controls from the
  // collector.
  FormCreate();
  return true;
}

TLabel& TMainForm::AddLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption) {
  // The form owns each label through FLabels, so the returned reference stays valid while the form
  // lives; lblHost and lblIP keep such pointers.
  FLabels.push_back(std::make_unique<TLabel>(Host, Left, Top, Caption));
  FLabels.back()->SetTransparent(true);
  return *FLabels.back();
}

void TMainForm::CreateControls() {
  auto Group = [&](TovGroupBox& Box, TWindow& Parent, int Left, int Top, const wchar_t* Caption,
                   int Width, int Height) {
    Box.CreateIn(Parent, Left, Top, Caption, Width, Height);
    Box.SetColor(tsGroupColor);
    Box.SetColorTop(tsFormColor);
    Box.SetColorBorder(tsGroupBorderColor);
  };
  auto Edit = [&](TovEdit& Control, TWindow& Parent, int Left, int Top, int Width, int Id) {
    Control.CreateIn(Parent, Left, Top, Width);
    SetControlId(Control, Id);
  };

  // Site information.
  Group(ovGroupBox1, *this, 8, 8, L"Site Information", 615, 300);
  AddLabel(ovGroupBox1, 12, 28, L"Machine Description:");
  Edit(editDesc, ovGroupBox1, 168, 24, 300, idEditDesc);
  // The description is capped at 150 characters here and the station at 30 below.
  editDesc.Perform(EM_LIMITTEXT, 150);
  AddLabel(ovGroupBox1, 168, 46, L"e.g. Pelmark Bridge, Kendry Vault, Channel 1/2, etc..");
  AddLabel(ovGroupBox1, 12, 68, L"Station Name / Call Letters:");
  Edit(editStation, ovGroupBox1, 168, 64, 200, idEditStation);
  editStation.Perform(EM_LIMITTEXT, 30);
  AddLabel(ovGroupBox1, 12, 96, L"Contact Person:");
  Edit(editContact, ovGroupBox1, 168, 92, 300, idEditContact);
  AddLabel(ovGroupBox1, 12, 124, L"Email Address:");
  Edit(editEmail, ovGroupBox1, 168, 120, 300, idEditEmail);
  AddLabel(ovGroupBox1, 12, 152, L"Phone Number:");
  Edit(editPhone, ovGroupBox1, 168, 148, 200, idEditPhone);
  AddLabel(ovGroupBox1, 12, 180, L"Approximate Time of Issue:");
  Edit(editTime, ovGroupBox1, 168, 176, 200, idEditTime);
  AddLabel(ovGroupBox1, 12, 208, L"Comments / Reason for \r\nSending Logs:");
  // ES_WANTRETURN lets Enter start a new line in the comments.
  richeditComments.CreateIn(ovGroupBox1, RECT{168, 204, 603, 288},
                            WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
  SetControlId(richeditComments, idRichEditComments);
  richeditComments.SetColor(CommentsColor);

  // The buttons, right of the site group.
  auto Button = [&](TovButton& Control, int Left, int Top, int Width, int Height,
                    const wchar_t* Caption, int Id, bool Big) {
    Control.CreateIn(*this, Left, Top, Caption, Width, Height);
    SetControlId(Control, Id);
    Control.SetBorderColor(ButtonBorderColor);
    Control.SetGradientTop(ButtonGradientTop);
    Control.SetGradientBottom(ButtonGradientBottom);
    Control.SetHotTrack(true);
    if (Big) Control.SetFont(FBigFont.Get());
  };
  Button(btnCollect, 631, 14, 148, 44, L"Collect Logs", idButtonCollect, true);
  Button(btnUpload, 787, 14, 148, 44, L"Upload to Kestrane FTP", idButtonUpload, true);
  Button(btnExplore, 631, 64, 304, 26, L"Open Log Folder...", idButtonExplore, false);
  btnCollect.OnClick = [this](TControl&) { btnCollectClick(); };
  btnUpload.OnClick = [this](TControl&) { btnUploadClick(); };
  btnExplore.OnClick = [this](TControl&) { btnExploreClick(); };
  // Upload starts disabled; UpdateButtons enables it once the collector has an archive name.
  btnUpload.SetEnabled(false);

  // Network info and connection settings.
  ovPanel1.CreateIn(*this, 631, 98, L"", 304, 210);
  ovPanel1.SetParentColor(true);
  ovPanel1.SetDrawLines(TLines{});
  Group(ovGroupBox2, ovPanel1, 0, 0, L"Network Info:", 304, 64);
  AddLabel(ovGroupBox2, 12, 22, L"Hostname:");
  // The value labels start empty; ShowHostInfo fills them.
  lblHost = &AddLabel(ovGroupBox2, 90, 22, L"");
  AddLabel(ovGroupBox2, 12, 42, L"IP Address:");
  lblIP = &AddLabel(ovGroupBox2, 90, 42, L"");
  Group(ovGroupBox4, ovPanel1, 0, 72, L"Connection Settings", 304, 138);
  cbProxy.CreateIn(ovGroupBox4, 12, 22, L"Use FTP Proxy", 150, 17);
  SetControlId(cbProxy, idCheckProxy);
  cbProxy.OnChange = [this](TControl&) { cbProxyChange(); };
  AddLabel(ovGroupBox4, 12, 51, L"Host:");
  Edit(editProxy, ovGroupBox4, 90, 47, 200, idEditProxy);
  editProxy.OnChange = [this](TControl&) { editProxyChange(); };
  AddLabel(ovGroupBox4, 12, 79, L"Port:");
  spinPort.CreateIn(ovGroupBox4, 90, 75, 80);
  SetControlId(spinPort, idSpinPort);
  spinPort.SetMinValue(0);
  spinPort.SetMaxValue(65535);
  // The port accepts 0 to 65535 and starts at 21, the FTP port, until LoadFromCollector puts the
  // stored one.
  spinPort.SetValueForced(21);
  spinPort.OnChange = [this](TControl&) { spinPortChange(); };
  AddLabel(ovGroupBox4, 12, 107, L"NTP Server:");
  Edit(editNTP, ovGroupBox4, 90, 103, 200, idEditNTP);
  // LoadFromCollector later overwrites this with the collector's stored host.
  editNTP.SetText(DefaultNTPHost);
  editNTP.OnExitEvent = [this](TControl&) { editNTPExit(); };

  // Both fields gate the Collect button, so a change to either refreshes the buttons.
  editStation.OnChange = [this](TControl&) { editStationChange(); };
  editDesc.OnChange = [this](TControl&) { editStationChange(); };

  // Detected applications.
  Group(ovGroupBox3, *this, 8, 316, L"Detected Applications", 927, 190);
  FeatureTree.CreateIn(ovGroupBox3, RECT{8, 20, 919, 182});
  SetControlId(FeatureTree, idFeatureTree);
  FeatureTree.AddColumn(L"Application", 300);
  FeatureTree.AddColumn(L"Version", 100);
  FeatureTree.AddColumn(L"Folder", 627);
  FeatureTree.SetFullRowSelect(true);
  FeatureTree.SetGridLines(true);
  FeatureTree.SetBackgroundColor(tsGroupColor);
  FeatureTree.OnDrawCell = [this](const TCellPaint& Info) { FeatureTreeDrawNode(Info); };
  FeatureTree.OnDrawHeader = [this](const THeaderPaint& Info) {
    FeatureTreeAdvancedHeaderDraw(Info);
  };
  // The scroll bar attaches to the list's window handle, so the list must already be created.
  ovScrollBar1.SetTarget(FeatureTree.Handle());

  // Log and progress.
  AddLabel(*this, 8, 514, L"Log:");
  ovMemo1.CreateIn(*this, 8, 530, 927, 170);
  SetControlId(ovMemo1, idMemoLog);
  ovScrollBar2.SetTarget(ovMemo1.Handle());
  AddLabel(*this, 8, 717, L"Progress:");
  Progress.CreateIn(*this, 64, 713, 871, 20);
  SetControlId(Progress, idProgress);
}

void TMainForm::FormCreate() {
  SetText(L"Tamsolin Log Collector - " + GetAppVersionText(L"v"));
  ovMemo1.Clear();
  lblHost->SetText(L"");
  lblIP->SetText(L"");
  editTime.SetText(L"");
  // Set before the worker exists, so the pace applies from the first report.
  SetTaskPace(ReportPaceMs);
  FWorker = MakeThread<TSignalThread>("CollectorWork");
  // The worker runs WorkerExecute only when SignalStart is called.
  FWorker->OnExecute = [this](TSignalThread*) { WorkerExecute(); };
  // Creating the collector asks the time server, which logs its line into the memo. A
  // collector that could not read its settings is never kept: closing would store its blanks.
  auto Tracepack = std::make_unique<TCollectLog>(
      [this](TCollectLog* Sender, const std::wstring& Msg) { CollectorLog(Sender, Msg); },
      [this](TCollectLog* Sender, int Value) { CollectorProgress(Sender, Value); });
  Tracepack->Initialize();
  FTracepack = std::move(Tracepack);
  // The fields are filled before UpdateButtons, which judges Station and Description by their
  // text.
  LoadFromCollector();
  ShowHostInfo();
  FillApplicationTree();
  UpdateButtons();
  UpdateProxyControls();
  ApplyNTPHost();
}

void TMainForm::Init(const std::wstring& Station, const std::wstring& Desc) {
  if (!Station.empty()) editStation.SetText(Station);
  if (!Desc.empty()) editDesc.SetText(Desc);
  // Text set from code raises no change event.
  UpdateButtons();
}

void TMainForm::FormDestroy() {
  // The worker is joined before the collector is touched here, so no other thread uses it while
  // the fields are stored.
  Tasks().Close();  // a worker waiting for room gives up, so it can be joined
  if (FWorker) FWorker->Shutdown();
  FBusy = false;
  if (!FTracepack) return;
  StoreToCollector();
  try {
    FTracepack->WriteSettings();
  } catch (const std::exception&) {
    // The window is going; settings the registry refuses stay as they were.
  }
  FTracepack.reset();
}

bool TMainForm::OnCloseQuery() {
  // The work has the collector; closing waits until it is done.
  if (FBusy) {
    MessageBeep(MB_ICONWARNING);
    return false;
  }
  // Accepting the close also ends the message loop.
  PostQuitMessage(0);
  return true;
}

void TMainForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SETCURSOR:
      // Only the client area gets the hourglass; other parts of the window keep their default
      // cursors.
      if (FBusy && LOWORD(Message.LParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // TRUE tells Windows the cursor is set, so default handling does not replace it.
        Message.Result = TRUE;
        return;
      }
      break;
    default:
      break;
  }
  TForm::WndProc(Message);
}

void TMainForm::btnCollectClick() {
  if (FBusy || !FTracepack) return;
  // The work reads the collector's fields, so the current texts, comments and issue time are
  // copied in first.
  StoreToCollector();
  RunCollection();
}

void TMainForm::RunCollection() {
  // At least 1, so that a machine without applications still shows a bar that fills.
  Progress.SetRange(0, std::max(1, FTracepack->Apps().Count() * ProgressPerApp));
  Progress.SetPosition(0);
  RunInBackground([this] { FTracepack->CollectLogs(); },
                  [this](const TWorkResult& Result) {
                    // Success fills the bar, whatever value was last reported.
                    if (!Result.Raised)
                      Progress.SetPosition(Progress.Max());
                    else
                      ShowMessageBox(L"Error creating log archive:" + Result.Message,
                                     MB_OK | MB_ICONERROR);
                    UpdateButtons();
                  });
}

void TMainForm::btnUploadClick() {
  if (FBusy || !FTracepack) return;
  Progress.SetPosition(0);
  // The check box may have been toggled by a key that raised no change: read it now.
  UpdateProxyControls();
  // Nothing is uploaded when the archive is missing or empty; the bar has already been reset to 0.
  if (FTracepack->ZipfileSize() <= 0) return;
  Progress.SetRange(0, FTracepack->UploadProgressMax());
  // Shared by the worker's closure and Done; Done is posted only after the work returns, so it
  // reads the final value. A false result that raised nothing shows no message.
  auto Uploaded = std::make_shared<bool>(false);
  RunInBackground(
      [this, Uploaded] { *Uploaded = FTracepack->UpLoadFile(); },
      [this, Uploaded](const TWorkResult& Result) {
        if (Result.Raised) {
          AddLogLine(Result.Message);
          ShowMessageBox(std::wstring(L"Failed uploading logs.  You may email them to ") +
                             SupportEmail + L" instead.",
                         MB_OK | MB_ICONERROR);
          // After a failure the folder is opened so the archive can be sent another way.
          OpenLogFolder();
        } else if (*Uploaded) {
          UpdateButtons();
          ShowMessageBox(std::wstring(L"Please contact Kestrane Technical Support at ") +
                             SupportEmail + L"\r\nto notify them that logs have been uploaded.",
                         MB_OK | MB_ICONINFORMATION);
        }
      });
}

void TMainForm::btnExploreClick() { OpenLogFolder(); }

void TMainForm::OpenLogFolder() {
  if (!FTracepack) return;
  ShellExecuteW(Handle(), L"open", L"explorer.exe",
                ShellFolderArgument(FTracepack->LogFolder()).c_str(), nullptr, SW_SHOWNORMAL);
}

void TMainForm::editNTPExit() { ApplyNTPHost(); }

void TMainForm::LoadFromCollector() {
  // Comments and issue time are never loaded here: the form starts them empty, and
  // StoreToCollector only writes them.
  editDesc.SetText(FTracepack->Desc());
  editStation.SetText(FTracepack->Station());
  editContact.SetText(FTracepack->Contact());
  editEmail.SetText(FTracepack->Email());
  editPhone.SetText(FTracepack->Phone());
  cbProxy.SetChecked(FTracepack->Proxy());
  editProxy.SetText(FTracepack->ProxyHost());
  spinPort.SetValueForced(FTracepack->ProxyPort());
  editNTP.SetText(FTracepack->NTPHost());
}

void TMainForm::StoreToCollector() {
  FTracepack->SetDesc(editDesc.Text());
  FTracepack->SetStation(editStation.Text());
  FTracepack->SetContact(editContact.Text());
  FTracepack->SetEmail(editEmail.Text());
  FTracepack->SetPhone(editPhone.Text());
  FTracepack->SetProxy(cbProxy.Checked());
  FTracepack->SetProxyHost(editProxy.Text());
  FTracepack->SetProxyPort(spinPort.Value());
  FTracepack->SetNTPHost(editNTP.Text());
  FTracepack->SetComments(CommentsText());
  FTracepack->SetIssueTime(editTime.Text());
}

std::wstring TMainForm::CommentsText() const {
  // Line breaks as CR LF, as the archive's other lines have them.
  GETTEXTLENGTHEX Length{GTL_USECRLF | GTL_NUMCHARS | GTL_PRECISE, 1200};
  const LRESULT Count = SendMessageW(richeditComments.Handle(), EM_GETTEXTLENGTHEX,
                                     reinterpret_cast<WPARAM>(&Length), 0);
  if (Count <= 0) return L"";
  // One extra character holds the terminating null, and cb is in bytes: a text of 5 characters
  // gets a buffer of 6 and cb of 12.
  std::wstring Text(static_cast<size_t>(Count) + 1, L'\0');
  GETTEXTEX Get{};
  Get.cb = static_cast<DWORD>(Text.size() * sizeof(wchar_t));
  Get.flags = GT_USECRLF;
  Get.codepage = 1200;
  const LRESULT Got =
      SendMessageW(richeditComments.Handle(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&Get),
                   reinterpret_cast<LPARAM>(Text.data()));
  // Got counts the characters copied without the null, so the resize drops the null and any unused
  // tail; a failed call gives an empty text.
  Text.resize(static_cast<size_t>(std::max<LRESULT>(Got, 0)));
  return Text;
}

void TMainForm::ShowHostInfo() {
  lblHost->SetText(FTracepack->HostName());
  lblIP->SetText(FTracepack->IP());
}

void TMainForm::UpdateProxyControls() {
  const bool On = cbProxy.Checked();
  editProxy.SetEnabled(On);
  spinPort.SetEnabled(On);
  // The edits follow the check box even while work runs.
  if (FBusy || !FTracepack) return;  // the worker has the collector; the upload reads it again
  FTracepack->SetProxy(On);
  if (On) {
    FTracepack->SetProxyHost(editProxy.Text());
    FTracepack->SetProxyPort(spinPort.Value());
  }
}

void TMainForm::ApplyNTPHost() {
  if (FBusy || !FTracepack) return;  // collecting and closing apply it again
  FTracepack->SetNTPHost(editNTP.Text());
}

void TMainForm::FillApplicationTree() {
  // Rows are the collector's applications in list order; the list keeps only their number.
  FeatureTree.SetRowCount(FTracepack->Apps().Count());
}

void TMainForm::FeatureTreeDrawNode(const TCellPaint& PaintInfo) {
  // A row index past the collector's list draws nothing.
  if (!FTracepack || PaintInfo.Row >= FTracepack->Apps().Count()) return;
  const TtsApplication& App = FTracepack->Apps().Items(PaintInfo.Row);
  // Column 0 shows the name, column 1 the version and any other column the folder.
  const std::wstring* Text = PaintInfo.Column == 0   ? &App.FName
                             : PaintInfo.Column == 1 ? &App.FVersion
                                                     : &App.FFolder;
  RECT R = PaintInfo.Content;
  // Two pixels of padding on each side; the clear brush leaves the cell's background behind the
  // text, and DT_NOPREFIX keeps an ampersand literal.
  InflateRect(&R, -2, 0);
  PaintInfo.Canvas.SetBrushClear();
  PaintInfo.Canvas.DrawText(*Text, R, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void TMainForm::FeatureTreeAdvancedHeaderDraw(const THeaderPaint& PaintInfo) {
  DrawHeaderBackground(PaintInfo);
}

void TMainForm::UpdateButtons() {
  btnCollect.SetEnabled(!FBusy && HasText(editStation.Text()) && HasText(editDesc.Text()));
  // Upload needs the archive name set by a finished collection.
  btnUpload.SetEnabled(!FBusy && FTracepack && !FTracepack->ZipName().empty());
  btnExplore.SetEnabled(!FBusy);
}

void TMainForm::AddLogLine(const std::wstring& Line) { ovMemo1.AddLine(Line); }

void TMainForm::CollectorLog(TCollectLog*, const std::wstring& Msg) {
  // Msg is copied into the note, because a posted note runs after this call has returned.
  Report([this, Msg] { ReportLine(Msg); });
}

void TMainForm::CollectorProgress(TCollectLog*, int Value) {
  Report([this, Value] { FReportedProgress = Value; });
}

void TMainForm::Report(std::function<void()> Note) {
  // On the window's thread, as during FormCreate, the note is applied and shown at once; from the
  // worker it waits in the queue.
  if (GetCurrentThreadId() == FUIThread) {
    Note();
    ShowReports();
  } else {
    // No line is dropped: closing the window closes the queue, which ends the wait.
    Tasks().Post(std::move(Note), INFINITE);
  }
}

void TMainForm::ReportLine(const std::wstring& Line) {
  FReportedLines += Line;
  FReportedLines += L"\r\n";
  // At 200 waiting lines they go to the memo without waiting for the run of tasks to end, which
  // keeps each append bounded.
  if (++FReportedLineCount >= MaxLinesPerAppend) ShowReportedLines();
}

void TMainForm::ShowReportedLines() {
  // With nothing waiting the memo is left alone, so it gets no empty append.
  if (!FReportedLineCount) return;
  ovMemo1.AddText(FReportedLines);
  FReportedLines.clear();
  FReportedLineCount = 0;
}

void TMainForm::ShowReports() {
  ShowReportedLines();
  if (FReportedProgress) {
    const int Value = *FReportedProgress;
    FReportedProgress.reset();
    // A negative value means done and fills the bar: -1 with a maximum of 120 gives 120.
    Progress.SetPosition(Value < 0 ? Progress.Max() : Value);
  }
}

void TMainForm::RunInBackground(std::function<void()> Work,
                                std::function<void(const TWorkResult&)> Done) {
  // Set before UpdateButtons so every button is disabled, and before the worker starts so closing
  // and the proxy and NTP handlers treat the collector as taken.
  FBusy = true;
  UpdateButtons();
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  auto Job = [this, Work = std::move(Work), Done = std::move(Done)] {
    TWorkResult Result;
    try {
      Work();
    } catch (const std::exception& Error) {
      Result.Raised = true;
      Result.Message = MessageOf(Error);
    } catch (...) {
      Result.Raised = true;
      Result.Message = L"Unknown error";
    }
    // Queued behind every line and progress value of the work, which are shown first.
    Tasks().Post(
        [this, Result, Done] {
          ShowReports();
          // Cleared before Done, so the buttons Done refreshes and any new click see the form
          // idle.
          FBusy = false;
          SetCursor(LoadCursorW(nullptr, IDC_ARROW));
          Done(Result);
          UpdateButtons();
        },
        INFINITE);
  };
  {
    // The lock guards only the handover of the job.
    TLockGuard Guard(FWorkLock);
    FWork = std::move(Job);
  }
  FWorker->SignalStart();
}

void TMainForm::WorkerExecute() {
  std::function<void()> Work;
  {
    TLockGuard Guard(FWorkLock);
    // Swapping empties FWork, so a start with no new job runs nothing, and the lock is released
    // before the work runs.
    Work.swap(FWork);
  }
  if (Work) Work();
}

void TMainForm::ShowMessageBox(const std::wstring& Text, UINT Type) {
  // The caption follows the icon bits: MB_ICONERROR gives Error, any other icon gives Information.
  const wchar_t* Caption = (Type & MB_ICONMASK) == MB_ICONERROR ? L"Error" : L"Information";
  MessageBoxW(Handle(), Text.c_str(), Caption, Type);
}
