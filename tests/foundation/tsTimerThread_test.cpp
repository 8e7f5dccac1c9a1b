/*
 * Exercises TTimerThread, mostly through a recorder that times each OnTimer call. The cases are
 * shutdown of a thread never started, durations of zero or below that make no calls, a run-now
 * call followed by periods counted from the end of each call, resets and cancels mid-period, a
 * run-now request made during a call, and exceptions thrown from OnTimer. Timings come from
 * GetTickCount64 with tolerances of tens of milliseconds, so the tests depend on real elapsed
 * time.
 */
#include "foundation/tsTimerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Collects the tick count at the start and the end of every OnTimer call.
struct TRecorder {
  // Guards Starts and Ends, which the timer thread fills while the test thread reads them.
  std::mutex Lock;
  std::vector<ULONGLONG> Starts, Ends;
  DWORD Work = 0;

  void Attach(TTimerThread& Timer) {
    Timer.OnTimer = [this] {
      ULONGLONG Start = GetTickCount64();
      // A nonzero Work makes each call last that many milliseconds, so gaps can be measured from
      // the end of a call rather than its start.
      if (Work) Sleep(Work);
      std::lock_guard<std::mutex> Guard(Lock);
      Starts.push_back(Start);
      Ends.push_back(GetTickCount64());
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Starts.size();
  }
};

// Attaches the recorder before Start, so the handler is in place before the thread runs.
std::unique_ptr<TTimerThread> StartedTimer(TRecorder& Rec) {
  auto Timer = MakeThread<TTimerThread>();
  Rec.Attach(*Timer);
  Timer->Start();
  return Timer;
}

}  // namespace

TEST(TTimerThread, NeverStartedShutdownReturnsAtOnce) {
  auto Timer = MakeThread<TTimerThread>();
  ULONGLONG Start = GetTickCount64();
  Timer->Shutdown();
  // A second Shutdown must also return promptly.
  Timer->Shutdown();
  Timer.reset();
  EXPECT_LT(GetTickCount64() - Start, 1000u);
}

TEST(TTimerThread, IdleDurationsMakeNoCalls) {
  for (int Duration : {0, -5}) {
    TRecorder Rec;
    auto Timer = StartedTimer(Rec);
    Timer->ResetTimer(Duration, false);
    Sleep(200);
    EXPECT_EQ(Rec.Count(), 0u) << Duration;
  }
}

TEST(TTimerThread, RunNowThenPeriodsFromTheEndOfEachCall) {
  TRecorder Rec;
  Rec.Work = 150;
  auto Timer = StartedTimer(Rec);
  ULONGLONG Reset = GetTickCount64();
  Timer->ResetTimer(200, true);
  while (Rec.Count() < 3 && GetTickCount64() - Reset < 5000) Sleep(10);
  Timer->Shutdown();
  std::lock_guard<std::mutex> Guard(Rec.Lock);
  ASSERT_GE(Rec.Starts.size(), 3u);
  // The run-now call must begin within 100 ms of the reset instead of waiting out the 200 ms
  // period.
  EXPECT_LT(Rec.Starts[0] - Reset, 100u);  // the run-now call comes at once
  for (size_t I = 1; I < 3; ++I) {
    ULONGLONG Gap = Rec.Starts[I] - Rec.Ends[I - 1];
    // With Work 150 and period 200, each gap from the previous call's end must be about 200 ms,
    // allowing 20 ms below and up to 330 ms; timing from the previous start would give only about
    // 50 ms.
    EXPECT_GE(Gap + 20, 200u) << I;  // a whole period after the previous call ended
    EXPECT_LT(Gap, 330u) << I;
  }
}

TEST(TTimerThread, ResetMidPeriodRestartsThePeriod) {
  TRecorder Rec;
  auto Timer = StartedTimer(Rec);
  ULONGLONG Start = GetTickCount64();
  Timer->ResetTimer(600, false);
  Sleep(250);
  ULONGLONG Reset = GetTickCount64();
  Timer->ResetTimer(600, false);
  while (Rec.Count() < 1 && GetTickCount64() - Start < 5000) Sleep(5);
  Timer->Cancel();
  std::lock_guard<std::mutex> Guard(Rec.Lock);
  ASSERT_EQ(Rec.Starts.size(), 1u);
  // The second reset comes about 250 ms after Start, so the single call lands about 850 ms after
  // Start rather than at 600.
  EXPECT_GE(Rec.Starts[0] - Reset + 20, 600u);  // not at 600 ms from the first reset
}

TEST(TTimerThread, CancelMidPeriodMakesNoCall) {
  TRecorder Rec;
  auto Timer = StartedTimer(Rec);
  Timer->ResetTimer(500, false);
  Sleep(100);
  Timer->Cancel();
  Sleep(700);
  EXPECT_EQ(Rec.Count(), 0u);
}

TEST(TTimerThread, RunNowDuringACallIsKept) {
  std::atomic<int> Calls{0};
  HANDLE Entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto Timer = MakeThread<TTimerThread>();
  Timer->OnTimer = [&] {
    if (++Calls == 1) {
      SetEvent(Entered);
      WaitForSingleObject(Release, 5000);
    }
  };
  Timer->Start();
  Timer->ResetTimer(0, true);
  ASSERT_EQ(WaitForSingleObject(Entered, 5000), WAIT_OBJECT_0);
  // This request arrives while the first call is blocked; a second call proves it was kept rather
  // than dropped.
  Timer->ResetTimer(0, true);
  SetEvent(Release);
  for (int W = 0; W < 200 && Calls < 2; ++W) Sleep(10);
  EXPECT_EQ(Calls, 2);
  Timer->Shutdown();
  CloseHandle(Entered);
  CloseHandle(Release);
}

TEST(TTimerThread, ExceptionInOnTimerKeepsTheTimer) {
  std::atomic<int> Calls{0};
  auto Timer = MakeThread<TTimerThread>();
  Timer->OnTimer = [&] {
    ++Calls;
    throw std::runtime_error("tick");
  };
  Timer->Start();
  Timer->ResetTimer(30, true);
  for (int W = 0; W < 300 && Calls < 3; ++W) Sleep(10);
  // At least three calls mean the timer kept firing after each throw.
  EXPECT_GE(Calls, 3);
  Timer->Shutdown();
  Timer->Shutdown();
}
