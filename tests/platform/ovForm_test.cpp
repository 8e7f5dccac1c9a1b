#include "platform/ovForm.h"

#include "support/MessagePump.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_NEXT_STEP = WM_APP + 1;
constexpr int OkId = 20;
constexpr int CancelId = 21;

// A control of ours that answers its accelerator and, when asked, Return as a dialog key.
class TAccelTarget : public TWindow {
public:
  ~TAccelTarget() override { Destroy(); }
  bool TakeReturn = false;
  std::vector<std::wstring> Log;
  bool OnDialogChar(wchar_t Char, LPARAM) override {
    if (!IsAccel(Char, Text())) return false;
    Log.push_back(L"accel");
    GetParentForm(*this)->SetModalResult(mrYes);
    return true;
  }
  bool OnDialogKey(WORD Key, LPARAM) override {
    if (!TakeReturn || Key != VK_RETURN) return false;
    Log.push_back(L"return");
    GetParentForm(*this)->SetModalResult(mrRetry);
    return true;
  }
};

// A form with an edit, a control of ours and OK/Cancel push buttons, driven by a script of
// steps: each step runs inside the modal loop and posts the keys of the next.
class TScriptedForm : public TForm {
public:
  TWindow Edit, Ok, Cancel;
  TAccelTarget Target;
  std::deque<std::function<void()>> Steps;
  std::vector<HWND> FocusSeen;
  int FocusWaits = 0;

  ~TScriptedForm() override { Destroy(); }

  bool Make(HWND Owner) {
    if (!CreateForm(L"Scripted", 300, 120, Owner)) return false;
    auto Child = [&](TWindow& Window, const wchar_t* Class, const wchar_t* Text, int Id, int X,
                     DWORD Style) {
      TWindowParams Params;
      Params.ClassName = Class;
      Params.Text = Text;
      Params.Parent = this;
      Params.Id = Id;
      Params.Style = WS_CHILD | WS_VISIBLE | Style;
      Params.Bounds = RECT{X, 10, X + 80, 34};
      return Window.Create(Params);
    };
    return Child(Edit, L"EDIT", L"text", 10, 10, WS_TABSTOP | WS_BORDER) &&
           Child(Target, L"", L"&Zoom", 11, 100, 0) &&
           Child(Ok, L"BUTTON", L"OK", OkId, 10, WS_TABSTOP | BS_PUSHBUTTON) &&
           Child(Cancel, L"BUTTON", L"Cancel", CancelId, 100, WS_TABSTOP | BS_PUSHBUTTON);
  }

  TModalResult Run() {
    FocusWaits = 0;
    PostMessageW(Handle(), WM_NEXT_STEP, 0, 0);
    return ShowModal();
  }

  // Posts a key-down (and its character, as TranslateMessage would) to the focused window.
  static void PostKey(WORD Key, bool Alt = false) {
    const HWND Focus = GetFocus();
    if (Alt) {
      PostMessageW(Focus, WM_SYSCHAR, Key, 1 << 29);
    } else {
      PostMessageW(Focus, WM_KEYDOWN, Key, 1);
    }
  }

protected:
  bool OnCommand(WORD Id, WORD Code, HWND) override {
    if (Code != BN_CLICKED) return false;
    if (Id == OkId) SetModalResult(mrOk);
    if (Id == CancelId) SetModalResult(mrCancel);
    return true;
  }
  void WndProc(TMessage& Message) override {
    if (Message.Msg == WM_NEXT_STEP) {
      // Activation arrives late on a busy display: keys posted before the form has the focus
      // would go nowhere.
      const HWND Focus = GetFocus();
      if ((!Focus || (Focus != Handle() && !IsChild(Handle(), Focus))) && ++FocusWaits < 500) {
        Sleep(10);
        PostMessageW(Handle(), WM_NEXT_STEP, 0, 0);
        return;
      }
      FocusSeen.push_back(Focus);
      if (!Steps.empty()) {
        auto Step = std::move(Steps.front());
        Steps.pop_front();
        Step();
        PostMessageW(Handle(), WM_NEXT_STEP, 0, 0);  // after the keys the step posted
      }
      return;
    }
    TForm::WndProc(Message);
  }
};

class FormTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTopLevel(Owner, RECT{0, 0, 400, 300}, WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    ASSERT_TRUE(Form.Make(Owner.Handle()));
    Form.SetDefaultButton(&Form.Ok);
    Form.SetCancelButton(&Form.Cancel);
  }
  TWindow Owner;
  TScriptedForm Form;
};

TEST_F(FormTest, ReturnClicksTheDefaultButtonAndEscapeTheCancelButton) {
  Form.Steps = {[] { TScriptedForm::PostKey(VK_RETURN); }};
  EXPECT_EQ(Form.Run(), mrOk);
  EXPECT_EQ(Form.FocusSeen.front(), Form.Edit.Handle());  // the first tab stop
  EXPECT_TRUE(IsWindowEnabled(Owner.Handle()));
  EXPECT_FALSE(IsWindowVisible(Form.Handle()));

  Form.Steps = {[] { TScriptedForm::PostKey(VK_ESCAPE); }};
  EXPECT_EQ(Form.Run(), mrCancel);
}

TEST_F(FormTest, TabWalksTheTabStopsAndReturnClicksAFocusedPushButton) {
  Form.FocusSeen.clear();
  Form.Steps = {[] { TScriptedForm::PostKey(VK_TAB); }, [] { TScriptedForm::PostKey(VK_TAB); },
                [] { TScriptedForm::PostKey(VK_RETURN); }};
  EXPECT_EQ(Form.Run(), mrCancel);
  ASSERT_GE(Form.FocusSeen.size(), 3u);
  EXPECT_EQ(Form.FocusSeen[0], Form.Edit.Handle());
  EXPECT_EQ(Form.FocusSeen[1], Form.Ok.Handle());  // the control of ours has no tab stop
  EXPECT_EQ(Form.FocusSeen[2], Form.Cancel.Handle());
}

TEST_F(FormTest, DialogKeysAndCharactersReachTheControlsFirstAndNotWithCtrl) {
  bool OwnerDisabledMeanwhile = false;
  Form.Steps = {[&] {
                  OwnerDisabledMeanwhile = !IsWindowEnabled(Owner.Handle());
                  BYTE Keys[256];
                  GetKeyboardState(Keys);
                  Keys[VK_CONTROL] = 0x80;
                  SetKeyboardState(Keys);
                  TScriptedForm::PostKey(VK_RETURN);  // Ctrl+Return: no dialog key
                },
                [] {
                  BYTE Keys[256];
                  GetKeyboardState(Keys);
                  Keys[VK_CONTROL] = 0;
                  SetKeyboardState(Keys);
                  TScriptedForm::PostKey(L'z', true);  // Alt+Z: the accelerator of "&Zoom"
                }};
  EXPECT_EQ(Form.Run(), mrYes);
  EXPECT_TRUE(OwnerDisabledMeanwhile);
  EXPECT_EQ(Form.Target.Log, std::vector<std::wstring>{L"accel"});

  Form.Target.TakeReturn = true;
  Form.Steps = {[] { TScriptedForm::PostKey(VK_RETURN); }};
  EXPECT_EQ(Form.Run(), mrRetry);  // before the default button
}

TEST_F(FormTest, AQuitMessageEndsTheModalLoopAndIsPassedOn) {
  Form.Steps = {[] { PostQuitMessage(5); }};
  EXPECT_EQ(Form.Run(), mrCancel);
  EXPECT_TRUE(IsWindowEnabled(Owner.Handle()));
  MSG Message;
  ASSERT_TRUE(PeekMessageW(&Message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(Message.wParam, 5u);
}

TEST_F(FormTest, ClosingAModalFormCancelsIt) {
  Form.Steps = {[&] { PostMessageW(Form.Handle(), WM_CLOSE, 0, 0); }};
  EXPECT_EQ(Form.Run(), mrCancel);
  EXPECT_TRUE(IsWindow(Form.Handle()));
}

// A form whose queue holds two tasks at most; it counts the batches it ran.
class TTaskForm : public TForm {
public:
  explicit TTaskForm(size_t Capacity = 2) : TForm(Capacity) {}
  ~TTaskForm() override { Destroy(); }
  std::vector<size_t> Batches;
  int PaceEnds = 0;  // times the pace after a run has run out

protected:
  void OnTasksRun(size_t Count) override { Batches.push_back(Count); }
  void OnTimer(UINT_PTR Id) override {
    TForm::OnTimer(Id);
    ++PaceEnds;
  }
};

TEST(FormTasks, RunOncePerBatchWhenTheWindowExistsAndAreDroppedWhenItGoes) {
  TTaskForm Form;
  std::vector<int> Ran;
  ASSERT_TRUE(Form.Tasks().Post([&] { Ran.push_back(1); }));  // waits for the window
  ASSERT_TRUE(Form.CreateForm(L"Tasks", 100, 50));
  std::thread([&] { Form.Tasks().Post([&] { Ran.push_back(2); }); }).join();
  EXPECT_FALSE(Form.Tasks().Post([&] { Ran.push_back(3); }));  // full
  EXPECT_TRUE(PumpUntil([&] { return Ran.size() == 2; }));
  EXPECT_EQ(Ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(Form.Batches, (std::vector<size_t>{2}));  // one message for both

  ASSERT_TRUE(Form.Tasks().Post([&] { Ran.push_back(4); }));
  Form.Destroy();
  PumpPending();
  EXPECT_EQ(Ran.size(), 2u);
  EXPECT_EQ(Form.Tasks().Pending(), 0u);
}

TEST(FormTasks, APacedFormHoldsTheNextRunBackAndRunsAtOnceWhenIdle) {
  TTaskForm Form(100);
  Form.SetTaskPace(3000);  // long enough that a slow machine still posts within it
  ASSERT_TRUE(Form.CreateForm(L"Paced", 100, 50));
  std::vector<int> Ran;
  auto PostFromWorker = [&](int Value) {
    std::thread([&, Value] { Form.Tasks().Post([&, Value] { Ran.push_back(Value); }); }).join();
  };
  PostFromWorker(1);
  PumpPending();
  EXPECT_EQ(Ran, (std::vector<int>{1}));  // the first after a quiet time runs at once
  PostFromWorker(2);
  PostFromWorker(3);
  PumpPending();
  EXPECT_EQ(Ran, (std::vector<int>{1}));  // held back
  EXPECT_TRUE(PumpUntil([&] { return Ran.size() == 3; }));
  EXPECT_EQ(Ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Form.Batches, (std::vector<size_t>{1, 2}));  // both held ones in one run
  // That run holds the next back too; once its time passes with nothing waiting, a post runs
  // at once again.
  const int PaceEnds = Form.PaceEnds;
  EXPECT_TRUE(PumpUntil([&] { return Form.PaceEnds > PaceEnds; }, 30000));
  PostFromWorker(4);
  PumpPending();
  EXPECT_EQ(Ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
