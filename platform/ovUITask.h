#pragma once
// Hand-over from worker threads to the UI thread: a bounded, locked queue of tasks and one
// coalesced posted message. Workers Post; the UI thread runs the pending tasks when the
// message arrives. Tasks travel in the queue, never in the message, so a post that fails or
// a window that goes loses nothing to a leak: the queue owns every task until it runs or is
// dropped. Before a window is attached, tasks wait in the queue and are posted for when it is.

#include "foundation/ovHandles.h"

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

// One piece of work for the UI thread.
class TUITask {
public:
  virtual ~TUITask() = default;
  virtual void Run() = 0;
};

class TUITaskQueue {
public:
  static constexpr size_t DefaultCapacity = 65536;

  // Capacity: the most tasks waiting at once.
  explicit TUITaskQueue(size_t Capacity = DefaultCapacity);
  ~TUITaskQueue();
  TUITaskQueue(const TUITaskQueue&) = delete;
  TUITaskQueue& operator=(const TUITaskQueue&) = delete;

  // UI thread: from now on a pending task posts Message to Window (one message for any number
  // of tasks); tasks already waiting are posted for at once.
  void Attach(HWND Window, UINT Message);
  // UI thread, when the window goes: no more posts; the waiting tasks are dropped (freed,
  // not run); tasks posted later wait for the next Attach.
  void Detach();
  // UI thread, on the message: runs the tasks waiting now, in order, until BudgetMs have
  // passed (at least one runs); the rest stay first in the queue and are posted for again. An
  // exception from a task is reported to the window error sink and the next task runs.
  // Returns the number run.
  size_t RunPending(DWORD BudgetMs = INFINITE);

  // Any thread: queues Task. When the queue is full (the tasks of a run still count) it waits
  // up to TimeoutMs for room while a window is attached (the UI thread is draining it); false
  // when there is still no room or the queue is closed: the task is then freed here.
  bool Post(std::unique_ptr<TUITask> Task, DWORD TimeoutMs = 0);
  bool Post(std::function<void()> Work, DWORD TimeoutMs = 0);
  // Stops taking tasks (Post returns false) and drops the waiting ones; for shutdown.
  void Close();

  size_t Pending() const;
  size_t Capacity() const noexcept { return FCapacity; }

private:
  void PostIfNeeded();                                               // lock held
  bool Full() const { return FTasks.size() + FInRun >= FCapacity; }  // lock held

  mutable TCriticalSection FLock;
  std::condition_variable_any FRoom;
  std::deque<std::unique_ptr<TUITask>> FTasks;
  size_t FCapacity;
  size_t FInRun = 0;       // taken by RunPending and not yet run
  unsigned FDetaches = 0;  // a run's tasks left over after a Detach are dropped
  HWND FWindow = nullptr;
  UINT FMessage = 0;
  bool FPosted = false;
  bool FClosed = false;
};
