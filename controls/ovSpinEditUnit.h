#pragma once
// The spin edits: a flat edit with a spin button inside its right edge, and the integer spin
// edit with bounds, a step, a default value that a vetoed change goes back to, an optional
// percent sign, filtered typing, and steps by arrow keys, arrows, wheel, double click and a
// vertical mouse drag (with the cursor hidden and pinned where the drag began).

#include "controls/ovEditUnit.h"
#include "controls/ovSpinButtonUnit.h"

#include <cstdint>
#include <functional>
#include <memory>

// Whether a change of the edit's value may happen.
using TCanChangeEvent = std::function<bool(TovCustomEdit& Sender)>;

class TovCustomSpinEdit : public TovCustomEdit {
public:
  TovCustomSpinEdit();
  ~TovCustomSpinEdit() override;

  TovSpinButton& Button() const noexcept { return *FButton; }
  // Called from OnCanChange: the drag that asked is not started.
  void AbortChange() noexcept { FAbortChange = true; }
  TCanChangeEvent OnCanChange;

protected:
  DWORD ExtraStyle() const override { return WS_CLIPCHILDREN | ES_MULTILINE; }
  void OnCreated() override;
  void OnSize(UINT Kind, int Width, int Height) override;
  bool DoCanChange();
  void SetEditRect();
  void StopMouseAdjust();
  // Upward movement by Pixels while adjusting.
  virtual void AdjustBy(int64_t Pixels) = 0;
  virtual void StepUp() = 0;
  virtual void StepDown() = 0;
  void WndProc(TMessage& Message) override;
  void OnMouseDown(TMouseButton Button, UINT Keys, POINT At) override;
  void OnMouseMove(UINT Keys, POINT At) override;
  void OnMouseUp(TMouseButton Button, UINT Keys, POINT At) override;
  virtual void MouseReleased() {}
  // The left button went down in the edit and is not yet up.
  bool LeftButtonHeld() const noexcept { return FLeftButtonHeld; }

private:
  void PlaceButton();

  bool FAbortChange = false;
  bool FLMouseDown = false;
  POINT FMouseDownPos{0, 0};
  bool FMouseSelect = false;
  bool FMouseAdjust = false;
  bool FLeftButtonHeld = false;
  std::unique_ptr<TovSpinButton> FButton;
};

class TovSpinEditInteger : public TovCustomSpinEdit {
public:
  TovSpinEditInteger();
  ~TovSpinEditInteger() override;

  // The text's value: a text that is no number reads as MinValue.
  int32_t Value() const;
  // Ignored while the edit has the focus (the user is typing).
  void SetValue(int32_t Value);
  void SetValueForced(int32_t Value) { ShowValue(Value); }
  int32_t MinValue() const noexcept { return FMinValue; }
  void SetMinValue(int32_t Value) noexcept { FMinValue = Value; }
  int32_t MaxValue() const noexcept { return FMaxValue; }
  void SetMaxValue(int32_t Value) noexcept { FMaxValue = Value; }
  int32_t Increment() const noexcept { return FIncrement; }
  void SetIncrement(int32_t Value) noexcept { FIncrement = Value; }
  int32_t DefaultValue() const noexcept { return FDefaultValue; }
  void SetDefaultValue(int32_t Value) noexcept { FDefaultValue = Value; }
  bool AutoDefault() const noexcept { return FAutoDefault; }
  void SetAutoDefault(bool Value) noexcept { FAutoDefault = Value; }
  bool AutoSelect() const noexcept { return FAutoSelect; }
  void SetAutoSelect(bool Value) noexcept { FAutoSelect = Value; }
  bool EditorEnabled() const noexcept { return FEditorEnabled; }
  void SetEditorEnabled(bool Value) noexcept { FEditorEnabled = Value; }
  bool Percentage() const noexcept { return FPercentage; }
  void SetPercentage(bool Value);

  virtual bool IsAllowedKey(wchar_t Key) const;
  void StepUp() override;
  void StepDown() override;

  TNotifyEvent OnDblClick;

protected:
  void WndProc(TMessage& Message) override;
  bool OnChar(wchar_t Char, LPARAM KeyData) override;
  bool OnKeyDown(WORD Key, LPARAM KeyData) override;
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  void OnDoubleClick(TMouseButton Button, UINT Keys, POINT At) override;
  void OnEnter() override;
  void OnExit() override;
  void OnCreated() override;
  void AdjustBy(int64_t Pixels) override;
  void MouseReleased() override { RemovePercentSign(); }

private:
  void ShowValue(int64_t Value);
  int32_t ClampValue(int64_t Value) const;
  void Step(int64_t Delta);
  void RemovePercentSign();
  void AddPercentSign();

  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
  int32_t FIncrement = 1;
  bool FEditorEnabled = true;
  int32_t FDefaultValue = 0;
  bool FPercentage = false;
  bool FAutoDefault = true;
  bool FAutoSelect = true;
  bool FDestroying = false;
};
