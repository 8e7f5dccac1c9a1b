#pragma once
// Worker-thread classes: the thread base, a thread that names itself for the debugger,
// and a worker that runs its event once per signal.

#include "foundation/ovHandles.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// The thread base. The Win32 thread is always made suspended in the constructor; a thread
// "created running" is resumed by AfterConstruction, which MakeThread calls once the most
// derived constructor has finished, so Execute never sees a half-built object.
// A class whose Execute uses its own members must stop the thread in its own destructor.
class TThread {
public:
  // StackReserve: the address space kept for the thread's stack; 0 = the program's default.
  explicit TThread(bool CreateSuspended, unsigned StackReserve = 0);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Resumes a thread that was not created suspended; called by MakeThread.
  virtual void AfterConstruction();
  // Lets a suspended thread run; a thread that runs already is left alone.
  virtual void Start();
  virtual void Resume();
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until Execute has returned; returns at once for a thread that never started.
  void WaitFor();
  bool Suspended() const { return !FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  DWORD ThreadID() const { return FThreadID; }
  HANDLE Handle() const { return FHandle.Get(); }
  void SetPriority(int Priority) { SetThreadPriority(FHandle.Get(), Priority); }

protected:
  virtual void Execute() = 0;

private:
  static unsigned __stdcall ThreadProc(void* Param);
  bool StartOnce();

  TKernelHandle FHandle;
  DWORD FThreadID = 0;
  bool FCreateSuspended;
  TCriticalSection FStartLock;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FAbandoned{false};
};

// Creates a thread object and, unless it was created suspended, starts it.
template <class T, class... Args>
std::unique_ptr<T> MakeThread(Args&&... A) {
  std::unique_ptr<T> Thread(new T(std::forward<Args>(A)...));
  Thread->AfterConstruction();
  return Thread;
}

// Where an exception that leaves a thread's Execute is reported, with the thread it ended.
// The process-wide log installs itself when it opens; until then the text goes to the
// debugger output. Returns the previous sink (null: the debugger output).
using TThreadErrorSink = void (*)(const std::wstring& Text);
TThreadErrorSink SetThreadErrorSink(TThreadErrorSink Sink) noexcept;

// Gives a thread name to an attached debugger (and to the thread description where the
// system offers it). An empty name is skipped.
void SetThreadNameForDebugger(DWORD ThreadID, const std::string& Name);

// A thread with a name that it gives to the debugger.
class TovThread : public TThread {
public:
  explicit TovThread(bool CreateSuspended);
  TovThread(bool CreateSuspended, std::string Name, unsigned StackReserve = 0);

  void AfterConstruction() override;
  void Start() override;
  void Resume() override;

  std::string Name() const;
  void SetName(const std::string& Value);

  // Committed stack of the calling thread in bytes.
  static std::size_t CommittedStackSize();

protected:
  void NameForDebugger();

private:
  mutable TCriticalSection FNameLock;
  std::string FName;
};

// A named worker that runs OnExecute once per signal; signals that arrive while it runs
// give exactly one further run. Set OnExecute before the first SignalStart.
class TSignalThread : public TovThread {
public:
  using TNotifyEvent = std::function<void(TSignalThread* Sender)>;

  explicit TSignalThread(std::string aName);
  ~TSignalThread() override;

  void SignalStart();
  // Stops the worker and waits for it; must not be called from the worker itself.
  void Shutdown();
  bool Executing() const { return FExecuting.load(); }

  TNotifyEvent OnExecute;

protected:
  void Execute() override;
  virtual void DoThreadStart() {}
  virtual void DoThreadStop() {}

private:
  TKernelHandle FEvent;
  std::atomic<bool> FExecuting{false};
};
