// Shows the combo box (one closed, one dropped down), the flat edit and the spin edits in one
// window, for a look at them:
//   edits_demo [milliseconds]   closes itself after that many milliseconds when given
#include "controls/ovComboBox.h"
#include "controls/ovEditUnit.h"
#include "controls/ovSpinEditUnit.h"
#include "platform/ovTimer.h"
#include "tools/DemoSupport.h"

namespace {

class TDemoForm : public TDemoFormBase {
public:
  ~TDemoForm() override { Destroy(); }

  bool Make() {
    if (!CreateForm(L"Edits demo", 360, 240)) return false;
    SetColor(0xB2B2B2);
    for (TovComboBox* Combo : {&FBaud, &FFormat}) {
      if (!Combo->CreateIn(*this, Combo == &FBaud ? 12 : 190, 12, 150)) return false;
      for (const wchar_t* Item : {L"9600", L"19200", L"38400", L"57600", L"115200"})
        Combo->AddItem(Item);
      Combo->SetItemIndex(2);
    }
    if (!FHost.CreateIn(*this, 12, 50, 150, L"localhost")) return false;
    if (!FPort.CreateIn(*this, 12, 80, 80)) return false;
    FPort.SetMinValue(1);
    FPort.SetMaxValue(65535);
    FPort.SetValue(9090);
    if (!FPercent.CreateIn(*this, 12, 110, 80)) return false;
    FPercent.SetPercentage(true);
    FPercent.SetValue(50);
    if (!FDisabled.CreateIn(*this, 12, 140, 150, L"disabled")) return false;
    FDisabled.SetEnabled(false);
    return true;
  }
  void DropSecond() {
    FFormat.SetFocus();
    FFormat.SetDroppedDown(true);
  }

private:
  TovComboBox FBaud, FFormat;
  TovEdit FHost, FDisabled;
  TovSpinEditInteger FPort, FPercent;
};

}  // namespace

int main(int argc, char** argv) {
  TDemoForm Form;
  if (!Form.Make()) return 1;
  TTimer Dropper;
  Dropper.SetInterval(300);
  Dropper.OnTimer = [&] {
    Dropper.SetEnabled(false);
    Form.DropSecond();
  };
  Dropper.SetEnabled(true);
  return RunDemo(Form, argc, argv);
}
