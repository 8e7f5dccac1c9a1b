#include "platform/ovUITask.h"

#include "platform/ovWindow.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> LiveLines{0};

// One line for the window; counts itself so that a leak shows.
class TLineTask : public TUITask {
public:
  TLineTask(std::vector<std::wstring>& Shown, std::wstring Text)
      : FShown(Shown), FText(std::move(Text)) {
    ++LiveLines;
  }
  ~TLineTask() override { --LiveLines; }
  void Run() override { FShown.push_back(FText); }

private:
  std::vector<std::wstring>& FShown;
  std::wstring FText;
};

// A window that shows the lines of its queue in a list box.
class TLogWindow : public TWindow {
public:
  explicit TLogWindow(TUITaskQueue& Queue) : FQueue(Queue) {}
  ~TLogWindow() override { Destroy(); }
  std::vector<std::wstring> Shown;
  int Messages = 0;

  bool Make() {
    TWindowParams Params;
    Params.Style = WS_POPUP;
    return Create(Params);
  }

protected:
  void OnCreate() override { FQueue.Attach(Handle(), WM_OV_UITASKS); }
  void OnDestroy() override { FQueue.Detach(); }
  void WndProc(TMessage& Message) override {
    if (Message.Msg == WM_OV_UITASKS) {
      ++Messages;
      FQueue.RunPending();
      return;
    }
    TWindow::WndProc(Message);
  }

private:
  TUITaskQueue& FQueue;
};

constexpr int LineCount = 10000;

TEST(UITaskTest, AWorkersLinesAreAllShownInOrderThroughFewMessages) {
  TUITaskQueue Queue(1000);
  TLogWindow Window(Queue);
  ASSERT_TRUE(Window.Make());
  std::atomic<int> Refused{0};
  std::thread Worker([&] {
    for (int I = 0; I < LineCount; ++I) {
      // A full queue waits for the UI thread to drain it.
      if (!Queue.Post(std::make_unique<TLineTask>(Window.Shown, L"line " + std::to_wstring(I)),
                      60000))
        ++Refused;
    }
  });
  EXPECT_TRUE(PumpUntil([&] { return Window.Shown.size() == LineCount; }, 120000));
  Worker.join();
  PumpPending();
  EXPECT_EQ(Refused, 0);
  ASSERT_EQ(Window.Shown.size(), static_cast<size_t>(LineCount));
  for (int I = 0; I < LineCount; I += 997)
    EXPECT_EQ(Window.Shown[I], L"line " + std::to_wstring(I));
  EXPECT_EQ(Window.Shown.back(), L"line 9999");
  EXPECT_LT(Window.Messages, LineCount);  // coalesced
  EXPECT_EQ(LiveLines, 0);
}

TEST(UITaskTest, NoLineLeaksWhenTheWindowGoesMidStream) {
  std::atomic<int> Posted{0}, Refused{0};
  std::vector<std::wstring> Shown;
  {
    TUITaskQueue Queue(500);
    auto Window = std::make_unique<TLogWindow>(Queue);
    ASSERT_TRUE(Window->Make());
    std::thread Worker([&] {
      for (int I = 0; I < LineCount; ++I) {
        // While the window lives a full queue waits for it; without one, no post waits.
        if (Queue.Post(std::make_unique<TLineTask>(Shown, L"x"), 60000))
          ++Posted;
        else
          ++Refused;
      }
    });
    EXPECT_TRUE(PumpUntil([&] { return Shown.size() >= 100; }, 120000));
    const size_t ShownBefore = Shown.size();
    Window.reset();  // mid-stream: waiting lines are dropped, later ones wait for no window
    Worker.join();
    PumpPending();  // a message still posted to the dead window runs nothing
    EXPECT_GE(ShownBefore, 1u);
    EXPECT_EQ(Shown.size(), ShownBefore);
    EXPECT_EQ(Posted + Refused, LineCount);
    EXPECT_LE(Queue.Pending(), 500u);
  }  // the queue frees what still waits
  EXPECT_EQ(LiveLines, 0);
}

TEST(UITaskTest, TasksWaitForAWindowAndAFailingTaskIsReported) {
  std::vector<std::wstring> Errors;
  const TWindowErrorSink Previous =
      SetWindowErrorSink([&](const std::wstring& Text) { Errors.push_back(Text); });
  TUITaskQueue Queue;
  std::vector<int> Ran;
  ASSERT_TRUE(Queue.Post([&] { Ran.push_back(1); }));
  ASSERT_TRUE(Queue.Post([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(Queue.Post([&] { Ran.push_back(3); }));
  EXPECT_EQ(Queue.Pending(), 3u);
  TLogWindow Window(Queue);
  ASSERT_TRUE(Window.Make());  // attaching posts for what waits
  EXPECT_TRUE(PumpUntil([&] { return Ran.size() == 2; }));
  EXPECT_EQ(Ran, (std::vector<int>{1, 3}));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find(L"task failed"), std::wstring::npos);
  Queue.Close();
  EXPECT_FALSE(Queue.Post([] {}));
  SetWindowErrorSink(Previous);
}

TEST(UITaskTest, ARunEndsAfterItsBudgetAndTheRestRunNextInOrder) {
  TUITaskQueue Queue(4);
  std::vector<int> Ran;
  // The first takes no time and the second lasts past the budget, counted from when the first
  // ran: a slow machine can only make the run end later, never the second start late.
  const DWORD Budget = 500;
  ULONGLONG FirstRan = 0;
  for (int I = 1; I <= 4; ++I)
    ASSERT_TRUE(Queue.Post([&, I] {
      Ran.push_back(I);
      if (I == 1) FirstRan = GetTickCount64();
      if (I == 2)
        while (GetTickCount64() <= FirstRan + Budget) Sleep(5);
    }));
  EXPECT_EQ(Queue.RunPending(Budget), 2u);  // the second starts within the budget, the third not
  EXPECT_EQ(Ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(Queue.Pending(), 2u);
  ASSERT_TRUE(Queue.Post([&] { Ran.push_back(5); }));  // behind the ones left
  EXPECT_EQ(Queue.RunPending(0), 1u);                  // at least one runs
  EXPECT_EQ(Queue.RunPending(), 2u);
  EXPECT_EQ(Ran, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(UITaskTest, TasksOfARunStillCountAgainstTheCapacity) {
  TUITaskQueue Queue(2);
  std::vector<bool> Accepted;
  ASSERT_TRUE(Queue.Post([&] { Accepted.push_back(Queue.Post([] {})); }));
  ASSERT_TRUE(Queue.Post([] {}));
  EXPECT_EQ(Queue.RunPending(), 2u);
  // The first ran while both were taken: no room for a third.
  EXPECT_EQ(Accepted, (std::vector<bool>{false}));
  EXPECT_TRUE(Queue.Post([] {}));
}

}  // namespace
