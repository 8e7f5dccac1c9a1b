#pragma once
// A flat single-line edit over the system's EDIT: a 3-pixel frame of its own in the non-client
// area (a border line with rounded corners and two rings in the flat colour), an OnChange that
// fires only for changes made while the edit has the focus and may wait for typing to pause,
// select-all on the first click, and a hook on the keys pressed in it.

#include "controls/ovControlUtilities.h"
#include "platform/ovTimer.h"
#include "platform/ovWindow.h"

#include <functional>
#include <memory>
#include <string>

class TovCustomEdit;

// A key pressed in the edit, offered to OnChildKey first: a non-zero Result consumes it.
struct TChildKeyMessage {
  WORD Key = 0;
  LPARAM KeyData = 0;
  LRESULT Result = 0;
};
using TOnChildKeyEvent = std::function<void(TovCustomEdit& Sender, TChildKeyMessage& Message)>;

class TovCustomEdit : public TWindow {
public:
  TovCustomEdit();
  ~TovCustomEdit() override { Destroy(); }

  // The window in Parent at (Left, Top), Width wide; the height follows the font.
  bool CreateIn(TWindow& Parent, int Left, int Top, int Width = 121,
                const std::wstring& Text = L"");

  // OnChange waits this many milliseconds after the last change (0: fires at once).
  int Delay() const noexcept { return FDelay; }
  void SetDelay(int Value) noexcept { FDelay = Value; }
  TNotifyEvent OnChange;
  TNotifyEvent OnCommitChange;
  TNotifyEvent OnClick;
  TOnChildKeyEvent OnChildKey;
  // Fires OnCommitChange (the spin edit commits its steps through it).
  void DoCommitChange();

  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool DrawBorder() const noexcept { return FDrawBorder; }
  void SetDrawBorder(bool Value);
  // Always 3: the frame the non-client area reserves.
  int BorderWidth() const noexcept { return FBorderWidth; }

  TColor ColorFocused() const noexcept { return FFocusedColor; }
  void SetColorFocused(TColor Value) { SetColorIndexed(0, Value); }
  TColor ColorBorder() const noexcept { return FBorderColor; }
  void SetColorBorder(TColor Value) { SetColorIndexed(1, Value); }
  // Background and the two inner rings; setting it turns ParentColor off.
  TColor ColorFlat() const noexcept { return FFlatColor; }
  void SetColorFlat(TColor Value) { SetColorIndexed(2, Value); }
  // The four outer corner pixels take the parent's colour when this is switched on. Hides the
  // layer's ParentColor on purpose: the edit's own colour is ColorFlat.
  bool ParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool Value);
  TColor CornerColor() const noexcept { return FParentCol; }
  TAdvColors AdvColorFocused() const noexcept { return FAdvColorFocused; }
  void SetAdvColorFocused(TAdvColors Value) { SetAdvColorIndexed(0, Value); }
  TAdvColors AdvColorBorder() const noexcept { return FAdvColorBorder; }
  void SetAdvColorBorder(TAdvColors Value) { SetAdvColorIndexed(1, Value); }
  // Derives ColorFocused (lighter) and ColorBorder (darker) from ColorFlat.
  bool UseAdvColors() const noexcept { return FUseAdvColors; }
  void SetUseAdvColors(bool Value);

  bool SelectOnEnter() const noexcept { return FSelectOnEnter; }
  void SetSelectOnEnter(bool Value) noexcept { FSelectOnEnter = Value; }
  bool WantTabs() const noexcept { return FWantTabs; }
  void SetWantTabs(bool Value) noexcept { FWantTabs = Value; }
  bool WantReturns() const noexcept { return FWantReturns; }
  void SetWantReturns(bool Value) noexcept { FWantReturns = Value; }

  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  // Empties the text when the edit can take the focus.
  void Clear();
  void SelectAll();
  // The selection as EM_GETSEL gives it.
  void GetSelection(int& Start, int& End) const;
  // Height = the font's text height + 6.
  void AdjustHeight();
  void RedrawBorder();

protected:
  void WndProc(TMessage& Message) override;
  bool OnReflected(TMessage& Message) override;
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  void OnEnabledChanged() override;
  void OnFontChanged() override;
  // Extra window styles of a derived edit.
  virtual DWORD ExtraStyle() const { return 0; }
  // The window was made (again): a derived edit places what it holds.
  virtual void OnCreated() {}
  // A text change the system reported (EN_CHANGE).
  virtual void Change();
  virtual void Click();
  bool HasParentWindow() const { return Parent() && Parent()->HandleAllocated(); }

private:
  void SetColorIndexed(int Index, TColor Value);
  void SetAdvColorIndexed(int Index, TAdvColors Value);
  void ApplyAdvColors();
  void DelayedChange();
  bool MakeWindow(const RECT& Bounds, const std::wstring& Text);
  LRESULT AnswerColor(HDC Dc);

  bool FUseAdvColors = false;
  TAdvColors FAdvColorFocused = 10;
  TAdvColors FAdvColorBorder = 50;
  bool FParentColor = true;
  TColor FParentCol = 0xB2B2B2;
  TColor FFocusedColor = 0xDBDBDB;
  TColor FBorderColor = 0x555555;
  TColor FFlatColor = 0xDBDBDB;
  int FDelay = 0;
  std::unique_ptr<TTimer> FTimer;
  TAlignment FAlignment = taLeftJustify;
  bool FWasNotFocused = false;
  bool FSelectOnEnter = false;
  bool FWantTabs = false;
  bool FWantReturns = false;
  bool FDrawBorder = true;
  int FBorderWidth = 3;
  TWindow* FParentWindow = nullptr;
  TGdiBrush FBrush;
  TColor FBrushColor = 0;
};

class TovEdit : public TovCustomEdit {};
