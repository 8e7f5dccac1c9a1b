/*
 * Drives the relay's settings dialog in process with a TDialogDriver, whose queued steps run while
 * ShowSettingsDialog keeps the dialog modal, then checks what OK or Cancel left in the TGLP, the
 * TRemoteConnection, the autorun registry entry and the GLP server. SettingsDialogTest owns a
 * visible owner window and a TGLP started on a port of its own. Each Show call first waits for the
 * dialog and its focus, and afterwards expects every step finished and the dialog gone.
 * SettingsFromTheMainWindow runs the whole main form on a settings file of its own, so the tests
 * can check the saved file and the server's port after the settings action. Keys and clicks are
 * posted rather than sent, so they reach the dialog through its own message loop.
 */
#include "relayapp/SettingsUnit.h"

#include "foundation/ovTools.h"
#include "foundation/ovXML.h"
#include "net/support/NetTestTools.h"
#include "relayapp/AutorunUnit.h"
#include "relayapp/MainUnit.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "relaycore/support/GLPSender.h"
#include "support/DialogDriver.h"
#include "support/FakeRelayEngine.h"
#include "support/MessagePump.h"
#include "support/WindowPixels.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The test expects this text as the one and only message box when forwarding points back at this
// relay.
constexpr wchar_t LoopbackQuestion[] = L"Forwarding Loopback Detected, Continue?";

// Serialises every setting of GLP to XML text, so one string comparison shows whether a dialog
// changed anything.
std::string SettingsText(TGLP& GLP) {
  TXML Xml;
  GLP.SaveToXML(Xml);
  std::string Text;
  Xml.SaveToString(Text);
  return Text;
}

// Serves a GLP client on Port: the inputs are running.
bool Serving(uint16_t Port) {
  TSender Sender(Port);
  // True only when the send succeeds and at least one reply line comes back, so a closed port and
  // a silent server both count as not serving.
  return Sender.Send("V\\6\\1\\\\\r\n") && !Sender.Lines(1).empty();
}

// The first step of every dialog: wait until it is shown and, for a while, until it holds the
// focus (another program on the display may keep it; the steps do not depend on it).
void WaitForTheDialog(TDialogDriver& Driver) {
  // Held in a shared pointer captured by value, because the step outlives this function; zero
  // means the dialog has not yet been seen visible.
  auto Since = std::make_shared<ULONGLONG>(0);
  Driver.AddFirst([&Driver, Since] {
    TfrmSettings* Dialog = SettingsDialog();
    // Returning false keeps the driver waiting on this step until the dialog exists and is shown.
    if (!Dialog || !IsWindowVisible(Dialog->Handle())) return false;
    Driver.Dialog = Dialog->Handle();
    if (!*Since) *Since = GetTickCount64();
    // The clock starts at the first visible check, and after 3000 ms the step passes without the
    // focus: first seen at tick 1000, it stops waiting for the focus after tick 4000.
    return FocusInside(Dialog->Handle()) || GetTickCount64() - *Since > 3000;
  });
}

// It dereferences SettingsDialog() without a check, so callers may use it only while the dialog is
// open.
HWND DialogWindow() { return SettingsDialog()->Handle(); }

class SettingsDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Removes any leftover autorun entry so that Start with Windows begins unchecked, as the
    // autorun test expects.
    TAutorun::RemoveEntryFromRegistry(AutorunValueName);
    TWindowParams Params;
    Params.Style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    Params.Bounds = RECT{100, 100, 700, 500};
    Params.Text = L"Relay";
    ASSERT_TRUE(Owner.Create(Params));
    // The relay's own GLP port, which the loopback test compares with the forwarding port.
    TcpPort = RefusingPort();
    GLP.SetTCPPort(TcpPort);
    GLP.Init();
  }
  void TearDown() override {
    GLP.DeInit();
    TAutorun::RemoveEntryFromRegistry(AutorunValueName);
  }

  // Shows the dialog as the main window does and runs the driver's steps in it, once the dialog
  // holds the focus.
  TModalResult Show(
      TDialogDriver& Driver, TAdminCheck IsAdmin = [] { return true; }) {
    // Queued as the first step, ahead of the steps the caller already added, so those run only
    // once the dialog is shown.
    WaitForTheDialog(Driver);
    // Returns only when the dialog closes, so the driver's steps have to run while this call is
    // blocked.
    const TModalResult Result = ShowSettingsDialog(GLP, Connection, Owner.Handle(), IsAdmin);
    EXPECT_FALSE(Driver.GaveUp);
    EXPECT_TRUE(Driver.Finished());
    // Whatever ended the dialog, no dialog may remain registered after the call.
    EXPECT_EQ(SettingsDialog(), nullptr);
    return Result;
  }
  static TfrmSettings& Dialog() { return *SettingsDialog(); }

  TWindow Owner;
  TGLP GLP;
  TRemoteConnection Connection;
  uint16_t TcpPort = 0;
};

TEST_F(SettingsDialogTest, TheLoopbackQuestionComesOnlyForForwardingToThisRelay) {
  // Asks is true only for forwarding on, a non-empty host and the forward port equal to TcpPort.
  // The last case, one port higher, shows that a loopback host on its own does not ask.
  struct TCase {
    bool Forward;
    std::wstring Host;
    bool OwnPort;
    bool Asks;
  } Cases[] = {
      {false, L"", false, false},          // the defaults
      {true, L"", true, false},            // ticked without a target
      {false, L"127.0.0.1", true, false},  // a target without forwarding
      {true, L"127.0.0.1", true, true},   {true, L"localhost", true, true},
      {true, L"127.0.0.1", false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Forward << " " << Case.Host << " " << Case.OwnPort);
    // Snapshot for the asking cases: answering No must leave every setting as it was.
    const std::string Before = SettingsText(GLP);
    TDialogDriver Driver;
    bool StillOpen = false;
    Driver.Do([&] {
      Dialog().chkForwarding.SetChecked(Case.Forward);
      Dialog().editSlave.SetText(Case.Host);
      // OwnPort chooses TcpPort itself or the port above it, for example 5000 or 5001.
      Dialog().spinSlavePort.SetValueForced(Case.OwnPort ? TcpPort : TcpPort + 1);
      // In the cases that do not ask, the changed machine ID proves that OK really applied the
      // page.
      Dialog().spinMachineID.SetValueForced(77);
      // Alt+O presses OK through its accelerator, as a user would.
      PostAltChar(DialogWindow(), L'o');
    });
    if (Case.Asks) {
      // Waits until the driver has recorded a message box text before the dialog's state is read.
      Driver.Add([&] { return !Driver.BoxTexts.empty(); });
      Driver.Do([&] {
        StillOpen = IsWindowVisible(Dialog().Handle()) != FALSE;
        PostKey(DialogWindow(), VK_ESCAPE);
      });
    }
    const TModalResult Result = Show(Driver);
    if (Case.Asks) {
      EXPECT_EQ(Driver.BoxTexts, std::vector<std::wstring>{LoopbackQuestion});
      EXPECT_TRUE(StillOpen);  // No keeps the dialog open with nothing applied
      EXPECT_EQ(Result, mrCancel);
      EXPECT_EQ(SettingsText(GLP), Before);
      // No applies nothing, so the server on TcpPort must still answer.
      EXPECT_TRUE(Serving(TcpPort));
    } else {
      EXPECT_TRUE(Driver.BoxTexts.empty());
      EXPECT_EQ(Result, mrOk);
      EXPECT_EQ(GLP.MachineID(), 77);
      EXPECT_EQ(GLP.ForwardingEnabled(), Case.Forward);
      // Puts the machine ID back so that every case starts from the same settings.
      GLP.SetMachineID(1);
    }
    GLP.DeInit();  // back to the defaults for the next case
    GLP.SetForwardingEnabled(false);
    GLP.SetForwardHost(L"");
    GLP.Init();
  }
}

TEST_F(SettingsDialogTest, SettingsWithoutAListItemSurviveOk) {
  // Neither port has an item in the 127-entry port list, where port 12 is index 11. Both show no
  // selection, yet OK must store them back unchanged.
  for (uint16_t PortNumber : {uint16_t(0), uint16_t(200)}) {
    SCOPED_TRACE(PortNumber);
    GLP.Comport().SetPort(PortNumber);
    // brCustom has no list item either, so the baud list shows index -1.
    GLP.Comport().SetBaudRate(brCustom);
    GLP.Comport().FlowControl().SetFlowControl(fcNone);
    GLP.Comport().FlowControl().SetXonXoffIn(true);  // XON/XOFF one way only: custom
    GLP.Comport().SetDataBits(dbSeven);
    TDialogDriver Driver;
    int Shown[4] = {};
    Driver.Do([&] {
      Shown[0] = Dialog().cbGPIComPort.ItemIndex();
      Shown[1] = Dialog().cbGPIBaudRate.ItemIndex();
      Shown[2] = Dialog().cbGPIFlowControl.ItemIndex();
      Shown[3] = Dialog().cbGPIDatabits.ItemIndex();
      PostAltChar(DialogWindow(), L'o');
    });
    EXPECT_EQ(Show(Driver), mrOk);
    EXPECT_EQ(Shown[0], -1);
    EXPECT_EQ(Shown[1], -1);
    EXPECT_EQ(Shown[2], -1);
    EXPECT_EQ(Shown[3], 2);  // "7"
    EXPECT_EQ(GLP.Comport().Port(), PortNumber);
    EXPECT_EQ(GLP.Comport().BaudRate(), brCustom);
    // XON/XOFF in one direction only comes back as fcCustom, not as the fcNone it was set from.
    EXPECT_EQ(GLP.Comport().FlowControl().FlowControl(), fcCustom);
    EXPECT_EQ(GLP.Comport().DataBits(), dbSeven);
    EXPECT_TRUE(Serving(TcpPort));
  }
}

TEST_F(SettingsDialogTest, ListsSelectTheItemOfTheValueAndReadItBack) {
  GLP.Comport().SetPort(12);
  GLP.Comport().SetBaudRate(br115200);
  GLP.Comport().Parity().SetBits(prMark);
  GLP.Comport().SetStopBits(sbTwoStopBits);
  GLP.Comport().FlowControl().SetFlowControl(fcHardware);
  GLP.SetRepeatedPageReads(rprIgnore);
  GLP.SetIncomingDataFormat(dfUCS2);
  TDialogDriver Driver;
  std::wstring Texts[7];
  Driver.Do([&] {
    TovComboBox* Lists[] = {&Dialog().cbGPIComPort,     &Dialog().cbGPIBaudRate,
                            &Dialog().cbGPIParity,      &Dialog().cbGPIStopBits,
                            &Dialog().cbGPIFlowControl, &Dialog().cbRepeatedPageReads,
                            &Dialog().cbDataFormat};
    for (int Index = 0; Index < 7; ++Index) Texts[Index] = Lists[Index]->Text();
    // The port list starts at port 1, so port 12 selects index 11.
    EXPECT_EQ(Dialog().cbGPIComPort.ItemIndex(), 11);
    EXPECT_EQ(Dialog().cbGPIComPort.ItemCount(), 127);
    EXPECT_EQ(Dialog().cbGPIBaudRate.ItemCount(), 15);
    EXPECT_EQ(Dialog().cbGPIFlowControl.ItemCount(), 3);
    Dialog().cbGPIComPort.SetItemIndex(0);  // "Comport 1"
    // The test expects parity index 0 to read back as prNone.
    Dialog().cbGPIParity.SetItemIndex(0);
    PostAltChar(DialogWindow(), L'o');
  });
  EXPECT_EQ(Show(Driver), mrOk);
  EXPECT_EQ(Texts[0], L"Comport 12");
  EXPECT_EQ(Texts[1], BaudRateToText(br115200));
  EXPECT_EQ(Texts[2], ParityToText(prMark));
  EXPECT_EQ(Texts[3], StopBitsToText(sbTwoStopBits));
  EXPECT_EQ(Texts[4], FlowControlToText(fcHardware));
  EXPECT_EQ(Texts[5], L"Ignore");
  EXPECT_EQ(Texts[6], L"UCS-2");
  // Only the two lists changed in the dialog differ afterwards; the others read back what was set.
  EXPECT_EQ(GLP.Comport().Port(), 1);
  EXPECT_EQ(GLP.Comport().Parity().Bits(), prNone);
  EXPECT_EQ(GLP.Comport().BaudRate(), br115200);
  EXPECT_EQ(GLP.RepeatedPageReads(), rprIgnore);
  EXPECT_EQ(GLP.IncomingDataFormat(), dfUCS2);
}

// Every check box shows its own setting, and OK stores every field back unchanged.
TEST_F(SettingsDialogTest, CheckBoxesShowTheirOwnSettingsAndOkKeepsEveryValue) {
  // Pairs each check box with the setter of the setting it should show, as member pointers, so one
  // loop sets all of them and one loop reads them.
  struct TFlag {
    TovCheckBox TfrmSettings::*Box;
    void (TGLP::*Set)(bool);
  };
  const TFlag Flags[] = {
      {&TfrmSettings::cbSwapWriteFields, &TGLP::SetSwapWriteFields},
      {&TfrmSettings::cbIgnorePrimaryClear, &TGLP::SetIgnorePrimaryClear},
      {&TfrmSettings::cbIgnoreSecondaryClear, &TGLP::SetIgnoreSecondaryClear},
      {&TfrmSettings::cbIgnoreLoadProject, &TGLP::SetIgnoreLoadProject},
      {&TfrmSettings::cbIgnoreChecksum, &TGLP::SetIgnoreChecksum},
      {&TfrmSettings::chkForwarding, &TGLP::SetForwardingEnabled},
      {&TfrmSettings::chkStripUnknownTakeID, &TGLP::SetStripUnknownTakeID},
      {&TfrmSettings::cbForceEnglish, &TGLP::SetForceEnglish},
      {&TfrmSettings::cbParseStyleCodes, &TGLP::SetParseStyleCodes},
      {&TfrmSettings::cbIgnoreNotFound, &TGLP::SetIgnoreItemNotFound},
      {&TfrmSettings::cbVCommandsAreZeroBased, &TGLP::SetZeroBasedVCommands},
      {&TfrmSettings::cbWaitForXfer, &TGLP::SetWaitForXferCommand},
      {&TfrmSettings::cbMachineIDSetsChannel, &TGLP::SetMachineIDSetsChannel},
  };
  GLP.DeInit();
  GLP.SetTargetDevice(tdMerrow);
  GLP.SetMachineID(42);
  GLP.Comport().SetPort(7);
  GLP.Comport().SetBaudRate(br19200);
  GLP.Comport().SetDataBits(dbSix);
  GLP.Comport().Parity().SetBits(prOdd);
  GLP.Comport().SetStopBits(sbOne5StopBits);
  GLP.Comport().FlowControl().SetFlowControl(fcSoftware);
  GLP.SetRepeatedPageReads(rprContinue);
  GLP.SetIncomingDataFormat(dfASCII);
  GLP.SetTamsolinHost(L"engine.example");
  GLP.SetTamsolinPort(9123);
  GLP.SetTamsolinTimeout(7000);
  GLP.SetForwardHost(L"127.0.0.1");
  GLP.SetForwardPort(RefusingPort());
  GLP.SetDataTimeOut(300);
  // Neighbours differ, so two boxes that swapped their settings show up.
  bool Flag = true;
  // With 13 flags this sets true, false, true and so on, starting and ending on true.
  for (const TFlag& Each : Flags) {
    (GLP.*Each.Set)(Flag);
    Flag = !Flag;
  }
  GLP.Init();
  // Every field must match this text again after OK.
  const std::string Before = SettingsText(GLP);
  std::vector<bool> Shown;
  TDialogDriver Driver;
  Driver.Do([&] {
    for (const TFlag& Each : Flags) Shown.push_back((Dialog().*Each.Box).Checked());
    PostAltChar(DialogWindow(), L'o');
  });
  EXPECT_EQ(Show(Driver), mrOk);
  ASSERT_EQ(Shown.size(), std::size(Flags));
  Flag = true;
  // Flag is rebuilt in the same order, so even indices must be checked and odd ones unchecked.
  for (size_t Index = 0; Index < Shown.size(); ++Index, Flag = !Flag)
    EXPECT_EQ(Shown[Index], Flag) << Index;
  EXPECT_EQ(SettingsText(GLP), Before);
}

TEST_F(SettingsDialogTest, TimeOutsAreShownAndStoredInTheirUnits) {
  // The engine time-out is shown in whole seconds, truncated: 12500 ms shows "12" and OK stores
  // 12000. The data time-out is stored as typed unless it is below the 200 minimum: 199 becomes
  // 200, while 0 and 4000 stay as they are.
  struct TCase {
    int32_t EngineMs;
    std::wstring EngineShown;
    int32_t EngineAfter;
    std::wstring DataTyped;
    int32_t DataAfter;
  } Cases[] = {
      {10000, L"10", 10000, L"199", 200},
      {12500, L"12", 12000, L"0", 0},
      {10000, L"10", 10000, L"4000", 4000},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.DataTyped);
    GLP.SetTamsolinTimeout(Case.EngineMs);
    TDialogDriver Driver;
    std::wstring EngineShown;
    Driver.Do([&] {
      EngineShown = Dialog().spinEngineTimeout.Text();
      // Page 1 holds spinTimeOut, which is focused so that OK arrives while the field still has
      // the focus.
      Dialog().Tabs.SetActivePageIndex(1);
      Dialog().spinTimeOut.SetFocus();
      Dialog().spinTimeOut.SetText(Case.DataTyped);
    });
    Driver.Do([&] { PostAltChar(DialogWindow(), L'o'); });  // OK without leaving the field
    EXPECT_EQ(Show(Driver), mrOk);
    EXPECT_EQ(EngineShown, Case.EngineShown);
    EXPECT_EQ(GLP.TamsolinTimeout(), Case.EngineAfter);
    // OK applies the engine time-out to the connection as well as to the GLP.
    EXPECT_EQ(Connection.Timeout(), Case.EngineAfter);
    EXPECT_EQ(GLP.DataTimeOut(), Case.DataAfter);
  }
}

TEST_F(SettingsDialogTest, LeavingTheDataTimeOutRaisesItToTheMinimum) {
  TDialogDriver Driver;
  std::wstring Shown[3];
  int Index = 0;
  // Leaving the field raises 150 to 200, leaves 0 as it is and keeps 250, which is already above
  // the minimum.
  for (const wchar_t* Typed : {L"150", L"0", L"250"}) {
    Driver.Do([&, Typed] {
      Dialog().Tabs.SetActivePageIndex(1);
      Dialog().spinTimeOut.SetFocus();
      Dialog().spinTimeOut.SetText(Typed);
      // Tab moves the focus on, which runs the check done on leaving the field.
      PostKey(Dialog().spinTimeOut.Handle(), VK_TAB);
    });
    // Waits until the focus has really left before the corrected text is read.
    Driver.Add([&] { return !Dialog().spinTimeOut.Focused(); });
    // Index is captured by reference, so each read fills the next slot.
    Driver.Do([&] { Shown[Index++] = Dialog().spinTimeOut.Text(); });
  }
  Driver.Do([] { PostKey(DialogWindow(), VK_ESCAPE); });
  EXPECT_EQ(Show(Driver), mrCancel);
  EXPECT_EQ(Shown[0], L"200");
  EXPECT_EQ(Shown[1], L"0");
  EXPECT_EQ(Shown[2], L"250");
  EXPECT_EQ(GLP.DataTimeOut(), 0);  // Cancel applied nothing
}

TEST_F(SettingsDialogTest, TheEngineTypeSetsItsPortAndATypedPortIsKept) {
  TDialogDriver Driver;
  std::wstring Ports[2];
  // Each posted click is followed by a wait for its radio button to be checked, so the port is
  // read only after the click was handled.
  Driver.Do([&] { PostClick(Dialog().rbVantor.Handle()); });
  Driver.Add([&] { return Dialog().rbVantor.Checked(); });
  Driver.Do([&] {
    Ports[0] = Dialog().spinHostPort.Text();
    PostClick(Dialog().rbTamsolin.Handle());
  });
  Driver.Add([&] { return Dialog().rbTamsolin.Checked(); });
  Driver.Do([&] {
    Ports[1] = Dialog().spinHostPort.Text();
    PostClick(Dialog().rbVantor.Handle());
  });
  Driver.Add([&] { return Dialog().rbVantor.Checked(); });
  Driver.Do([&] {
    Dialog().spinHostPort.SetFocus();
    Dialog().spinHostPort.SetText(L"9123");
    Dialog().editHost.SetText(L"engine.example");
    PostAltChar(DialogWindow(), L'o');
  });
  EXPECT_EQ(Show(Driver), mrOk);
  // Choosing rbVantor fills in 7791 and choosing rbTamsolin fills in 8001. The port typed after
  // the last choice is the one OK keeps.
  EXPECT_EQ(Ports[0], L"7791");
  EXPECT_EQ(Ports[1], L"8001");
  // With rbVantor chosen last, the stored target device is tdMerrow.
  EXPECT_EQ(GLP.TargetDevice(), tdMerrow);
  EXPECT_EQ(GLP.TamsolinPort(), 9123);
  EXPECT_EQ(GLP.TamsolinHost(), L"engine.example");
  // OK also moves the connection to the new host and port.
  EXPECT_EQ(Connection.RemotePort(), 9123);
  EXPECT_EQ(Connection.RemoteHost(), L"engine.example");
}

TEST_F(SettingsDialogTest, StartWithWindowsChangesAtOnceQuotedWhateverEndsTheDialog) {
  // The expected registry value is the module's full path in double quotes.
  const std::wstring Quoted = L"\"" + GetModuleFullName() + L"\"";
  {
    TDialogDriver Driver;
    std::wstring Written;
    Driver.Do([&] {
      EXPECT_FALSE(Dialog().cbAutoStart.Checked());
      EXPECT_TRUE(Dialog().cbAutoStart.Enabled());
      // The click writes the entry at once. It is read before Escape, and Cancel does not undo it.
      PostClick(Dialog().cbAutoStart.Handle());
    });
    Driver.Add([&] { return Dialog().cbAutoStart.Checked(); });
    Driver.Do([&] {
      Written = TAutorun::GetAutoRunPath(AutorunValueName);
      PostKey(DialogWindow(), VK_ESCAPE);
    });
    EXPECT_EQ(Show(Driver), mrCancel);
    EXPECT_EQ(Written, Quoted);
    EXPECT_EQ(TAutorun::GetAutoRunPath(AutorunValueName), Quoted);
  }
  {
    // By keyboard: Space on the focused box.
    TDialogDriver Driver;
    // Starts true, so the check cannot pass if the step never runs.
    bool Present = true;
    Driver.Do([&] {
      EXPECT_TRUE(Dialog().cbAutoStart.Checked());
      Dialog().cbAutoStart.SetFocus();
    });
    // The space is posted in a later step, after the focus move has taken effect.
    Driver.Do([&] { PostChar(Dialog().cbAutoStart.Handle(), L' '); });
    Driver.Add([&] { return !Dialog().cbAutoStart.Checked(); });
    Driver.Do([&] {
      Present = TAutorun::IsAutoRun(AutorunValueName);
      // Cancel is pressed through the button this time, another way to end the dialog.
      Dialog().btnCancel.Perform(BM_CLICK);
    });
    EXPECT_EQ(Show(Driver), mrCancel);
    EXPECT_FALSE(Present);
    EXPECT_FALSE(TAutorun::IsAutoRun(AutorunValueName));
  }
}

TEST_F(SettingsDialogTest, ANonAdministratorSeesTheEntryButCannotChangeIt) {
  // The entry exists beforehand, so the disabled box must show it checked.
  TAutorun::AddEntryToRegistry(AutorunValueName);
  TDialogDriver Driver;
  bool Checked = false, Enabled = true;
  Driver.Do([&] {
    Checked = Dialog().cbAutoStart.Checked();
    Enabled = Dialog().cbAutoStart.Enabled();
    // A click on the disabled box must change nothing, and the entry is still there after Cancel.
    PostClick(Dialog().cbAutoStart.Handle());
  });
  Driver.Do([] { PostKey(DialogWindow(), VK_ESCAPE); });
  // An admin check that answers false is what disables the box.
  EXPECT_EQ(Show(Driver, [] { return false; }), mrCancel);
  EXPECT_TRUE(Checked);
  EXPECT_FALSE(Enabled);
  EXPECT_TRUE(TAutorun::IsAutoRun(AutorunValueName));
}

TEST_F(SettingsDialogTest, EveryCallFillsANewDialogAndASecondCallWhileOpenShowsNoOther) {
  GLP.SetMachineID(5);
  TDialogDriver Driver;
  std::wstring First;
  TModalResult Nested = mrOk;
  Driver.Do([&] {
    First = Dialog().spinMachineID.Text();
    // A second call while a dialog is open must return mrNone without showing a dialog of its own.
    Nested = ShowSettingsDialog(GLP, Connection, Owner.Handle());
    PostKey(DialogWindow(), VK_ESCAPE);
  });
  EXPECT_EQ(Show(Driver), mrCancel);
  EXPECT_EQ(First, L"5");
  EXPECT_EQ(Nested, mrNone);

  // The machine ID changes from 5 to 9 between the calls, so the second dialog must read the
  // settings afresh.
  GLP.SetMachineID(9);
  TDialogDriver Again;
  std::wstring Second;
  Again.Do([&] {
    Second = Dialog().spinMachineID.Text();
    PostKey(DialogWindow(), VK_ESCAPE);
  });
  EXPECT_EQ(Show(Again), mrCancel);
  EXPECT_EQ(Second, L"9");
}

TEST_F(SettingsDialogTest, TheLayoutScalesWithTheFont) {
  // Built directly with Make at font sizes 8 and 16, without showing them modally.
  TfrmSettings Small(GLP, Connection), Large(GLP, Connection);
  ASSERT_TRUE(Small.Make(Owner.Handle(), 8));
  ASSERT_TRUE(Large.Make(Owner.Handle(), 16));
  RECT SmallClient{}, LargeClient{};
  GetClientRect(Small.Handle(), &SmallClient);
  GetClientRect(Large.Handle(), &LargeClient);
  // Doubling the font must grow the client area by more than half in each direction: a small
  // dialog 400 pixels wide needs a large one wider than 600.
  EXPECT_GT(LargeClient.right, SmallClient.right * 3 / 2);
  EXPECT_GT(LargeClient.bottom, SmallClient.bottom * 3 / 2);
  // The buttons keep their place relative to the dialog.
  EXPECT_NEAR(double(Large.btnCancel.Left()) / LargeClient.right,
              double(Small.btnCancel.Left()) / SmallClient.right, 0.02);
  EXPECT_NEAR(double(Large.btnCancel.Top()) / LargeClient.bottom,
              double(Small.btnCancel.Top()) / SmallClient.bottom, 0.02);
  // Every group box lies inside its page.
  for (TfrmSettings* Form : {&Small, &Large}) {
    const RECT Page = Form->Tabs.DisplayRect();
    for (TovGroupBox* Box : {&Form->gbMisc, &Form->gbData, &Form->gbRS232}) {
      // The box bounds are compared with the page's width and height, which treats box coordinates
      // as relative to the page.
      EXPECT_LE(Box->BoundsRect().right, Page.right - Page.left);
      EXPECT_LE(Box->BoundsRect().bottom, Page.bottom - Page.top);
    }
  }
}

TEST_F(SettingsDialogTest, ANewEngineEndpointTakesTheNextCommandAndTheExternalUpdateLink) {
  TFakeRelayEngine First, Second;
  // Routes the GLP's command callbacks to the connection, so a GLP command reaches the engine.
  GLP.SetOnBeforeCommand([&](TGLP*) { Connection.BeforeCommand(); });
  GLP.SetOnCommand(
      [&](TGLP*, PCommandRecord Command) { Connection.AddCommand(std::move(Command)); });
  GLP.SetOnAfterCommand([&](TGLP*, std::wstring& Reply) { Reply = Connection.AfterCommand(); });
  GLP.DeInit();
  GLP.SetTamsolinHost(L"127.0.0.1");
  GLP.SetTamsolinPort(First.Port());
  GLP.Init();
  Connection.SetRemoteHost(L"127.0.0.1");
  Connection.SetRemotePort(First.Port());
  Connection.Start();
  // Waits for the connection and for exactly one registration at the first engine before any
  // command is sent.
  ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  ASSERT_TRUE(WaitUntil([&] { return First.Count(L"glpx", L"register") == 1; }));
  {
    TSender Sender(TcpPort);
    ASSERT_TRUE(Sender.Send("V\\6\\1\\\\\r\n"));
    // The test expects an accepted command's reply to begin with an asterisk and a line break.
    EXPECT_EQ(Sender.Lines(1).substr(0, 3), "*\r\n");
  }
  EXPECT_EQ(First.Count(L"glp"), 1u);

  TDialogDriver Driver;
  Driver.Do([&] {
    Dialog().spinHostPort.SetFocus();
    // Only the port changes, and the host stays loopback, so the second fake engine becomes the
    // endpoint.
    Dialog().spinHostPort.SetText(std::to_wstring(Second.Port()));
    PostAltChar(DialogWindow(), L'o');
  });
  EXPECT_EQ(Show(Driver), mrOk);
  EXPECT_TRUE(WaitUntil([&] { return Second.Count(L"glpx", L"register") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  {
    TSender Sender(TcpPort);  // the restarted server
    ASSERT_TRUE(Sender.Send("V\\6\\2\\\\\r\n"));
    EXPECT_EQ(Sender.Lines(1).substr(0, 3), "*\r\n");
  }
  EXPECT_EQ(Second.Count(L"glp"), 1u);
  // The first engine receives nothing more after the switch.
  EXPECT_EQ(First.Count(L"glp"), 1u);
  EXPECT_EQ(First.Count(L"glpx", L"register"), 1u);
  // Stopped here while First and Second still exist, because they are destroyed at the end of this
  // body, before the fixture's TearDown.
  Connection.Stop();
}

// Saves the window's picture as a BMP file in the build folder, for a look at it.
void SaveBitmap(HWND Window, const std::string& Name) {
  const auto Picture = CaptureWindow(Window);
  BITMAPINFOHEADER Info{};
  Info.biSize = sizeof(Info);
  Info.biWidth = Picture->Width();
  Info.biHeight = -Picture->Height();  // top-down
  Info.biPlanes = 1;
  // At 32 bits per pixel every row is a multiple of four bytes, so the rows need no padding.
  Info.biBitCount = 32;
  std::vector<uint32_t> Pixels;
  for (int Y = 0; Y < Picture->Height(); ++Y)
    for (int X = 0; X < Picture->Width(); ++X) {
      const TColor C = Picture->Pixel(X, Y);  // red in the low byte; a BMP wants blue there
      // Reorders each pixel to blue, green and red from the low byte up, as a 32-bit BMP stores
      // it.
      Pixels.push_back(GetBValue(C) | (GetGValue(C) << 8) | (GetRValue(C) << 16));
    }
  BITMAPFILEHEADER File{};
  // The signature a BMP file begins with.
  File.bfType = 0x4D42;
  File.bfOffBits = sizeof(File) + sizeof(Info);
  // The two headers plus four bytes a pixel: a 600 by 400 picture gives 14 + 40 + 960000 bytes.
  File.bfSize = File.bfOffBits + DWORD(Pixels.size() * 4);
  const std::string Path = std::string(OV_TEST_BINARY_DIR) + "/" + Name;
  // A file that cannot be opened is skipped; the picture is only for looking at and is not
  // checked.
  if (FILE* Out = fopen(Path.c_str(), "wb")) {
    fwrite(&File, sizeof(File), 1, Out);
    fwrite(&Info, sizeof(Info), 1, Out);
    fwrite(Pixels.data(), 4, Pixels.size(), Out);
    fclose(Out);
  }
}

TEST_F(SettingsDialogTest, BothPagesShowTheirControlsAndTheTabsSwitchThem) {
  TDialogDriver Driver;
  bool FirstShown = false, SecondHidden = false, SecondShown = false, FirstHidden = false;
  Driver.Do([&] {
    PumpPending();
    FirstShown = IsWindowVisible(Dialog().gbMisc.Handle()) != FALSE;
    SecondHidden = !IsWindowVisible(Dialog().gbData.Handle());
    SaveBitmap(Dialog().Handle(), "settings_page1.bmp");
    RECT Tab{};
    // Gets the rectangle of tab 1 and clicks its centre with a posted button down and button up,
    // as the mouse would.
    Dialog().Tabs.Perform(TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&Tab));
    const LPARAM At = MAKELPARAM((Tab.left + Tab.right) / 2, (Tab.top + Tab.bottom) / 2);
    PostMessageW(Dialog().Tabs.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At);
    PostMessageW(Dialog().Tabs.Handle(), WM_LBUTTONUP, 0, At);
  });
  // Waits until the tab control reports page 1 as active.
  Driver.Add([&] { return Dialog().Tabs.ActivePageIndex() == 1; });
  Driver.Do([&] {
    // Forces the pending paint before the second picture is taken.
    UpdateWindow(Dialog().Handle());
    PumpPending();
    SecondShown = IsWindowVisible(Dialog().gbData.Handle()) != FALSE;
    FirstHidden = !IsWindowVisible(Dialog().gbMisc.Handle());
    SaveBitmap(Dialog().Handle(), "settings_page2.bmp");
    PostKey(DialogWindow(), VK_ESCAPE);
  });
  EXPECT_EQ(Show(Driver), mrCancel);
  EXPECT_TRUE(FirstShown);
  EXPECT_TRUE(SecondHidden);
  EXPECT_TRUE(SecondShown);
  EXPECT_TRUE(FirstHidden);
}

// The relay's own window on a settings file of its own, serving GLP clients on OldPort.
class SettingsFromTheMainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    // One folder per process id, so test processes running at the same time do not share a
    // settings file.
    Folder = std::wstring(Temp) + L"glprelay_settings_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Folder.c_str(), nullptr);
    Settings = Folder + L"\\settings.ini";
    // Writes the starting settings: the server on OldPort, serial port 250 and an engine on a
    // loopback port from RefusingPort.
    std::ofstream(std::filesystem::path(Settings))
        << "<glp><tcpport>" << OldPort << "</tcpport><port>250</port><tshost>127.0.0.1</tshost>"
        << "<tsport>" << RefusingPort() << "</tsport></glp>";
    Options.SettingsFile = Settings;
    Options.RegistryKey = L"software\\GLPRelayTest\\SettingsDialog";
    Form = std::make_unique<TfrmMain>(Options);
    ASSERT_TRUE(Form->FormCreate());
    // The main form must be serving on OldPort before any test starts.
    EXPECT_TRUE(Serving(OldPort));
  }
  void TearDown() override {
    Form.reset();
    MSG Message;  // the quit a shutdown posts, too
    // Empties the thread's queue so nothing posted here is handled during a later test.
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, Options.RegistryKey.c_str());
    DeleteFileW(Settings.c_str());
    RemoveDirectoryW(Folder.c_str());
  }
  std::string SavedSettings() const {
    std::stringstream Saved;
    Saved << std::ifstream(std::filesystem::path(Settings)).rdbuf();
    return Saved.str();
  }

  // The file starts on OldPort, and the tests move the server to NewPort.
  const uint16_t OldPort = RefusingPort(), NewPort = RefusingPort();
  std::wstring Folder, Settings;
  TMainFormOptions Options;
  std::unique_ptr<TfrmMain> Form;
};

// True when a loopback connection to Port fails, which means nothing listens there.
bool Refused(uint16_t Port) {
  TdsSocket Socket;
  Socket.CreateSocket();
  return !Socket.ConnectTo(Loopback, Port);
}

// The settings action opens the dialog and saves what OK applied.
TEST_F(SettingsFromTheMainWindow, OkIsSavedAndTheServerMovesToTheNewPort) {
  TDialogDriver Driver;
  // Here the main form's action opens the dialog, so the wait step is added by hand instead of
  // through Show.
  WaitForTheDialog(Driver);
  Driver.Do([&] {
    SettingsDialog()->spinTCPPort.SetFocus();
    SettingsDialog()->spinTCPPort.SetText(std::to_wstring(NewPort));
    PostAltChar(DialogWindow(), L'o');
  });
  // Blocks until the dialog closes, and the driver's steps run meanwhile.
  Form->actionSettingsExecute();
  EXPECT_TRUE(Driver.Finished());
  EXPECT_NE(SavedSettings().find("<tcpport>" + std::to_string(NewPort) + "</tcpport>"),
            std::string::npos)
      << SavedSettings();
  EXPECT_TRUE(Serving(NewPort));
  // The server has moved, so the old port no longer accepts connections.
  EXPECT_TRUE(Refused(OldPort));
  // Shuts the relay down inside the test, leaving TearDown only the form to release.
  Form->ShutdownRelay(L"test");
}

// A stop request while the dialog is open ends the dialog before an OK still waiting in the
// queue can start the inputs again.
TEST_F(SettingsFromTheMainWindow, AStopWhileTheDialogIsOpenClosesIt) {
  TDialogDriver Driver;
  WaitForTheDialog(Driver);
  Driver.Do([&] {
    SettingsDialog()->spinTCPPort.SetValueForced(NewPort);
    PostAltChar(DialogWindow(), L'o');  // waits in the queue behind the stop
    const wchar_t Stop[] = L"-STOP";
    // Code 555 with "-STOP" and its terminating zero, which sizeof counts, is the form
    // IsStopRequest accepts in its own tests.
    COPYDATASTRUCT Copy{555, sizeof(Stop), const_cast<wchar_t*>(Stop)};
    // SendMessageW is handled at once, ahead of the posted Alt+O, so the stop closes the dialog
    // before OK can apply anything.
    SendMessageW(Form->Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&Copy));
  });
  Form->actionSettingsExecute();
  EXPECT_TRUE(Driver.Finished());
  EXPECT_TRUE(Form->RelayShutDown());
  EXPECT_EQ(SettingsDialog(), nullptr);
  MSG Quit;  // the program's loop ends next
  // The shutdown posted WM_QUIT; PM_NOREMOVE leaves it in the queue for TearDown to drain.
  EXPECT_TRUE(PeekMessageW(&Quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  PumpPending();
  // Neither port serves: the stop ended the old server, and the OK that would have started one on
  // NewPort never ran.
  EXPECT_TRUE(Refused(OldPort));
  EXPECT_TRUE(Refused(NewPort));
}

}  // namespace
