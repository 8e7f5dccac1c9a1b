/*
 * Carries work from any thread to one window. Post adds a task under the lock to a bounded deque,
 * waiting for room if asked. PostIfNeeded posts a message to the attached window, and FPosted
 * holds back further messages until RunPending or Attach clears it. RunPending takes the whole
 * batch, runs tasks until its time budget ends and puts the rest back in front. Detach and Close
 * drop queued tasks and wake waiting posters, and after Close every Post fails.
 */
#include "platform/ovUITask.h"

#include "platform/ovWindow.h"

#include <cstddef>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

namespace {
class TWorkTask : public TUITask {
public:
  explicit TWorkTask(std::function<void()> Work) : FWork(std::move(Work)) {}
  void Run() override {
    if (FWork) FWork();
  }

private:
  std::function<void()> FWork;
};
}  // namespace

TUITaskQueue::TUITaskQueue(size_t Capacity) : FCapacity(Capacity ? Capacity : 1) {}

TUITaskQueue::~TUITaskQueue() { Close(); }

void TUITaskQueue::PostIfNeeded() {
  // A failed PostMessageW leaves FPosted false, so the next Post tries again.
  if (FWindow && !FPosted && !FTasks.empty())
    FPosted = PostMessageW(FWindow, FMessage, 0, 0) != FALSE;
}

void TUITaskQueue::Attach(HWND Window, UINT Message) {
  TLockGuard Guard(FLock);
  FWindow = Window;
  FMessage = Message;
  FPosted = false;
  PostIfNeeded();
}

void TUITaskQueue::Detach() {
  std::deque<std::unique_ptr<TUITask>> Dropped;
  {
    TLockGuard Guard(FLock);
    FWindow = nullptr;
    FPosted = false;
    // RunPending compares this count to tell whether a detach happened while its batch ran.
    ++FDetaches;
    Dropped.swap(FTasks);
  }
  FRoom.notify_all();
}  // Dropped frees the tasks outside the lock

void TUITaskQueue::Close() {
  {
    TLockGuard Guard(FLock);
    FClosed = true;
  }
  Detach();
}

size_t TUITaskQueue::RunPending(DWORD BudgetMs) {
  std::deque<std::unique_ptr<TUITask>> Batch;
  unsigned Detaches = 0;
  {
    TLockGuard Guard(FLock);
    Batch.swap(FTasks);
    FInRun += Batch.size();
    // Cleared before the tasks run, so a task posted meanwhile gets a fresh message.
    FPosted = false;
    Detaches = FDetaches;
  }
  const ULONGLONG Start = GetTickCount64();
  size_t Count = 0;
  while (Count < Batch.size() &&
         (!Count || BudgetMs == INFINITE || GetTickCount64() - Start < BudgetMs)) {
    try {
      Batch[Count]->Run();
    } catch (const std::exception& Error) {
      ReportWindowError(L"UI task", Error.what());
    } catch (...) {
      ReportWindowError(L"UI task", nullptr);
    }
    Batch[Count].reset();
    ++Count;
  }
  std::deque<std::unique_ptr<TUITask>> Dropped;
  {
    TLockGuard Guard(FLock);
    FInRun -= Batch.size();
    if (Count < Batch.size()) {
      // Not run in time: first again, unless the window went meanwhile (its tasks went too).
      auto Rest = Batch.begin() + static_cast<std::ptrdiff_t>(Count);
      if (Detaches == FDetaches) {
        FTasks.insert(FTasks.begin(), std::make_move_iterator(Rest),
                      std::make_move_iterator(Batch.end()));
        PostIfNeeded();
      } else {
        Dropped.insert(Dropped.end(), std::make_move_iterator(Rest),
                       std::make_move_iterator(Batch.end()));
      }
    }
  }
  FRoom.notify_all();
  return Count;
}  // Dropped frees the tasks outside the lock

bool TUITaskQueue::Post(std::unique_ptr<TUITask> Task, DWORD TimeoutMs) {
  if (!Task) return false;
  std::unique_lock<TCriticalSection> Lock(FLock);
  // Waits only when waiting could help: the queue is full, a window is attached, the queue is not
  // closed and the timeout is non-zero.
  if (Full() && FWindow && !FClosed && TimeoutMs) {
    FRoom.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                   [&] { return !Full() || !FWindow || FClosed; });
  }
  if (FClosed || Full()) return false;  // Task is freed on return
  FTasks.push_back(std::move(Task));
  PostIfNeeded();
  return true;
}

bool TUITaskQueue::Post(std::function<void()> Work, DWORD TimeoutMs) {
  return Post(std::make_unique<TWorkTask>(std::move(Work)), TimeoutMs);
}

size_t TUITaskQueue::Pending() const {
  TLockGuard Guard(FLock);
  return FTasks.size();
}
