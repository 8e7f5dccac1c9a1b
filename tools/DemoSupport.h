#pragma once
// What the demo programs share: a form whose closing ends the program, and the run of the
// program with its optional time limit from the command line.

#include "platform/ovForm.h"
#include "platform/ovTimer.h"

#include <cstdlib>

// A demo's main form: closing it ends the message loop.
class TDemoFormBase : public TForm {
protected:
  bool OnCloseQuery() override {
    PostQuitMessage(0);
    return true;
  }
};

// Shows Form and runs the message loop; a first argument of N > 0 closes the program after N
// milliseconds, so a test or a screenshot can run the demo unattended.
inline int RunDemo(TForm& Form, int argc, char** argv) {
  Form.SetVisible(true);
  TTimer Closer;
  const long Milliseconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (Milliseconds > 0) {
    Closer.SetInterval(static_cast<UINT>(Milliseconds));
    Closer.OnTimer = [] { PostQuitMessage(0); };
    Closer.SetEnabled(true);
  }
  return RunMessageLoop();
}
