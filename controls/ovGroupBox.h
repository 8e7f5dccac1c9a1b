#pragma once
// A captioned group frame: a strip of ColorTop behind the upper half of the caption, the body
// in Color, and a one-pixel frame around the box or a line beside the caption only. Painted
// whole through an off-screen bitmap; a container whose children the tab order walks into.

#include "controls/ovControlUtilities.h"
#include "platform/ovWindow.h"

#include <string>

class TovGroupBox : public TCustomControl {
public:
  TovGroupBox();
  ~TovGroupBox() override { Destroy(); }

  // The window in Parent at (Left, Top); a new group box is 185 x 105.
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 185, int Height = 105);

  // Paints the parent's background instead of ColorTop and Color.
  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);
  TColor ColorTop() const noexcept { return FTopColor; }
  void SetColorTop(TColor Value);
  TColor ColorBorder() const noexcept { return FBorderColor; }
  void SetColorBorder(TColor Value);
  TGroupBoxBorder Border() const noexcept { return FBorder; }
  void SetBorder(TGroupBoxBorder Value);

protected:
  void Paint(TCanvas& Canvas) override;
  void OnMove(int X, int Y) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  void OnTextChanged() override { Invalidate(); }
  void OnEnabledChanged() override { Invalidate(); }
  void OnBiDiModeChanged() override { Invalidate(); }
  bool OnDialogChar(wchar_t Char, LPARAM KeyData) override;

private:
  bool FTransparent = false;
  TColor FBorderColor = 0x727272;
  TGroupBoxBorder FBorder = brFull;
  TColor FTopColor = 0xA6A6A6;
};
