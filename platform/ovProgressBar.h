#pragma once
// A flat progress bar: a one-pixel border, the background in Color and the done part filled
// in BarColor from the left. Setting the position repaints at once, so a bar stays current
// while its thread is busy. It answers PBM_GETPOS and PBM_GETRANGE like the system's bar, so
// accessibility and test tools can read it from outside.

#include "platform/ovWindow.h"

#include <commctrl.h>

// The width in pixels of the done part of a bar Width wide. An empty or reversed range is
// full once Position reaches Max and empty before.
int ProgressFillWidth(int Min, int Max, int Position, int Width);

class TovProgressBar : public TCustomControl {
public:
  TovProgressBar();
  ~TovProgressBar() override { Destroy(); }

  // The window in Parent at (Left, Top); a new bar is 150 x 16 with the range 0..100.
  bool CreateIn(TWindow& Parent, int Left, int Top, int Width = 150, int Height = 16);

  int Min() const noexcept { return FMin; }
  int Max() const noexcept { return FMax; }
  // Sets both bounds; the position is kept inside them.
  void SetRange(int Min, int Max);
  void SetMax(int Value) { SetRange(FMin, Value); }
  int Position() const noexcept { return FPosition; }
  // Clamped to the range; the bar is repainted before this returns.
  void SetPosition(int Value);

  TColor BarColor() const noexcept { return FBarColor; }
  void SetBarColor(TColor Value);
  TColor ColorBorder() const noexcept { return FBorderColor; }
  void SetColorBorder(TColor Value);

protected:
  void Paint(TCanvas& Canvas) override;
  void WndProc(TMessage& Message) override;
  void OnEnabledChanged() override { Invalidate(); }

private:
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  TColor FBarColor = 0x7A7A7A;
  TColor FBorderColor = 0x555555;
};
