#pragma once
// A plain panel: optional edge lines, an aligned one-line caption and a paint hook for extra
// drawing, painted whole through an off-screen bitmap; a container for other controls.

#include "controls/ovControlUtilities.h"
#include "platform/ovWindow.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// Called with the off-screen canvas after the caption is drawn.
using TDrawMethod = std::function<void(TCanvas& Canvas)>;
enum TLinePositions { lpTop, lpBottom, lpLeft, lpRight };

// A set of TLinePositions.
class TLines {
public:
  constexpr TLines() = default;
  constexpr TLines(std::initializer_list<TLinePositions> Positions) {
    for (TLinePositions Position : Positions) FBits |= Bit(Position);
  }
  constexpr bool Contains(TLinePositions Position) const { return (FBits & Bit(Position)) != 0; }
  constexpr bool operator==(const TLines&) const = default;
  static constexpr TLines All() { return {lpTop, lpBottom, lpLeft, lpRight}; }

private:
  static constexpr uint8_t Bit(TLinePositions Position) { return uint8_t(1u << Position); }
  uint8_t FBits = 0;
};

class TovPanel : public TCustomControl {
public:
  TovPanel();
  ~TovPanel() override { Destroy(); }

  // The window in Parent at (Left, Top); a new panel is 185 x 41.
  bool CreateIn(TWindow& Parent, int Left, int Top, const std::wstring& Caption = L"",
                int Width = 185, int Height = 41);

  TDrawMethod OnDrawFace;

  bool Transparent() const noexcept { return FTransparent; }
  void SetTransparent(bool Value);
  // Top and left lines of the full frame, and every single line.
  TColor ColorHighLight() const noexcept { return FColorHighlight; }
  void SetColorHighLight(TColor Value);
  // Bottom and right lines of the full frame.
  TColor ColorShadow() const noexcept { return FColorShadow; }
  void SetColorShadow(TColor Value);
  TLines DrawLines() const noexcept { return FDrawLines; }
  void SetDrawLines(TLines Value);
  // Whether the panel asks for the Tab key / the arrow keys when it has the focus.
  bool WantTabs() const noexcept { return FWantTabs; }
  void SetWantTabs(bool Value) noexcept { FWantTabs = Value; }
  bool WantArrows() const noexcept { return FWantArrows; }
  void SetWantArrows(bool Value) noexcept { FWantArrows = Value; }
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment Value);

protected:
  void Paint(TCanvas& Canvas) override;
  bool OnEraseBackground(HDC Dc, LRESULT& Result) override;
  void OnGetDlgCode(LRESULT& Code, const MSG* Message) override;
  void OnTextChanged() override { Invalidate(); }
  void OnEnabledChanged() override { Invalidate(); }

private:
  bool FTransparent = false;
  TColor FColorHighlight = 0x535353;
  TColor FColorShadow = 0x535353;
  TLines FDrawLines = TLines::All();
  bool FWantTabs = false;
  bool FWantArrows = false;
  TAlignment FAlignment = taCenter;
};
