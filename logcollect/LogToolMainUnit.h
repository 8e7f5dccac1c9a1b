#pragma once
// The window of tracepack: the machine's network identity and the detected applications, the
// site data to type or correct, and the buttons that collect the archive, upload it and open
// the output folder. Collecting and uploading run on a worker thread while the window stays
// responsive: the buttons are disabled meanwhile, and log lines, progress and the end of the
// work come back to the window through its task queue in the order they happened.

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
#include "platform/ovVirtualList.h"

#include <functional>
#include <memory>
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

private:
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
  // Runs Action on this thread: at once when called on it, else through the task queue.
  void RunOnUIThread(std::function<void()> Action);
  std::wstring CommentsText() const;
  void ShowMessageBox(const std::wstring& Text, UINT Type);
  TLabel& AddLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption);

  std::unique_ptr<TCollectLog> FTracepack;

  TGdiFont FFont;
  TGdiFont FBigFont;
  std::vector<std::unique_ptr<TLabel>> FLabels;
  TovGroupBox ovGroupBox1;
  TovEdit editDesc, editStation, editContact, editEmail, editPhone, editTime;
  TWindow richeditComments;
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

  DWORD FUIThread = 0;
  std::unique_ptr<TSignalThread> FWorker;
  TCriticalSection FWorkLock;
  std::function<void()> FWork;  // under FWorkLock
  bool FBusy = false;           // work is running; the collector belongs to the worker
};
