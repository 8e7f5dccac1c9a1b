#include "platform/ovUITask.h"

#include "platform/ovWindow.h"

#include <exception>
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

size_t TUITaskQueue::RunPending() {
  std::deque<std::unique_ptr<TUITask>> Batch;
  {
    TLockGuard Guard(FLock);
    Batch.swap(FTasks);
    FPosted = false;
  }
  FRoom.notify_all();
  size_t Count = 0;
  for (auto& Task : Batch) {
    try {
      Task->Run();
    } catch (const std::exception& Error) {
      ReportWindowError(L"UI task", Error.what());
    } catch (...) {
      ReportWindowError(L"UI task", nullptr);
    }
    Task.reset();
    ++Count;
  }
  return Count;
}

bool TUITaskQueue::Post(std::unique_ptr<TUITask> Task, DWORD TimeoutMs) {
  if (!Task) return false;
  std::unique_lock<TCriticalSection> Lock(FLock);
  if (FTasks.size() >= FCapacity && FWindow && !FClosed && TimeoutMs) {
    FRoom.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                   [&] { return FTasks.size() < FCapacity || !FWindow || FClosed; });
  }
  if (FClosed || FTasks.size() >= FCapacity) return false;  // Task is freed on return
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
