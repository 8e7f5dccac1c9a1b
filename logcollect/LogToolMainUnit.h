#pragma once
// The window of tracepack: the machine's network identity and the detected applications, the
// site data to type or correct, and the buttons that collect the archive, upload it and open
// the output folder. Collecting and uploading run on a worker thread while the window stays
// responsive: the buttons are disabled meanwhile, and log lines, progress and the end of the
// work come back to the window through its task queue in the order they happened. The queue
// runs at a pace: the lines of one run go into the memo as one append and the bar takes the
// latest value once, so the window answers and paints whatever the work reports.

#include "controls/ovButton.h"
#include "controls/ovCheckBox.h"
#include "controls/ovEditUnit.h"
#include "controls/ovGroupBox.h"
#include "controls/ovPanelUnit.h"
#include "controls/ovScrollBars.h"
#include "controls/ovSpinEditUnit.h"
#include "controls/tsVirtualTreeTools.h"
#include "foundation/ovThreads.h"
#include "logcollect/tsLogCollect.h"
#include "platform/ovForm.h"
#include "platform/ovGdi.h"
#include "platform/ovLabel.h"
#include "platform/ovMemo.h"
#include "platform/ovProgressBar.h"
#include "platform/ovRichEdit.h"
#include "platform/ovVirtualList.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Control ids, so that tools and tests outside the process can find the controls.
enum TMainFormControlId {
  idEditDesc = 101,
  idEditStation,
  idEditContact,
  idEditEmail,
  idEditPhone,
  idEditTime,
  idRichEditComments,
  idCheckProxy = 110,
  idEditProxy,
  idSpinPort,
  idEditNTP,
  idFeatureTree = 120,
  idButtonCollect = 130,
  idButtonUpload,
  idButtonExplore,
  idMemoLog = 140,
  idProgress,
};

// An edit that reports the focus leaving it.
class TExitNotifyingEdit : public TovEdit {
public:
  TNotifyEvent OnExitEvent;

protected:
  void OnExit() override {
    TovEdit::OnExit();
    if (OnExitEvent) OnExitEvent(*this);
  }
};

class TMainForm : public TForm {
public:
  TMainForm();
  ~TMainForm() override;

  // Makes the hidden window and its controls, then FormCreate. Raises when the collector
  // cannot read its settings.
  bool CreateMainForm();
  // Station and description from the command line: a non-empty one replaces its field.
  void Init(const std::wstring& Station, const std::wstring& Desc);

protected:
  void WndProc(TMessage& Message) override;
  bool OnCloseQuery() override;
  void OnDestroy() override { FormDestroy(); }
  void OnTasksRun(size_t) override { ShowReports(); }

private:
  // How often the work's reports are shown while it runs.
  static constexpr UINT ReportPaceMs = 100;
  // Reported lines go into the memo at the latest when this many wait: one append of them
  // costs the window about as long as a run of tasks may take.
  static constexpr int MaxLinesPerAppend = 200;

  void CreateControls();
  void FormCreate();
  void FormDestroy();
  void btnCollectClick();
  void btnUploadClick();
  void btnExploreClick();
  void editStationChange() { UpdateButtons(); }
  void cbProxyChange() { UpdateProxyControls(); }
  void editProxyChange() { UpdateProxyControls(); }
  void spinPortChange() { UpdateProxyControls(); }
  void editNTPExit();

  void LoadFromCollector();
  void StoreToCollector();
  void ShowHostInfo();
  void UpdateProxyControls();
  void ApplyNTPHost();
  void FillApplicationTree();
  void UpdateButtons();
  void RunCollection();
  void AddLogLine(const std::wstring& Line);
  void CollectorLog(TCollectLog* Sender, const std::wstring& Msg);
  void CollectorProgress(TCollectLog* Sender, int Progress);
  void FeatureTreeDrawNode(const TCellPaint& PaintInfo);
  void FeatureTreeAdvancedHeaderDraw(const THeaderPaint& PaintInfo);
  void OpenLogFolder();

  // The end of a piece of background work: whether it raised, and its message.
  struct TWorkResult {
    bool Raised = false;
    std::wstring Message;
  };
  // Runs Work on the worker with the buttons disabled and the hourglass shown; Done runs on
  // this thread after every line and progress value Work reported.
  void RunInBackground(std::function<void()> Work, std::function<void(const TWorkResult&)> Done);
  void WorkerExecute();
  // Keeps what the work reported (Note runs on this thread: at once when called on it, else
  // through the task queue, waiting for room while the window is behind); ShowReports puts it
  // on screen, at once on this thread, else at the end of the run of tasks.
  void Report(std::function<void()> Note);
  void ReportLine(const std::wstring& Line);
  void ShowReportedLines();
  void ShowReports();
  std::wstring CommentsText() const;
  void ShowMessageBox(const std::wstring& Text, UINT Type);
  TLabel& AddLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption);

  std::unique_ptr<TCollectLog> FTracepack;

  TGdiFont FFont;
  TGdiFont FBigFont;
  std::vector<std::unique_ptr<TLabel>> FLabels;
  TovGroupBox ovGroupBox1;
  TovEdit editDesc, editStation, editContact, editEmail, editPhone, editTime;
  TovRichEdit richeditComments;
  TovPanel ovPanel1;
  TovGroupBox ovGroupBox2;
  TLabel* lblHost = nullptr;
  TLabel* lblIP = nullptr;
  TovGroupBox ovGroupBox4;
  TovCheckBox cbProxy;
  TovEdit editProxy;
  TovSpinEditInteger spinPort;
  TExitNotifyingEdit editNTP;
  TovGroupBox ovGroupBox3;
  TVirtualList FeatureTree;
  TovScrollBar ovScrollBar1;
  TovButton btnCollect, btnUpload, btnExplore;
  TovMemo ovMemo1;
  TovScrollBar ovScrollBar2;
  TovProgressBar Progress;

  // Reported and not yet shown: lines (each ending in CR LF) and the latest progress value.
  std::wstring FReportedLines;
  int FReportedLineCount = 0;
  std::optional<int> FReportedProgress;

  DWORD FUIThread = 0;
  std::unique_ptr<TSignalThread> FWorker;
  TCriticalSection FWorkLock;
  std::function<void()> FWork;  // under FWorkLock
  bool FBusy = false;           // work is running; the collector belongs to the worker
};
