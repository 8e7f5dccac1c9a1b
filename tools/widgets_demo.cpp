// Shows labels, a menu bar, and a virtual list over a ring of 300 log rows with the shared
// header look, a skinned scroll bar and a popup menu, for a look at them:
//   widgets_demo [milliseconds]   closes itself after that many milliseconds when given
#include "controls/ovScrollBars.h"
#include "controls/tsVirtualTreeTools.h"
#include "platform/ovLabel.h"
#include "platform/ovMenu.h"
#include "platform/ovTimer.h"
#include "platform/ovVirtualList.h"
#include "tools/DemoSupport.h"

#include <deque>
#include <string>

namespace {

constexpr size_t RingSize = 300;

// One log line, holding the text for list columns 0, 1 and 2.
struct TRow {
  std::wstring Time, Message, Details;
};

class TDemoForm : public TDemoFormBase {
public:
  ~TDemoForm() override { Destroy(); }

  bool Make() {
    // A thick frame makes the window resizable, which OnSize handles; there is no maximize box.
    if (!CreateForm(L"Widgets demo", 560, 330, nullptr,
                    WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME))
      return false;
    FFont = MakeFont(L"Tahoma", 8);
    SetFont(FFont.Get());
    SetColor(10921638);

    TMenu& File = FBar.AddSubmenu(L"&File");
    File.Add(L"&Settings...", [this] { Add(L"Settings chosen", L"menu"); });
    File.AddSeparator();
    // PostQuitMessage ends the message loop, which closes the demo.
    File.Add(L"S&hutdown...", [] { PostQuitMessage(0); });
    // The menu attaches to the window handle, so it must come after CreateForm.
    if (!FBar.AttachTo(Handle())) return false;

    if (!FList.CreateIn(*this, RECT{8, 8, 552, 286})) return false;
    FList.AddColumn(L"Timestamp", 120);
    FList.AddColumn(L"Message", 250);
    FList.AddColumn(L"Details", 91);
    FList.SetGrowColumn(2);
    FList.SetBackgroundColor(15000804);
    FList.SetFullRowSelect(true);
    FList.SetGridLines(true);
    FList.OnDrawHeader = DrawHeaderBackground;
    // The list keeps only a row count; every cell's text is read from FRows when it is drawn.
    FList.OnDrawCell = [this](const TCellPaint& Paint) { DrawCell(Paint); };
    FClear.Add(L"&Clear Log", [this] {
      // The ring and the row count are cleared together, so DrawCell is never asked for a row that
      // is gone.
      FRows.clear();
      FList.SetRowCount(0);
    });
    FList.SetPopupMenu(&FClear);
    // This needs the list's handle, so it must follow FList.CreateIn.
    FScrollBar.SetTarget(FList.Handle());

    FTarget.SetText(L"Tamsolin:");
    FTarget.SetBounds(8, 296, 0, 0);
    FState.SetBold(true);
    FState.SetFontColor(150);
    FState.SetText(L"Disconnected...");
    // Placed 4 pixels right of FTarget's right edge, so FTarget's text must be set first.
    FState.SetBounds(FTarget.Left() + FTarget.Width() + 4, 296, 0, 0);
    FSerialCaption.SetText(L"RS232 Settings:");
    FSerialCaption.SetBounds(200, 296, 0, 0);
    FSerial.SetBold(true);
    FSerial.SetFontColor(150);
    FSerial.SetText(L"COM1,9600,8,None,1,None (inactive)");
    FSerial.SetBounds(FSerialCaption.Left() + FSerialCaption.Width() + 4, 296, 0, 0);
    FDisabled.SetText(L"&Disabled");
    FDisabled.SetEnabled(false);
    FDisabled.SetBounds(500, 296, 0, 0);

    for (int I = 0; I < 320; ++I) Add(L"Line " + std::to_wstring(I), L"Y\\" + std::to_wstring(I));
    FTicker.SetInterval(700);
    FTicker.OnTimer = [this] { Add(L"Heartbeat", L"engine"); };
    FTicker.SetEnabled(true);
    return true;
  }

protected:
  void OnSize(UINT, int Width, int Height) override {
    // Resizing can arrive before the list exists. Once it does, it keeps an 8-pixel margin on each
    // side and leaves 44 pixels at the bottom, while the labels move to 24 pixels above the bottom
    // and keep their left positions.
    if (FList.Handle()) FList.SetBounds(8, 8, Width - 16, Height - 44);
    for (TLabel* Label : {&FTarget, &FState, &FSerialCaption, &FSerial, &FDisabled})
      Label->SetBounds(Label->Left(), Height - 24, Label->Width(), Label->Height());
  }

private:
  // One log line into the ring: the oldest goes when it is full; the new one is shown.
  void Add(const std::wstring& Message, const std::wstring& Details) {
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    wchar_t Time[32];
    // The result looks like "14:05:09  03-27-2024", which is 20 characters and fits in the
    // 32-character buffer.
    wsprintfW(Time, L"%02u:%02u:%02u  %02u-%02u-%04u", Now.wHour, Now.wMinute, Now.wSecond,
              Now.wMonth, Now.wDay, Now.wYear);
    FRows.push_back(TRow{Time, Message, Details});
    // Popping after each push keeps at most 300 rows. The 301st push drops row 0, which shifts
    // every index down by one.
    if (FRows.size() > RingSize) FRows.pop_front();
    FList.SetRowCount(static_cast<int>(FRows.size()));
    // The last index is size minus 1, so the newest row is the one scrolled to.
    FList.ScrollIntoView(static_cast<int>(FRows.size()) - 1);
  }

  void DrawCell(const TCellPaint& Paint) {
    // A row at or beyond FRows.size() is drawn empty.
    if (Paint.Row >= static_cast<int>(FRows.size())) return;
    const TRow& Row = FRows[static_cast<size_t>(Paint.Row)];
    // Column 2, and any index above it, shows Details.
    const std::wstring& Text = Paint.Column == 0   ? Row.Time
                               : Paint.Column == 1 ? Row.Message
                                                   : Row.Details;
    RECT Content = Paint.Content;
    Paint.Canvas.SetFontColor(clBlack);
    Paint.Canvas.DrawText(Text, Content,
                          DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

  TGdiFont FFont;
  TMainMenu FBar;
  TPopupMenu FClear;
  TVirtualList FList;
  TovScrollBar FScrollBar;
  TLabel FTarget{*this}, FState{*this}, FSerialCaption{*this}, FSerial{*this}, FDisabled{*this};
  std::deque<TRow> FRows;
  TTimer FTicker;
};

}  // namespace

int main(int argc, char** argv) {
  // The hooks are installed before any window is created.
  InstallScrollBarHooks();
  TDemoForm Form;
  if (!Form.Make()) return 1;
  return RunDemo(Form, argc, argv);
}
