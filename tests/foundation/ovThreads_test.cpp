/*
 * Tests the thread classes. TovThread must not run Execute before the most derived constructor
 * ends. A suspended thread runs only on Start, and names reach the system thread description once
 * the thread runs. An exception that ends Execute goes to the error sink. For TSignalThread,
 * signals during a run merge into one more run, handler exceptions do not end the worker, and
 * Shutdown is final.
 */
#include "foundation/ovThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records what Execute saw of its own object.
class TProbeThread : public TovThread {
public:
  TProbeThread(bool CreateSuspended, std::string Name)
      : TovThread(CreateSuspended, std::move(Name)) {
    // FReady is set only after this pause. Execute seeing 42 shows the thread did not start inside
    // the base constructor.
    Sleep(50);  // a thread started from the base constructor would run before this ends
    FReady = 42;
  }
  ~TProbeThread() override { WaitFor(); }
  int Seen = -1;
  std::atomic<bool> Ran{false};

protected:
  void Execute() override {
    Seen = FReady;
    Ran = true;
  }

private:
  int FReady = 0;
};

struct TEvent {
  // A manual-reset event, created unset. It stays set once signalled.
  HANDLE H = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~TEvent() { CloseHandle(H); }
};

// Runs until released, so that its name can be read while it lives.
class TWaitingThread : public TovThread {
public:
  TWaitingThread(bool CreateSuspended, std::string Name)
      : TovThread(CreateSuspended, std::move(Name)) {}
  // Releasing before WaitFor lets Execute return instead of waiting out its 10-second limit.
  ~TWaitingThread() override {
    SetEvent(Release.H);
    WaitFor();
  }
  TEvent Release;

protected:
  void Execute() override { WaitForSingleObject(Release.H, 10000); }
};

// The thread's description as the system keeps it; nullopt where the system has none.
std::optional<std::wstring> Description(HANDLE Thread) {
  using TGet = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // GetThreadDescription is looked up at run time, so the tests can skip on systems that lack it.
  static const auto Get = reinterpret_cast<TGet>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!Get) return std::nullopt;
  PWSTR Text = nullptr;
  if (FAILED(Get(Thread, &Text))) return std::nullopt;
  std::wstring Result = Text ? Text : L"";
  LocalFree(Text);
  return Result;
}

// Ends its Execute with Error, or with something that is no std::exception when it is null.
class TThrowingThread : public TovThread {
public:
  TThrowingThread(std::string Name, const char* Error)
      : TovThread(false, std::move(Name)), FError(Error) {}
  ~TThrowingThread() override { WaitFor(); }

protected:
  void Execute() override {
    if (FError) throw std::runtime_error(FError);
    // An int is no std::exception, so the report must fall back to "unknown exception".
    throw 7;
  }

private:
  const char* FError;
};

std::vector<std::wstring> ReportedErrors;
void RecordThreadError(const std::wstring& Text) { ReportedErrors.push_back(Text); }

}  // namespace

TEST(TThread, AnExceptionThatEndsExecuteIsReportedWithTheThread) {
  // The previous sink is put back after both threads end, so later tests report as before.
  const TThreadErrorSink Previous = SetThreadErrorSink(&RecordThreadError);
  ReportedErrors.clear();
  MakeThread<TThrowingThread>("Reader", "pipe broken")->WaitFor();
  auto Unnamed = MakeThread<TThrowingThread>("", nullptr);
  Unnamed->WaitFor();
  SetThreadErrorSink(Previous);
  ASSERT_EQ(ReportedErrors.size(), 2u);
  // A named thread puts its name before '#' and the ID. An unnamed one has only '#' and the ID, so
  // Unnamed is kept to read its ID.
  EXPECT_EQ(ReportedErrors[0].rfind(L"Unhandled exception in thread Reader #", 0), 0u);
  EXPECT_NE(ReportedErrors[0].find(L": pipe broken"), std::wstring::npos);
  EXPECT_EQ(ReportedErrors[1], L"Unhandled exception in thread #" +
                                   std::to_wstring(Unnamed->ThreadID()) + L": unknown exception");
}

TEST(TovThread, RunsOnlyAfterTheMostDerivedConstructor) {
  auto Thread = MakeThread<TProbeThread>(false, "Probe");
  Thread->WaitFor();
  EXPECT_TRUE(Thread->Ran);
  EXPECT_EQ(Thread->Seen, 42);
  EXPECT_EQ(Thread->Name(), "Probe");
}

TEST(TovThread, SuspendedThreadKeepsItsNewNameAndRunsOnStart) {
  auto Thread = MakeThread<TProbeThread>(true, "First");
  EXPECT_TRUE(Thread->Suspended());
  Thread->SetName("Second");
  EXPECT_EQ(Thread->Name(), "Second");
  Sleep(20);
  EXPECT_FALSE(Thread->Ran);
  Thread->Start();
  Thread->WaitFor();
  EXPECT_TRUE(Thread->Ran);
}

TEST(TovThread, NamesReachTheSystemOnceTheThreadRuns) {
  auto Running = MakeThread<TWaitingThread>(false, "MonitorAgent");
  if (!Description(Running->Handle())) GTEST_SKIP() << "no thread descriptions on this system";
  EXPECT_EQ(Description(Running->Handle()), L"MonitorAgent");
  Running->SetName("Renamed");
  EXPECT_EQ(Description(Running->Handle()), L"Renamed");

  auto Suspended = MakeThread<TWaitingThread>(true, "First");
  Suspended->SetName("Second");
  // A suspended thread's new name is handed to the system only when it starts.
  EXPECT_EQ(Description(Suspended->Handle()), L"");  // given only when it starts
  Suspended->Start();
  EXPECT_EQ(Description(Suspended->Handle()), L"Second");
}

TEST(TovThread, NeverStartedThreadIsFreedWithoutRunning) {
  auto Thread = MakeThread<TProbeThread>(true, "Idle");
  Thread->WaitFor();  // returns at once
  Thread.reset();
  SUCCEED();
}

TEST(TovThread, CommittedStackSizeIsPositive) { EXPECT_GT(TovThread::CommittedStackSize(), 0u); }

TEST(TSignalThread, SignalsDuringARunGiveExactlyOneMore) {
  TEvent Entered, Release;
  std::atomic<int> Runs{0};
  auto Thread = MakeThread<TSignalThread>("Worker");
  Thread->OnExecute = [&](TSignalThread* Sender) {
    EXPECT_TRUE(Sender->Executing());
    if (++Runs == 1) {
      SetEvent(Entered.H);
      WaitForSingleObject(Release.H, 5000);
    }
  };
  Thread->SignalStart();
  ASSERT_EQ(WaitForSingleObject(Entered.H, 5000), WAIT_OBJECT_0);
  // Three signals while the first run waits must cause exactly one more run, as the count of 2
  // checks.
  Thread->SignalStart();
  Thread->SignalStart();
  Thread->SignalStart();
  SetEvent(Release.H);
  // Polls up to 5 seconds for the second run, then pauses so a third run would show up.
  for (int W = 0; W < 500 && Runs < 2; ++W) Sleep(10);
  Sleep(200);  // room for a wrong third run
  EXPECT_EQ(Runs, 2);
  EXPECT_FALSE(Thread->Executing());
}

TEST(TSignalThread, ExceptionInHandlerKeepsTheWorker) {
  std::atomic<int> Runs{0};
  auto Thread = MakeThread<TSignalThread>("Thrower");
  Thread->OnExecute = [&](TSignalThread*) {
    ++Runs;
    throw std::runtime_error("boom");
  };
  for (int I = 0; I < 3; ++I) {
    Thread->SignalStart();
    // Each signal waits up to one second for its run, so three signals give three separate runs.
    for (int W = 0; W < 100 && Runs <= I; ++W) Sleep(10);
  }
  EXPECT_EQ(Runs, 3);
  // The count rises before the exception has unwound out of the run.
  for (int W = 0; W < 500 && Thread->Executing(); ++W) Sleep(10);
  EXPECT_FALSE(Thread->Executing());
}

TEST(TSignalThread, ShutdownTwiceAndSignalAfterShutdown) {
  std::atomic<int> Runs{0};
  auto Thread = MakeThread<TSignalThread>("Stopper");
  Thread->OnExecute = [&](TSignalThread*) { ++Runs; };
  // After Shutdown the thread is finished. A second Shutdown and a later SignalStart do nothing,
  // and no run happens.
  Thread->Shutdown();
  EXPECT_TRUE(Thread->Finished());
  Thread->Shutdown();
  Thread->SignalStart();
  Sleep(50);
  EXPECT_EQ(Runs, 0);
}
