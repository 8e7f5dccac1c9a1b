#pragma once
// The spin button: two arrow buttons side by side (up on the left, down on the right) in a
// small window, each repeating its click while held; and TTimerSpeedButton, that arrow.

#include "controls/ovControlUtilities.h"
#include "controls/ovSpeedButtonUnit.h"
#include "platform/ovTimer.h"
#include "platform/ovWindow.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

enum TTimeBtnStateItem { tbFocusRect, tbAllowTimer };

// A set of TTimeBtnStateItem.
class TTimeBtnState {
public:
  constexpr TTimeBtnState() = default;
  constexpr TTimeBtnState(std::initializer_list<TTimeBtnStateItem> Items) {
    for (TTimeBtnStateItem Item : Items) FBits |= Bit(Item);
  }
  constexpr bool Contains(TTimeBtnStateItem Item) const { return (FBits & Bit(Item)) != 0; }
  constexpr void Include(TTimeBtnStateItem Item) { FBits |= Bit(Item); }
  constexpr void Exclude(TTimeBtnStateItem Item) { FBits &= static_cast<uint8_t>(~Bit(Item)); }
  constexpr bool operator==(const TTimeBtnState&) const = default;

private:
  static constexpr uint8_t Bit(TTimeBtnStateItem Item) { return uint8_t(1u << Item); }
  uint8_t FBits = 0;
};

// A speed button that, with tbAllowTimer, clicks again 400 ms after a press and then every
// 100 ms while it is held down with the pointer on it, and once more on release.
class TTimerSpeedButton : public TovSpeedButton {
public:
  explicit TTimerSpeedButton(TWindow& Host) : TovSpeedButton(Host) {}
  ~TTimerSpeedButton() override = default;

  TTimeBtnState TimeBtnState() const noexcept { return FTimeBtnState; }
  void SetTimeBtnState(TTimeBtnState Value) noexcept { FTimeBtnState = Value; }

protected:
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;

private:
  void RepeatTimerTick();

  std::unique_ptr<TTimer> FRepeatTimer;
  TTimeBtnState FTimeBtnState;
};

class TovSpinButton : public TCustomControl {
public:
  TovSpinButton();
  ~TovSpinButton() override;

  // The window in Parent; a new spin button asks for 21 x 10 and takes 20 x 10.
  bool CreateIn(TWindow& Parent, int Left, int Top, int Width = 21, int Height = 10);
  // Bounds as AdjustButtons leaves them.
  void SetBounds(int Left, int Top, int Width, int Height) override;

  // Null: the built-in "FlatUp2" / "FlatDown2". Otherwise a copy goes to the arrow.
  HBITMAP UpGlyph() const noexcept { return FUpButton->Glyph(); }
  void SetUpGlyph(HBITMAP Value);
  HBITMAP DownGlyph() const noexcept { return FDownButton->Glyph(); }
  void SetDownGlyph(HBITMAP Value);
  TNumGlyphs UpNumGlyphs() const noexcept { return FUpButton->NumGlyphs(); }
  void SetUpNumGlyphs(TNumGlyphs Value) { FUpButton->SetNumGlyphs(Value); }
  TNumGlyphs DownNumGlyphs() const noexcept { return FDownButton->NumGlyphs(); }
  void SetDownNumGlyphs(TNumGlyphs Value) { FDownButton->SetNumGlyphs(Value); }

  // Takes the focus when an arrow is pressed (it must outlive the spin button or be cleared).
  TWindow* FocusControl() const noexcept { return FFocusControl; }
  void SetFocusControl(TWindow* Value) noexcept { FFocusControl = Value; }

  TTimerSpeedButton& UpButton() const noexcept { return *FUpButton; }
  TTimerSpeedButton& DownButton() const noexcept { return *FDownButton; }
  // The arrow that the space key presses.
  TTimerSpeedButton& FocusedButton() const noexcept { return *FFocusedButton; }
  void SetFocusedButton(TTimerSpeedButton& Button);

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;

protected:
  void Paint(TCanvas& Canvas) override;
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  bool OnKeyDown(WORD Key, LPARAM KeyData) override;
  void OnSetFocus(HWND Previous) override;
  void OnKillFocus(HWND Next) override;
  void OnSize(UINT Kind, int Width, int Height) override;

private:
  std::unique_ptr<TTimerSpeedButton> CreateArrowButton();
  void AdjustButtons(int& Width, int& Height);
  void ArrowMouseDown(TTimerSpeedButton& Arrow, TMouseButton Button);
  void ArrowClick(const TTimerSpeedButton& Arrow);
  void SetGlyph(TTimerSpeedButton& Arrow, HBITMAP Value, bool Up);

  std::unique_ptr<TTimerSpeedButton> FUpButton;
  std::unique_ptr<TTimerSpeedButton> FDownButton;
  TTimerSpeedButton* FFocusedButton = nullptr;
  TWindow* FFocusControl = nullptr;
};
