#pragma once
// The relay's settings dialog: edits the running GLP engine and its engine connection on two
// pages and applies them on OK by stopping the relay's inputs, copying the values and starting
// them again. The start-with-Windows box acts at once, whatever button ends the dialog.

#include "controls/ovButton.h"
#include "controls/ovCheckBox.h"
#include "controls/ovComboBox.h"
#include "controls/ovEditUnit.h"
#include "controls/ovGroupBox.h"
#include "controls/ovRadioButtonUnit.h"
#include "controls/ovSpinEditUnit.h"
#include "platform/ovForm.h"
#include "platform/ovGdi.h"
#include "platform/ovLabel.h"
#include "platform/ovPageControl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TGLP;
class TRemoteConnection;

// Whether this user may change the machine-wide start-with-Windows entry.
using TAdminCheck = std::function<bool()>;

// The Run-key value of the relay.
inline constexpr wchar_t AutorunValueName[] = L"GLPRelay";

// A spin edit that reports when the focus leaves it.
class TSpinEditWithExit : public TovSpinEditInteger {
public:
  TNotifyEvent OnLeave;

protected:
  void OnExit() override;
};

class TfrmSettings : public TForm {
public:
  // Edits GLP and Connection, which it does not own. IsAdmin decides whether the
  // start-with-Windows box may be changed (by default: membership of the Administrators group).
  TfrmSettings(TGLP& GLP, TRemoteConnection& Connection, TAdminCheck IsAdmin = {});
  ~TfrmSettings() override;

  // Makes the hidden window and its controls in the Tahoma font of FontPointSize points, laid
  // out in that font's dialog units and centred on Owner (on the screen while Owner is hidden
  // or minimised), then FormCreate.
  bool Make(HWND Owner, int FontPointSize = 8);
  // Every control from the edited objects.
  void Fill();

  // Handlers.
  void FormCreate();
  void btnOKClick();
  void btnCancelClick();
  void rbTamsolinClick();
  void rbVantorClick();
  void spinTimeOutExit();
  void cbAutoStartChange();

  // The controls, as a form designer would name them.
  TPageControl Tabs;
  TovButton btnOK, btnCancel;
  TovGroupBox gbTCP, gbGLP, gbTarget, gbRS232, gbMisc;
  TovGroupBox gbTimeOut, gbErrorDetection, gbForwarding, gbData;
  TSpinEditWithExit spinTCPPort, spinMachineID, spinHostPort, spinEngineTimeout;
  TovCheckBox cbMachineIDSetsChannel;
  TovRadioButton rbTamsolin, rbVantor;
  TovEdit editHost;
  TovComboBox cbGPIComPort, cbGPIBaudRate, cbGPIDatabits, cbGPIParity, cbGPIStopBits,
      cbGPIFlowControl;
  TovCheckBox cbAutoStart, cbIgnorePrimaryClear, cbIgnoreSecondaryClear, cbSwapWriteFields,
      cbIgnoreLoadProject;
  TovComboBox cbRepeatedPageReads;
  TSpinEditWithExit spinTimeOut, spinSlavePort;
  TovCheckBox cbIgnoreChecksum, chkForwarding;
  TovEdit editSlave;
  TovComboBox cbDataFormat;
  TovCheckBox chkStripUnknownTakeID, cbForceEnglish, cbParseStyleCodes, cbVCommandsAreZeroBased,
      cbWaitForXfer, cbIgnoreNotFound;

private:
  struct TBinding;
  struct TValues;
  std::vector<TBinding> Bindings();
  bool MakeControls();
  void LimitNumberFields();
  TLabel& AddLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption);
  TValues ReadControls() const;
  bool ForwardingLoopback(const TValues& Values) const;
  void Apply(const TValues& Values);

  TGLP& FGLP;
  TRemoteConnection& FConnection;
  TAdminCheck FIsAdmin;
  TGdiFont FFont;
  int FBaseX = 6, FBaseY = 13;  // dialog base units of the font, in pixels
  std::vector<std::unique_ptr<TLabel>> FLabels;
  // Each field that edits a setting of the relay, in the order OK applies them.
  const std::vector<TBinding> FBindings;
};

// Builds, fills and shows the settings dialog modally over Owner and frees it when it closes,
// so every call starts from the present settings. A call while the dialog is open brings it to
// the front and returns mrNone. The caller saves the settings afterwards, whatever the result.
TModalResult ShowSettingsDialog(TGLP& GLP, TRemoteConnection& Connection, HWND Owner,
                                TAdminCheck IsAdmin = {});
// The dialog while it is open, else null.
TfrmSettings* SettingsDialog();
