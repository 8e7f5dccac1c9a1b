/*
 * Drives a serial port through Win32 overlapped I/O. TCustomComPort owns the device handle,
 * guarded by FHandleLock, plus helper objects for line, flow, buffer and timeout settings that
 * push each change to the device while it is connected and outside BeginUpdate. When events are
 * wanted, Open starts a TComThread that waits on WaitCommEvent and passes each wake-up to
 * HandleWakeUp, either directly or through a message-only window so that handlers run on the
 * opening thread. TComLink objects get line and data notices beside the port's handlers, and
 * settings can be stored in an INI file or the registry.
 */
#include "net/ovComPort.h"

#include "foundation/ovLogFile.h"
#include "foundation/ovStringTools.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <iterator>

namespace {

// Messages of the hidden window: one per event (smWindowSync), one per wake-up (smThreadSync).
const UINT WM_COMPORT_EVENT = WM_USER + 1;
const UINT WM_COMPORT_WAKEUP = WM_USER + 2;
const wchar_t* const SyncWindowClass = L"ovComPortSyncWindow";
// How often a pending event wait is backed up by a look at the input queue.
const DWORD InputPollInterval = 100;

// Indexed like BaudRateTexts, one entry per TBaudRate; the 0 at index 0 is the custom slot, which
// BaudRateValue replaces with CustomBaudRate.
const int BaudRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                         14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
const DWORD EventBits[] = {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK,
                           EV_CTS,    EV_DSR,     EV_ERR,    EV_RLSD, EV_RX80FULL};
// The order in which the events of one wake-up are handled.
const TComEvent DeliveryOrder[] = {evRxChar, evTxEmpty, evBreak, evRing,  evCTS,
                                   evDSR,    evRxFlag,  evRLSD,  evError, evRx80Full};

// Each text table doubles as the range of its enum: InRange takes the table's length as the count
// of values and FromText returns the index as the value, so each table lists one text per value in
// enum order.
const wchar_t* const BaudRateTexts[] = {
    L"Custom", L"110",   L"300",   L"600",   L"1200",  L"2400",   L"4800",   L"9600",
    L"14400",  L"19200", L"38400", L"56000", L"57600", L"115200", L"128000", L"256000"};
const wchar_t* const StopBitsTexts[] = {L"1", L"1.5", L"2"};
const wchar_t* const DataBitsTexts[] = {L"5", L"6", L"7", L"8"};
const wchar_t* const ParityTexts[] = {L"None", L"Odd", L"Even", L"Mark", L"Space"};
const wchar_t* const FlowControlTexts[] = {L"Hardware", L"Software", L"None", L"Custom"};
const wchar_t* const RTSTexts[] = {L"Disable", L"Enable", L"Handshake", L"Toggle"};
const wchar_t* const DTRTexts[] = {L"Disable", L"Enable", L"Handshake"};

template <class E, std::size_t N>
bool InRange(E Value, const wchar_t* const (&)[N]) {
  // Example: with the three StopBitsTexts, values 0 to 2 pass and 3 or -1 fail.
  return static_cast<int>(Value) >= 0 && static_cast<std::size_t>(Value) < N;
}

template <class E, std::size_t N>
E Valid(E Value, const wchar_t* const (&Table)[N], E Default) {
  return InRange(Value, Table) ? Value : Default;
}

template <class E, std::size_t N>
std::wstring ToText(E Value, const wchar_t* const (&Table)[N], E Default) {
  // A value out of range prints as the text of Default.
  return Table[static_cast<int>(Valid(Value, Table, Default))];
}

// Only ASCII letters are folded; other characters must match exactly, and the lengths must be
// equal.
wchar_t AsciiUpper(wchar_t C) { return C >= L'a' && C <= L'z' ? wchar_t(C - L'a' + L'A') : C; }

bool SameTextAscii(const std::wstring& A, const wchar_t* B) {
  const std::size_t Length = std::wcslen(B);
  if (A.size() != Length) return false;
  for (std::size_t I = 0; I < Length; ++I)
    if (AsciiUpper(A[I]) != AsciiUpper(B[I])) return false;
  return true;
}

template <class E, std::size_t N>
E FromText(const std::wstring& Text, const wchar_t* const (&Table)[N], E Default) {
  // Example: "even" matches ParityTexts at index 2 and gives the value 2; a text found nowhere
  // gives Default.
  for (std::size_t I = 0; I < N; ++I)
    if (SameTextAscii(Text, Table[I])) return static_cast<E>(I);
  return Default;
}

std::wstring PortName(uint16_t Port) { return L"COM" + std::to_wstring(Port); }

void LogComPort(uint16_t Port, const std::wstring& Text) {
  LogMsg(L"Serial port " + PortName(Port) + L": " + Text, ilInfo, 1);
}

std::wstring ExceptionText(const std::exception& E) {
  // An EComPort gives its wide message; other exceptions are read from what() in the ANSI code
  // page.
  if (auto* Com = dynamic_cast<const EComPort*>(&E)) return Com->Message();
  return CodePageToWide(E.what(), CP_ACP);
}

// Errors by which a device says it has no modem lines.
bool IsNotSupported(DWORD Error) {
  // An error in this set makes the callers drop modem-line events or report all lines off rather
  // than fail.
  return Error == ERROR_NOT_SUPPORTED || Error == ERROR_INVALID_FUNCTION ||
         Error == ERROR_INVALID_PARAMETER || Error == ERROR_CALL_NOT_IMPLEMENTED;
}

// One overlapped wait for a communication event. The driver writes Mask and Overlapped when the
// wait ends, so the record lives until then.
struct TCommWait {
  // A manual-reset event, created signalled; Start resets it before each wait, so a signal means
  // the current wait has ended.
  TCommWait() { Overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
  ~TCommWait() {
    if (Overlapped.hEvent) CloseHandle(Overlapped.hEvent);
  }
  TCommWait(const TCommWait&) = delete;
  TCommWait& operator=(const TCommWait&) = delete;

  // Starts the wait: true when it completed at once; false with Error = ERROR_IO_PENDING while
  // it runs, or another error when it failed.
  bool Start(HANDLE Device, DWORD& Error) {
    ResetEvent(Overlapped.hEvent);
    Mask = 0;
    // While the wait is pending the driver fills Mask later, when it signals the event.
    if (WaitCommEvent(Device, &Mask, &Overlapped)) return true;
    Error = GetLastError();
    return false;
  }

  OVERLAPPED Overlapped{};
  DWORD Mask = 0;
};

// Ends a pending wait whose event mask was just cleared. When even cancelling does not end it,
// the record is left to the driver (a small leak beats memory written after it was freed).
void WaitOutPending(HANDLE Device, std::unique_ptr<TCommWait>& Wait, uint16_t Port) {
  // The driver first gets up to 1 s to end the wait after the mask was cleared; then the wait is
  // cancelled and gets up to 5 s more.
  if (WaitForSingleObject(Wait->Overlapped.hEvent, 1000) == WAIT_OBJECT_0) return;
  CancelIoEx(Device, &Wait->Overlapped);
  if (WaitForSingleObject(Wait->Overlapped.hEvent, 5000) == WAIT_OBJECT_0) return;
  LogComPort(Port, L"an event wait did not end; its record is left to the driver");
  // release() keeps the record and its event alive for a late write by the driver; nothing frees
  // them afterwards.
  Wait.release();
}

// Frees an async record when the synchronous operation that made it ends.
class TAsyncHolder {
public:
  // Creates the record on construction and frees it on destruction, also when StartIo or
  // WaitForAsync throws.
  TAsyncHolder() { NewAsyncRecord(FAsync); }
  ~TAsyncHolder() { FreeAsyncRecord(FAsync); }
  TAsyncHolder(const TAsyncHolder&) = delete;
  TAsyncHolder& operator=(const TAsyncHolder&) = delete;
  PAsync& Get() { return FAsync; }

private:
  PAsync FAsync = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- EComPort

std::wstring ComErrorText(int Code) {
  static const wchar_t* const Texts[] = {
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
  // Codes run from 1 to 21 and pick Texts[Code - 1]: code 14 gives "Cannot set SyncMethod while
  // connected"; any other code gives an empty text.
  if (Code < 1 || Code > static_cast<int>(std::size(Texts))) return {};
  return Texts[Code - 1];
}

// what() holds the message in the ANSI code page; Message() keeps the wide original.
EComPort::EComPort(int ACode, int AWinCode, std::wstring AMessage)
    : std::runtime_error(WideToCodePage(AMessage, CP_ACP)),
      FCode(ACode),
      FWinCode(AWinCode),
      FMessage(std::move(AMessage)) {}

// Example: EComPort(7, 87) reads "SetCommState function failed (win error code: 87)".
EComPort::EComPort(int ACode, int AWinCode)
    : EComPort(ACode, AWinCode,
               ComErrorText(ACode) + L" (win error code: " + std::to_wstring(AWinCode) + L")") {}

// WinCode -1 marks an error with no Windows code behind it.
EComPort EComPort::CreateNoWinCode(int ACode) { return EComPort(ACode, -1, ComErrorText(ACode)); }

// ---------------------------------------------------------------- async records

void NewAsyncRecord(PAsync& AsyncPtr) {
  AsyncPtr = new TAsync{};
  // Manual-reset and signalled from the start; StartIo clears the OVERLAPPED around this event but
  // keeps the event.
  AsyncPtr->Overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

void FreeAsyncRecord(PAsync& AsyncPtr) {
  // A null record is ignored and the pointer is nulled, so freeing twice does nothing.
  if (!AsyncPtr) return;
  if (AsyncPtr->Overlapped.hEvent) CloseHandle(AsyncPtr->Overlapped.hEvent);
  delete AsyncPtr;
  AsyncPtr = nullptr;
}

// ---------------------------------------------------------------- settings objects

void TComTimeouts::Assign(const TComTimeouts& Source) {
  // Copies the fields without pushing them; the port's SetTimeouts then applies the whole set
  // once.
  FReadInterval = Source.FReadInterval;
  FReadTotalMultiplier = Source.FReadTotalMultiplier;
  FReadTotalConstant = Source.FReadTotalConstant;
  FWriteTotalMultiplier = Source.FWriteTotalMultiplier;
  FWriteTotalConstant = Source.FWriteTotalConstant;
}

void TComTimeouts::Set(int& Field, int Value) {
  // An unchanged value pushes nothing; a changed one reaches the device at once when the port is
  // connected and not inside BeginUpdate.
  if (Field == Value) return;
  Field = Value;
  if (FComPort) FComPort->ApplyTimeoutSettings();
}

void TComLineSettings::Apply() {
  if (FComPort) FComPort->ApplyLineSettings();
}

void TComFlowControl::Assign(const TComFlowControl& Source) {
  FOutCTSFlow = Source.FOutCTSFlow;
  FOutDSRFlow = Source.FOutDSRFlow;
  FControlDTR = Source.FControlDTR;
  FControlRTS = Source.FControlRTS;
  FXonXoffOut = Source.FXonXoffOut;
  FXonXoffIn = Source.FXonXoffIn;
  FDSRSensitivity = Source.FDSRSensitivity;
  FTxContinueOnXoff = Source.FTxContinueOnXoff;
  FXonChar = Source.FXonChar;
  FXoffChar = Source.FXoffChar;
}

void TComFlowControl::SetControlDTR(TDTRFlowControl Value) {
  // A value outside the DTR texts falls back on dtrDisable.
  Set(FControlDTR, Valid(Value, DTRTexts, dtrDisable));
}

void TComFlowControl::SetControlRTS(TRTSFlowControl Value) {
  Set(FControlRTS, Valid(Value, RTSTexts, rtsDisable));
}

TFlowControl TComFlowControl::FlowControl() const {
  // The summary is read from RTS control, CTS output flow and both XON/XOFF directions only; DTR,
  // DSR and the characters do not count, and any other combination is fcCustom. Example: handshake
  // RTS with CTS flow and no XON/XOFF is fcHardware.
  if (FControlRTS == rtsHandshake && FOutCTSFlow && !FXonXoffIn && !FXonXoffOut) return fcHardware;
  if (FControlRTS == rtsDisable && !FOutCTSFlow && FXonXoffIn && FXonXoffOut) return fcSoftware;
  if (FControlRTS == rtsDisable && !FOutCTSFlow && !FXonXoffIn && !FXonXoffOut) return fcNone;
  return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl Value) {
  // A value out of range becomes fcNone. fcCustom leaves every field as it is; the others first
  // reset the four summary fields and then set their own.
  Value = Valid(Value, FlowControlTexts, fcNone);
  if (Value != fcCustom) {
    FControlRTS = rtsDisable;
    FOutCTSFlow = false;
    FXonXoffIn = false;
    FXonXoffOut = false;
  }
  if (Value == fcHardware) {
    FControlRTS = rtsHandshake;
    FOutCTSFlow = true;
  } else if (Value == fcSoftware) {
    FXonXoffIn = true;
    FXonXoffOut = true;
  }
  // One push for the whole change rather than one per field.
  Apply();
}

void TComParity::Assign(const TComParity& Source) {
  FBits = Source.FBits;
  FCheck = Source.FCheck;
  FReplace = Source.FReplace;
  FReplaceChar = Source.FReplaceChar;
}

void TComParity::SetBits(TParityBits Value) { Set(FBits, Valid(Value, ParityTexts, prNone)); }

void TComBuffer::Assign(const TComBuffer& Source) {
  FInputSize = Source.FInputSize;
  FOutputSize = Source.FOutputSize;
}

void TComBuffer::Set(int& Field, int Value) {
  // Sizes are made even by rounding down, so 1025 becomes 1024; zero and negative values stay.
  if (Value > 0 && Value % 2 != 0) --Value;
  if (Field == Value) return;
  Field = Value;
  if (FComPort) FComPort->ApplyBufferSettings();
}

// ---------------------------------------------------------------- device-control values

int BaudRateValue(TBaudRate Rate, int CustomBaudRate) {
  // An invalid rate falls back on 9600 baud; brCustom uses CustomBaudRate, and every other rate
  // the number at its text's index, so the 115200 text gives 115200.
  Rate = Valid(Rate, BaudRateTexts, br9600);
  return Rate == brCustom ? CustomBaudRate : BaudRates[Rate];
}

DCB MakeDCB(const TCustomComPort& Port) {
  const TComParity& Parity = Port.Parity();
  const TComFlowControl& Flow = Port.FlowControl();
  DCB Dcb{};
  Dcb.DCBlength = sizeof(DCB);
  Dcb.BaudRate = static_cast<DWORD>(BaudRateValue(Port.BaudRate(), Port.CustomBaudRate()));
  // Windows supports only binary mode, so fBinary is always set.
  Dcb.fBinary = 1;
  Dcb.fParity = Parity.Check();
  Dcb.fOutxCtsFlow = Flow.OutCTSFlow();
  Dcb.fOutxDsrFlow = Flow.OutDSRFlow();
  // DTR and RTS control pass their enum values straight through, which holds because their texts
  // follow the Windows DTR_CONTROL_ and RTS_CONTROL_ order.
  Dcb.fDtrControl = static_cast<DWORD>(Flow.ControlDTR());
  Dcb.fDsrSensitivity = Flow.DSRSensitivity();
  Dcb.fTXContinueOnXoff = Flow.TxContinueOnXoff();
  Dcb.fOutX = Flow.XonXoffOut();
  Dcb.fInX = Flow.XonXoffIn();
  // The replacement character is used only when parity is both checked and replaced.
  if (Parity.Check() && Parity.Replace()) {
    Dcb.fErrorChar = 1;
    Dcb.ErrorChar = static_cast<char>(Parity.ReplaceChar());
  }
  Dcb.fNull = Port.DiscardNull();
  Dcb.fRtsControl = static_cast<DWORD>(Flow.ControlRTS());
  // The XON and XOFF limits are each a quarter of the input buffer: 4096 bytes give 1024.
  Dcb.XonLim = static_cast<WORD>(Port.Buffer().InputSize() / 4);
  Dcb.XoffLim = Dcb.XonLim;
  // Data bits count from 5: dbEight, the fourth text, gives 5 + 3 = 8.
  Dcb.ByteSize = static_cast<BYTE>(5 + Port.DataBits());
  // Parity and stop bits pass their index straight through, matching the Windows order NOPARITY to
  // SPACEPARITY and ONESTOPBIT to TWOSTOPBITS.
  Dcb.Parity = static_cast<BYTE>(Parity.Bits());
  Dcb.StopBits = static_cast<BYTE>(Port.StopBits());
  Dcb.XonChar = static_cast<char>(Flow.XonChar());
  Dcb.XoffChar = static_cast<char>(Flow.XoffChar());
  Dcb.EvtChar = static_cast<char>(Port.EventChar());
  return Dcb;
}

COMMTIMEOUTS MakeCommTimeouts(const TComTimeouts& Timeouts) {
  COMMTIMEOUTS Result{};
  // -1 passes as MAXDWORD: a read returns at once with what has arrived.
  Result.ReadIntervalTimeout = static_cast<DWORD>(Timeouts.ReadInterval());
  Result.ReadTotalTimeoutMultiplier = static_cast<DWORD>(Timeouts.ReadTotalMultiplier());
  Result.ReadTotalTimeoutConstant = static_cast<DWORD>(Timeouts.ReadTotalConstant());
  Result.WriteTotalTimeoutMultiplier = static_cast<DWORD>(Timeouts.WriteTotalMultiplier());
  Result.WriteTotalTimeoutConstant = static_cast<DWORD>(Timeouts.WriteTotalConstant());
  return Result;
}

DWORD EventsToMask(TComEvents Events) {
  DWORD Mask = 0;
  for (int I = 0; I < static_cast<int>(std::size(EventBits)); ++I)
    if (Events.Contains(static_cast<TComEvent>(I))) Mask |= EventBits[I];
  return Mask;
}

TComEvents MaskToEvents(DWORD Mask) {
  TComEvents Events;
  for (int I = 0; I < static_cast<int>(std::size(EventBits)); ++I)
    if (Mask & EventBits[I]) Events.Include(static_cast<TComEvent>(I));
  return Events;
}

TComErrors ErrorWordToErrors(DWORD ErrorWord, bool CheckParity) {
  TComErrors Errors;
  if (ErrorWord & CE_FRAME) Errors.Include(ceFrame);
  // A parity error is reported only when parity checking is on, so a port with Check off never
  // sees ceRxParity.
  if ((ErrorWord & CE_RXPARITY) && CheckParity) Errors.Include(ceRxParity);
  if (ErrorWord & CE_OVERRUN) Errors.Include(ceOverrun);
  if (ErrorWord & CE_BREAK) Errors.Include(ceBreak);
  if (ErrorWord & CE_IOE) Errors.Include(ceIO);
  if (ErrorWord & CE_MODE) Errors.Include(ceMode);
  if (ErrorWord & CE_RXOVER) Errors.Include(ceRxOver);
  if (ErrorWord & CE_TXFULL) Errors.Include(ceTxFull);
  return Errors;
}

// ---------------------------------------------------------------- hidden window

// A message-only window on the thread that opened the port: the event thread sends it the
// wake-ups, so the handlers run on that thread while the event thread waits.
class TComSyncWindow {
public:
  explicit TComSyncWindow(TCustomComPort* Port) {
    // The window class is registered once per process on first use; when registration fails,
    // Registered stays 0 and every construction throws.
    static const ATOM Registered = [] {
      WNDCLASSEXW Class{};
      Class.cbSize = sizeof(Class);
      Class.lpfnWndProc = &TComSyncWindow::WindowProc;
      // One pointer of extra window bytes holds the port.
      Class.cbWndExtra = sizeof(TCustomComPort*);
      Class.hInstance = GetModuleHandleW(nullptr);
      Class.lpszClassName = SyncWindowClass;
      return RegisterClassExW(&Class);
    }();
    // HWND_MESSAGE makes a message-only window, never shown, that only receives what the event
    // thread sends to this thread.
    if (Registered)
      FHandle = CreateWindowExW(0, SyncWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), Port);
    if (!FHandle) throw std::runtime_error("the serial port's message window cannot be made");
  }
  ~TComSyncWindow() { DestroyWindow(FHandle); }
  TComSyncWindow(const TComSyncWindow&) = delete;
  TComSyncWindow& operator=(const TComSyncWindow&) = delete;

  HWND Handle() const { return FHandle; }

private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // WM_NCCREATE is the first message that carries lpCreateParams. Storing the port there lets
    // the later messages find it, while anything sent before it goes to DefWindowProcW.
    if (Msg == WM_NCCREATE) {
      auto* Create = reinterpret_cast<CREATESTRUCTW*>(LParam);
      SetWindowLongPtrW(Window, 0, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
    }
    auto* Port = reinterpret_cast<TCustomComPort*>(GetWindowLongPtrW(Window, 0));
    // A wake-up message carries TComEvents bits and delivers them all in one call; an event
    // message carries Windows mask bits, one event per message as Deliver sends them.
    if (Port && Msg == WM_COMPORT_WAKEUP) {
      Port->HandleWakeUp(TComEvents::FromBits(static_cast<uint16_t>(WParam)));
      return 0;
    }
    if (Port && Msg == WM_COMPORT_EVENT) {
      const TComEvents Events = MaskToEvents(static_cast<DWORD>(WParam));
      for (TComEvent Event : DeliveryOrder)
        if (Events.Contains(Event)) Port->HandleWakeUp(TComEvents{Event});
      return 0;
    }
    return DefWindowProcW(Window, Msg, WParam, LParam);
  }

  HWND FHandle = nullptr;
};

// ---------------------------------------------------------------- TComThread

TComThread::TComThread(TCustomComPort* AComPort)
    : TovThread(false, "ComPort"),
      FComPort(AComPort),
      FDevice(AComPort->Handle()),
      FWindow(AComPort->FWindow ? AComPort->FWindow->Handle() : nullptr),
      FSyncMethod(AComPort->SyncMethod()),
      FStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Only events the device can report are watched. When SetCommMask refuses a set with modem-line
  // events, the set is cut to the other events and tried once more.
  FWatched = FComPort->SupportedEvents(FComPort->Events());
  if (!SetCommMask(FDevice, EventsToMask(FWatched)) && !(FWatched & ModemLineEvents).Empty()) {
    // Some drivers refuse modem-line events outright: watch the data at least.
    FWatched = FWatched & TComEvents::FromBits(~ModemLineEvents.ToBits() & 0xFFFF);
    SetCommMask(FDevice, EventsToMask(FWatched));
  }
}

TComThread::~TComThread() { Stop(); }

void TComThread::Stop() {
  // The event is set first, so a running Execute leaves its loop; Sleep(0) yields the processor to
  // it.
  SetEvent(FStopEvent.Get());
  Sleep(0);
  // A thread that never ran, or a Stop called on the event thread itself, cannot be waited for.
  if (Suspended() || GetCurrentThreadId() == ThreadID()) return;
  // Deliveries sent to this thread while it waits are served, so the event thread can finish.
  HANDLE Thread = Handle();
  for (;;) {
    // Deliver calls SendMessageW on a window of this thread and blocks until this thread serves
    // it. A plain wait here would leave both threads waiting, so sent messages wake the wait and
    // PeekMessageW serves them.
    const DWORD Result = MsgWaitForMultipleObjects(1, &Thread, FALSE, INFINITE, QS_SENDMESSAGE);
    // The loop ends when the thread has finished or the wait fails.
    if (Result != WAIT_OBJECT_0 + 1) break;
    MSG Msg;
    PeekMessageW(&Msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void TComThread::Retire() {
  // A retired thread still ends its loop but leaves the device alone, because the port closes the
  // handle right after retiring it.
  FRetired.store(true);
  SetEvent(FStopEvent.Get());
}

bool TComThread::BackOff(int Failures) {
  const int MaxFailures = 10;
  // From the eleventh failure in a row the thread gives up.
  if (Failures > MaxFailures) return false;
  // The delay doubles from 20 ms: failure 1 waits 20 ms, 3 waits 80 and 6 waits 640, and from 7 on
  // 10 << 7 = 1280 is capped at 1000. A stop signalled during the delay returns false.
  const DWORD Delay = std::min<DWORD>(DWORD{10} << std::min(Failures, 7), 1000);
  return WaitForSingleObject(FStopEvent.Get(), Delay) == WAIT_TIMEOUT;
}

void TComThread::Deliver() {
  // Without a window (smNone) the handlers run on this event thread. With smThreadSync one message
  // carries all events; otherwise each event is sent by itself, in delivery order, and none goes
  // out once the thread is retired.
  if (!FWindow) {
    FComPort->HandleWakeUp(FEvents);
  } else if (FSyncMethod == smThreadSync) {
    SendMessageW(FWindow, WM_COMPORT_WAKEUP, FEvents.ToBits(), 0);
  } else {
    for (TComEvent Event : DeliveryOrder)
      if (FEvents.Contains(Event) && !FRetired.load())
        SendMessageW(FWindow, WM_COMPORT_EVENT, EventsToMask(TComEvents{Event}), 0);
  }
}

bool TComThread::Pause(int Attempts) {
  // 10 ms per attempt, capped at 100: attempt 3 waits 30 ms, attempt 10 and later 100; false when
  // stop was signalled.
  const DWORD Delay = static_cast<DWORD>(std::min(10 * Attempts, 100));
  return WaitForSingleObject(FStopEvent.Get(), Delay) == WAIT_TIMEOUT;
}

void TComThread::PollInput() {
  if (!FWatched.Contains(evRxChar)) return;
  try {
    const int Count = FComPort->InputCount();
    // Only a positive count that differs from the last polled one is delivered, so data nobody
    // reads does not raise evRxChar every 100 ms.
    if (Count > 0 && Count != FPolledCount) {
      FEvents = TComEvents{evRxChar};
      Deliver();
    }
    // Counted again after delivery, since a handler may have read the data.
    FPolledCount = FComPort->InputCount();
  } catch (const EComPort&) {
    // The wait itself reports a device that has gone.
  }
}

void TComThread::Execute() {
  // The wait record lives on the heap so that WaitOutPending can leave it to the driver.
  auto Wait = std::make_unique<TCommWait>();
  bool Pending = false;
  int Failures = 0;   // waits that failed: the device may be gone
  int Unwatched = 0;  // waits the driver ended at once without an event
  int IdleWakeUps = 0;
  DWORD Error = 0;
  while (!FRetired.load() && WaitForSingleObject(FStopEvent.Get(), 0) == WAIT_TIMEOUT) {
    bool Completed = false;
    // A new wait starts only when none is pending; a pending one is resumed after each poll
    // timeout.
    if (!Pending) {
      Completed = Wait->Start(FDevice, Error);
      if (!Completed && Error == ERROR_IO_PENDING) Pending = true;
    }
    if (Pending) {
      // Some drivers (Wine on a pseudo-terminal, some USB adapters) let data arrive without
      // ending the wait: a look at the input queue now and then backs the wait up.
      const HANDLE Handles[2] = {FStopEvent.Get(), Wait->Overlapped.hEvent};
      // Waits at most InputPollInterval, 100 ms, for stop or for the end of the wait.
      const DWORD Woken = WaitForMultipleObjects(2, Handles, FALSE, InputPollInterval);
      if (Woken == WAIT_TIMEOUT) {
        PollInput();
        continue;
      }
      // WAIT_OBJECT_0 is stop; a failed wait keeps its Windows error for the report after the
      // loop.
      if (Woken != WAIT_OBJECT_0 + 1) {
        if (Woken != WAIT_OBJECT_0) Error = GetLastError();
        break;
      }
      Pending = false;
      DWORD Unused = 0;
      // Does not block: the event is already signalled.
      Completed = GetOverlappedResult(FDevice, &Wait->Overlapped, &Unused, FALSE) != FALSE;
      if (!Completed) Error = GetLastError();
    }
    if (!Completed) {
      // When the driver refuses modem-line events during the run, they are dropped from the watch
      // and the wait starts again.
      if (IsNotSupported(Error) && !(FWatched & ModemLineEvents).Empty()) {
        FWatched = FWatched & TComEvents::FromBits(~ModemLineEvents.ToBits() & 0xFFFF);
        SetCommMask(FDevice, EventsToMask(FWatched));
        continue;
      }
      // A driver that cannot watch the line ends each wait at once: ask again, unhurried.
      if (Error == ERROR_OPERATION_ABORTED && Pause(++Unwatched)) continue;
      if (Error != ERROR_OPERATION_ABORTED && BackOff(++Failures)) continue;
      break;
    }
    Failures = 0;
    Unwatched = 0;
    Error = 0;
    // Bits outside FWatched are discarded, so events dropped earlier are never delivered.
    FEvents = MaskToEvents(Wait->Mask) & FWatched;
    if (FEvents.Empty()) {
      // A wake-up without events (the mask was changed): harmless once, a spin when it repeats.
      if (++IdleWakeUps >= 3 && !Pause(IdleWakeUps)) break;
      continue;
    }
    IdleWakeUps = 0;
    Deliver();
    // Resets the poll baseline so the next poll can report data again.
    FPolledCount = 0;
  }
  // A failure is stored in FEventThreadError and logged only when the loop ended on its own, not
  // because stop was asked.
  const bool StopAsked =
      FRetired.load() || WaitForSingleObject(FStopEvent.Get(), 0) == WAIT_OBJECT_0;
  if (Error != 0 && Error != ERROR_OPERATION_ABORTED && !StopAsked) {
    FComPort->FEventThreadError.store(static_cast<int>(Error));
    LogComPort(FComPort->Port(), L"waiting for events failed (win error code: " +
                                     std::to_wstring(Error) + L"); no further events arrive");
  }
  // Clearing the mask ends a pending wait, which is waited out before the queues are purged; a
  // retired thread skips all this, since the port may already have closed the handle.
  if (!FRetired.load()) {
    SetCommMask(FDevice, 0);
    if (Pending) WaitOutPending(FDevice, Wait, FComPort->Port());
    PurgeComm(FDevice, PURGE_RXCLEAR | PURGE_TXCLEAR);
  }
}

// ---------------------------------------------------------------- TCustomComPort

TCustomComPort::TCustomComPort()
    : FBuffer(std::make_unique<TComBuffer>(this)),
      FParity(std::make_unique<TComParity>(this)),
      FTimeouts(std::make_unique<TComTimeouts>(this)),
      FFlowControl(std::make_unique<TComFlowControl>(this)) {}

TCustomComPort::~TCustomComPort() {
  // A throwing handler in Close is ignored here; a retired event thread is joined last, unless the
  // destructor runs on that very thread.
  try {
    Close();
  } catch (...) {
    // A handler failing while the port goes must not end the program.
  }
  JoinRetiredThread();
}

bool TCustomComPort::Open() {
  // Open on an open port does nothing; a thread retired by an earlier Close is joined first.
  if (FConnected.load()) return true;
  JoinRetiredThread();
  NotifyBeforeOpen();
  OpenDevice();
  // A device that cannot be opened gives false, not an exception, and no close notices follow the
  // BeforeOpen one.
  if (!FHandle.Valid()) return false;
  // Marked connected before ApplySettings, since each Apply step does nothing while disconnected.
  FConnected.store(true);
  // Refused settings and the event-thread error of a previous session are cleared.
  FRefused.clear();
  FEventThreadError.store(0);
  bool AfterOpenStarted = false;
  try {
    ApplySettings();
    StartEventDelivery();
    AfterOpenStarted = true;
    AfterOpen();
  } catch (...) {
    // Never leave a port open behind an error.
    if (AfterOpenStarted) {
      // When AfterOpen itself failed, Close runs the full close path with its notices; earlier
      // failures only tear down delivery and the device below.
      try {
        Close();
      } catch (...) {
        // The first error is the one reported.
      }
    }
    // After a Close that succeeded FConnected is already false, so this is skipped.
    if (FConnected.load()) {
      StopEventDelivery();
      CloseDevice();
      FConnected.store(false);
    }
    throw;
  }
  return true;
}

void TCustomComPort::Close() {
  if (!FConnected.load()) return;
  // The order matters: close notices while still connected, pending I/O aborted, the event thread
  // stopped, and only then the handle closed, so no thread waits on a closed handle.
  BeforeClose();
  AbortAllAsync();
  StopEventDelivery();
  CloseDevice();
  FConnected.store(false);
  NotifyAfterClose();
}

void TCustomComPort::SetConnected(bool Value) {
  if (Value == FConnected.load()) return;
  if (Value)
    Open();
  else
    Close();
}

void TCustomComPort::OpenDevice() {
  const std::wstring Name = L"\\\\.\\" + PortName(FPort);
  HANDLE Device = CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  // Only the swap is locked; CreateFileW may take long and runs outside the lock.
  TLockGuard Guard(FHandleLock);
  FHandle.Reset(Device);
}

void TCustomComPort::CloseDevice() {
  TLockGuard Guard(FHandleLock);
  // Purging aborts reads and writes still pending before the handle goes.
  if (FHandle.Valid()) PurgeComm(FHandle.Get(), PURGE_TXABORT | PURGE_RXABORT);
  FHandle.Reset();
}

void TCustomComPort::StartEventDelivery() {
  // With no events wanted neither window nor thread is made, and WaitForEvent stays usable.
  if (FEvents.Empty()) return;
  // The window comes first, because the thread's constructor takes its handle.
  if (FSyncMethod != smNone) FWindow = std::make_unique<TComSyncWindow>(this);
  FEventThread = MakeThread<TComThread>(this);
  // FThreadCreated makes WaitForEvent refuse while the thread watches the device.
  FThreadCreated = true;
}

void TCustomComPort::StopEventDelivery() {
  if (FEventThread) {
    if (DeliveringOnThisThread()) {
      // Closed from inside a delivery: the thread waits for this very call, so it cannot be
      // joined now; it ends on its own once the delivery returns.
      FEventThread->Retire();
      FRetiredThread = std::move(FEventThread);
    } else {
      FEventThread->Stop();
      FEventThread.reset();
    }
  }
  FThreadCreated = false;
  // The window goes after the thread, which no longer sends to it: it is either stopped, or
  // retired and checks FRetired before each send.
  FWindow.reset();
}

void TCustomComPort::JoinRetiredThread() {
  // A thread cannot be joined from itself, so the reset waits until another thread gets here.
  if (FRetiredThread && GetCurrentThreadId() != FRetiredThread->ThreadID()) FRetiredThread.reset();
}

bool TCustomComPort::DeliveringOnThisThread() const {
  // FDeliveringThread is set by HandleWakeUp for the length of a delivery.
  return FDeliveringThread.load() == GetCurrentThreadId();
}

void TCustomComPort::AfterOpen() {
  NotifyAfterOpen();
  // Right after opening, links and handlers learn the current CTS, DSR and RLSD states; a device
  // without modem lines reports them all off.
  const std::pair<TComSignal, TComSignalEvent TComLink::*> Lines[] = {
      {csCTS, &TComLink::OnCTSChange},
      {csDSR, &TComLink::OnDSRChange},
      {csRLSD, &TComLink::OnRLSDChange}};
  for (const auto& [Signal, Event] : Lines) {
    const bool On = SignalsOrOff().Contains(Signal);
    // The links are copied so that a handler may register or unregister links during the loop.
    for (TComLink* Link : std::vector<TComLink*>(FLinks))
      if (Link->*Event) (Link->*Event)(this, On);
    if (Signal == csCTS) NotifyCTSChange(On);
    if (Signal == csDSR) NotifyDSRChange(On);
    if (Signal == csRLSD) NotifyRLSDChange(On);
  }
}

void TCustomComPort::BeforeClose() {
  NotifyBeforeClose();
  // Before closing, every link and handler is told that each line is off.
  for (TComLink* Link : std::vector<TComLink*>(FLinks)) {
    if (Link->OnCTSChange) Link->OnCTSChange(this, false);
    if (Link->OnDSRChange) Link->OnDSRChange(this, false);
    if (Link->OnRLSDChange) Link->OnRLSDChange(this, false);
  }
  NotifyCTSChange(false);
  NotifyDSRChange(false);
  NotifyRLSDChange(false);
}

void TCustomComPort::BeginUpdate() { ++FUpdateCount; }

void TCustomComPort::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored; the outermost one applies all settings once.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) ApplySettings();
}

void TCustomComPort::SetBaudRate(TBaudRate Value) {
  // Each setter normalizes the value, ignores an unchanged one and pushes a change only while
  // connected and not updating.
  Value = Valid(Value, BaudRateTexts, br9600);
  if (Value == FBaudRate) return;
  FBaudRate = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetCustomBaudRate(int Value) {
  if (Value == FCustomBaudRate) return;
  FCustomBaudRate = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetPort(uint16_t Value) {
  if (Value == FPort) return;
  FPort = Value;
  // A new port number on an open port means closing and reopening; a failed reopen leaves the port
  // closed.
  if (FConnected.load()) {
    Close();
    Open();
  }
}

void TCustomComPort::SetStopBits(TStopBits Value) {
  Value = Valid(Value, StopBitsTexts, sbOneStopBit);
  if (Value == FStopBits) return;
  FStopBits = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetDataBits(TDataBits Value) {
  Value = Valid(Value, DataBitsTexts, dbEight);
  if (Value == FDataBits) return;
  FDataBits = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetDiscardNull(bool Value) {
  if (Value == FDiscardNull) return;
  FDiscardNull = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetEventChar(uint8_t Value) {
  if (Value == FEventChar) return;
  FEventChar = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetSyncMethod(TSyncMethod Value) {
  // Values outside smThreadSync to smNone become smThreadSync.
  if (static_cast<int>(Value) < smThreadSync || static_cast<int>(Value) > smNone)
    Value = smThreadSync;
  if (Value == FSyncMethod) return;
  // Window and thread are chosen at Open, so a change while connected raises code 14.
  if (FConnected.load()) throw EComPort::CreateNoWinCode(14);
  FSyncMethod = Value;
}

void TCustomComPort::SetParity(const TComParity& Value) {
  // Assign copies without pushing; one push then applies the whole set.
  FParity->Assign(Value);
  ApplyLineSettings();
}

void TCustomComPort::SetFlowControl(const TComFlowControl& Value) {
  FFlowControl->Assign(Value);
  ApplyLineSettings();
}

void TCustomComPort::SetTimeouts(const TComTimeouts& Value) {
  FTimeouts->Assign(Value);
  ApplyTimeoutSettings();
}

void TCustomComPort::SetBuffer(const TComBuffer& Value) {
  FBuffer->Assign(Value);
  ApplyBufferSettings();
}

std::vector<TComRefusedSetting> TCustomComPort::TakeRefusedSettings() {
  TLockGuard Guard(FHandleLock);
  // Returns the refusals gathered since Open or the last call and empties the list.
  return std::exchange(FRefused, {});
}

bool TCustomComPort::CanApply() const { return FConnected.load() && FUpdateCount == 0; }

void TCustomComPort::RecordRefused(int Code, DWORD WinCode) {
  // Device refusals are recorded, not thrown: setters and Open succeed, and callers find the codes
  // 9, 7 or 8, each with its Windows error, through TakeRefusedSettings.
  FRefused.push_back({Code, static_cast<int>(WinCode)});
}

void TCustomComPort::ApplySettings() {
  // Buffer sizes go first, since the DCB's XON and XOFF limits are computed from the input size.
  ApplyBufferSettings();
  ApplyLineSettings();
  ApplyTimeoutSettings();
}

void TCustomComPort::ApplyBufferSettings() {
  if (!CanApply()) return;
  TLockGuard Guard(FHandleLock);
  if (!SetupComm(FHandle.Get(), static_cast<DWORD>(FBuffer->InputSize()),
                 static_cast<DWORD>(FBuffer->OutputSize())))
    RecordRefused(9, GetLastError());
}

void TCustomComPort::ApplyLineSettings() {
  if (!CanApply()) return;
  // The block is built outside the lock; only the device calls are guarded.
  DCB Dcb = MakeDCB(*this);
  TLockGuard Guard(FHandleLock);
  if (!SetCommState(FHandle.Get(), &Dcb)) {
    RecordRefused(7, GetLastError());
    return;
  }
  // Some drivers take the block but set the line otherwise (a rate they lack, a pseudo-terminal
  // that knows no parity): what they report back tells.
  DCB Back{};
  Back.DCBlength = sizeof(Back);
  // A driver that accepts the block yet reports another rate, byte size, parity or stop bits is
  // recorded as code 7 with WinCode -1.
  if (GetCommState(FHandle.Get(), &Back) &&
      (Back.BaudRate != Dcb.BaudRate || Back.ByteSize != Dcb.ByteSize ||
       Back.Parity != Dcb.Parity || Back.StopBits != Dcb.StopBits))
    FRefused.push_back({7, -1});
}

void TCustomComPort::ApplyTimeoutSettings() {
  if (!CanApply()) return;
  COMMTIMEOUTS Timeouts = MakeCommTimeouts(*FTimeouts);
  TLockGuard Guard(FHandleLock);
  if (!SetCommTimeouts(FHandle.Get(), &Timeouts)) RecordRefused(8, GetLastError());
}

// ---------------------------------------------------------------- input and output

int TCustomComPort::StartIo(TOperationKind Kind, void* Buffer, int Count, PAsync& AsyncPtr) {
  // A null record raises code 4. Read errors use code 3 and write errors code 2, and a negative
  // count is refused before any device call.
  if (!AsyncPtr) throw EComPort::CreateNoWinCode(4);
  const int Code = Kind == okRead ? 3 : 2;
  if (Count < 0) throw EComPort(Code, ERROR_INVALID_PARAMETER);
  const HANDLE Event = AsyncPtr->Overlapped.hEvent;
  // The OVERLAPPED must be zeroed before reuse; its event handle is saved and put back.
  AsyncPtr->Overlapped = OVERLAPPED{};
  AsyncPtr->Overlapped.hEvent = Event;
  AsyncPtr->Kind = Kind;
  DWORD Done = 0;
  BOOL Ok;
  DWORD Error = 0;
  {
    TLockGuard Guard(FHandleLock);
    Ok = Kind == okRead ? ReadFile(FHandle.Get(), Buffer, static_cast<DWORD>(Count), &Done,
                                   &AsyncPtr->Overlapped)
                        : WriteFile(FHandle.Get(), Buffer, static_cast<DWORD>(Count), &Done,
                                    &AsyncPtr->Overlapped);
    if (!Ok) Error = GetLastError();
  }
  // ERROR_IO_PENDING is no failure: the operation goes on and WaitForAsync finishes it.
  if (!Ok && Error != ERROR_IO_PENDING) throw EComPort(Code, static_cast<int>(Error));
  // Links hear of each started write, whether it finished at once or is pending.
  if (Kind == okWrite)
    for (TComLink* Link : std::vector<TComLink*>(FLinks))
      if (Link->OnTx) Link->OnTx(this, true);
  // Bytes done when the operation finished at once, else 0; the real count comes from
  // WaitForAsync.
  return Ok ? static_cast<int>(Done) : 0;
}

int TCustomComPort::ReadAsync(void* Buffer, int Count, PAsync& AsyncPtr) {
  return StartIo(okRead, Buffer, Count, AsyncPtr);
}

int TCustomComPort::ReadStrAsync(std::string& Str, int Count, PAsync& AsyncPtr) {
  // The string is sized to Count first so the read has a buffer; a negative Count leaves it empty
  // and StartIo raises.
  Str.assign(static_cast<std::size_t>(std::max(Count, 0)), '\0');
  return StartIo(okRead, Str.data(), Count, AsyncPtr);
}

int TCustomComPort::WriteAsync(const void* Buffer, int Count, PAsync& AsyncPtr) {
  return StartIo(okWrite, const_cast<void*>(Buffer), Count, AsyncPtr);
}

int TCustomComPort::WriteStrAsync(const std::string& Str, PAsync& AsyncPtr) {
  return StartIo(okWrite, const_cast<char*>(Str.data()), static_cast<int>(Str.size()), AsyncPtr);
}

int TCustomComPort::WaitForAsync(PAsync& AsyncPtr) {
  if (!AsyncPtr) throw EComPort::CreateNoWinCode(4);
  const int Code = AsyncPtr->Kind == okRead ? 3 : 2;
  if (WaitForSingleObject(AsyncPtr->Overlapped.hEvent, INFINITE) != WAIT_OBJECT_0)
    throw EComPort(Code, static_cast<int>(GetLastError()));
  DWORD Done = 0;
  // The event has fired: the result is read from the record, not from the device.
  if (!GetOverlappedResult(FHandle.Get(), &AsyncPtr->Overlapped, &Done, FALSE))
    throw EComPort(Code, static_cast<int>(GetLastError()));
  // After a read that left the queue empty, links are told that reception stopped; the InputCount
  // here also clears device errors into FKeptErrors.
  if (AsyncPtr->Kind == okRead && !FLinks.empty() && InputCount() == 0)
    for (TComLink* Link : std::vector<TComLink*>(FLinks))
      if (Link->OnRx) Link->OnRx(this, false);
  return static_cast<int>(Done);
}

bool TCustomComPort::IsAsyncCompleted(PAsync AsyncPtr) {
  if (!AsyncPtr) throw EComPort::CreateNoWinCode(4);
  DWORD Done = 0;
  if (GetOverlappedResult(FHandle.Get(), &AsyncPtr->Overlapped, &Done, FALSE)) return true;
  const DWORD Error = GetLastError();
  // Still running gives false; any other error raises code 6.
  if (Error == ERROR_IO_INCOMPLETE) return false;
  throw EComPort(6, static_cast<int>(Error));
}

bool TCustomComPort::AbortAllAsync() {
  // Aborts pending reads and writes; a failure returns false rather than raising.
  TLockGuard Guard(FHandleLock);
  return PurgeComm(FHandle.Get(), PURGE_TXABORT | PURGE_RXABORT) != FALSE;
}

int TCustomComPort::Read(void* Buffer, int Count) {
  // The synchronous forms start an operation and wait for it; the holder frees the record on every
  // path.
  TAsyncHolder Async;
  ReadAsync(Buffer, Count, Async.Get());
  return WaitForAsync(Async.Get());
}

int TCustomComPort::ReadStr(std::string& Str, int Count) {
  TAsyncHolder Async;
  ReadStrAsync(Str, Count, Async.Get());
  const int Done = WaitForAsync(Async.Get());
  // The string shrinks to the bytes actually read.
  Str.resize(static_cast<std::size_t>(Done));
  return Done;
}

int TCustomComPort::Write(const void* Buffer, int Count) {
  TAsyncHolder Async;
  WriteAsync(Buffer, Count, Async.Get());
  return WaitForAsync(Async.Get());
}

int TCustomComPort::WriteStr(const std::string& Str) {
  return Write(Str.data(), static_cast<int>(Str.size()));
}

void TCustomComPort::WaitForEvent(TComEvents& Events, DWORD Timeout) {
  // Refused with code 20 while the event thread runs, since both would set the same mask and wait
  // on the same device.
  if (FThreadCreated) throw EComPort::CreateNoWinCode(20);
  // The device mask becomes the supported part of Events. Events then returns what happened: the
  // driver's events, evRxChar when polling found data, or nothing on timeout.
  const TComEvents Watched = SupportedEvents(Events);
  const HANDLE Device = FHandle.Get();
  {
    TLockGuard Guard(FHandleLock);
    if (!SetCommMask(Device, EventsToMask(Watched)))
      throw EComPort(21, static_cast<int>(GetLastError()));
  }
  const ULONGLONG Start = GetTickCount64();
  // Time left: with Timeout 500 and 120 ms gone this gives 380; INFINITE stays INFINITE and an
  // overrun gives 0.
  auto Remaining = [&]() -> DWORD {
    if (Timeout == INFINITE) return INFINITE;
    const ULONGLONG Passed = GetTickCount64() - Start;
    return Passed >= Timeout ? 0 : static_cast<DWORD>(Timeout - Passed);
  };
  auto DataWaits = [&] {
    // Polling counts only when evRxChar is watched; a count that fails reads as no data.
    if (!Watched.Contains(evRxChar)) return false;
    try {
      return InputCount() > 0;
    } catch (const EComPort&) {
      return false;
    }
  };
  int Unwatched = 0;
  for (;;) {
    // A fresh record each round, because a record that could not be waited out is left to the
    // driver, not reused.
    auto Wait = std::make_unique<TCommWait>();
    DWORD Error = 0;
    bool Completed;
    {
      TLockGuard Guard(FHandleLock);
      Completed = Wait->Start(Device, Error);
    }
    if (!Completed && Error == ERROR_IO_PENDING) {
      // Waited in slices: some drivers let data arrive without ending the wait.
      for (;;) {
        const DWORD Left = Remaining();
        // Slices of at most 100 ms, fewer when less time is left.
        const DWORD Woken =
            WaitForSingleObject(Wait->Overlapped.hEvent, std::min(Left, InputPollInterval));
        if (Woken == WAIT_OBJECT_0) break;
        const bool Data = Woken == WAIT_TIMEOUT && DataWaits();
        // Keep waiting while time is left and polling saw nothing.
        if (Woken == WAIT_TIMEOUT && !Data && Left > 0) continue;
        // Clearing the mask ends the wait without events; its record must outlive it.
        const DWORD WaitError = GetLastError();
        {
          // WaitError was read before these calls could overwrite the last error; it matters only
          // when the wait itself failed.
          TLockGuard Guard(FHandleLock);
          SetCommMask(Device, 0);
        }
        WaitOutPending(Device, Wait, FPort);
        // A failed wait raises code 21; a timeout returns evRxChar when polling saw data, else no
        // events.
        if (Woken != WAIT_TIMEOUT) throw EComPort(21, static_cast<int>(WaitError));
        Events = Data ? TComEvents{evRxChar} : TComEvents{};
        return;
      }
      DWORD Unused = 0;
      Completed = GetOverlappedResult(Device, &Wait->Overlapped, &Unused, FALSE) != FALSE;
      if (!Completed) Error = GetLastError();
    }
    if (Completed) {
      Events = MaskToEvents(Wait->Mask);
      return;
    }
    // Any failure other than an aborted wait raises code 21.
    if (Error != ERROR_OPERATION_ABORTED) throw EComPort(21, static_cast<int>(Error));
    // The driver ended the wait at once without watching the line: ask again until time is up.
    const DWORD Left = Remaining();
    // Stop when time is up or data is waiting.
    if (Left == 0 || DataWaits()) {
      Events = Left == 0 ? TComEvents{} : TComEvents{evRxChar};
      return;
    }
    // Sleeps 10 ms more for each aborted round, capped at 100 ms and at the time left.
    Sleep(std::min<DWORD>(Left, static_cast<DWORD>(std::min(10 * ++Unwatched, 100))));
  }
}

// ---------------------------------------------------------------- line queries and control

DWORD TCustomComPort::ClearErrors(COMSTAT* Status) {
  TLockGuard Guard(FHandleLock);
  DWORD Errors = 0;
  // Clearing the device's error state also collects the errors in FKeptErrors until LastErrors
  // takes them, so a count query does not lose them.
  if (!ClearCommError(FHandle.Get(), &Errors, Status))
    throw EComPort(10, static_cast<int>(GetLastError()));
  FKeptErrors = FKeptErrors | ErrorWordToErrors(Errors, FParity->Check());
  return Errors;
}

int TCustomComPort::InputCount() {
  COMSTAT Status{};
  ClearErrors(&Status);
  return static_cast<int>(Status.cbInQue);
}

int TCustomComPort::OutputCount() {
  COMSTAT Status{};
  ClearErrors(&Status);
  return static_cast<int>(Status.cbOutQue);
}

TComStateFlags TCustomComPort::StateFlags() {
  COMSTAT Status{};
  ClearErrors(&Status);
  TComStateFlags Flags;
  if (Status.fCtsHold) Flags.Include(sfCtsHold);
  if (Status.fDsrHold) Flags.Include(sfDsrHold);
  if (Status.fRlsdHold) Flags.Include(sfRlsdHold);
  if (Status.fXoffHold) Flags.Include(sfXoffHold);
  if (Status.fXoffSent) Flags.Include(sfXoffSent);
  if (Status.fEof) Flags.Include(sfEof);
  if (Status.fTxim) Flags.Include(sfTxim);
  return Flags;
}

TComErrors TCustomComPort::LastErrors() {
  TLockGuard Guard(FHandleLock);
  // FHandleLock is taken again inside ClearErrors, so it must allow re-entry from the same thread;
  // holding it keeps collecting and emptying together.
  ClearErrors(nullptr);
  return std::exchange(FKeptErrors, TComErrors{});
}

TComSignals TCustomComPort::Signals() {
  DWORD Status = 0;
  TLockGuard Guard(FHandleLock);
  if (!GetCommModemStatus(FHandle.Get(), &Status))
    throw EComPort(11, static_cast<int>(GetLastError()));
  TComSignals Result;
  if (Status & MS_CTS_ON) Result.Include(csCTS);
  if (Status & MS_DSR_ON) Result.Include(csDSR);
  if (Status & MS_RING_ON) Result.Include(csRing);
  if (Status & MS_RLSD_ON) Result.Include(csRLSD);
  return Result;
}

TComSignals TCustomComPort::SignalsOrOff() {
  try {
    return Signals();
  } catch (const EComPort& E) {
    // A device without modem lines reports every line off; other failures still raise.
    if (IsNotSupported(static_cast<DWORD>(E.WinCode()))) return {};
    throw;
  }
}

TComEvents TCustomComPort::SupportedEvents(TComEvents Wanted) {
  // Modem-line events are probed only when wanted, and dropped only when GetCommModemStatus fails
  // with a not-supported error; any other failure keeps the wanted set.
  if ((Wanted & ModemLineEvents).Empty()) return Wanted;
  DWORD Status = 0;
  TLockGuard Guard(FHandleLock);
  if (GetCommModemStatus(FHandle.Get(), &Status) || !IsNotSupported(GetLastError())) return Wanted;
  return Wanted & TComEvents::FromBits(~ModemLineEvents.ToBits() & 0xFFFF);
}

void TCustomComPort::Escape(DWORD Function) {
  TLockGuard Guard(FHandleLock);
  if (!EscapeCommFunction(FHandle.Get(), Function))
    throw EComPort(12, static_cast<int>(GetLastError()));
}

void TCustomComPort::SetDTR(bool OnOff) { Escape(OnOff ? SETDTR : CLRDTR); }
void TCustomComPort::SetRTS(bool OnOff) { Escape(OnOff ? SETRTS : CLRRTS); }
void TCustomComPort::SetBreak(bool OnOff) { Escape(OnOff ? SETBREAK : CLRBREAK); }
// true sends SETXON, false SETXOFF.
void TCustomComPort::SetXonXoff(bool OnOff) { Escape(OnOff ? SETXON : SETXOFF); }

void TCustomComPort::ClearBuffer(bool Input, bool Output) {
  DWORD Flags = 0;
  if (Input) Flags |= PURGE_RXCLEAR;
  if (Output) Flags |= PURGE_TXCLEAR;
  TLockGuard Guard(FHandleLock);
  // With both flags false PurgeComm is called with no flags.
  if (!PurgeComm(FHandle.Get(), Flags)) throw EComPort(5, static_cast<int>(GetLastError()));
}

void TCustomComPort::TransmitChar(uint8_t Ch) {
  TLockGuard Guard(FHandleLock);
  if (!TransmitCommChar(FHandle.Get(), static_cast<char>(Ch)))
    throw EComPort(13, static_cast<int>(GetLastError()));
}

void TCustomComPort::RegisterLink(TComLink* Link) {
  // A null or already registered link raises code 18, as does unregistering an unknown one.
  if (!Link || std::find(FLinks.begin(), FLinks.end(), Link) != FLinks.end())
    throw EComPort::CreateNoWinCode(18);
  FLinks.push_back(Link);
}

void TCustomComPort::UnRegisterLink(TComLink* Link) {
  const auto Found = std::find(FLinks.begin(), FLinks.end(), Link);
  if (Found == FLinks.end()) throw EComPort::CreateNoWinCode(18);
  FLinks.erase(Found);
}

bool TCustomComPort::TriggersOnRxChar() const {
  // True when no link takes received data through OnRxBuf.
  return std::none_of(FLinks.begin(), FLinks.end(),
                      [](const TComLink* Link) { return static_cast<bool>(Link->OnRxBuf); });
}

// ---------------------------------------------------------------- event delivery

void TCustomComPort::HandleWakeUp(TComEvents Events) {
  // Marks this thread as delivering, so a Close from a handler knows to retire the thread; the
  // previous value is put back so that nested deliveries work.
  const DWORD Previous = FDeliveringThread.exchange(GetCurrentThreadId());
  try {
    // Events are handled in DeliveryOrder, each only while connected, so a handler that closes the
    // port ends the rest.
    for (TComEvent Event : DeliveryOrder)
      if (Events.Contains(Event) && FConnected.load()) HandleEvent(Event);
  } catch (const std::exception& E) {
    // A failing handler is logged and ends the remaining events of this wake-up, but never
    // propagates into the window procedure or the event thread.
    LogComPort(FPort, L"handling an event failed: " + ExceptionText(E));
  } catch (...) {
    LogComPort(FPort, L"handling an event failed");
  }
  FDeliveringThread.store(Previous);
}

void TCustomComPort::HandleEvent(TComEvent Event) {
  // A copy of the links, so that handlers may change registrations.
  const std::vector<TComLink*> Links(FLinks);
  auto SignalChange = [&](TComSignal Signal, TComSignalEvent TComLink::*LinkEvent) {
    // The line state is read now, not taken from the event, so links see the current level.
    const bool On = Signals().Contains(Signal);
    for (TComLink* Link : Links)
      if (Link->*LinkEvent) (Link->*LinkEvent)(this, On);
    return On;
  };
  switch (Event) {
    case evRxChar: {
      const int Count = InputCount();
      // An evRxChar with an empty queue, for instance after a handler read everything, is dropped.
      if (Count <= 0) break;
      for (TComLink* Link : Links)
        if (Link->OnRx) Link->OnRx(this, true);
      NotifyRxChar(Count);
      break;
    }
    case evTxEmpty:
      for (TComLink* Link : Links)
        if (Link->OnTx) Link->OnTx(this, false);
      NotifyTxEmpty();
      break;
    case evBreak:
      NotifyBreak();
      break;
    case evRing:
      for (TComLink* Link : Links)
        if (Link->OnRing) Link->OnRing(this);
      NotifyRing();
      break;
    case evCTS:
      NotifyCTSChange(SignalChange(csCTS, &TComLink::OnCTSChange));
      break;
    case evDSR:
      NotifyDSRChange(SignalChange(csDSR, &TComLink::OnDSRChange));
      break;
    case evRxFlag:
      NotifyRxFlag();
      break;
    case evRLSD:
      NotifyRLSDChange(SignalChange(csRLSD, &TComLink::OnRLSDChange));
      break;
    case evError:
      // Hands over the collected errors and empties the collection.
      NotifyError(LastErrors());
      break;
    case evRx80Full:
      NotifyRx80Full();
      break;
  }
}

void TCustomComPort::NotifyAfterClose() {
  if (OnAfterClose) OnAfterClose(this);
}
void TCustomComPort::NotifyAfterOpen() {
  if (OnAfterOpen) OnAfterOpen(this);
}
void TCustomComPort::NotifyBeforeClose() {
  if (OnBeforeClose) OnBeforeClose(this);
}
void TCustomComPort::NotifyBeforeOpen() {
  if (OnBeforeOpen) OnBeforeOpen(this);
}
void TCustomComPort::NotifyRxChar(int Count) {
  if (OnRxChar) OnRxChar(this, Count);
}
void TCustomComPort::NotifyTxEmpty() {
  if (OnTxEmpty) OnTxEmpty(this);
}
void TCustomComPort::NotifyBreak() {
  if (OnBreak) OnBreak(this);
}
void TCustomComPort::NotifyRing() {
  if (OnRing) OnRing(this);
}
void TCustomComPort::NotifyRxFlag() {
  if (OnRxFlag) OnRxFlag(this);
}
void TCustomComPort::NotifyCTSChange(bool OnOff) {
  if (OnCTSChange) OnCTSChange(this, OnOff);
}
void TCustomComPort::NotifyDSRChange(bool OnOff) {
  if (OnDSRChange) OnDSRChange(this, OnOff);
}
void TCustomComPort::NotifyError(TComErrors Errors) {
  if (OnError) OnError(this, Errors);
}
void TCustomComPort::NotifyRLSDChange(bool OnOff) {
  if (OnRLSDChange) OnRLSDChange(this, OnOff);
}
void TCustomComPort::NotifyRx80Full() {
  if (OnRx80Full) OnRx80Full(this);
}

// ---------------------------------------------------------------- setting texts

std::wstring BaudRateToText(TBaudRate Value) { return ToText(Value, BaudRateTexts, br9600); }
std::wstring StopBitsToText(TStopBits Value) { return ToText(Value, StopBitsTexts, sbOneStopBit); }
std::wstring DataBitsToText(TDataBits Value) { return ToText(Value, DataBitsTexts, dbEight); }
std::wstring ParityToText(TParityBits Value) { return ToText(Value, ParityTexts, prNone); }
std::wstring FlowControlToText(TFlowControl Value) {
  return ToText(Value, FlowControlTexts, fcNone);
}
std::wstring RTSControlToText(TRTSFlowControl Value) { return ToText(Value, RTSTexts, rtsDisable); }
std::wstring DTRControlToText(TDTRFlowControl Value) { return ToText(Value, DTRTexts, dtrDisable); }

TBaudRate TextToBaudRate(const std::wstring& Text) { return FromText(Text, BaudRateTexts, br9600); }
TStopBits TextToStopBits(const std::wstring& Text) {
  return FromText(Text, StopBitsTexts, sbOneStopBit);
}
TDataBits TextToDataBits(const std::wstring& Text) {
  return FromText(Text, DataBitsTexts, dbEight);
}
TParityBits TextToParity(const std::wstring& Text) { return FromText(Text, ParityTexts, prNone); }
TFlowControl TextToFlowControl(const std::wstring& Text) {
  // An unknown text gives fcCustom, which SetFlowControl answers by leaving every field unchanged.
  return FromText(Text, FlowControlTexts, fcCustom);
}
TRTSFlowControl TextToRTSControl(const std::wstring& Text) {
  return FromText(Text, RTSTexts, rtsDisable);
}
TDTRFlowControl TextToDTRControl(const std::wstring& Text) {
  return FromText(Text, DTRTexts, dtrDisable);
}

std::wstring BoolToYesNo(bool Value) { return Value ? L"Yes" : L"No"; }

// Only YES in any ASCII case is true; anything else, empty text included, is false.
bool YesNoToBool(const std::wstring& Text) { return SameTextAscii(Text, L"YES"); }

std::wstring CharToSettingText(uint8_t Ch) {
  // Printable ASCII from 33 to 127 is stored as the character itself, others as #n, so XON 17
  // gives #17 and a blank #32.
  if (Ch >= 33 && Ch <= 127) return std::wstring(1, static_cast<wchar_t>(Ch));
  return L"#" + std::to_wstring(Ch);
}

uint8_t SettingTextToChar(const std::wstring& Text) {
  // Empty text gives 0. #17 gives 17 and #300 keeps its low byte, 44, while text after # that is
  // not a number gives 0. Any other text gives the low byte of its first character, so a lone #
  // gives 35.
  if (Text.empty()) return 0;
  if (Text.size() >= 2 && Text[0] == L'#') {
    int Code = 0;
    return TryStrToInt(Text.substr(1), Code) ? static_cast<uint8_t>(Code & 0xFF) : 0;
  }
  return static_cast<uint8_t>(Text[0] & 0xFF);
}

// ---------------------------------------------------------------- settings storage

namespace {

// Where stored values go: text and integer values by name.
class TSettingsSink {
public:
  virtual ~TSettingsSink() = default;
  virtual void Text(const wchar_t* Name, const std::wstring& Value) = 0;
  virtual void Integer(const wchar_t* Name, int Value) = 0;
};

// Where stored values come from; Default is what a missing value gives where that is allowed.
class TSettingsSource {
public:
  virtual ~TSettingsSource() = default;
  virtual std::wstring Text(const wchar_t* Name, const std::wstring& Default) = 0;
  virtual int Integer(const wchar_t* Name, int Default) = 0;
};

class TIniSink : public TSettingsSink {
public:
  // Holds references to the file name and section, so it must not outlive them; the port's FName
  // serves as the section.
  TIniSink(const std::wstring& FileName, const std::wstring& Section)
      : FFileName(FileName), FSection(Section) {}
  void Text(const wchar_t* Name, const std::wstring& Value) override {
    if (!WritePrivateProfileStringW(FSection.c_str(), Name, Value.c_str(), FFileName.c_str()))
      throw std::runtime_error("ini file not written");
  }
  // Integers go to the file as decimal text.
  void Integer(const wchar_t* Name, int Value) override { Text(Name, std::to_wstring(Value)); }

private:
  const std::wstring& FFileName;
  const std::wstring& FSection;
};

class TIniSource : public TSettingsSource {
public:
  TIniSource(const std::wstring& FileName, const std::wstring& Section)
      : FFileName(FileName), FSection(Section) {}
  std::wstring Text(const wchar_t* Name, const std::wstring& Default) override {
    // Values longer than the 4096-character buffer come back cut; Length excludes the terminating
    // zero.
    std::wstring Buffer(4096, L'\0');
    const DWORD Length =
        GetPrivateProfileStringW(FSection.c_str(), Name, Default.c_str(), Buffer.data(),
                                 static_cast<DWORD>(Buffer.size()), FFileName.c_str());
    Buffer.resize(Length);
    return Buffer;
  }
  int Integer(const wchar_t* Name, int Default) override {
    int Value = 0;
    // A missing value gives Default's text; text that is not a number raises.
    if (!TryStrToInt(Text(Name, std::to_wstring(Default)), Value))
      throw std::runtime_error("ini value is no integer");
    return Value;
  }

private:
  const std::wstring& FFileName;
  const std::wstring& FSection;
};

class TRegistrySink : public TSettingsSink {
public:
  explicit TRegistrySink(HKEY Key) : FKey(Key) {}
  void Text(const wchar_t* Name, const std::wstring& Value) override {
    Set(Name, REG_SZ, Value.c_str(), (Value.size() + 1) * sizeof(wchar_t));
  }
  void Integer(const wchar_t* Name, int Value) override {
    const DWORD Data = static_cast<DWORD>(Value);
    Set(Name, REG_DWORD, &Data, sizeof(Data));
  }

private:
  void Set(const wchar_t* Name, DWORD Type, const void* Data, std::size_t Size) {
    if (RegSetValueExW(FKey, Name, 0, Type, static_cast<const BYTE*>(Data),
                       static_cast<DWORD>(Size)) != ERROR_SUCCESS)
      throw std::runtime_error("registry value not written");
  }
  HKEY FKey;
};

class TRegistrySource : public TSettingsSource {
public:
  explicit TRegistrySource(HKEY Key) : FKey(Key) {}
  // A missing text reads as empty, as the registry class reads it.
  std::wstring Text(const wchar_t* Name, const std::wstring&) override {
    DWORD Type = 0;
    DWORD Size = 0;
    // Only a missing value reads as empty; a value of another type raises.
    if (RegQueryValueExW(FKey, Name, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS) return {};
    if (Type != REG_SZ && Type != REG_EXPAND_SZ) throw std::runtime_error("not a text value");
    // One character more than the stored size leaves room for a terminator; trailing zeros are
    // trimmed afterwards.
    std::wstring Value(Size / sizeof(wchar_t) + 1, L'\0');
    Size = static_cast<DWORD>(Value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(FKey, Name, nullptr, &Type, reinterpret_cast<BYTE*>(Value.data()),
                         &Size) != ERROR_SUCCESS)
      throw std::runtime_error("registry value not read");
    Value.resize(Size / sizeof(wchar_t));
    while (!Value.empty() && Value.back() == L'\0') Value.pop_back();
    return Value;
  }
  // An integer must be there.
  int Integer(const wchar_t* Name, int) override {
    DWORD Type = 0;
    DWORD Data = 0;
    DWORD Size = sizeof(Data);
    // A missing or non-DWORD integer raises; Default is ignored.
    if (RegQueryValueExW(FKey, Name, nullptr, &Type, reinterpret_cast<BYTE*>(&Data), &Size) !=
            ERROR_SUCCESS ||
        Type != REG_DWORD)
      throw std::runtime_error("registry integer missing");
    return static_cast<int>(Data);
  }

private:
  HKEY FKey;
};

void WriteSettings(const TCustomComPort& Port, TSettingsSink& Sink) {
  const TStoredProps Props = Port.StoredProps();
  // Values are written in groups chosen by StoredProps; CustomBaudRate only when the rate is
  // custom.
  if (Props.Contains(spBasic)) {
    Sink.Text(L"Port", std::to_wstring(Port.Port()));
    Sink.Text(L"BaudRate", BaudRateToText(Port.BaudRate()));
    if (Port.BaudRate() == brCustom) Sink.Integer(L"CustomBaudRate", Port.CustomBaudRate());
    Sink.Text(L"StopBits", StopBitsToText(Port.StopBits()));
    Sink.Text(L"DataBits", DataBitsToText(Port.DataBits()));
    Sink.Text(L"Parity", ParityToText(Port.Parity().Bits()));
    Sink.Text(L"FlowControl", FlowControlToText(Port.FlowControl().FlowControl()));
  }
  if (Props.Contains(spOthers)) {
    Sink.Text(L"EventChar", CharToSettingText(Port.EventChar()));
    Sink.Text(L"DiscardNull", BoolToYesNo(Port.DiscardNull()));
  }
  if (Props.Contains(spParity)) {
    const TComParity& Parity = Port.Parity();
    Sink.Text(L"Parity.Check", BoolToYesNo(Parity.Check()));
    Sink.Text(L"Parity.Replace", BoolToYesNo(Parity.Replace()));
    Sink.Text(L"Parity.ReplaceChar", CharToSettingText(Parity.ReplaceChar()));
  }
  if (Props.Contains(spBuffer)) {
    Sink.Integer(L"Buffer.OutputSize", Port.Buffer().OutputSize());
    Sink.Integer(L"Buffer.InputSize", Port.Buffer().InputSize());
  }
  if (Props.Contains(spTimeouts)) {
    const TComTimeouts& T = Port.Timeouts();
    Sink.Integer(L"Timeouts.ReadInterval", T.ReadInterval());
    Sink.Integer(L"Timeouts.ReadTotalConstant", T.ReadTotalConstant());
    Sink.Integer(L"Timeouts.ReadTotalMultiplier", T.ReadTotalMultiplier());
    Sink.Integer(L"Timeouts.WriteTotalConstant", T.WriteTotalConstant());
    Sink.Integer(L"Timeouts.WriteTotalMultiplier", T.WriteTotalMultiplier());
  }
  if (Props.Contains(spFlowControl)) {
    const TComFlowControl& F = Port.FlowControl();
    Sink.Text(L"FlowControl.ControlRTS", RTSControlToText(F.ControlRTS()));
    Sink.Text(L"FlowControl.ControlDTR", DTRControlToText(F.ControlDTR()));
    Sink.Text(L"FlowControl.DSRSensitivity", BoolToYesNo(F.DSRSensitivity()));
    Sink.Text(L"FlowControl.OutCTSFlow", BoolToYesNo(F.OutCTSFlow()));
    Sink.Text(L"FlowControl.OutDSRFlow", BoolToYesNo(F.OutDSRFlow()));
    Sink.Text(L"FlowControl.TxContinueOnXoff", BoolToYesNo(F.TxContinueOnXoff()));
    Sink.Text(L"FlowControl.XonXoffIn", BoolToYesNo(F.XonXoffIn()));
    Sink.Text(L"FlowControl.XonXoffOut", BoolToYesNo(F.XonXoffOut()));
    Sink.Text(L"FlowControl.XoffChar", CharToSettingText(F.XoffChar()));
    Sink.Text(L"FlowControl.XonChar", CharToSettingText(F.XonChar()));
  }
}

// Each value is read with the current one as its default and assigned through its setter.
void ReadSettings(TCustomComPort& Port, TSettingsSource& Source) {
  const TStoredProps Props = Port.StoredProps();
  // Booleans and characters travel as Yes/No and #n texts, read with the current value's text as
  // the default.
  auto Bool = [&](const wchar_t* Name, bool Current) {
    return YesNoToBool(Source.Text(Name, BoolToYesNo(Current)));
  };
  auto Char = [&](const wchar_t* Name, uint8_t Current) {
    return SettingTextToChar(Source.Text(Name, CharToSettingText(Current)));
  };
  if (Props.Contains(spBasic)) {
    int Number = 0;
    // The port number must parse and fit 0 to 65535, else reading stops with an error.
    if (!TryStrToInt(Source.Text(L"Port", std::to_wstring(Port.Port())), Number) || Number < 0 ||
        Number > 0xFFFF)
      throw std::runtime_error("port is no number");
    // SetPort reopens a connected port at once, even inside the BeginUpdate of LoadSettings.
    Port.SetPort(static_cast<uint16_t>(Number));
    Port.SetBaudRate(TextToBaudRate(Source.Text(L"BaudRate", BaudRateToText(Port.BaudRate()))));
    // From the registry a missing CustomBaudRate raises, since TRegistrySource ignores defaults;
    // missing texts there read as empty and fall back on each converter's default, such as 9600
    // baud.
    if (Port.BaudRate() == brCustom)
      Port.SetCustomBaudRate(Source.Integer(L"CustomBaudRate", 9600));
    Port.SetStopBits(TextToStopBits(Source.Text(L"StopBits", StopBitsToText(Port.StopBits()))));
    Port.SetDataBits(TextToDataBits(Source.Text(L"DataBits", DataBitsToText(Port.DataBits()))));
    Port.Parity().SetBits(TextToParity(Source.Text(L"Parity", ParityToText(Port.Parity().Bits()))));
    Port.FlowControl().SetFlowControl(TextToFlowControl(
        Source.Text(L"FlowControl", FlowControlToText(Port.FlowControl().FlowControl()))));
  }
  if (Props.Contains(spOthers)) {
    Port.SetEventChar(Char(L"EventChar", Port.EventChar()));
    Port.SetDiscardNull(Bool(L"DiscardNull", Port.DiscardNull()));
  }
  if (Props.Contains(spParity)) {
    TComParity& Parity = Port.Parity();
    Parity.SetCheck(Bool(L"Parity.Check", Parity.Check()));
    Parity.SetReplace(Bool(L"Parity.Replace", Parity.Replace()));
    Parity.SetReplaceChar(Char(L"Parity.ReplaceChar", Parity.ReplaceChar()));
  }
  if (Props.Contains(spBuffer)) {
    TComBuffer& Buffer = Port.Buffer();
    Buffer.SetOutputSize(Source.Integer(L"Buffer.OutputSize", Buffer.OutputSize()));
    Buffer.SetInputSize(Source.Integer(L"Buffer.InputSize", Buffer.InputSize()));
  }
  if (Props.Contains(spTimeouts)) {
    TComTimeouts& T = Port.Timeouts();
    T.SetReadInterval(Source.Integer(L"Timeouts.ReadInterval", T.ReadInterval()));
    T.SetReadTotalConstant(Source.Integer(L"Timeouts.ReadTotalConstant", T.ReadTotalConstant()));
    T.SetReadTotalMultiplier(
        Source.Integer(L"Timeouts.ReadTotalMultiplier", T.ReadTotalMultiplier()));
    T.SetWriteTotalConstant(Source.Integer(L"Timeouts.WriteTotalConstant", T.WriteTotalConstant()));
    T.SetWriteTotalMultiplier(
        Source.Integer(L"Timeouts.WriteTotalMultiplier", T.WriteTotalMultiplier()));
  }
  if (Props.Contains(spFlowControl)) {
    TComFlowControl& F = Port.FlowControl();
    F.SetControlRTS(
        TextToRTSControl(Source.Text(L"FlowControl.ControlRTS", RTSControlToText(F.ControlRTS()))));
    F.SetControlDTR(
        TextToDTRControl(Source.Text(L"FlowControl.ControlDTR", DTRControlToText(F.ControlDTR()))));
    F.SetDSRSensitivity(Bool(L"FlowControl.DSRSensitivity", F.DSRSensitivity()));
    F.SetOutCTSFlow(Bool(L"FlowControl.OutCTSFlow", F.OutCTSFlow()));
    F.SetOutDSRFlow(Bool(L"FlowControl.OutDSRFlow", F.OutDSRFlow()));
    F.SetTxContinueOnXoff(Bool(L"FlowControl.TxContinueOnXoff", F.TxContinueOnXoff()));
    F.SetXonXoffIn(Bool(L"FlowControl.XonXoffIn", F.XonXoffIn()));
    F.SetXonXoffOut(Bool(L"FlowControl.XonXoffOut", F.XonXoffOut()));
    F.SetXoffChar(Char(L"FlowControl.XoffChar", F.XoffChar()));
    F.SetXonChar(Char(L"FlowControl.XonChar", F.XonChar()));
  }
}

// The key of a location such as HKEY_LOCAL_MACHINE\Software\Relay plus the port's name.
TRegKey OpenSettingsKey(const std::wstring& Location, const std::wstring& Name) {
  // Location is a root plus a path; any root text other than HKEY_LOCAL_MACHINE means
  // HKEY_CURRENT_USER. Example: HKEY_LOCAL_MACHINE\Software\Relay with the name Port1 opens
  // Software\Relay\Port1 there, creating it when missing.
  const std::size_t Separator = Location.find(L'\\');
  if (Separator == std::wstring::npos) throw std::runtime_error("no registry key named");
  const std::wstring Root = Location.substr(0, Separator);
  HKEY RootKey = HKEY_CURRENT_USER;
  if (SameTextAscii(Root, L"HKEY_LOCAL_MACHINE")) RootKey = HKEY_LOCAL_MACHINE;
  std::wstring Path = Location.substr(Separator + 1);
  if (Path.empty() || Path.back() != L'\\') Path += L'\\';
  Path += Name;
  TRegKey Key;
  if (RegCreateKeyExW(RootKey, Path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      Key.Receive(), nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("registry key not opened");
  return Key;
}

}  // namespace

void TCustomComPort::StoreIniFile(const std::wstring& FileName) {
  TIniSink Sink(FileName, FName);
  WriteSettings(*this, Sink);
}

void TCustomComPort::StoreRegistry(HKEY Key) {
  TRegistrySink Sink(Key);
  WriteSettings(*this, Sink);
}

void TCustomComPort::LoadIniFile(const std::wstring& FileName) {
  TIniSource Source(FileName, FName);
  ReadSettings(*this, Source);
}

void TCustomComPort::LoadRegistry(HKEY Key) {
  TRegistrySource Source(Key);
  ReadSettings(*this, Source);
}

void TCustomComPort::StoreSettings(TStoreType StoreType, const std::wstring& StoreTo) {
  try {
    // Without a name the values would land in the parent key or a nameless section.
    if (FName.empty()) throw std::runtime_error("the port has no name");
    if (StoreType == stIniFile) {
      StoreIniFile(StoreTo);
    } else {
      TRegKey Key = OpenSettingsKey(StoreTo, FName);
      StoreRegistry(Key.Get());
    }
  } catch (...) {
    // Every failure, whatever its cause, surfaces as code 16.
    throw EComPort::CreateNoWinCode(16);
  }
}

void TCustomComPort::LoadSettings(TStoreType StoreType, const std::wstring& LoadFrom) {
  // BeginUpdate holds back device pushes, so everything read is applied once, at EndUpdate.
  BeginUpdate();
  try {
    if (FName.empty()) throw std::runtime_error("the port has no name");
    if (StoreType == stIniFile) {
      LoadIniFile(LoadFrom);
    } else {
      TRegKey Key = OpenSettingsKey(LoadFrom, FName);
      LoadRegistry(Key.Get());
    }
  } catch (...) {
    // On failure EndUpdate still applies what was read before the error, and then code 17 is
    // raised.
    EndUpdate();
    throw EComPort::CreateNoWinCode(17);
  }
  EndUpdate();
}
