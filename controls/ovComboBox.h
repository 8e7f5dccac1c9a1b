#pragma once
// A flat-looking combo box over the system's COMBOBOX: the control paints a one-pixel border,
// a narrow drop-down button with a small triangle, and (for the list styles) a highlight strip
// and frame while it has the focus, over what the system drew. Selecting, typing and dropping
// down stay the system's.

#include "controls/ovControlUtilities.h"
#include "platform/ovWindow.h"

#include <functional>
#include <string>

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TovComboBox : public TWindow {
public:
  TovComboBox();
  ~TovComboBox() override { Destroy(); }

  // The window in Parent at (Left, Top), Width wide; its list shows DropDownCount rows.
  bool CreateIn(TWindow& Parent, int Left, int Top, int Width = 145,
                TComboBoxStyle Style = csDropDownList);

  TComboBoxStyle Style() const noexcept { return FStyle; }
  int DropDownCount() const noexcept { return FDropDownCount; }
  void SetDropDownCount(int Value) noexcept { FDropDownCount = Value; }  // before CreateIn

  // Items and selection (the system's list).
  int AddItem(const std::wstring& Item);
  void ClearItems();
  int ItemCount() const;
  int ItemIndex() const;
  void SetItemIndex(int Value);
  bool DroppedDown() const;
  void SetDroppedDown(bool Value);
  // Height of the list's items: applied to the owner-draw styles; the lists of the other styles
  // keep the system's height for the font.
  int ItemHeight() const noexcept { return FItemHeight; }
  void SetItemHeight(int Value);

  TColor ColorArrow() const noexcept { return FArrowColor; }
  void SetColorArrow(TColor Value);
  TColor ColorArrowBackground() const noexcept { return FArrowBackgroundColor; }
  void SetColorArrowBackground(TColor Value);
  TColor ColorBorder() const noexcept { return FBorderColor; }
  void SetColorBorder(TColor Value);
  // Percentages by which the parent's colour is darkened into ColorBorder and
  // ColorArrowBackground while UseAdvColors is on.
  TAdvColors AdvColorBorder() const noexcept { return FAdvColorBorder; }
  void SetAdvColorBorder(TAdvColors Value);
  TAdvColors AdvColorArrowBackground() const noexcept { return FAdvColorArrowBackground; }
  void SetAdvColorArrowBackground(TAdvColors Value);
  bool UseAdvColors() const noexcept { return FUseAdvColors; }
  void SetUseAdvColors(bool Value);
  // The two outer left corner pixels of the border take the parent's colour (the body colour,
  // Color(), is the control's own). Hides the layer's ParentColor on purpose.
  bool ParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool Value);
  bool DrawBorder() const noexcept { return FDrawBorder; }
  void SetDrawBorder(bool Value);
  bool WantTabs() const noexcept { return FWantTabs; }
  void SetWantTabs(bool Value) noexcept { FWantTabs = Value; }

  std::function<void(TovComboBox& Sender)> OnChange;    // the selection or the text changed
  std::function<void(TovComboBox& Sender)> OnDropDown;  // the list is about to drop down

  // The own drop-down button in window coordinates.
  RECT ButtonRect() const;

protected:
  void WndProc(TMessage& Message) override;
  bool OnReflected(TMessage& Message) override;
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  void OnEnabledChanged() override { Invalidate(); }
  void OnFontChanged() override;
  void OnParentColorChanged() override;
  void ColorChanged() override;

  void DrawBorderFace();
  void DrawButtonFace(TCanvas& Canvas);
  void DrawFocusFace(TCanvas& Canvas);

private:
  bool ListStyle() const noexcept { return FStyle > csSimple; }
  void ApplyAdvColors();
  void PaintAfterSystem();
  void HandlePaint(TMessage& Message);
  LRESULT AnswerColor(HDC Dc);
  void FocusFaceNow();

  TColor FArrowColor = clBlack;
  TColor FArrowBackgroundColor = 0xB4B4B4;
  TColor FBorderColor = 0x555555;
  TColor FParentCol = 0;
  bool FUseAdvColors = false;
  TAdvColors FAdvColorArrowBackground = 10;
  TAdvColors FAdvColorBorder = 50;
  bool FAdvColorsPending = false;  // asked for before a parent was there to derive from
  int FButtonWidth = 11;
  int FSysBtnWidth;
  bool FParentColor = true;
  bool FDrawBorder = true;
  bool FWantTabs = false;
  int FItemHeight = 13;
  int FDropDownCount = 8;
  TComboBoxStyle FStyle = csDropDownList;
  TGdiBrush FBodyBrush;
  TColor FBodyBrushColor = 0;
};
