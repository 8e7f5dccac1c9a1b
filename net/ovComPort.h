#pragma once
// The serial port: TComPort opens COMn with overlapped I/O, keeps the device's line settings in
// step with its properties, watches communication events on a thread of its own and hands them
// to its owner; plus the texts of the settings and their storage in an ini file or the registry.
//
// Receive events reach the owner's thread through a hidden message-only window made on the thread
// that calls Open (smThreadSync: one sent message per wake-up; smWindowSync: one per event). That
// thread must pump messages; Close, on that thread, keeps serving the deliveries while it waits
// for the event thread, so it cannot deadlock. With smNone the handlers run on the event thread.

#include "foundation/ovHandles.h"
#include "foundation/ovThreads.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// ---------------------------------------------------------------- enumerations and sets
// The ordinals are what settings files store.

enum TBaudRate : int {
  brCustom,
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000
};
enum TStopBits : int { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TDataBits : int { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits : int { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl : int { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : int { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TFlowControl : int { fcHardware, fcSoftware, fcNone, fcCustom };
enum TComEvent : int {
  evRxChar,
  evTxEmpty,
  evRxFlag,
  evRing,
  evBreak,
  evCTS,
  evDSR,
  evError,
  evRLSD,
  evRx80Full
};
enum TComSignal : int { csCTS, csDSR, csRing, csRLSD };
enum TComError : int { ceFrame, ceRxParity, ceOverrun, ceBreak, ceIO, ceMode, ceRxOver, ceTxFull };
// The line-state flags of the communications status, in their COMSTAT order.
enum TComStateFlag : int {
  sfCtsHold,
  sfDsrHold,
  sfRlsdHold,
  sfXoffHold,
  sfXoffSent,
  sfEof,
  sfTxim
};
enum TSyncMethod : int { smThreadSync, smWindowSync, smNone };
enum TStoreType : int { stRegistry, stIniFile };
enum TStoredProp : int { spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers };
enum TOperationKind : int { okWrite, okRead };

// A set of enumeration values: bit n stands for the value of ordinal n.
template <class E, class Bits>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> Values) {
    for (E Value : Values) Include(Value);
  }
  static constexpr TEnumSet FromBits(Bits Value) {
    TEnumSet Set;
    Set.FBits = Value;
    return Set;
  }
  constexpr Bits ToBits() const { return FBits; }
  constexpr bool Contains(E Value) const { return (FBits >> static_cast<int>(Value)) & 1; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TEnumSet& Include(E Value) {
    FBits = static_cast<Bits>(FBits | (Bits{1} << static_cast<int>(Value)));
    return *this;
  }
  constexpr TEnumSet& Exclude(E Value) {
    FBits = static_cast<Bits>(FBits & ~(Bits{1} << static_cast<int>(Value)));
    return *this;
  }
  friend constexpr TEnumSet operator|(TEnumSet A, TEnumSet B) {
    return FromBits(static_cast<Bits>(A.FBits | B.FBits));
  }
  friend constexpr TEnumSet operator&(TEnumSet A, TEnumSet B) {
    return FromBits(static_cast<Bits>(A.FBits & B.FBits));
  }
  friend constexpr bool operator==(TEnumSet A, TEnumSet B) { return A.FBits == B.FBits; }

private:
  Bits FBits = 0;
};

using TComEvents = TEnumSet<TComEvent, uint16_t>;
using TComSignals = TEnumSet<TComSignal, uint8_t>;
using TComErrors = TEnumSet<TComError, uint8_t>;
using TComStateFlags = TEnumSet<TComStateFlag, uint8_t>;
using TStoredProps = TEnumSet<TStoredProp, uint8_t>;

inline constexpr TComEvents AllComEvents = TComEvents::FromBits(0x03FF);
// The events that come from the modem lines; devices without such lines cannot watch them.
inline constexpr TComEvents ModemLineEvents{evRing, evCTS, evDSR, evRLSD};

class TCustomComPort;

using TComNotifyEvent = std::function<void(TCustomComPort* Sender)>;
using TRxCharEvent = std::function<void(TCustomComPort* Sender, int Count)>;
using TRxBufEvent = std::function<void(TCustomComPort* Sender, const void* Buffer, int Count)>;
using TComErrorEvent = std::function<void(TCustomComPort* Sender, TComErrors Errors)>;
using TComSignalEvent = std::function<void(TCustomComPort* Sender, bool OnOff)>;

// ---------------------------------------------------------------- errors

// The component's error: Code is one of the 21 below, WinCode the system's error number (-1
// when none).
class EComPort : public std::runtime_error {
public:
  EComPort(int ACode, int AWinCode);
  static EComPort CreateNoWinCode(int ACode);

  int Code() const { return FCode; }
  int WinCode() const { return FWinCode; }
  const std::wstring& Message() const { return FMessage; }

private:
  EComPort(int ACode, int AWinCode, std::wstring AMessage);
  int FCode;
  int FWinCode;
  std::wstring FMessage;
};

// The text of an error code, empty for an unknown code.
std::wstring ComErrorText(int Code);

// ---------------------------------------------------------------- asynchronous operations

struct TAsync {
  OVERLAPPED Overlapped;  // its event: manual reset, created signalled
  TOperationKind Kind;
};
using PAsync = TAsync*;

void NewAsyncRecord(PAsync& AsyncPtr);
// Frees the record; a record whose operation is still pending must be waited for first.
void FreeAsyncRecord(PAsync& AsyncPtr);

// ---------------------------------------------------------------- links

// An observer that other components register with a port; the port never owns it.
struct TComLink {
  TRxBufEvent OnRxBuf;
  TComSignalEvent OnCTSChange;
  TComSignalEvent OnDSRChange;
  TComSignalEvent OnRLSDChange;
  TComNotifyEvent OnRing;
  TComSignalEvent OnTx;
  TComSignalEvent OnRx;
};

// ---------------------------------------------------------------- settings objects
// Each belongs to at most one port (ComPort()); a change of value reaches that port's device.

class TComTimeouts {
public:
  explicit TComTimeouts(TCustomComPort* AComPort = nullptr) : FComPort(AComPort) {}
  void Assign(const TComTimeouts& Source);
  TCustomComPort* ComPort() const { return FComPort; }

  int ReadInterval() const { return FReadInterval; }  // -1: return at once with what is there
  int ReadTotalMultiplier() const { return FReadTotalMultiplier; }
  int ReadTotalConstant() const { return FReadTotalConstant; }
  int WriteTotalMultiplier() const { return FWriteTotalMultiplier; }
  int WriteTotalConstant() const { return FWriteTotalConstant; }
  void SetReadInterval(int Value) { Set(FReadInterval, Value); }
  void SetReadTotalMultiplier(int Value) { Set(FReadTotalMultiplier, Value); }
  void SetReadTotalConstant(int Value) { Set(FReadTotalConstant, Value); }
  void SetWriteTotalMultiplier(int Value) { Set(FWriteTotalMultiplier, Value); }
  void SetWriteTotalConstant(int Value) { Set(FWriteTotalConstant, Value); }

private:
  void Set(int& Field, int Value);
  TCustomComPort* FComPort;
  int FReadInterval = -1;
  int FReadTotalMultiplier = 0;
  int FReadTotalConstant = 0;
  int FWriteTotalMultiplier = 100;
  int FWriteTotalConstant = 1000;
};

// What the settings objects of the line settings share: a changed value reaches the open
// device at once.
class TComLineSettings {
public:
  explicit TComLineSettings(TCustomComPort* AComPort) : FComPort(AComPort) {}
  TCustomComPort* ComPort() const { return FComPort; }

protected:
  template <class T>
  void Set(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    Apply();
  }
  void Apply();

private:
  TCustomComPort* FComPort;
};

class TComFlowControl : public TComLineSettings {
public:
  explicit TComFlowControl(TCustomComPort* AComPort = nullptr) : TComLineSettings(AComPort) {}
  void Assign(const TComFlowControl& Source);

  bool OutCTSFlow() const { return FOutCTSFlow; }
  bool OutDSRFlow() const { return FOutDSRFlow; }
  TDTRFlowControl ControlDTR() const { return FControlDTR; }
  TRTSFlowControl ControlRTS() const { return FControlRTS; }
  bool XonXoffOut() const { return FXonXoffOut; }
  bool XonXoffIn() const { return FXonXoffIn; }
  bool DSRSensitivity() const { return FDSRSensitivity; }
  bool TxContinueOnXoff() const { return FTxContinueOnXoff; }
  uint8_t XonChar() const { return FXonChar; }
  uint8_t XoffChar() const { return FXoffChar; }
  void SetOutCTSFlow(bool Value) { Set(FOutCTSFlow, Value); }
  void SetOutDSRFlow(bool Value) { Set(FOutDSRFlow, Value); }
  void SetControlDTR(TDTRFlowControl Value);  // out of range: dtrDisable
  void SetControlRTS(TRTSFlowControl Value);  // out of range: rtsDisable
  void SetXonXoffOut(bool Value) { Set(FXonXoffOut, Value); }
  void SetXonXoffIn(bool Value) { Set(FXonXoffIn, Value); }
  void SetDSRSensitivity(bool Value) { Set(FDSRSensitivity, Value); }
  void SetTxContinueOnXoff(bool Value) { Set(FTxContinueOnXoff, Value); }
  void SetXonChar(uint8_t Value) { Set(FXonChar, Value); }
  void SetXoffChar(uint8_t Value) { Set(FXoffChar, Value); }

  // Derived from RTS, CTS and the XON/XOFF flags; DTR and the rest do not count.
  TFlowControl FlowControl() const;
  // Every write re-applies the line settings, changed or not; out of range: fcNone.
  void SetFlowControl(TFlowControl Value);

private:
  bool FOutCTSFlow = false;
  bool FOutDSRFlow = false;
  TDTRFlowControl FControlDTR = dtrDisable;
  TRTSFlowControl FControlRTS = rtsDisable;
  bool FXonXoffOut = false;
  bool FXonXoffIn = false;
  bool FDSRSensitivity = false;
  bool FTxContinueOnXoff = false;
  uint8_t FXonChar = 17;
  uint8_t FXoffChar = 19;
};

class TComParity : public TComLineSettings {
public:
  explicit TComParity(TCustomComPort* AComPort = nullptr) : TComLineSettings(AComPort) {}
  void Assign(const TComParity& Source);

  TParityBits Bits() const { return FBits; }
  bool Check() const { return FCheck; }
  bool Replace() const { return FReplace; }
  uint8_t ReplaceChar() const { return FReplaceChar; }
  void SetBits(TParityBits Value);  // out of range: prNone
  void SetCheck(bool Value) { Set(FCheck, Value); }
  void SetReplace(bool Value) { Set(FReplace, Value); }
  void SetReplaceChar(uint8_t Value) { Set(FReplaceChar, Value); }

private:
  TParityBits FBits = prNone;
  bool FCheck = false;
  bool FReplace = false;
  uint8_t FReplaceChar = 0;
};

class TComBuffer {
public:
  explicit TComBuffer(TCustomComPort* AComPort = nullptr) : FComPort(AComPort) {}
  void Assign(const TComBuffer& Source);
  TCustomComPort* ComPort() const { return FComPort; }

  int InputSize() const { return FInputSize; }
  int OutputSize() const { return FOutputSize; }
  // An odd positive size is lowered by one: the driver wants even sizes.
  void SetInputSize(int Value) { Set(FInputSize, Value); }
  void SetOutputSize(int Value) { Set(FOutputSize, Value); }

private:
  void Set(int& Field, int Value);
  TCustomComPort* FComPort;
  int FInputSize = 1024;
  int FOutputSize = 1024;
};

// ---------------------------------------------------------------- the port

class TComThread;
class TComSyncWindow;

// A setting the driver refused when it was applied: Code 7, 8 or 9 and the system's error; Code 7
// with WinCode -1 when the driver took the line settings but reports other rate, data bits,
// parity or stop bits back.
struct TComRefusedSetting {
  int Code;
  int WinCode;
};

class TCustomComPort {
public:
  TCustomComPort();
  virtual ~TCustomComPort();
  TCustomComPort(const TCustomComPort&) = delete;
  TCustomComPort& operator=(const TCustomComPort&) = delete;

  // Life cycle. Open returns false, raising nothing, when the device cannot be opened; it
  // never leaves a port open when it raises.
  bool Open();
  void Close();
  bool Connected() const { return FConnected.load(); }
  void SetConnected(bool Value);
  HANDLE Handle() const { return FHandle.Get(); }

  // While an update is counted no setting reaches the device; the last EndUpdate applies all.
  void BeginUpdate();
  void EndUpdate();

  // Settings. Out-of-range values (a hand-edited file) fall back to the default.
  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate Value);
  int CustomBaudRate() const { return FCustomBaudRate; }
  void SetCustomBaudRate(int Value);
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t Value);  // reopens an open port on the new number
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits Value);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits Value);
  bool DiscardNull() const { return FDiscardNull; }
  void SetDiscardNull(bool Value);
  uint8_t EventChar() const { return FEventChar; }
  void SetEventChar(uint8_t Value);
  TComEvents Events() const { return FEvents; }
  void SetEvents(TComEvents Value) { FEvents = Value; }  // takes effect at the next Open
  TStoredProps StoredProps() const { return FStoredProps; }
  void SetStoredProps(TStoredProps Value) { FStoredProps = Value; }
  TSyncMethod SyncMethod() const { return FSyncMethod; }
  void SetSyncMethod(TSyncMethod Value);  // code 14 while open
  // The name of the ini section or registry key the settings are stored under.
  const std::wstring& Name() const { return FName; }
  void SetName(const std::wstring& Value) { FName = Value; }

  TComParity& Parity() { return *FParity; }
  const TComParity& Parity() const { return *FParity; }
  void SetParity(const TComParity& Value);
  TComFlowControl& FlowControl() { return *FFlowControl; }
  const TComFlowControl& FlowControl() const { return *FFlowControl; }
  void SetFlowControl(const TComFlowControl& Value);
  TComTimeouts& Timeouts() { return *FTimeouts; }
  const TComTimeouts& Timeouts() const { return *FTimeouts; }
  void SetTimeouts(const TComTimeouts& Value);
  TComBuffer& Buffer() { return *FBuffer; }
  const TComBuffer& Buffer() const { return *FBuffer; }
  void SetBuffer(const TComBuffer& Value);

  // Settings the driver refused since the port was opened, oldest first; taking them clears them.
  std::vector<TComRefusedSetting> TakeRefusedSettings();
  // The system error that ended the event thread, 0 while it runs or ended normally.
  int EventThreadError() const { return FEventThreadError.load(); }

  // Input and output. Read, Write and Close may be called from different threads.
  int Read(void* Buffer, int Count);
  int ReadStr(std::string& Str, int Count);
  // Returns the bytes written; fewer than asked when the write timed out.
  int Write(const void* Buffer, int Count);
  int WriteStr(const std::string& Str);
  int ReadAsync(void* Buffer, int Count, PAsync& AsyncPtr);
  int ReadStrAsync(std::string& Str, int Count, PAsync& AsyncPtr);
  int WriteAsync(const void* Buffer, int Count, PAsync& AsyncPtr);
  int WriteStrAsync(const std::string& Str, PAsync& AsyncPtr);
  int WaitForAsync(PAsync& AsyncPtr);
  bool IsAsyncCompleted(PAsync AsyncPtr);
  bool AbortAllAsync();
  // Only without an event thread; Events comes back empty after Timeout ms without an event.
  void WaitForEvent(TComEvents& Events, DWORD Timeout);

  // Line queries and control.
  int InputCount();
  int OutputCount();
  TComSignals Signals();
  TComStateFlags StateFlags();
  // The line errors since the last call, those met by the count and state queries included.
  TComErrors LastErrors();
  void SetDTR(bool OnOff);
  void SetRTS(bool OnOff);
  void SetBreak(bool OnOff);
  void SetXonXoff(bool OnOff);
  void ClearBuffer(bool Input, bool Output);
  void TransmitChar(uint8_t Ch);

  void RegisterLink(TComLink* Link);
  void UnRegisterLink(TComLink* Link);
  bool TriggersOnRxChar() const;

  void StoreSettings(TStoreType StoreType, const std::wstring& StoreTo);
  void LoadSettings(TStoreType StoreType, const std::wstring& LoadFrom);

  TRxCharEvent OnRxChar;
  TComNotifyEvent OnTxEmpty;
  TComNotifyEvent OnBreak;
  TComNotifyEvent OnRing;
  TComSignalEvent OnCTSChange;
  TComSignalEvent OnDSRChange;
  TComSignalEvent OnRLSDChange;
  TComErrorEvent OnError;
  TComNotifyEvent OnRxFlag;
  TComNotifyEvent OnAfterOpen;
  TComNotifyEvent OnAfterClose;
  TComNotifyEvent OnBeforeOpen;
  TComNotifyEvent OnBeforeClose;
  TComNotifyEvent OnRx80Full;

protected:
  virtual void StoreRegistry(HKEY Key);
  virtual void StoreIniFile(const std::wstring& FileName);
  virtual void LoadRegistry(HKEY Key);
  virtual void LoadIniFile(const std::wstring& FileName);
  virtual void OpenDevice();
  virtual void CloseDevice();
  virtual void ApplySettings();

  virtual void NotifyAfterClose();
  virtual void NotifyAfterOpen();
  virtual void NotifyBeforeClose();
  virtual void NotifyBeforeOpen();
  virtual void NotifyRxChar(int Count);
  virtual void NotifyTxEmpty();
  virtual void NotifyBreak();
  virtual void NotifyRing();
  virtual void NotifyRxFlag();
  virtual void NotifyCTSChange(bool OnOff);
  virtual void NotifyDSRChange(bool OnOff);
  virtual void NotifyError(TComErrors Errors);
  virtual void NotifyRLSDChange(bool OnOff);
  virtual void NotifyRx80Full();
  virtual void ApplyLineSettings();
  virtual void ApplyTimeoutSettings();
  virtual void ApplyBufferSettings();

private:
  friend class TComTimeouts;
  friend class TComLineSettings;
  friend class TComBuffer;
  friend class TComThread;
  friend class TComSyncWindow;

  bool CanApply() const;
  void RecordRefused(int Code, DWORD WinCode);
  // The modem lines as the device reports them; off when the device has none.
  TComSignals SignalsOrOff();
  // The events of Wanted the device can watch.
  TComEvents SupportedEvents(TComEvents Wanted);
  int StartIo(TOperationKind Kind, void* Buffer, int Count, PAsync& AsyncPtr);
  DWORD ClearErrors(COMSTAT* Status);
  void Escape(DWORD Function);
  void StartEventDelivery();
  void StopEventDelivery();
  void JoinRetiredThread();
  void AfterOpen();
  void BeforeClose();
  // Handles one wake-up (or, with smWindowSync, one of its events) on the calling thread.
  void HandleWakeUp(TComEvents Events);
  void HandleEvent(TComEvent Event);
  bool DeliveringOnThisThread() const;

  std::unique_ptr<TComThread> FEventThread;
  std::unique_ptr<TComThread> FRetiredThread;  // closed from inside its own delivery
  bool FThreadCreated = false;
  TFileHandle FHandle;
  TCriticalSection FHandleLock;
  std::unique_ptr<TComSyncWindow> FWindow;
  int FUpdateCount = 0;
  std::vector<TComLink*> FLinks;
  std::atomic<bool> FConnected{false};
  TBaudRate FBaudRate = br9600;
  int FCustomBaudRate = 9600;
  uint16_t FPort = 1;
  TStopBits FStopBits = sbOneStopBit;
  TDataBits FDataBits = dbEight;
  bool FDiscardNull = false;
  uint8_t FEventChar = 0;
  TComEvents FEvents = AllComEvents;
  std::unique_ptr<TComBuffer> FBuffer;
  std::unique_ptr<TComParity> FParity;
  std::unique_ptr<TComTimeouts> FTimeouts;
  std::unique_ptr<TComFlowControl> FFlowControl;
  TSyncMethod FSyncMethod = smThreadSync;
  TStoredProps FStoredProps{spBasic};
  std::wstring FName;
  TComErrors FKeptErrors;  // met by count and state queries, kept for LastErrors
  std::vector<TComRefusedSetting> FRefused;
  std::atomic<int> FEventThreadError{0};
  std::atomic<DWORD> FDeliveringThread{0};
};

// The class programs create.
class TComPort : public TCustomComPort {};

// The event thread: waits for the device's communication events until stopped, and hands each
// wake-up to its port. Failed waits back off; a wait that keeps failing ends the thread, which
// records the error with the port and logs it.
class TComThread : public TovThread {
public:
  explicit TComThread(TCustomComPort* AComPort);
  ~TComThread() override;
  // Stops the loop and waits for the thread, serving deliveries sent to this thread meanwhile.
  void Stop();
  // Lets the thread end on its own after the delivery it is in; it no longer touches the device.
  void Retire();
  TComEvents Events() const { return FEvents; }

protected:
  void Execute() override;

private:
  // Waits on the stop event before the next try; false when stopped or given up.
  bool BackOff(int Failures);
  bool Pause(int Attempts);
  // Delivers evRxChar when data waits that no event announced.
  void PollInput();
  // Hands the wake-up in FEvents to the port the way its SyncMethod says.
  void Deliver();

  TCustomComPort* FComPort;
  HANDLE FDevice;
  HWND FWindow;  // the port's message window; none with smNone
  TSyncMethod FSyncMethod;
  TKernelHandle FStopEvent;
  TComEvents FEvents;
  TComEvents FWatched;
  std::atomic<bool> FRetired{false};
  int FPolledCount = 0;
};

// ---------------------------------------------------------------- device-control values

// The device-control block that ApplyLineSettings hands to the driver.
DCB MakeDCB(const TCustomComPort& Port);
COMMTIMEOUTS MakeCommTimeouts(const TComTimeouts& Timeouts);
int BaudRateValue(TBaudRate Rate, int CustomBaudRate);
DWORD EventsToMask(TComEvents Events);
TComEvents MaskToEvents(DWORD Mask);
TComErrors ErrorWordToErrors(DWORD ErrorWord, bool CheckParity);

// ---------------------------------------------------------------- setting texts
// Out-of-range values give the default's text; unknown texts give the default named.

std::wstring BaudRateToText(TBaudRate Value);
std::wstring StopBitsToText(TStopBits Value);
std::wstring DataBitsToText(TDataBits Value);
std::wstring ParityToText(TParityBits Value);
std::wstring FlowControlToText(TFlowControl Value);
std::wstring RTSControlToText(TRTSFlowControl Value);
std::wstring DTRControlToText(TDTRFlowControl Value);
TBaudRate TextToBaudRate(const std::wstring& Text);          // br9600
TStopBits TextToStopBits(const std::wstring& Text);          // sbOneStopBit
TDataBits TextToDataBits(const std::wstring& Text);          // dbEight
TParityBits TextToParity(const std::wstring& Text);          // prNone
TFlowControl TextToFlowControl(const std::wstring& Text);    // fcCustom
TRTSFlowControl TextToRTSControl(const std::wstring& Text);  // rtsDisable
TDTRFlowControl TextToDTRControl(const std::wstring& Text);  // dtrDisable
std::wstring BoolToYesNo(bool Value);
bool YesNoToBool(const std::wstring& Text);
// 33 to 127: the character; any other code: "#" and the code in decimal.
std::wstring CharToSettingText(uint8_t Ch);
uint8_t SettingTextToChar(const std::wstring& Text);
