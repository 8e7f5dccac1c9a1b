/*
 * Worker threads on the Win32 thread API. TThread creates its thread suspended, resumes it at most
 * once under a lock, and runs Execute through ThreadProc, which reports escaping exceptions to a
 * process-wide sink. The destructor sets the terminate flag and waits; a thread that never ran is
 * woken only to exit. TovThread adds a lock-guarded name that it passes to the system description
 * and to an attached debugger. TSignalThread loops on an auto-reset event and calls OnExecute once
 * per wake until terminated.
 */
#include "foundation/ovThreads.h"

#include "foundation/ovStringTools.h"

#include <process.h>

#include <exception>

// ---------------------------------------------------------------- TThread

TThread::TThread(bool CreateSuspended, unsigned StackReserve) : FCreateSuspended(CreateSuspended) {
  unsigned Id = 0;
  // CREATE_SUSPENDED keeps ThreadProc from touching this before StartOnce resumes it. The
  // reservation flag makes StackReserve the reserved rather than the committed size, and it is
  // left out for 0 so the default applies.
  FHandle.Reset(reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, StackReserve, &TThread::ThreadProc, this,
      CREATE_SUSPENDED | (StackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0), &Id)));
  FThreadID = Id;
}

TThread::~TThread() {
  if (!FHandle) return;
  // A suspended thread never signals its handle. FAbandoned is set before the resume, so
  // ThreadProc reads it, skips Execute and exits, and the infinite wait can end. A started thread
  // only gets the flag, so its Execute must poll Terminated.
  if (!FStarted.load()) {
    // Never started: let the suspended thread end without running Execute.
    FAbandoned.store(true);
    FTerminated.store(true);
    StartOnce();
  } else {
    FTerminated.store(true);
  }
  WaitForSingleObject(FHandle.Get(), INFINITE);
}

namespace {

// Atomic, so a sink change on one thread and a report on a worker do not race; null sends reports
// to the debugger output.
std::atomic<TThreadErrorSink> ThreadErrorSink{nullptr};

// A thread never lets an exception reach the runtime; it says which thread ended and why.
void ReportThreadError(const TThread& Thread, const char* What) noexcept {
  // Produces text like "Unhandled exception in thread worker #1234: what". Only a TovThread has a
  // name to add, hence the dynamic_cast. A throw while building the text falls back to a fixed
  // message.
  try {
    std::wstring Text = L"Unhandled exception in thread ";
    if (const auto* Named = dynamic_cast<const TovThread*>(&Thread);
        Named && !Named->Name().empty())
      Text += CodePageToWide(Named->Name(), CP_ACP) + L" ";
    Text += L"#" + std::to_wstring(Thread.ThreadID()) + L": " +
            (What ? CodePageToWide(What, CP_ACP) : L"unknown exception");
    if (const TThreadErrorSink Sink = ThreadErrorSink.load())
      Sink(Text);
    else
      OutputDebugStringW(Text.c_str());
  } catch (...) {
    OutputDebugStringW(L"A thread ended by an exception that could not be reported");
  }
}

}  // namespace

TThreadErrorSink SetThreadErrorSink(TThreadErrorSink Sink) noexcept {
  return ThreadErrorSink.exchange(Sink);
}

unsigned __stdcall TThread::ThreadProc(void* Param) {
  auto* Self = static_cast<TThread*>(Param);
  // Whatever happens in Execute, FFinished is set afterwards, and it is also set when an abandoned
  // thread skips Execute.
  if (!Self->FAbandoned.load()) {
    try {
      Self->Execute();
    } catch (const std::exception& Error) {
      ReportThreadError(*Self, Error.what());
    } catch (...) {
      ReportThreadError(*Self, nullptr);
    }
  }
  Self->FFinished.store(true);
  return 0;
}

bool TThread::StartOnce() {
  // The lock makes check-and-set one step, so concurrent Start, Resume or destructor calls resume
  // the thread at most once. It returns false when the thread already started or the creation
  // failed.
  TLockGuard Guard(FStartLock);
  if (FStarted.load() || !FHandle) return false;
  FStarted.store(true);
  ResumeThread(FHandle.Get());
  return true;
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) StartOnce();
}

void TThread::Start() { StartOnce(); }

void TThread::Resume() { StartOnce(); }

void TThread::WaitFor() {
  // A thread that never started cannot signal its handle, so waiting for it would never end.
  if (!FHandle || !FStarted.load()) return;
  if (GetCurrentThreadId() == FThreadID) return;  // waiting for oneself would never end
  WaitForSingleObject(FHandle.Get(), INFINITE);
}

// ---------------------------------------------------------------- naming

namespace {

const DWORD MS_VC_EXCEPTION = 0x406D1388;

#pragma pack(push, 8)
// Layout the debugger reads from the exception arguments; packing 8 keeps the pointer field
// aligned.
struct TThreadNameInfo {
  DWORD dwType;      // 0x1000
  LPCSTR szName;     // the 8-bit name
  DWORD dwThreadID;  // the thread to name
  DWORD dwFlags;     // 0
};
#pragma pack(pop)

// The debugger sees the naming exception first; when it passes it on, this handler ends it.
LONG CALLBACK SwallowNamingException(PEXCEPTION_POINTERS Info) {
  if (Info->ExceptionRecord->ExceptionCode == MS_VC_EXCEPTION) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

TSetThreadDescription GetSetThreadDescription() {
  // Looked up at run time because older systems lack the function; the static is initialised once,
  // even with concurrent callers.
  static const TSetThreadDescription Proc = [] {
    HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC P = Kernel ? GetProcAddress(Kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<TSetThreadDescription>(reinterpret_cast<void*>(P));
  }();
  return Proc;
}

void SetDescription(DWORD ThreadID, const std::string& Name) {
  TSetThreadDescription SetDesc = GetSetThreadDescription();
  if (!SetDesc) return;
  const std::wstring Wide = CodePageToWide(Name, CP_ACP);
  const TKernelHandle Thread(OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, ThreadID));
  if (Thread) SetDesc(Thread.Get(), Wide.c_str());
}

}  // namespace

void SetThreadNameForDebugger(DWORD ThreadID, const std::string& Name) {
  if (Name.empty()) return;
  SetDescription(ThreadID, Name);
  if (!IsDebuggerPresent()) return;
  // Registered once and kept for the process. The exception is raised only when a handler exists
  // to end it.
  static const PVOID Handler = AddVectoredExceptionHandler(0, &SwallowNamingException);
  if (!Handler) return;
  TThreadNameInfo Info{0x1000, Name.c_str(), ThreadID, 0};
  // Passes the record as pointer-sized words: 24 bytes give 3 arguments on 64-bit, 16 bytes give 4
  // on 32-bit.
  RaiseException(MS_VC_EXCEPTION, 0, sizeof(Info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&Info));
}

// ---------------------------------------------------------------- TovThread

TovThread::TovThread(bool CreateSuspended) : TThread(CreateSuspended) {}

TovThread::TovThread(bool CreateSuspended, std::string Name, unsigned StackReserve)
    : TThread(CreateSuspended, StackReserve), FName(std::move(Name)) {}

void TovThread::NameForDebugger() { SetThreadNameForDebugger(ThreadID(), Name()); }

void TovThread::AfterConstruction() {
  TThread::AfterConstruction();
  // A suspended thread is named later, when Start or Resume lets it run.
  if (!Suspended()) NameForDebugger();
}

void TovThread::Start() {
  TThread::Start();
  NameForDebugger();
}

void TovThread::Resume() {
  TThread::Resume();
  NameForDebugger();
}

std::string TovThread::Name() const {
  TLockGuard Guard(FNameLock);
  return FName;
}

void TovThread::SetName(const std::string& Value) {
  {
    TLockGuard Guard(FNameLock);
    if (Value == FName) return;
    FName = Value;
  }
  // The name is set inside the block and re-read through Name, so naming runs without FNameLock
  // held.
  if (!Suspended()) NameForDebugger();
}

// GCC 12 takes the segment read inside NtCurrentTeb for an out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
std::size_t TovThread::CommittedStackSize() {
  // The stack grows downward, so StackBase lies above StackLimit and their difference is the
  // committed part.
  auto* Tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  return static_cast<std::size_t>(static_cast<char*>(Tib->StackBase) -
                                  static_cast<char*>(Tib->StackLimit));
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------- TSignalThread

TSignalThread::TSignalThread(std::string aName)
    : TovThread(false, std::move(aName)), FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// Runs before the base destructors, so Execute ends while FEvent and OnExecute still exist.
TSignalThread::~TSignalThread() { Shutdown(); }

void TSignalThread::SignalStart() {
  // The event auto-resets, so any number of signals during one run leave a single pending wake.
  if (!Terminated()) SetEvent(FEvent.Get());
}

void TSignalThread::Shutdown() {
  // Terminating and waking are harmless when repeated; waiting for an ended thread returns at once.
  Terminate();
  // Terminate comes first, so the woken loop sees the flag and leaves instead of running
  // OnExecute.
  SetEvent(FEvent.Get());
  WaitFor();
}

void TSignalThread::Execute() {
  NameForDebugger();
  DoThreadStart();
  while (!Terminated()) {
    WaitForSingleObject(FEvent.Get(), INFINITE);
    // Without a handler the wake is consumed with no run.
    if (Terminated() || !OnExecute) continue;
    FExecuting.store(true);
    try {
      OnExecute(this);
    } catch (...) {
      // The worker outlives a failing handler.
    }
    FExecuting.store(false);
  }
  DoThreadStop();
}
