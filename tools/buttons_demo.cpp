// Shows push buttons, speed buttons, check boxes and radio buttons in their states, for a look:
//   buttons_demo [milliseconds]   closes itself after that many milliseconds when given
#include "controls/ovButton.h"
#include "controls/ovCheckBox.h"
#include "controls/ovGroupBox.h"
#include "controls/ovRadioButtonUnit.h"
#include "controls/ovSpeedButtonUnit.h"
#include "tools/DemoSupport.h"

#include <memory>
#include <vector>

namespace {

// A 48 x 12 glyph of four 12 x 12 images (up, disabled, down, latched) on an olive mask.
TGdiBitmap MakeGlyph() {
  // The triangles are drawn on Dc's own bitmap, then copied into Glyph, a bitmap compatible with
  // the screen, which is what the function returns.
  const TClientDC Screen(nullptr);
  TGdiBitmap Glyph(CreateCompatibleBitmap(Screen.Handle(), 48, 12));
  TMemoryDC Dc(48, 12);
  TCanvas Canvas(Dc.Handle());
  Canvas.SetBrush(RGB(128, 128, 0));
  Canvas.FillRect(RECT{0, 0, 48, 12});
  const TColor Colors[4] = {RGB(0, 0, 200), RGB(128, 128, 128), RGB(200, 0, 0), RGB(0, 150, 0)};
  for (int I = 0; I < 4; ++I) {
    Canvas.SetBrush(Colors[I]);
    Canvas.SetPen(Colors[I]);
    // Each triangle has its apex at cell x+6, y 2 and its base from x+2 to x+10 at y 9, so the
    // olive ground shows around it.
    Canvas.Polygon({{I * 12 + 2, 9}, {I * 12 + 6, 2}, {I * 12 + 10, 9}});
  }
  const HDC Target = CreateCompatibleDC(Screen.Handle());
  {
    // Glyph is selected into Target only within this scope, so it is deselected again before
    // Target is deleted and Glyph is returned.
    const TSelectObject Selected(Target, Glyph.Get());
    BitBlt(Target, 0, 0, 48, 12, Dc.Handle(), 0, 0, SRCCOPY);
  }
  DeleteDC(Target);
  return Glyph;
}

class TDemoForm : public TDemoFormBase {
public:
  ~TDemoForm() override {
    // The speed buttons, made with the form as their parent, are freed before Destroy takes down
    // the form's window.
    FSpeed.clear();
    Destroy();
  }

  bool Make() {
    if (!CreateForm(L"Buttons demo", 460, 250)) return false;
    SetColor(0xB2B2B2);
    // Push buttons: plain, default, disabled, latched, pressed look, focused with its frame.
    if (!FOk.CreateIn(*this, 12, 12, L"&OK") || !FCancel.CreateIn(*this, 96, 12, L"Cancel") ||
        !FDisabled.CreateIn(*this, 180, 12, L"Disabled") ||
        !FLatched.CreateIn(*this, 264, 12, L"Latched") ||
        !FTwoLines.CreateIn(*this, 348, 12, L"Two lines, left aligned", 100, 40))
      return false;
    // OK becomes the default button and gives mrOk as its modal result; Cancel is the cancel
    // button.
    FOk.SetDefault(true);
    FOk.SetModalResult(mrOk);
    FCancel.SetCancel(true);
    FDisabled.SetEnabled(false);
    // Latched is given group 1 before SetDown(true), so that it stays shown down.
    FLatched.SetGroupIndex(1);
    FLatched.SetDown(true);
    FTwoLines.SetAlignment(taLeftJustify);
    FTwoLines.SetShowFocusRect(true);

    // Speed buttons: up, hovered, down, latched and disabled (one-image glyph embossed).
    const TGdiBitmap Glyph = MakeGlyph();
    // Five captions for five buttons; the loop bound and the indexes below depend on this count.
    const wchar_t* Captions[] = {L"Up", L"Hover", L"Latched", L"Off", L"Off 1"};
    for (int I = 0; I < 5; ++I) {
      // FSpeed owns each button, and the buttons keep the order of Captions.
      auto Button = std::make_unique<TovSpeedButton>(*this);
      Button->SetBounds(12 + I * 52, 64, 48, 44);
      Button->SetText(Captions[I]);
      Button->SetGlyph(Glyph.Get());
      FSpeed.push_back(std::move(Button));
    }
    // MouseEnter is called directly, so the second button shows its hovered look with no pointer
    // over it.
    FSpeed[1]->MouseEnter();
    FSpeed[2]->SetGroupIndex(2);
    FSpeed[2]->SetDown(true);
    FSpeed[3]->SetEnabled(false);
    // The fifth button takes the whole 48-pixel bitmap as one image when disabled, while the
    // fourth is disabled with the default image count.
    FSpeed[4]->SetNumGlyphs(1);
    FSpeed[4]->SetEnabled(false);

    if (!FOptions.CreateIn(*this, 12, 120, L"Options", 210, 118)) return false;
    if (!FStart.CreateIn(FOptions, 10, 22, L"&Start with Windows") ||
        !FSquare.CreateIn(FOptions, 10, 44, L"Square mark") ||
        !FOff.CreateIn(FOptions, 10, 66, L"Disabled, checked") ||
        !FRight.CreateIn(FOptions, 10, 88, L"Square on the right", 190))
      return false;
    FStart.SetChecked(true);
    FSquare.SetSquare(true);
    FSquare.SetChecked(true);
    FOff.SetChecked(true);
    FOff.SetEnabled(false);
    FRight.SetLayout(checkboxRight);

    if (!FEngine.CreateIn(*this, 236, 120, L"Engine", 210, 118)) return false;
    if (!FTamsolin.CreateIn(FEngine, 10, 22, L"&Tamsolin") ||
        !FVantor.CreateIn(FEngine, 10, 44, L"Vantor Studio") ||
        !FNone.CreateIn(FEngine, 10, 66, L"Disabled, other group") ||
        !FRightRadio.CreateIn(FEngine, 10, 88, L"Circle on the right", 190))
      return false;
    FTamsolin.SetChecked(true);
    // FNone is put in group 1, so its check does not clear FTamsolin's in the default group.
    FNone.SetGroupIndex(1);
    FNone.SetChecked(true);
    FNone.SetEnabled(false);
    FRightRadio.SetLayout(radioRight);
    // The radio buttons take the group box's colour, so their backgrounds blend with it.
    for (TovRadioButton* Radio : {&FTamsolin, &FVantor, &FNone, &FRightRadio})
      Radio->SetColor(FEngine.Color());
    FTwoLines.SetFocus();
    return true;
  }

private:
  TovButton FOk, FCancel, FDisabled, FLatched, FTwoLines;
  std::vector<std::unique_ptr<TovSpeedButton>> FSpeed;
  TovGroupBox FOptions, FEngine;
  TovCheckBox FStart, FSquare, FOff, FRight;
  TovRadioButton FTamsolin, FVantor, FNone, FRightRadio;
};

}  // namespace

int main(int argc, char** argv) {
  TDemoForm Form;
  // When any control fails to be created, the program ends with 1 and the form is never shown.
  if (!Form.Make()) return 1;
  return RunDemo(Form, argc, argv);
}
