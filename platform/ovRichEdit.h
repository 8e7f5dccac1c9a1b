#pragma once
// The system rich edit (MSFTEDIT_CLASS, loaded from msftedit.dll on first use) as a child
// control. Its background is the control's Color. A multi-line rich edit asks the dialog manager
// for every key, Tab included; unless WantTabs is on, it answers without Tab for a Tab key, so
// Tab and Shift+Tab move the focus as in any other field. Escape always goes to the form, as from
// any other field. Return stays the control's.

#include "platform/ovWindow.h"

class TovRichEdit : public TWindow {
public:
  TovRichEdit();
  ~TovRichEdit() override { Destroy(); }

  // The window in Parent over Bounds (the parent's client coordinates), a visible tab stop with
  // the rich edit's Style (ES_*, WS_BORDER, scroll bars) added. False when the library or the
  // window cannot be made.
  bool CreateIn(TWindow& Parent, const RECT& Bounds, DWORD Style);

  bool WantTabs() const noexcept { return FWantTabs; }
  void SetWantTabs(bool Value) noexcept { FWantTabs = Value; }

protected:
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  bool OnKeyDown(WORD Key, LPARAM KeyData) override;
  void ColorChanged() override;

private:
  bool FWantTabs = false;
};
