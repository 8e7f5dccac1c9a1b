#pragma once
// A page control: the system tab control with one page per tab. Each page is a container window
// inside the tab control's display area holding the controls of its tab; only the active page
// is shown, so the dialog's tab walk reaches the controls of that page alone. The tabs are drawn
// in the control's colour with their caption centred.

#include "platform/ovWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPageControl;

// One page: paints itself in its colour (its parent's, the page control's, unless set).
class TTabSheet : public TCustomControl {
public:
  explicit TTabSheet(TPageControl& Owner) : FOwner(Owner) { SetParentColor(true); }
  ~TTabSheet() override { Destroy(); }

  TPageControl& PageControl() const noexcept { return FOwner; }

protected:
  void Paint(TCanvas& Canvas) override;

private:
  TPageControl& FOwner;
};

class TPageControl : public TWindow {
public:
  TPageControl();
  ~TPageControl() override;

  // The tab control in Parent over Bounds (parent client coordinates).
  bool CreateIn(TWindow& Parent, const RECT& Bounds);

  // A new tab with its page at the end; the page belongs to the control. The first page added
  // becomes the active one.
  TTabSheet& AddPage(const std::wstring& Caption);
  int PageCount() const noexcept { return static_cast<int>(FPages.size()); }
  TTabSheet& Page(int Index) const { return *FPages.at(Index); }
  int ActivePageIndex() const;
  // Selects the tab and shows its page (out of range: nothing happens). Does not fire OnChange.
  void SetActivePageIndex(int Index);
  // Every tab this many pixels wide (0: as wide as its caption).
  int TabWidth() const noexcept { return FTabWidth; }
  void SetTabWidth(int Value);
  // Where the pages lie, in the control's client coordinates.
  RECT DisplayRect() const;

  // The user chose another tab (mouse or arrow keys); the new page is already shown.
  std::function<void(TPageControl& Sender)> OnChange;

protected:
  void WndProc(TMessage& Message) override;
  bool OnReflected(TMessage& Message) override;
  void OnSize(UINT Kind, int Width, int Height) override;
  void OnFontChanged() override;

private:
  void ApplyTabSize();
  void PlacePages();
  void ShowActivePage();
  void DrawTab(const DRAWITEMSTRUCT& Item);

  std::vector<std::unique_ptr<TTabSheet>> FPages;
  int FTabWidth = 0;
};
