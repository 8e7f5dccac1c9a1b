/*
 * Counts live controls so that the shared timer exists only while there is at least one.
 * MouseMoved hands the hover to a new target and restarts the timer. Each Tick asks whether the
 * cursor is still over the tracked target and calls its MouseLeave when it is not.
 */
#include "controls/ovHoverTracker.h"

void THoverTracker::AddControl() {
  if (FCount++ == 0) {
    FTimer = std::make_unique<TTimer>();
    FTimer->SetInterval(Interval);
    FTimer->OnTimer = [this] { Tick(); };
  }
}

void THoverTracker::RemoveControl(THoverTarget& Target) {
  Stop(Target);
  if (--FCount == 0) FTimer.reset();
}

void THoverTracker::MouseMoved(THoverTarget& Target, POINT ClientPoint) {
  if (FTracked == &Target) return;
  const POINT Screen = Target.HoverControl().ClientToScreen(ClientPoint);
  // Moves over a part that FindDragTarget assigns to another control are ignored.
  if (FindDragTarget(Screen, true) != &Target.HoverControl()) return;
  if (FTracked) FTracked->MouseLeave();
  if (!GetActiveWindow() || !FTimer) return;
  FTimer->SetEnabled(false);
  FTracked = &Target;
  FTimer->SetEnabled(true);
  Target.MouseEnter();
}

void THoverTracker::Stop(THoverTarget& Target) {
  if (FTracked != &Target) return;
  if (FTimer) FTimer->SetEnabled(false);
  FTracked = nullptr;
}

bool THoverTracker::UnderCursor(const THoverTarget& Target) {
  POINT Cursor;
  return GetCursorPos(&Cursor) && FindDragTarget(Cursor, true) == &Target.HoverControl();
}

void THoverTracker::Tick() {
  if (FTracked && !UnderCursor(*FTracked)) FTracked->MouseLeave();
}
