#pragma once
// The hover look of a control family: one class-wide 100 ms timer, alive while controls of the
// family live, and the one control it tracks. A mouse move over a control of the family makes it
// the tracked one; each tick asks whether the cursor is still over it and ends its hover when not.

#include "platform/ovTimer.h"
#include "platform/ovWindow.h"

#include <memory>

// What the tracker needs of a control of the family.
class THoverTarget {
public:
  virtual void MouseEnter() = 0;
  virtual void MouseLeave() = 0;
  // The control that FindDragTarget answers for this target.
  virtual const TControl& HoverControl() const = 0;

protected:
  ~THoverTarget() = default;
};

class THoverTracker {
public:
  static constexpr UINT Interval = 100;

  // A control of the family is born or dies: the first one creates the timer, the last one
  // frees it; a dying control is no longer tracked.
  void AddControl();
  void RemoveControl(THoverTarget& Target);

  // A mouse move of Target at this point of its client area: when the cursor is over Target and
  // it is not the tracked one, the tracked one leaves and (while this program has an active
  // window) Target becomes the tracked one and enters.
  void MouseMoved(THoverTarget& Target, POINT ClientPoint);
  // Target stops being tracked (when it is the tracked one).
  void Stop(THoverTarget& Target);
  // Whether the cursor is over Target now.
  static bool UnderCursor(const THoverTarget& Target);

  THoverTarget* Tracked() const noexcept { return FTracked; }
  bool Running() const noexcept { return FTimer && FTimer->Enabled(); }

private:
  void Tick();

  std::unique_ptr<TTimer> FTimer;
  THoverTarget* FTracked = nullptr;
  int FCount = 0;
};
