/*
 * Runs the modal settings dialog that edits the GLP engine's settings. Each setting is bound by
 * its key to one control through TBinding; Fill shows every setting through the overloaded Show
 * functions, and OK first reads every field through Read, before anything changes. Apply then
 * stops the engine, writes the settings in two passes around handing the new endpoint settings to
 * the connection and closing its client, and starts the engine again. A global pointer holds the
 * one open dialog, so ShowSettingsDialog refuses a second one and the main window can cancel it.
 * All layout is in dialog units derived from the dialog's font.
 */
#include "relayapp/SettingsUnit.h"

#include "controls/tsColors.h"
#include "foundation/ovTools.h"
#include "net/ovComPort.h"
#include "net/ovWinsockTools.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPSettings.h"
#include "relaycore/GLPUnit.h"
#include "relayapp/AutorunUnit.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace {

constexpr int SpinChangeDelayMs = 50;
// The port list offers values 1 through 127.
constexpr int ComPortCount = 127;
// The port put into the host port field when the second target button is clicked.
constexpr int VantorEnginePort = 7791;
// Below this a data time-out would cut lines that are merely slow; 0 switches it off.
constexpr int MinimumDataTimeOut = 200;

TfrmSettings* GSettingsDialog = nullptr;

// Raises only values between 1 and 199: 50 becomes 200, while 0 (off), 250 and negative values
// stay as they are.
int DataTimeOutAtLeastMinimum(int Value) {
  return Value > 0 && Value < MinimumDataTimeOut ? MinimumDataTimeOut : Value;
}

// Combo box items carry the value they stand for, so the order of the items does not matter.
void AddValueItem(TovComboBox& Combo, const std::wstring& Text, int Value) {
  // The value is stored as the item's data, so SelectValue and SelectedValue work by value rather
  // than by position.
  const int Index = Combo.AddItem(Text);
  Combo.Perform(CB_SETITEMDATA, Index, Value);
}

// Selects the item of Value; no item is selected when none has it.
void SelectValue(TovComboBox& Combo, int Value) {
  // A linear search in which the first item with a matching value wins. Clearing the selection
  // makes Read return none, so that setting keeps its value when OK applies.
  for (int Index = 0; Index < Combo.ItemCount(); ++Index) {
    if (static_cast<int>(Combo.Perform(CB_GETITEMDATA, Index)) == Value) {
      Combo.SetItemIndex(Index);
      return;
    }
  }
  Combo.SetItemIndex(-1);
}

// The value of the selected item; none without a selection.
std::optional<int> SelectedValue(const TovComboBox& Combo) {
  const int Index = Combo.ItemIndex();
  if (Index < 0) return std::nullopt;
  return static_cast<int>(SendMessageW(Combo.Handle(), CB_GETITEMDATA, Index, 0));
}

// How a number field shows its setting, and the setting it stores from what the field shows.
struct TNumberUnit {
  // Shown turns a stored value into what the field shows, and Stored does the reverse. With
  // Seconds, 30000 ms shows as 30 and 30 is stored as 30000, while 1500 ms shows as 1 (integer
  // division) and would be stored back as 1000.
  int32_t (*Shown)(int32_t Stored);
  int32_t (*Stored)(int32_t Shown);
};

int32_t Unchanged(int32_t Value) { return Value; }

constexpr TNumberUnit AsStored{Unchanged, Unchanged};
constexpr TNumberUnit Seconds{[](int32_t Ms) { return Ms / 1000; },
                              [](int32_t S) { return S * 1000; }};
// OK by its accelerator leaves the focus where it is: the field's exit rule applies here too.
constexpr TNumberUnit DataTimeOutUnit{Unchanged, DataTimeOutAtLeastMinimum};

// The kinds of field that edit a setting.
struct TFlagField {
  // The field kinds hold references to the dialog's own controls, so a binding is usable only
  // while its dialog lives.
  TovCheckBox& Box;
};
struct TTextField {
  TovEdit& Edit;
};
// A list whose items carry their values (see AddValueItem).
struct TListField {
  TovComboBox& List;
};
// Radio buttons, each standing for one value; the first also for any value without a button.
struct TChoiceField {
  // Pairs of a button and the value it stands for, in order; Show and Read both treat the first
  // pair as the fallback, so at least one pair is needed.
  std::vector<std::pair<TovRadioButton*, int32_t>> Buttons;
};
// A spin edit limited to Min..Max, and showing Default until filled; without Max or Default,
// those of the setting.
struct TNumberField {
  // When Max is absent, the setting's Max is used as stored, without Unit; when Default is absent,
  // the setting's default is used after passing through Unit.Shown (see LimitNumberFields).
  TNumberField(TSpinEditWithExit& Spin, int32_t Min, std::optional<int32_t> Max = {},
               std::optional<int32_t> Default = {}, TNumberUnit Unit = AsStored)
      : Spin(Spin), Min(Min), Max(Max), Default(Default), Unit(Unit) {}
  TSpinEditWithExit& Spin;
  int32_t Min;
  std::optional<int32_t> Max, Default;
  TNumberUnit Unit;
};
using TSettingField = std::variant<TFlagField, TTextField, TListField, TChoiceField, TNumberField>;

// std::get throws bad_variant_access when the setting's value type does not match the field kind:
// flags take bool, text takes wstring, and lists, choices and numbers take int32_t.
void Show(const TFlagField& Field, const TSettingValue& Value) {
  Field.Box.SetChecked(std::get<bool>(Value));
}
void Show(const TTextField& Field, const TSettingValue& Value) {
  Field.Edit.SetText(std::get<std::wstring>(Value));
}
void Show(const TListField& Field, const TSettingValue& Value) {
  SelectValue(Field.List, std::get<int32_t>(Value));
}
void Show(const TChoiceField& Field, const TSettingValue& Value) {
  // Later matches override earlier ones, and a value with no matching button checks the first
  // button.
  TovRadioButton* Choice = Field.Buttons.front().first;
  for (const auto& [Button, Stands] : Field.Buttons)
    if (Stands == std::get<int32_t>(Value)) Choice = Button;
  Choice->SetChecked(true);
}
void Show(const TNumberField& Field, const TSettingValue& Value) {
  Field.Spin.SetValueForced(Field.Unit.Shown(std::get<int32_t>(Value)));
}

// None for a list without a selection: its setting keeps its value.
std::optional<TSettingValue> Read(const TFlagField& Field) { return Field.Box.Checked(); }
std::optional<TSettingValue> Read(const TTextField& Field) { return Field.Edit.Text(); }
std::optional<TSettingValue> Read(const TListField& Field) { return SelectedValue(Field.List); }
// When no button is checked, the first button's value is returned, matching Show's fallback.
std::optional<TSettingValue> Read(const TChoiceField& Field) {
  for (const auto& [Button, Stands] : Field.Buttons)
    if (Button->Checked()) return Stands;
  return Field.Buttons.front().second;
}
std::optional<TSettingValue> Read(const TNumberField& Field) {
  // Unit.Stored is applied to the read value; for the data time-out, for example, a shown 150 is
  // stored as 200.
  return Field.Unit.Stored(Field.Spin.Value());
}

}  // namespace

// One field of the dialog and the setting it edits.
struct TfrmSettings::TBinding {
  // Chooses which of Apply's two passes writes the setting.
  enum TApplied { BeforeEngineConnection, AfterEngineConnection };
  // The descriptor is looked up by key once, when the binding is built, and held by reference.
  TBinding(std::wstring_view Key, TSettingField Field, TApplied Applied = BeforeEngineConnection)
      : Setting(GLPSetting(Key)), Field(std::move(Field)), Applied(Applied) {}
  const TSettingDescriptor& Setting;
  TSettingField Field;
  TApplied Applied;
};

// What OK applies, read from the controls before anything is stopped: one value per binding.
struct TfrmSettings::TValues {
  // Read parallels Bindings index by index; an entry is none only for a list with no selection.
  const std::vector<TBinding>& Bindings;
  std::vector<std::optional<TSettingValue>> Read;

  // The value read for the setting Key, whose field is no list.
  template <class T>
  const T& Of(std::wstring_view Key) const {
    // A linear search by key. It throws invalid_argument when no binding has the key, and
    // bad_variant_access when T does not match the value read. A list field's entry may be empty,
    // so Of is not used for lists.
    for (size_t Index = 0; Index < Bindings.size(); ++Index)
      if (Key == Bindings[Index].Setting.Key) return std::get<T>(*Read[Index]);
    throw std::invalid_argument("no field edits this setting");
  }
};

void TSpinEditWithExit::OnExit() {
  // The base exit handling runs first, then OnLeave, which spinTimeOut uses for its minimum rule.
  TovSpinEditInteger::OnExit();
  if (OnLeave) OnLeave(*this);
}

// The admin check defaults to IsUserAdmin; the bindings are built once here and reused by Fill,
// ReadControls and Apply.
TfrmSettings::TfrmSettings(TGLP& GLP, TRemoteConnection& Connection, TAdminCheck IsAdmin)
    : FGLP(GLP),
      FConnection(Connection),
      FIsAdmin(IsAdmin ? std::move(IsAdmin) : IsUserAdmin),
      FBindings(Bindings()) {}

// The start-with-Windows box is not here: it is no setting of the relay, and it acts at once.
std::vector<TfrmSettings::TBinding> TfrmSettings::Bindings() {
  // The order of this list is the order in which Fill shows, ReadControls reads and Apply writes.
  // The limits are: a machine ID from 1 to 255, ports from 1 up to the setting's Max, a reply
  // time-out from 1 to 60 seconds, and a data time-out from 0 to 4000 with 100 shown by default.
  return {
      {L"targetdev", TChoiceField{{{&rbTamsolin, tdTamsolin}, {&rbVantor, tdMerrow}}}},
      {L"machineid", TNumberField{spinMachineID, 1, 255}},
      {L"ignoreprimclear", TFlagField{cbIgnorePrimaryClear}},
      {L"ignoresecclear", TFlagField{cbIgnoreSecondaryClear}},
      {L"ignoreload", TFlagField{cbIgnoreLoadProject}},
      {L"repeatedreads", TListField{cbRepeatedPageReads}},
      {L"dataformat", TListField{cbDataFormat}},
      {L"ignorechecksum", TFlagField{cbIgnoreChecksum}},
      {L"port", TListField{cbGPIComPort}},
      {L"baudrate", TListField{cbGPIBaudRate}},
      {L"databits", TListField{cbGPIDatabits}},
      {L"parity", TListField{cbGPIParity}},
      {L"stopbits", TListField{cbGPIStopBits}},
      {L"flowcontrol", TListField{cbGPIFlowControl}},
      {L"tcpport", TNumberField{spinTCPPort, 1}},
      {L"swapwritefields", TFlagField{cbSwapWriteFields}},
      {L"tshost", TTextField{editHost}},
      {L"tsport", TNumberField{spinHostPort, 1}},
      {L"tstimeout", TNumberField{spinEngineTimeout, 1, 60, {}, Seconds}},
      {L"forward", TFlagField{chkForwarding}},
      {L"forwardhost", TTextField{editSlave}},
      {L"forwardport", TNumberField{spinSlavePort, 1}},
      {L"datatimeout", TNumberField{spinTimeOut, 0, 4000, 100, DataTimeOutUnit}},
      {L"stripunktakeid", TFlagField{chkStripUnknownTakeID}},
      {L"forceenglish", TFlagField{cbForceEnglish}},
      {L"parsestylecodes", TFlagField{cbParseStyleCodes}},
      {L"ignorenotfound", TFlagField{cbIgnoreNotFound}},
      {L"zerov", TFlagField{cbVCommandsAreZeroBased}},
      {L"waitxfer", TFlagField{cbWaitForXfer}},
      // The relay has always taken this one only once the engine connection had its settings.
      {L"midsetschannel", TFlagField{cbMachineIDSetsChannel}, TBinding::AfterEngineConnection},
  };
}

TfrmSettings::~TfrmSettings() {
  FLabels.clear();
  Destroy();
}

// Returns false when the window or any control cannot be made. The base units follow the dialog
// manager's rule: with an extent of 312 pixels for the 52 letters, 312/26 = 12 and (12+1)/2 = 6
// give an FBaseX of 6, and FBaseY is the font height. With an FBaseX of 6 and an FBaseY of 13, the
// client area is MulDiv(392,6,4) = 588 by MulDiv(260,13,8) = 423.
bool TfrmSettings::Make(HWND Owner, int FontPointSize) {
  {
    const TClientDC Screen(nullptr);
    FFont = MakeFont(L"Tahoma", FontPointSize);
    // The dialog base units of the font, as the system's dialog manager measures them.
    TCanvas Canvas(Screen.Handle());
    Canvas.SetFont(FFont.Get());
    const SIZE Letters = Canvas.TextExtent(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    TEXTMETRICW Metrics{};
    GetTextMetricsW(Screen.Handle(), &Metrics);
    FBaseX = std::max(1L, (Letters.cx / 26 + 1) / 2);
    FBaseY = std::max(1L, Metrics.tmHeight);
  }
  const int ClientWidth = MulDiv(392, FBaseX, 4), ClientHeight = MulDiv(260, FBaseY, 8);
  if (!CreateForm(L"Tamsolin GLP Relay - Settings", ClientWidth, ClientHeight, Owner,
                  WS_CAPTION | WS_SYSMENU))
    return false;
  // When the owner is visible and not minimized, the placement from CreateForm is kept; otherwise
  // the dialog is centred on the work area.
  if (Owner && (!IsWindowVisible(Owner) || IsIconic(Owner))) {
    // A relay living in the tray has no window to centre on.
    RECT Work{}, Frame{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &Work, 0);
    GetWindowRect(Handle(), &Frame);
    const int Width = Frame.right - Frame.left, Height = Frame.bottom - Frame.top;
    SetWindowPos(Handle(), nullptr, Work.left + (Work.right - Work.left - Width) / 2,
                 Work.top + (Work.bottom - Work.top - Height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetColor(tsFormColor);
  SetFont(FFont.Get());
  // The order matters: LimitNumberFields needs the spin windows, and FormCreate adds the list
  // items that Fill later selects by value.
  if (!MakeControls()) return false;
  LimitNumberFields();
  FormCreate();
  return true;
}

// The labels are owned by FLabels; Left and Top are in dialog units and are converted here.
TLabel& TfrmSettings::AddLabel(TWindow& Host, int Left, int Top, const std::wstring& Caption) {
  FLabels.push_back(
      std::make_unique<TLabel>(Host, MulDiv(Left, FBaseX, 4), MulDiv(Top, FBaseY, 8), Caption));
  FLabels.back()->SetTransparent(true);
  return *FLabels.back();
}

// Every position and size below is in dialog units: x in quarters of the font's average
// character width, y in eighths of its height.
bool TfrmSettings::MakeControls() {
  auto X = [&](int Units) { return MulDiv(Units, FBaseX, 4); };
  auto Y = [&](int Units) { return MulDiv(Units, FBaseY, 8); };
  // Collects failures across all controls; because Made is on the right of each &&, every creation
  // is still tried after an earlier one failed.
  bool Made = true;
  auto Group = [&](TovGroupBox& Box, TWindow& Host, int L, int T, int W, int H,
                   const std::wstring& Caption) {
    Box.SetColor(tsGroupColor);
    Box.SetColorTop(tsFormColor);
    Box.SetColorBorder(tsGroupBorderColor);
    Made = Box.CreateIn(Host, X(L), Y(T), Caption, X(W), Y(H)) && Made;
  };
  auto Spin = [&](TSpinEditWithExit& Edit, TWindow& Host, int L, int T, int W) {
    Made = Edit.CreateIn(Host, X(L), Y(T), X(W)) && Made;
    Edit.SetDelay(SpinChangeDelayMs);
  };
  auto Edit = [&](TovEdit& Field, TWindow& Host, int L, int T, int W) {
    Made = Field.CreateIn(Host, X(L), Y(T), X(W)) && Made;
  };
  auto Combo = [&](TovComboBox& Box, TWindow& Host, int L, int T, int W) {
    Made = Box.CreateIn(Host, X(L), Y(T), X(W), csDropDownList) && Made;
  };
  auto Check = [&](TovCheckBox& Box, TWindow& Host, int L, int T, int W,
                   const std::wstring& Caption) {
    Made = Box.CreateIn(Host, X(L), Y(T), Caption, X(W), Y(10)) && Made;
  };
  auto Radio = [&](TovRadioButton& Button, TWindow& Host, int L, int T, int W,
                   const std::wstring& Caption) {
    Made = Button.CreateIn(Host, X(L), Y(T), Caption, X(W), Y(10)) && Made;
  };

  // A failure here returns at once, because every other control lives on its pages.
  if (!Tabs.CreateIn(*this, RECT{X(4), Y(4), X(388), Y(236)})) return false;
  Tabs.SetTabWidth(MulDiv(100, FBaseY, 13));  // 100 pixels in the 8-point font
  TTabSheet& Page1 = Tabs.AddPage(L"Settings 1");
  TTabSheet& Page2 = Tabs.AddPage(L"Settings 2");

  // Page 1, left column.
  Group(gbTCP, Page1, 4, 4, 150, 30, L"GLP over TCP/IP");
  AddLabel(gbTCP, 8, 15, L"Server Port:");
  Spin(spinTCPPort, gbTCP, 66, 13, 50);

  Group(gbGLP, Page1, 4, 38, 150, 44, L"GLP");
  AddLabel(gbGLP, 8, 15, L"Machine ID:");
  Spin(spinMachineID, gbGLP, 66, 13, 40);
  Check(cbMachineIDSetsChannel, gbGLP, 8, 29, 136, L"Machine ID Sets Channel");

  Group(gbTarget, Page1, 4, 86, 150, 88, L"Target Device");
  AddLabel(gbTarget, 8, 13, L"Type:");
  Radio(rbTamsolin, gbTarget, 66, 12, 80, L"Tamsolin Engine");
  Radio(rbVantor, gbTarget, 66, 24, 80, L"Vantor Studio Engine");
  AddLabel(gbTarget, 8, 40, L"Host:");
  Edit(editHost, gbTarget, 66, 38, 76);
  AddLabel(gbTarget, 8, 55, L"Port:");
  Spin(spinHostPort, gbTarget, 66, 53, 50);
  AddLabel(gbTarget, 8, 70, L"Reply Timeout:");
  Spin(spinEngineTimeout, gbTarget, 66, 68, 36);
  AddLabel(gbTarget, 106, 70, L"seconds");

  // Page 1, right column.
  Group(gbRS232, Page1, 158, 4, 214, 104, L"GLP over RS232");
  const std::pair<TovComboBox*, const wchar_t*> SerialRows[] = {
      {&cbGPIComPort, L"Port:"},       {&cbGPIBaudRate, L"Baudrate:"},
      {&cbGPIDatabits, L"Data Bits:"}, {&cbGPIParity, L"Parity:"},
      {&cbGPIStopBits, L"Stop Bits:"}, {&cbGPIFlowControl, L"Flow Control:"}};
  // The rows are 15 units apart from 12 down, and each label sits 2 units lower than its combo
  // box, in line with the box's text.
  int Row = 12;
  for (const auto& [Box, Caption] : SerialRows) {
    AddLabel(gbRS232, 8, Row + 2, Caption);
    Combo(*Box, gbRS232, 66, Row, 110);
    Row += 15;
  }

  Group(gbMisc, Page1, 158, 112, 214, 96, L"Misc");
  Check(cbAutoStart, gbMisc, 8, 12, 202, L"Start With Windows (Requires Admin To Change)");
  Check(cbIgnorePrimaryClear, gbMisc, 8, 24, 202, L"Ignore Clear command for primary channel");
  Check(cbIgnoreSecondaryClear, gbMisc, 8, 36, 202, L"Ignore Clear command for secondary channel");
  Check(cbSwapWriteFields, gbMisc, 8, 48, 202, L"Swap Write command Source and Target fields");
  Check(cbIgnoreLoadProject, gbMisc, 8, 60, 202, L"Ignore Load Project Command");
  AddLabel(gbMisc, 8, 78, L"Repeated Page Reads:");
  Combo(cbRepeatedPageReads, gbMisc, 86, 76, 80);

  // Page 2.
  Group(gbTimeOut, Page2, 4, 4, 170, 30, L"Incoming data timeout");
  AddLabel(gbTimeOut, 8, 15, L"Milliseconds:");
  Spin(spinTimeOut, gbTimeOut, 58, 13, 44);
  AddLabel(gbTimeOut, 106, 15, L"(0 = disabled)");

  Group(gbErrorDetection, Page2, 178, 4, 194, 30, L"Error Detection");
  Check(cbIgnoreChecksum, gbErrorDetection, 8, 14, 180, L"Ignore Checksums");

  Group(gbForwarding, Page2, 4, 38, 170, 60, L"GLP Target Forwarding");
  Check(chkForwarding, gbForwarding, 8, 13, 156, L"Enable Forwarding");
  AddLabel(gbForwarding, 8, 29, L"Host:");
  Edit(editSlave, gbForwarding, 40, 27, 122);
  AddLabel(gbForwarding, 8, 44, L"Port:");
  Spin(spinSlavePort, gbForwarding, 40, 42, 50);

  Group(gbData, Page2, 4, 102, 368, 106, L"");
  AddLabel(gbData, 8, 10, L"Incoming Data Format:");
  Combo(cbDataFormat, gbData, 86, 8, 80);
  Check(chkStripUnknownTakeID, gbData, 8, 26, 354, L"Strip Unknown Data From Take ID");
  Check(cbForceEnglish, gbData, 8, 38, 354, L"Override locale and force US English encoding");
  Check(cbParseStyleCodes, gbData, 8, 50, 354,
        L"Parse font style commands (not compatible with UTF8 data)");
  Check(cbVCommandsAreZeroBased, gbData, 8, 62, 354,
        L"V\\6\\x\\\\ commands are zero-based.  (First framebuffer is zero rather than one)");
  Check(cbWaitForXfer, gbData, 8, 74, 354, L"Y\\ reads to preview instead of program");
  Check(cbIgnoreNotFound, gbData, 8, 86, 354,
        L"Ignore \"item not found\" errors when the Take ID does not exist");

  Made = btnOK.CreateIn(*this, X(280), Y(242), L"&OK", X(50), Y(14)) && Made;
  Made = btnCancel.CreateIn(*this, X(336), Y(242), L"&Cancel", X(50), Y(14)) && Made;
  btnCancel.SetCancel(true);
  SetCancelButton(&btnCancel);

  // Handlers are wired after every control exists.
  btnOK.OnClick = [this](TControl&) { btnOKClick(); };
  btnCancel.OnClick = [this](TControl&) { btnCancelClick(); };
  rbTamsolin.OnClick = [this](TControl&) { rbTamsolinClick(); };
  rbVantor.OnClick = [this](TControl&) { rbVantorClick(); };
  // The minimum rule runs when the field is left; DataTimeOutUnit applies the same rule again on
  // reading, for OK pressed by its accelerator.
  spinTimeOut.OnLeave = [this](TControl&) { spinTimeOutExit(); };
  cbAutoStart.OnChange = [this](TControl&) { cbAutoStartChange(); };
  return Made;
}

// Fills the lists with items that carry their values. The baud, data-bits, parity and stop-bits
// values run through contiguous enum ranges; flow control is listed as hardware, software, none,
// and since each item carries its value, this order does not affect reading.
void TfrmSettings::FormCreate() {
  Tabs.SetActivePageIndex(0);
  for (int Port = 1; Port <= ComPortCount; ++Port)
    AddValueItem(cbGPIComPort, L"Comport " + std::to_wstring(Port), Port);
  for (int Baud = br110; Baud <= br256000; ++Baud)
    AddValueItem(cbGPIBaudRate, BaudRateToText(static_cast<TBaudRate>(Baud)), Baud);
  for (int Bits = dbFive; Bits <= dbEight; ++Bits)
    AddValueItem(cbGPIDatabits, DataBitsToText(static_cast<TDataBits>(Bits)), Bits);
  for (int Parity = prNone; Parity <= prSpace; ++Parity)
    AddValueItem(cbGPIParity, ParityToText(static_cast<TParityBits>(Parity)), Parity);
  for (int Stop = sbOneStopBit; Stop <= sbTwoStopBits; ++Stop)
    AddValueItem(cbGPIStopBits, StopBitsToText(static_cast<TStopBits>(Stop)), Stop);
  for (int Flow : {fcHardware, fcSoftware, fcNone})
    AddValueItem(cbGPIFlowControl, FlowControlToText(static_cast<TFlowControl>(Flow)), Flow);
  AddValueItem(cbRepeatedPageReads, L"Restart", rprRestart);
  AddValueItem(cbRepeatedPageReads, L"Continue", rprContinue);
  AddValueItem(cbRepeatedPageReads, L"Ignore", rprIgnore);
  AddValueItem(cbDataFormat, L"UTF-8", dfUTF8);
  AddValueItem(cbDataFormat, L"UCS-2", dfUCS2);
  AddValueItem(cbDataFormat, L"ASCII", dfASCII);
  cbAutoStart.SetChecked(TAutorun::IsAutoRun(AutorunValueName));
  // Only an administrator can change the start-with-Windows box.
  cbAutoStart.SetEnabled(FIsAdmin());
}

// Sets each number field's range and default. For example, the reply time-out has no Default, so a
// stored default of 5000 ms would show as 5, while its Max of 60 comes from the binding; the data
// time-out's 100 is used directly, without Unit.Shown.
void TfrmSettings::LimitNumberFields() {
  for (const TBinding& Binding : FBindings) {
    const auto* Field = std::get_if<TNumberField>(&Binding.Field);
    if (!Field) continue;
    const int32_t Default =
        Field->Default.value_or(Field->Unit.Shown(std::get<int32_t>(Binding.Setting.Default)));
    Field->Spin.SetMinValue(Field->Min);
    Field->Spin.SetMaxValue(Field->Max.value_or(Binding.Setting.Max));
    Field->Spin.SetDefaultValue(Default);
    Field->Spin.SetValueForced(Default);
  }
}

void TfrmSettings::Fill() {
  for (const TBinding& Binding : FBindings) {
    // Each setting's current value is taken from the engine through its descriptor's getter.
    const TSettingValue Value = Binding.Setting.Value.Get(FGLP);
    std::visit([&](const auto& Field) { Show(Field, Value); }, Binding.Field);
  }
}

// Resets the host port to the setting's default for tsport.
void TfrmSettings::rbTamsolinClick() { spinHostPort.SetValueForced(GLPSettingDefault(L"tsport")); }

void TfrmSettings::rbVantorClick() { spinHostPort.SetValueForced(VantorEnginePort); }

void TfrmSettings::spinTimeOutExit() {
  const int Value = spinTimeOut.Value();
  // For example, a field left at 120 is set to 200, while 0 and 300 stay unchanged.
  if (DataTimeOutAtLeastMinimum(Value) != Value)
    spinTimeOut.SetValueForced(DataTimeOutAtLeastMinimum(Value));
}

// Writes to the registry at once, not on OK; Cancel does not undo it.
void TfrmSettings::cbAutoStartChange() {
  if (cbAutoStart.Checked())
    TAutorun::AddEntryToRegistry(AutorunValueName);
  else
    TAutorun::RemoveEntryFromRegistry(AutorunValueName);
}

TfrmSettings::TValues TfrmSettings::ReadControls() const {
  // Reads every field into a value parallel to FBindings, before the warning or Apply can change
  // anything.
  TValues Values{FBindings, {}};
  for (const TBinding& Binding : FBindings)
    Values.Read.push_back(std::visit([](const auto& Field) { return Read(Field); }, Binding.Field));
  return Values;
}

// Returns true only when forwarding is on, the host is not empty, the forward port equals the
// relay's own TCP server port, and the host resolves to this machine's name or to 127.0.0.1. A
// forward port different from tcpport returns false before any lookup.
bool TfrmSettings::ForwardingLoopback(const TValues& Values) const {
  // Without forwarding, or without a target, nothing can loop back.
  const std::wstring& Host = Values.Of<std::wstring>(L"forwardhost");
  if (!Values.Of<bool>(L"forward") || Host.empty()) return false;
  if (Values.Of<int32_t>(L"forwardport") != Values.Of<int32_t>(L"tcpport")) return false;
  uint32_t Address = INADDR_NONE;
  // The return values of the lookups are not checked; when resolving fails, Address keeps
  // INADDR_NONE.
  ResolveHostAddress(Host, Address);
  std::string Name;
  ReverseLookup(Name, Address, false);
  const std::string LocalName = GetLocalHostName();
  return (!LocalName.empty() && Name == LocalName) || IPToText(Address) == L"127.0.0.1";
}

void TfrmSettings::btnOKClick() {
  const TValues Values = ReadControls();
  // Answering No leaves the dialog open with nothing applied.
  if (ForwardingLoopback(Values) &&
      MessageBoxW(Handle(), L"Forwarding Loopback Detected, Continue?", L"Warning",
                  MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  Apply(Values);
  SetModalResult(mrOk);
}

void TfrmSettings::Apply(const TValues& Values) {
  // A none entry (a list with no selection) is skipped, so that setting keeps its value.
  auto ApplyBindings = [&](TBinding::TApplied When) {
    for (size_t Index = 0; Index < FBindings.size(); ++Index)
      if (FBindings[Index].Applied == When && Values.Read[Index])
        FBindings[Index].Setting.Value.Set(FGLP, *Values.Read[Index]);
  };
  // The engine is stopped before the first pass, so its settings change while it is not running.
  FGLP.DeInit();
  ApplyBindings(TBinding::BeforeEngineConnection);

  // The connection gets the endpoint settings after the first pass, so it sees the new host, port
  // and time-out.
  FConnection.SetEngineSettings(FGLP.EngineSettings());
  // Its reconnect thread connects again, to the new endpoint.
  FConnection.Client()->Close();

  ApplyBindings(TBinding::AfterEngineConnection);
  // Init restarts the external-update link too, on the new engine endpoint.
  FGLP.Init();
}

void TfrmSettings::btnCancelClick() { SetModalResult(mrCancel); }

// Null when no dialog is open; ShutdownRelay uses it to cancel an open dialog.
TfrmSettings* SettingsDialog() { return GSettingsDialog; }

TModalResult ShowSettingsDialog(TGLP& GLP, TRemoteConnection& Connection, HWND Owner,
                                TAdminCheck IsAdmin) {
  // A second request brings the open dialog to the front and returns mrNone without making
  // another.
  if (GSettingsDialog) {
    if (GSettingsDialog->Handle()) SetForegroundWindow(GSettingsDialog->Handle());
    return mrNone;
  }
  auto Dialog = std::make_unique<TfrmSettings>(GLP, Connection, std::move(IsAdmin));
  GSettingsDialog = Dialog.get();
  // Closing frees the dialog and forgets it, whatever ended it.
  struct TForget {
    // The destructor clears the global on every return, including a failed Make (mrCancel) and
    // exceptions, before the unique_ptr frees the dialog.
    ~TForget() { GSettingsDialog = nullptr; }
  } Forget;
  if (!Dialog->Make(Owner)) return mrCancel;
  Dialog->Fill();
  return Dialog->ShowModal();
}
