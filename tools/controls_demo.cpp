// Shows the group box, the panel and a gradient in one window, for a look at them:
//   controls_demo [milliseconds]   closes itself after that many milliseconds when given
#include "controls/ovGroupBox.h"
#include "controls/ovPaintTools.h"
#include "controls/ovPanelUnit.h"
#include "tools/DemoSupport.h"

namespace {

// A face painted as the push button paints its gradient.
class TGradientBar : public TCustomControl {
public:
  // Destroy is called from this class's own destructor, so by C++ rules any virtual call it makes
  // during teardown reaches this class's overrides rather than those of a part already destroyed.
  ~TGradientBar() override { Destroy(); }

protected:
  // Layers are painted in order: the gradient over the whole client area, then a frame given the
  // same colour for both bevel sides so it reads as flat, then the centred caption on top.
  void Paint(TCanvas& Canvas) override {
    PaintVerticalGradient(Canvas, ClientRect(), 0xD1D1D1, 0x929292);
    DrawBevelFrame(Canvas, ClientRect(), 0x575757, 0x575757, 1);
    RECT Text = ClientRect();
    // A clear brush leaves the area behind the text unfilled, so the gradient shows through the
    // caption.
    Canvas.SetBrushClear();
    Canvas.DrawText(L"Gradient", Text, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
};

class TDemoForm : public TDemoFormBase {
public:
  ~TDemoForm() override { Destroy(); }

  // Each creation step returns false at once on failure, so controls after a failing one are never
  // made and main exits with 1. The layout uses two 200-wide columns at x 12 and 226, with rows at
  // y 12 and 156.
  bool Make() {
    if (!CreateForm(L"Controls demo", 440, 300)) return false;
    SetColor(0xB2B2B2);
    if (!FConnection.CreateIn(*this, 12, 12, L"&Connection", 200, 130)) return false;
    if (!FInner.CreateIn(FConnection, 10, 28, L"Panel, four edges", 180, 41)) return false;
    FInner.SetColor(0xDBDBDB);
    if (!FThreeEdges.CreateIn(FConnection, 10, 78, L"Three edges, disabled", 180, 41)) return false;
    // Only top, left and right are listed, so this panel is drawn without its bottom edge.
    FThreeEdges.SetDrawLines({lpTop, lpLeft, lpRight});
    FThreeEdges.SetAlignment(taLeftJustify);
    FThreeEdges.SetEnabled(false);

    if (!FRightToLeft.CreateIn(*this, 226, 12, L"Right to left", 200, 130)) return false;
    FRightToLeft.SetRightToLeft(true);
    FRightToLeft.SetBorder(brOnlyTopLine);
    if (!FTransparent.CreateIn(FRightToLeft, 10, 40, L"Transparent panel", 180, 41)) return false;
    FTransparent.SetTransparent(true);

    if (!FDisabled.CreateIn(*this, 12, 156, L"Disabled group", 200, 60)) return false;
    FDisabled.SetEnabled(false);
    if (!FEmpty.CreateIn(*this, 226, 156, L"", 200, 60)) return false;

    // The gradient bar has no CreateIn helper, so it is created from window params; the RECT is
    // left, top, right, bottom, giving 416 by 54 pixels.
    TWindowParams Bar;
    Bar.Parent = this;
    Bar.Bounds = RECT{12, 232, 428, 286};
    return FGradient.Create(Bar);
  }

private:
  TovGroupBox FConnection, FRightToLeft, FDisabled, FEmpty;
  TovPanel FInner, FThreeEdges, FTransparent;
  TGradientBar FGradient;
};

}  // namespace

int main(int argc, char** argv) {
  TDemoForm Form;
  if (!Form.Make()) return 1;
  return RunDemo(Form, argc, argv);
}
