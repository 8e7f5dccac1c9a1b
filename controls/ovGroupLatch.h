#pragma once
// Latching in groups, as the push button and the speed button do it: with a GroupIndex a button
// can stay down; latching one releases the other buttons of its kind on the same parent with the
// same index, and they all take its AllowAllUp. Without a GroupIndex a button never stays down.

#include "platform/ovWindow.h"

// TButton is the control class deriving from this one; only buttons of that class form a group.
template <class TButton>
class TGroupLatch {
public:
  int GroupIndex() const noexcept { return FGroupIndex; }
  bool Down() const noexcept { return FDown; }
  // Lets the last button down of a group go up.
  bool AllowAllUp() const noexcept { return FAllowAllUp; }

protected:
  TGroupLatch() = default;
  ~TGroupLatch() = default;

  // Store a changed value and tell the group.
  void StoreGroupIndex(int Value) {
    if (Value == FGroupIndex) return;
    FGroupIndex = Value;
    NotifyGroup();
  }
  void StoreAllowAllUp(bool Value) {
    if (Value == FAllowAllUp) return;
    FAllowAllUp = Value;
    NotifyGroup();
  }
  // Whether Down changes to Value, which becomes false without a group: not when it is Down
  // already, and the last one down of a group stays down unless AllowAllUp is on.
  bool LatchChanges(bool& Value) const noexcept {
    if (FGroupIndex == 0) Value = false;
    return Value != FDown && !(FDown && !FAllowAllUp);
  }
  // Tells the other buttons of the parent that this one changed.
  void NotifyGroup() {
    auto& Self = static_cast<TButton&>(*this);
    TWindow* Owner = Self.Parent();
    if (FGroupIndex == 0 || !Owner) return;
    Owner->ForEachControl([&Self](TControl& Control) {
      if (auto* Button = dynamic_cast<TButton*>(&Control); Button && Button != &Self)
        static_cast<TGroupLatch&>(*Button).GroupChanged(Self);
      return false;
    });
  }
  // Another button of the group released this one: its look goes up.
  virtual void Unlatched() = 0;

  bool FDown = false;

private:
  void GroupChanged(const TGroupLatch& Sender) {
    if (Sender.FGroupIndex != FGroupIndex) return;
    if (Sender.FDown && FDown) {
      FDown = false;
      Unlatched();
    }
    FAllowAllUp = Sender.FAllowAllUp;
  }

  int FGroupIndex = 0;
  bool FAllowAllUp = false;
};
