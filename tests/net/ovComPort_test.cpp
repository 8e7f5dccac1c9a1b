// TComPort without a device: defaults, the device-control block, flow-control rules, errors,
// setting texts and settings storage. The device itself is exercised by com_port_test.py.

#include "net/ovComPort.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds a port and touches no setter, so every getter shows the constructor's values. The last
// two checks show that construction opens nothing: the handle stays INVALID_HANDLE_VALUE and the
// port reports not connected.
TEST(ComPort, DefaultsReadBack) {
  TComPort Port;
  EXPECT_EQ(Port.BaudRate(), br9600);
  EXPECT_EQ(Port.CustomBaudRate(), 9600);
  EXPECT_EQ(Port.Port(), 1);
  EXPECT_EQ(Port.DataBits(), dbEight);
  EXPECT_EQ(Port.StopBits(), sbOneStopBit);
  EXPECT_EQ(Port.Parity().Bits(), prNone);
  EXPECT_EQ(Port.FlowControl().FlowControl(), fcNone);
  EXPECT_EQ(Port.SyncMethod(), smThreadSync);
  EXPECT_EQ(Port.Events(), AllComEvents);
  EXPECT_EQ(Port.StoredProps(), TStoredProps{spBasic});
  // -1 here is the default for the read interval; MakeCommTimeouts turns it into MAXDWORD, as the
  // timeouts test further down checks.
  EXPECT_EQ(Port.Timeouts().ReadInterval(), -1);
  EXPECT_EQ(Port.Timeouts().WriteTotalMultiplier(), 100);
  EXPECT_EQ(Port.Timeouts().WriteTotalConstant(), 1000);
  EXPECT_EQ(Port.Buffer().InputSize(), 1024);
  EXPECT_EQ(Port.FlowControl().XonChar(), 17);
  EXPECT_EQ(Port.FlowControl().XoffChar(), 19);
  EXPECT_EQ(Port.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Port.Connected());
}

// Error codes run from 1 to 21, and each one's message is the text at the same position in this
// list, counted from 1.
TEST(ComPort, ErrorTextsAndCodes) {
  const std::vector<std::wstring> Texts = {
      L"Unable to open com port",
      L"WriteFile function failed",
      L"ReadFile function failed",
      L"Invalid Async parameter",
      L"PurgeComm function failed",
      L"Unable to get async status",
      L"SetCommState function failed",
      L"SetCommTimeouts failed",
      L"SetupComm function failed",
      L"ClearCommError function failed",
      L"GetCommModemStatus function failed",
      L"EscapeCommFunction function failed",
      L"TransmitCommChar function failed",
      L"Cannot set SyncMethod while connected",
      L"EnumPorts function failed",
      L"Failed to store settings",
      L"Failed to load settings",
      L"Link (un)registration failed",
      L"Cannot change led state if ComPort is selected",
      L"Cannot wait for event if event thread is created",
      L"WaitForEvent method failed",
  };
  // Texts[Code - 1] lines up code 1 with the first entry, so code 1 gives "Unable to open com
  // port" and code 21 gives "WaitForEvent method failed".
  for (int Code = 1; Code <= 21; ++Code) {
    // An error made without a Windows code reports WinCode -1 and adds no suffix to its message.
    const EComPort E = EComPort::CreateNoWinCode(Code);
    EXPECT_EQ(E.Message(), Texts[Code - 1]) << Code;
    EXPECT_EQ(E.Code(), Code);
    EXPECT_EQ(E.WinCode(), -1);
  }
  // Code 3 with Windows code 995 takes the ReadFile text and appends " (win error code: 995)".
  // what() returns the same text as a narrow string.
  const EComPort WithWinCode(3, 995);
  EXPECT_EQ(WithWinCode.Message(), L"ReadFile function failed (win error code: 995)");
  EXPECT_STREQ(WithWinCode.what(), "ReadFile function failed (win error code: 995)");
  EXPECT_EQ(WithWinCode.WinCode(), 995);
}

// One device-control-block case. Name labels failures through SCOPED_TRACE, Setup changes a fresh
// port and Check inspects the DCB that MakeDCB builds from that port. The cases below use
// captureless lambdas, which convert to these function pointers.
struct TDcbCase {
  const char* Name;
  void (*Setup)(TComPort&);
  void (*Check)(const DCB&);
};

const TDcbCase DcbCases[] = {
    {"defaults", [](TComPort&) {},
     [](const DCB& D) {
       // 28 is sizeof(DCB) on Windows, so DCBlength must be filled in even when the port keeps its
       // defaults.
       EXPECT_EQ(D.DCBlength, 28u);
       EXPECT_EQ(D.BaudRate, 9600u);
       EXPECT_EQ(D.fBinary, 1u);
       EXPECT_EQ(D.fParity, 0u);
       EXPECT_EQ(D.fOutxCtsFlow, 0u);
       EXPECT_EQ(D.fDtrControl, 0u);
       EXPECT_EQ(D.fRtsControl, 0u);
       EXPECT_EQ(D.fOutX + D.fInX + D.fNull + D.fErrorChar + D.fAbortOnError, 0u);
       // With the default 1024-byte input buffer both limits are expected at 256. The odd-size
       // case below checks that they stay there.
       EXPECT_EQ(D.XonLim, 256);
       EXPECT_EQ(D.XoffLim, 256);
       EXPECT_EQ(D.ByteSize, 8);
       EXPECT_EQ(D.Parity, NOPARITY);
       EXPECT_EQ(D.StopBits, ONESTOPBIT);
       EXPECT_EQ(D.XonChar, 17);
       EXPECT_EQ(D.XoffChar, 19);
       EXPECT_EQ(D.EvtChar, 0);
     }},
    {"custom rate 31250",
     [](TComPort& P) {
       // The custom number reaches the DCB only because BaudRate is brCustom at the time MakeDCB
       // runs.
       P.SetBaudRate(brCustom);
       P.SetCustomBaudRate(31250);
     },
     [](const DCB& D) { EXPECT_EQ(D.BaudRate, 31250u); }},
    {"named rate ignores the custom one",
     [](TComPort& P) {
       // Here the custom number is set first and a named rate afterwards. The DCB carries 256000,
       // so the custom value is ignored whenever a named rate is chosen.
       P.SetCustomBaudRate(31250);
       P.SetBaudRate(br256000);
     },
     [](const DCB& D) { EXPECT_EQ(D.BaudRate, 256000u); }},
    {"odd input buffer 1025",
     [](TComPort& P) {
       // 1025 reads back as 1024, so an odd size drops to the even value below it. The limits that
       // follow are therefore the same as the defaults.
       P.Buffer().SetInputSize(1025);
       EXPECT_EQ(P.Buffer().InputSize(), 1024);
     },
     [](const DCB& D) {
       EXPECT_EQ(D.XonLim, 256);
       EXPECT_EQ(D.XoffLim, 256);
     }},
    {"check and replace set the error character",
     [](TComPort& P) {
       // Checking together with replacement turns on both fParity and fErrorChar and copies '?'
       // into ErrorChar.
       P.Parity().SetCheck(true);
       P.Parity().SetReplace(true);
       P.Parity().SetReplaceChar('?');
     },
     [](const DCB& D) {
       EXPECT_EQ(D.fParity, 1u);
       EXPECT_EQ(D.fErrorChar, 1u);
       EXPECT_EQ(D.ErrorChar, '?');
     }},
    {"replace without check leaves the error character",
     [](TComPort& P) {
       // Replacement without a parity check leaves fErrorChar and ErrorChar at zero, so the
       // replace character matters only when checking is on.
       P.Parity().SetReplace(true);
       P.Parity().SetReplaceChar('?');
     },
     [](const DCB& D) {
       EXPECT_EQ(D.fParity, 0u);
       EXPECT_EQ(D.fErrorChar, 0u);
       EXPECT_EQ(D.ErrorChar, 0);
     }},
    {"hardware flow control", [](TComPort& P) { P.FlowControl().SetFlowControl(fcHardware); },
     [](const DCB& D) {
       // Hardware flow means CTS output flow plus RTS handshake. DTR stays disabled and both
       // XON/XOFF flags stay off.
       EXPECT_EQ(D.fOutxCtsFlow, 1u);
       EXPECT_EQ(D.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
       EXPECT_EQ(D.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
       EXPECT_EQ(D.fOutX + D.fInX, 0u);
     }},
    {"software flow control", [](TComPort& P) { P.FlowControl().SetFlowControl(fcSoftware); },
     [](const DCB& D) {
       // Software flow sets both XON/XOFF directions and leaves the CTS and RTS hardware lines
       // alone.
       EXPECT_EQ(D.fOutX, 1u);
       EXPECT_EQ(D.fInX, 1u);
       EXPECT_EQ(D.fOutxCtsFlow, 0u);
       EXPECT_EQ(D.fRtsControl, 0u);
     }},
    {"line and detail flags",
     [](TComPort& P) {
       // Every setter here changes a different DCB field from its default, so a swapped or dropped
       // mapping shows up as a single failed check.
       P.SetDataBits(dbSeven);
       P.Parity().SetBits(prMark);
       P.SetStopBits(sbOne5StopBits);
       P.SetDiscardNull(true);
       P.SetEventChar('\n');
       P.FlowControl().SetControlDTR(dtrHandshake);
       P.FlowControl().SetControlRTS(rtsToggle);
       P.FlowControl().SetOutDSRFlow(true);
       P.FlowControl().SetDSRSensitivity(true);
       P.FlowControl().SetTxContinueOnXoff(true);
       P.FlowControl().SetXonChar('Q');
       P.FlowControl().SetXoffChar('S');
     },
     [](const DCB& D) {
       EXPECT_EQ(D.ByteSize, 7);
       EXPECT_EQ(D.Parity, MARKPARITY);
       EXPECT_EQ(D.StopBits, ONE5STOPBITS);
       EXPECT_EQ(D.fNull, 1u);
       EXPECT_EQ(D.EvtChar, '\n');
       EXPECT_EQ(D.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
       EXPECT_EQ(D.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
       EXPECT_EQ(D.fOutxDsrFlow, 1u);
       EXPECT_EQ(D.fDsrSensitivity, 1u);
       EXPECT_EQ(D.fTXContinueOnXoff, 1u);
       EXPECT_EQ(D.XonChar, 'Q');
       EXPECT_EQ(D.XoffChar, 'S');
     }},
};

// A new port per case keeps one case's setup from leaking into the next case's check.
TEST(ComPort, DeviceControlBlock) {
  for (const TDcbCase& Case : DcbCases) {
    SCOPED_TRACE(Case.Name);
    TComPort Port;
    Case.Setup(Port);
    Case.Check(MakeDCB(Port));
  }
}

// Only the defaults are used. A -1 read interval must reach Windows as MAXDWORD, with both read
// totals at 0, which makes ReadFile return at once with whatever is already buffered.
TEST(ComPort, TimeoutsPassMinusOneAsMaxDword) {
  TComPort Port;
  const COMMTIMEOUTS T = MakeCommTimeouts(Port.Timeouts());
  EXPECT_EQ(T.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(T.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(T.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(T.WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(T.WriteTotalTimeoutConstant, 1000u);
}

// FlowControl() is not a stored value. It is read back from the RTS/CTS and XON/XOFF settings, and
// any mix that matches no preset reads as fcCustom.
TEST(ComPort, FlowControlIsDerivedFromRtsCtsAndXonXoff) {
  TComFlowControl Flow;
  Flow.SetControlDTR(dtrEnable);
  Flow.SetFlowControl(fcHardware);
  EXPECT_EQ(Flow.FlowControl(), fcHardware);
  // Changing RTS from handshake to enable breaks the hardware pattern, so the derived value turns
  // to fcCustom.
  Flow.SetControlRTS(rtsEnable);
  EXPECT_EQ(Flow.FlowControl(), fcCustom);
  Flow.SetFlowControl(fcCustom);  // changes nothing
  EXPECT_EQ(Flow.ControlRTS(), rtsEnable);
  // A preset rewrites every setting it covers, so fcSoftware reads back exactly even after the
  // custom RTS.
  Flow.SetFlowControl(fcSoftware);
  EXPECT_EQ(Flow.FlowControl(), fcSoftware);
  // With only outgoing XON/XOFF left, the mix is no longer pure software flow.
  Flow.SetXonXoffIn(false);
  EXPECT_EQ(Flow.FlowControl(), fcCustom);
  Flow.SetFlowControl(fcNone);
  EXPECT_EQ(Flow.FlowControl(), fcNone);
  // None of the presets set here changed DTR, so the value set at the start survives fcHardware,
  // fcSoftware and fcNone.
  EXPECT_EQ(Flow.ControlDTR(), dtrEnable);  // never touched
  Flow.SetOutDSRFlow(true);                 // does not count
  EXPECT_EQ(Flow.FlowControl(), fcNone);
}

// The Set... methods copy values from a separate settings object. The copied timeouts still point
// to the port that owns them, not to the object they came from.
TEST(ComPort, SettingsObjectsCopyAllFields) {
  TComPort Port;
  TComTimeouts Timeouts;
  Timeouts.SetReadInterval(5);
  Timeouts.SetWriteTotalConstant(7);
  Port.SetTimeouts(Timeouts);
  EXPECT_EQ(Port.Timeouts().ReadInterval(), 5);
  EXPECT_EQ(Port.Timeouts().WriteTotalConstant(), 7);
  EXPECT_EQ(Port.Timeouts().ComPort(), &Port);
  TComParity Parity;
  Parity.SetBits(prEven);
  Parity.SetReplaceChar('x');
  Port.SetParity(Parity);
  EXPECT_EQ(Port.Parity().Bits(), prEven);
  EXPECT_EQ(Port.Parity().ReplaceChar(), 'x');
  TComBuffer Buffer;
  Buffer.SetOutputSize(4097);
  Port.SetBuffer(Buffer);
  // Output size 4097 comes back as 4096, so the even rounding also holds for the output size and
  // for a buffer passed in from outside.
  EXPECT_EQ(Port.Buffer().OutputSize(), 4096);
}

// A hand-edited settings file may hold any number where an ordinal belongs.
TEST(ComPort, OutOfRangeOrdinalsFallBackToTheDefault) {
  // A bad ordinal resets to the type's default; it does not keep the previous value. 115200 is set
  // first so that a kept value would show.
  TComPort Port;
  Port.SetBaudRate(br115200);
  // The baud table has 16 entries, ordinals 0 to 15, so 16 is the first value past the end.
  Port.SetBaudRate(static_cast<TBaudRate>(16));
  EXPECT_EQ(Port.BaudRate(), br9600);
  Port.SetDataBits(static_cast<TDataBits>(-1));
  EXPECT_EQ(Port.DataBits(), dbEight);
  Port.SetStopBits(static_cast<TStopBits>(3));
  EXPECT_EQ(Port.StopBits(), sbOneStopBit);
  Port.Parity().SetBits(static_cast<TParityBits>(5));
  EXPECT_EQ(Port.Parity().Bits(), prNone);
  // fcHardware goes in first so that falling back to fcNone shows as a change.
  Port.FlowControl().SetFlowControl(fcHardware);
  Port.FlowControl().SetFlowControl(static_cast<TFlowControl>(4));
  EXPECT_EQ(Port.FlowControl().FlowControl(), fcNone);
  Port.FlowControl().SetControlRTS(static_cast<TRTSFlowControl>(9));
  EXPECT_EQ(Port.FlowControl().ControlRTS(), rtsDisable);
  Port.FlowControl().SetControlDTR(static_cast<TDTRFlowControl>(3));
  EXPECT_EQ(Port.FlowControl().ControlDTR(), dtrDisable);
  Port.SetSyncMethod(static_cast<TSyncMethod>(7));
  EXPECT_EQ(Port.SyncMethod(), smThreadSync);
  // The stored data bits are valid again after the reset, so the DCB gets 8 and not a byte size
  // made from -1.
  EXPECT_EQ(MakeDCB(Port).ByteSize, 8);

  // The text conversions use the same defaults for out-of-range ordinals: 9600, 1, 8, None, None,
  // Disable and Disable.
  EXPECT_EQ(BaudRateToText(static_cast<TBaudRate>(99)), L"9600");
  EXPECT_EQ(StopBitsToText(static_cast<TStopBits>(-3)), L"1");
  EXPECT_EQ(DataBitsToText(static_cast<TDataBits>(4)), L"8");
  EXPECT_EQ(ParityToText(static_cast<TParityBits>(5)), L"None");
  EXPECT_EQ(FlowControlToText(static_cast<TFlowControl>(4)), L"None");
  EXPECT_EQ(RTSControlToText(static_cast<TRTSFlowControl>(4)), L"Disable");
  EXPECT_EQ(DTRControlToText(static_cast<TDTRFlowControl>(3)), L"Disable");
}

// Each entry's index is taken as the enum ordinal. The table therefore has to list the texts in
// enum order starting at 0. Every text must convert both ways, and its lowercase form must parse
// too.
template <class E>
void ExpectTable(const std::vector<std::wstring>& Texts, std::wstring (*ToText)(E),
                 E (*FromText)(const std::wstring&)) {
  for (std::size_t I = 0; I < Texts.size(); ++I) {
    EXPECT_EQ(ToText(static_cast<E>(I)), Texts[I]);
    EXPECT_EQ(FromText(Texts[I]), static_cast<E>(I)) << Texts[I];
    std::wstring Lower = Texts[I];
    for (wchar_t& C : Lower) C = towlower(C);
    EXPECT_EQ(FromText(Lower), static_cast<E>(I)) << Lower;
  }
}

TEST(ComPort, TextTablesBothWays) {
  // brCustom is ordinal 0 and the named rates follow in rising order, so br9600 is ordinal 7.
  ExpectTable<TBaudRate>(
      {L"Custom", L"110", L"300", L"600", L"1200", L"2400", L"4800", L"9600", L"14400", L"19200",
       L"38400", L"56000", L"57600", L"115200", L"128000", L"256000"},
      BaudRateToText, TextToBaudRate);
  ExpectTable<TStopBits>({L"1", L"1.5", L"2"}, StopBitsToText, TextToStopBits);
  ExpectTable<TDataBits>({L"5", L"6", L"7", L"8"}, DataBitsToText, TextToDataBits);
  ExpectTable<TParityBits>({L"None", L"Odd", L"Even", L"Mark", L"Space"}, ParityToText,
                           TextToParity);
  ExpectTable<TFlowControl>({L"Hardware", L"Software", L"None", L"Custom"}, FlowControlToText,
                            TextToFlowControl);
  ExpectTable<TRTSFlowControl>({L"Disable", L"Enable", L"Handshake", L"Toggle"}, RTSControlToText,
                               TextToRTSControl);
  ExpectTable<TDTRFlowControl>({L"Disable", L"Enable", L"Handshake"}, DTRControlToText,
                               TextToDTRControl);

  // Unknown texts give each conversion's default.
  EXPECT_EQ(TextToBaudRate(L"9601"), br9600);
  // Surrounding spaces are not trimmed, so " 9600" counts as unknown and falls back to br9600.
  EXPECT_EQ(TextToBaudRate(L" 9600"), br9600);
  // Matching ignores case, so "CUSTOM" gives brCustom.
  EXPECT_EQ(TextToBaudRate(L"CUSTOM"), brCustom);
  // Unlike the other conversions, unknown flow-control text gives fcCustom rather than None.
  EXPECT_EQ(TextToFlowControl(L"xyz"), fcCustom);
  EXPECT_EQ(TextToDataBits(L""), dbEight);
  EXPECT_EQ(TextToStopBits(L"3"), sbOneStopBit);
  // The whole text must match. "evens" is not read as "even" with a letter added.
  EXPECT_EQ(TextToParity(L"evens"), prNone);
  EXPECT_EQ(TextToRTSControl(L"on"), rtsDisable);
  EXPECT_EQ(TextToDTRControl(L""), dtrDisable);
  // Only a to z are folded.
  EXPECT_EQ(TextToParity(L"\u00c9ven"), prNone);

  EXPECT_EQ(BoolToYesNo(true), L"Yes");
  EXPECT_EQ(BoolToYesNo(false), L"No");
  // YesNoToBool compares "yes" without regard to case. Anything else is false, including "1" and
  // "Yes" with a trailing space.
  EXPECT_TRUE(YesNoToBool(L"yEs"));
  EXPECT_FALSE(YesNoToBool(L"No"));
  EXPECT_FALSE(YesNoToBool(L"1"));
  EXPECT_FALSE(YesNoToBool(L"Yes "));
}

// Bytes from 33 to 127 are written as the character itself and every other byte as "#" and its
// decimal value. Every one of the 256 bytes must convert back to itself.
TEST(ComPort, CharacterTexts) {
  for (int Code = 0; Code < 256; ++Code) {
    const auto Ch = static_cast<uint8_t>(Code);
    const std::wstring Text = CharToSettingText(Ch);
    if (Code >= 33 && Code <= 127)
      EXPECT_EQ(Text, std::wstring(1, static_cast<wchar_t>(Code)));
    else
      EXPECT_EQ(Text, L"#" + std::to_wstring(Code));
    EXPECT_EQ(SettingTextToChar(Text), Ch) << Code;
  }
  EXPECT_EQ(CharToSettingText(17), L"#17");
  EXPECT_EQ(CharToSettingText('A'), L"A");
  EXPECT_EQ(CharToSettingText(128), L"#128");
  // A lone "#" is a one-character text, so it reads as '#' itself, which is 35.
  EXPECT_EQ(SettingTextToChar(L"#"), 35);
  EXPECT_EQ(SettingTextToChar(L"#x"), 0);
  // The number keeps only its low 8 bits: 300 - 256 = 44.
  EXPECT_EQ(SettingTextToChar(L"#300"), 44);
  // Text left after the digits makes the whole value read as 0.
  EXPECT_EQ(SettingTextToChar(L"#13x"), 0);
  EXPECT_EQ(SettingTextToChar(L""), 0);
  // Without a leading "#" only the first character counts.
  EXPECT_EQ(SettingTextToChar(L"AB"), 'A');
  EXPECT_EQ(SettingTextToChar(L"\u0141"), 0x41);  // low 8 bits of the first character
}

// Each of the ten events converts to a mask and back on its own. The full mask 0x05FF has ten bits
// set, one per event, and 0x0200 is not among them.
TEST(ComPort, EventMasksAndErrorWords) {
  for (int I = 0; I < 10; ++I) {
    const TComEvents One{static_cast<TComEvent>(I)};
    EXPECT_EQ(MaskToEvents(EventsToMask(One)), One);
  }
  EXPECT_EQ(EventsToMask(AllComEvents), 0x05FFu);
  // These three events give 0x0002, 0x0100 and 0x0020, which together make 0x0122.
  EXPECT_EQ(EventsToMask(TComEvents{evRxFlag, evRing, evRLSD}), 0x0122u);
  // The second argument controls whether CE_RXPARITY is reported. With false the parity bit is
  // dropped and only ceFrame remains.
  EXPECT_EQ(ErrorWordToErrors(CE_RXPARITY | CE_FRAME, false), TComErrors{ceFrame});
  EXPECT_EQ(ErrorWordToErrors(CE_RXPARITY | CE_FRAME, true), (TComErrors{ceFrame, ceRxParity}));
  EXPECT_EQ(
      ErrorWordToErrors(CE_OVERRUN | CE_BREAK | CE_IOE | CE_MODE | CE_RXOVER | CE_TXFULL, false),
      (TComErrors{ceOverrun, ceBreak, ceIO, ceMode, ceRxOver, ceTxFull}));
}

// Port 255 is not expected to exist, so Open returns false rather than throwing. Only the
// before-open hook runs, and closing a port that never opened runs no close hook.
TEST(ComPort, OpenWithoutDeviceReturnsFalse) {
  TComPort Port;
  std::vector<std::string> Calls;
  Port.OnBeforeOpen = [&](TCustomComPort*) { Calls.push_back("before open"); };
  Port.OnAfterOpen = [&](TCustomComPort*) { Calls.push_back("after open"); };
  Port.OnBeforeClose = [&](TCustomComPort*) { Calls.push_back("before close"); };
  Port.SetPort(255);
  EXPECT_FALSE(Port.Open());
  EXPECT_FALSE(Port.Connected());
  Port.Close();
  Port.SetConnected(false);
  EXPECT_EQ(Calls, std::vector<std::string>{"before open"});
  // SyncMethod can be changed here because the port is still not connected; while connected this
  // is error 14.
  Port.SetSyncMethod(smNone);  // accepted while closed
  EXPECT_EQ(Port.SyncMethod(), smNone);
}

// With no handle, each call fails with the code of the Windows function it wraps. Read and Write
// also carry Windows error 6, which is ERROR_INVALID_HANDLE.
TEST(ComPort, ClosedPortCallsFailWithTheirCodes) {
  TComPort Port;
  auto CodeOf = [](auto Call) {
    try {
      Call();
    } catch (const EComPort& E) {
      return std::make_pair(E.Code(), E.WinCode());
    }
    // A call that does not throw returns (0, 0), which matches none of the expected pairs, so the
    // test fails.
    return std::make_pair(0, 0);
  };
  char Buffer[4];
  EXPECT_EQ(CodeOf([&] { Port.Read(Buffer, 4); }), std::make_pair(3, 6));
  EXPECT_EQ(CodeOf([&] { Port.WriteStr("x"); }), std::make_pair(2, 6));
  EXPECT_EQ(CodeOf([&] { Port.InputCount(); }).first, 10);
  EXPECT_EQ(CodeOf([&] { Port.Signals(); }).first, 11);
  EXPECT_EQ(CodeOf([&] { Port.SetDTR(true); }).first, 12);
  EXPECT_EQ(CodeOf([&] { Port.TransmitChar('x'); }).first, 13);
  EXPECT_EQ(CodeOf([&] { Port.ClearBuffer(true, true); }).first, 5);
  PAsync None = nullptr;
  // A null async record is turned down as error 4 before any Windows call, which is why the
  // Windows code stays -1.
  EXPECT_EQ(CodeOf([&] { Port.WaitForAsync(None); }), std::make_pair(4, -1));
  EXPECT_EQ(CodeOf([&] { Port.IsAsyncCompleted(nullptr); }), std::make_pair(4, -1));
}

// A port registers each link once. TriggersOnRxChar is true only while no registered link has an
// OnRxBuf handler.
TEST(ComPort, LinksRegisterOnce) {
  TComPort Port;
  TComLink Plain;
  TComLink Buffered;
  Buffered.OnRxBuf = [](TCustomComPort*, const void*, int) {};
  Port.RegisterLink(&Plain);
  EXPECT_TRUE(Port.TriggersOnRxChar());
  Port.RegisterLink(&Buffered);
  EXPECT_FALSE(Port.TriggersOnRxChar());
  try {
    Port.RegisterLink(&Plain);
    ADD_FAILURE() << "second registration accepted";
  } catch (const EComPort& E) {
    // Registering the same link twice raises error 18 and leaves the registered set as it was.
    EXPECT_EQ(E.Code(), 18);
  }
  Port.UnRegisterLink(&Buffered);
  EXPECT_TRUE(Port.TriggersOnRxChar());
  // Unregistering a link that is no longer registered also throws.
  EXPECT_THROW(Port.UnRegisterLink(&Buffered), EComPort);
}

// ---------------------------------------------------------------- storage

class ComPortStorage : public ::testing::Test {
protected:
  // The file name and the registry key include the process id, so test runs going on at the same
  // time do not share storage.
  void SetUp() override {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    FIni = std::wstring(Temp) + L"comport_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    FKey = L"Software\\ovComPortTest" + std::to_wstring(GetCurrentProcessId());
  }
  // Cleanup happens whether or not a test created the file or the key.
  void TearDown() override {
    DeleteFileW(FIni.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, FKey.c_str());
  }

  // The section's entries in file order, as name=value.
  std::vector<std::wstring> Section(const std::wstring& Name) {
    // 32768 characters is the largest section size this helper reads.
    std::vector<wchar_t> Buffer(32768);
    // The section comes back as name=value strings, each ending in a null, one after another.
    // Length counts the characters before the final terminating null.
    const DWORD Length = GetPrivateProfileSectionW(Name.c_str(), Buffer.data(),
                                                   static_cast<DWORD>(Buffer.size()), FIni.c_str());
    std::vector<std::wstring> Entries;
    for (DWORD I = 0; I < Length;) {
      Entries.emplace_back(&Buffer[I]);
      I += static_cast<DWORD>(Entries.back().size()) + 1;
    }
    return Entries;
  }

  // Calls StoreSettings or LoadSettings through the member pointer and returns the error code, or
  // 0 on success. Storage errors are expected to carry no Windows code.
  static int CodeOf(TComPort& Port, void (TCustomComPort::*Op)(TStoreType, const std::wstring&),
                    TStoreType Type, const std::wstring& Where) {
    try {
      (Port.*Op)(Type, Where);
    } catch (const EComPort& E) {
      EXPECT_EQ(E.WinCode(), -1);
      return E.Code();
    }
    return 0;
  }

  std::wstring FIni;
  std::wstring FKey;
};

// Only spBasic is stored by default. That makes six entries in a fixed order, with CustomBaudRate
// left out while the rate is a named one.
TEST_F(ComPortStorage, DefaultPropertiesWriteSixValues) {
  TComPort Port;
  Port.SetName(L"ComPort1");
  Port.StoreSettings(stIniFile, FIni);
  EXPECT_EQ(Section(L"ComPort1"),
            (std::vector<std::wstring>{L"Port=1", L"BaudRate=9600", L"StopBits=1", L"DataBits=8",
                                       L"Parity=None", L"FlowControl=None"}));
  Port.SetName(L"ComPort2");  // a fresh section: an ini file appends new names to an old one
  Port.SetBaudRate(brCustom);
  Port.SetCustomBaudRate(31250);
  Port.StoreSettings(stIniFile, FIni);
  const std::vector<std::wstring> Entries = Section(L"ComPort2");
  // With brCustom the section gains a seventh entry: CustomBaudRate, placed straight after
  // BaudRate.
  ASSERT_EQ(Entries.size(), 7u);
  EXPECT_EQ(Entries[1], L"BaudRate=Custom");
  EXPECT_EQ(Entries[2], L"CustomBaudRate=31250");
}

// With every group turned on, the basic six come first, then the other groups in their fixed
// order. The order of the groups in TStoredProps has no effect on this.
TEST_F(ComPortStorage, AllGroupsInTheirOrder) {
  TComPort Port;
  Port.SetName(L"Line");
  Port.SetStoredProps(
      TStoredProps{spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers});
  Port.SetEventChar(13);
  Port.Parity().SetReplaceChar('?');
  Port.StoreSettings(stIniFile, FIni);
  std::vector<std::wstring> Names;
  for (const std::wstring& Entry : Section(L"Line"))
    Names.push_back(Entry.substr(0, Entry.find(L'=')));
  EXPECT_EQ(Names, (std::vector<std::wstring>{L"Port",
                                              L"BaudRate",
                                              L"StopBits",
                                              L"DataBits",
                                              L"Parity",
                                              L"FlowControl",
                                              L"EventChar",
                                              L"DiscardNull",
                                              L"Parity.Check",
                                              L"Parity.Replace",
                                              L"Parity.ReplaceChar",
                                              L"Buffer.OutputSize",
                                              L"Buffer.InputSize",
                                              L"Timeouts.ReadInterval",
                                              L"Timeouts.ReadTotalConstant",
                                              L"Timeouts.ReadTotalMultiplier",
                                              L"Timeouts.WriteTotalConstant",
                                              L"Timeouts.WriteTotalMultiplier",
                                              L"FlowControl.ControlRTS",
                                              L"FlowControl.ControlDTR",
                                              L"FlowControl.DSRSensitivity",
                                              L"FlowControl.OutCTSFlow",
                                              L"FlowControl.OutDSRFlow",
                                              L"FlowControl.TxContinueOnXoff",
                                              L"FlowControl.XonXoffIn",
                                              L"FlowControl.XonXoffOut",
                                              L"FlowControl.XoffChar",
                                              L"FlowControl.XonChar"}));
  const std::vector<std::wstring> Entries = Section(L"Line");
  // Characters are written with CharToSettingText, so 13 becomes "#13" and the default XON, 17,
  // becomes "#17".
  EXPECT_EQ(Entries[6], L"EventChar=#13");
  EXPECT_EQ(Entries[10], L"Parity.ReplaceChar=?");
  // The unset read interval is stored as the signed -1, not as MAXDWORD.
  EXPECT_EQ(Entries[13], L"Timeouts.ReadInterval=-1");
  EXPECT_EQ(Entries[27], L"FlowControl.XonChar=#17");
}

// Every stored value comes back through its setter, in the ini file and in the registry.
TEST_F(ComPortStorage, RoundTrip) {
  const TStoredProps All{spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers};
  // The same values go through both stores, with a fresh port loading them back each time.
  for (TStoreType Type : {stIniFile, stRegistry}) {
    SCOPED_TRACE(Type == stIniFile ? "ini file" : "registry");
    // A registry location starts with the name of a root key, followed by the path under it.
    const std::wstring Where = Type == stIniFile ? FIni : L"HKEY_CURRENT_USER\\" + FKey;
    TComPort Source;
    Source.SetName(L"ComPort1");
    Source.SetStoredProps(All);
    Source.SetPort(7);
    Source.SetBaudRate(brCustom);
    Source.SetCustomBaudRate(31250);
    Source.SetStopBits(sbTwoStopBits);
    Source.SetDataBits(dbSeven);
    Source.Parity().SetBits(prSpace);
    Source.Parity().SetCheck(true);
    // 0xFF is outside 33 to 127, so it is stored as "#255" and has to come back as 255.
    Source.Parity().SetReplaceChar(0xFF);
    Source.SetEventChar(' ');
    Source.SetDiscardNull(true);
    Source.Buffer().SetInputSize(2048);
    Source.Buffer().SetOutputSize(512);
    Source.Timeouts().SetReadTotalConstant(250);
    Source.Timeouts().SetWriteTotalMultiplier(3);
    Source.FlowControl().SetControlRTS(rtsToggle);
    Source.FlowControl().SetControlDTR(dtrEnable);
    Source.FlowControl().SetOutDSRFlow(true);
    Source.FlowControl().SetXonChar('+');
    Source.StoreSettings(Type, Where);

    TComPort Loaded;
    Loaded.SetName(L"ComPort1");
    Loaded.SetStoredProps(All);
    Loaded.LoadSettings(Type, Where);
    EXPECT_EQ(Loaded.Port(), 7);
    EXPECT_EQ(Loaded.BaudRate(), brCustom);
    EXPECT_EQ(Loaded.CustomBaudRate(), 31250);
    EXPECT_EQ(Loaded.StopBits(), sbTwoStopBits);
    EXPECT_EQ(Loaded.DataBits(), dbSeven);
    EXPECT_EQ(Loaded.Parity().Bits(), prSpace);
    EXPECT_TRUE(Loaded.Parity().Check());
    EXPECT_EQ(Loaded.Parity().ReplaceChar(), 0xFF);
    EXPECT_EQ(Loaded.EventChar(), ' ');
    EXPECT_TRUE(Loaded.DiscardNull());
    EXPECT_EQ(Loaded.Buffer().InputSize(), 2048);
    EXPECT_EQ(Loaded.Buffer().OutputSize(), 512);
    EXPECT_EQ(Loaded.Timeouts().ReadTotalConstant(), 250);
    EXPECT_EQ(Loaded.Timeouts().WriteTotalMultiplier(), 3);
    // The read interval was never set, so its default -1 has to survive storage as well.
    EXPECT_EQ(Loaded.Timeouts().ReadInterval(), -1);
    EXPECT_EQ(Loaded.FlowControl().ControlRTS(), rtsToggle);
    EXPECT_EQ(Loaded.FlowControl().ControlDTR(), dtrEnable);
    EXPECT_TRUE(Loaded.FlowControl().OutDSRFlow());
    EXPECT_EQ(Loaded.FlowControl().XonChar(), '+');
    EXPECT_EQ(Loaded.FlowControl().XoffChar(), 19);
  }
  // The key rule: the rest of the location, a separator, then the name.
  TRegKey Key;
  // The port's name becomes a subkey under the given path, so the values live in FKey\ComPort1.
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, (FKey + L"\\ComPort1").c_str(), 0, KEY_READ, Key.Receive()),
      ERROR_SUCCESS);
  DWORD Type = 0;
  DWORD Value = 0;
  DWORD Size = sizeof(Value);
  // CustomBaudRate is kept in the registry as a REG_DWORD, not as text.
  ASSERT_EQ(RegQueryValueExW(Key.Get(), L"CustomBaudRate", nullptr, &Type,
                             reinterpret_cast<BYTE*>(&Value), &Size),
            ERROR_SUCCESS);
  EXPECT_EQ(Type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(Value, 31250u);
}

// The "Other" entry makes the section exist while every entry the port reads is missing. Values
// that are not found leave the current settings in place.
TEST_F(ComPortStorage, MissingIniValuesKeepTheSettings) {
  WritePrivateProfileStringW(L"ComPort1", L"Other", L"1", FIni.c_str());
  TComPort Port;
  Port.SetName(L"ComPort1");
  Port.SetStoredProps(TStoredProps{spBasic, spTimeouts, spFlowControl});
  Port.SetPort(4);
  Port.SetBaudRate(brCustom);
  Port.SetCustomBaudRate(31250);
  Port.Parity().SetBits(prOdd);
  Port.Timeouts().SetReadInterval(20);
  Port.FlowControl().SetFlowControl(fcHardware);
  Port.LoadSettings(stIniFile, FIni);
  EXPECT_EQ(Port.Port(), 4);
  EXPECT_EQ(Port.BaudRate(), brCustom);
  // CustomBaudRate is the exception: when it is missing from the ini file it becomes 9600, even
  // though brCustom stays.
  EXPECT_EQ(Port.CustomBaudRate(), 9600);  // the one value with a fixed default
  EXPECT_EQ(Port.Parity().Bits(), prOdd);
  EXPECT_EQ(Port.Timeouts().ReadInterval(), 20);
  EXPECT_EQ(Port.FlowControl().FlowControl(), fcHardware);
}

// Each storage failure raises 16 for storing or 17 for loading, and carries no Windows code.
TEST_F(ComPortStorage, FailuresRaiseTheirCodes) {
  TComPort Port;
  // Without a name nothing is written, neither into the parent key nor a nameless section.
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::StoreSettings, stRegistry, L"HKEY_CURRENT_USER\\" + FKey),
            16);
  // The failed store left the parent key uncreated.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, FKey.c_str(), 0, KEY_READ, TRegKey().Receive()),
            ERROR_SUCCESS);
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::StoreSettings, stIniFile, FIni), 16);
  // Nor was an ini file created.
  EXPECT_FALSE(std::filesystem::exists(FIni));
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::LoadSettings, stRegistry, L"HKEY_CURRENT_USER\\" + FKey),
            17);
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::LoadSettings, stIniFile, FIni), 17);

  Port.SetName(L"ComPort1");
  // A location without a separator names no key.
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::StoreSettings, stRegistry, L"HKEY_CURRENT_USER"), 16);
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::LoadSettings, stRegistry, L"Software"), 17);
  // A port number that is no number ends the load; what was read before it stays.
  WritePrivateProfileStringW(L"ComPort1", L"Port", L"COM3", FIni.c_str());
  // "COM3" does not parse as a number, so the load fails with 17.
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::LoadSettings, stIniFile, FIni), 17);
  // In the registry an integer must be there: a custom rate without its number fails.
  TRegKey Key;
  // The key holds only the Port and BaudRate texts, so a custom rate has no CustomBaudRate integer
  // to go with it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (FKey + L"\\ComPort1").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, Key.Receive(), nullptr),
            ERROR_SUCCESS);
  for (const auto& [Name, Value] :
       {std::pair<const wchar_t*, const wchar_t*>{L"Port", L"2"}, {L"BaudRate", L"Custom"}})
    RegSetValueExW(Key.Get(), Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value),
                   static_cast<DWORD>((wcslen(Value) + 1) * sizeof(wchar_t)));
  // The load fails on the missing integer. Port and BaudRate, which were read before it, are
  // already applied.
  EXPECT_EQ(CodeOf(Port, &TCustomComPort::LoadSettings, stRegistry, L"HKEY_CURRENT_USER\\" + FKey),
            17);
  EXPECT_EQ(Port.Port(), 2);
  EXPECT_EQ(Port.BaudRate(), brCustom);
  // A registry text that is missing reads empty and takes the conversion's default.
  const DWORD Rate = 57600;
  RegSetValueExW(Key.Get(), L"CustomBaudRate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Rate),
                 sizeof(Rate));
  // Two stop bits are set first so that the reset to the default shows. The key has no StopBits
  // text, which reads as empty and converts to sbOneStopBit.
  Port.SetStopBits(sbTwoStopBits);
  // The root name is matched without regard to case, and a trailing backslash is accepted.
  Port.LoadSettings(stRegistry, L"hkey_current_user\\" + FKey + L"\\");
  EXPECT_EQ(Port.CustomBaudRate(), 57600);
  EXPECT_EQ(Port.StopBits(), sbOneStopBit);
}

}  // namespace
