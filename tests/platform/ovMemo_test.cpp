/*
 * Checks the read-only memo control on a real window: appended lines and their CRLF endings,
 * scrolling to the end, room beyond an edit control's default text limit, the background colour
 * given through the parent's WM_CTLCOLORSTATIC, and screen pixels after long thumb drags. The
 * fixture builds a form with one memo, shows it and pumps pending messages so each test starts on
 * a painted control. TearDown destroys the form. The scroll test builds its own form with an extra
 * edit above the memo.
 */
#include "platform/ovMemo.h"

#include "platform/ovForm.h"
#include "support/MessagePump.h"
#include "support/TestWindows.h"
#include "support/WindowPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class MemoTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Form.CreateForm(L"Memo", 300, 120));
    ASSERT_TRUE(Memo.CreateIn(Form, 10, 10, 280, 60));
    Form.SetVisible(true);
    PumpPending();
  }
  void TearDown() override { Form.Destroy(); }

  TForm Form;
  TovMemo Memo;
};

TEST_F(MemoTest, AppendsLinesAndKeepsTheEndInView) {
  // Read-only edit controls ask their parent for colours with WM_CTLCOLORSTATIC, so the colour
  // test at 52 sends that message.
  EXPECT_TRUE(GetWindowLongW(Memo.Handle(), GWL_STYLE) & ES_READONLY);
  Memo.AddLine(L"first");
  Memo.AddLine(L"");
  Memo.AddLine(L"Machine Time: 1\r\nActual Time: 2");
  // Each AddLine appends its text plus CRLF, so the empty line is a bare CRLF. That gives first,
  // empty, the two lines of the third call and the empty line after the final CRLF: 5 at 36.
  EXPECT_EQ(Memo.Text(), L"first\r\n\r\nMachine Time: 1\r\nActual Time: 2\r\n");
  EXPECT_EQ(Memo.LineCount(), 5);
  for (int I = 0; I < 50; ++I) Memo.AddLine(L"line " + std::to_wstring(I));
  // After 53 more lines, a first visible line above 40 in a 60-pixel memo shows that each add kept
  // the end in view.
  EXPECT_GT(SendMessageW(Memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 40);
  Memo.Clear();
  EXPECT_EQ(Memo.Text(), L"");
}

TEST_F(MemoTest, HoldsMoreThanTheSystemDefaultLimit) {
  const std::wstring Line(999, L'x');
  for (int I = 0; I < 40; ++I) Memo.AddLine(Line);
  // Each line is 999 characters plus CRLF, so 40 × 1001 = 40040 characters, above the
  // 32767-character default of an edit control.
  EXPECT_EQ(Memo.Text().size(), 40u * 1001u);
}

TEST_F(MemoTest, ReadOnlyBackgroundIsTheMemoColour) {
  // The mask keeps only the low 24 bits, a COLORREF without its top byte. That same value is
  // expected back at 55.
  Memo.SetColor(0x00C0FFEE & 0xFFFFFF);
  const HDC Dc = GetDC(Memo.Handle());
  // The form answers for its child. The test needs both a non-null brush and the DC's background
  // set to the memo's colour.
  const LRESULT Brush = SendMessageW(Form.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(Dc),
                                     reinterpret_cast<LPARAM>(Memo.Handle()));
  EXPECT_NE(Brush, 0);
  EXPECT_EQ(GetBkColor(Dc), 0xC0FFEEu);
  ReleaseDC(Memo.Handle(), Dc);
}

// Scrolled to the top in steps of more lines than it shows, as a thumb drag does, the memo looks
// as it does painted afresh: the band below its last whole line holds nothing from elsewhere.
TEST(MemoScroll, LooksAsPaintedAfreshAfterLongScrolls) {
  TTestForm Form;
  ASSERT_TRUE(Form.CreateForm(L"Memo", 950, 740));
  TWindowParams Params;
  Params.Parent = &Form;
  Params.ClassName = L"EDIT";
  Params.Text = L"A field above the memo";
  Params.Style = WS_CHILD | WS_VISIBLE | WS_BORDER;
  Params.Bounds = RECT{10, 100, 600, 124};
  TWindow Field;
  ASSERT_TRUE(Field.Create(Params));
  TovMemo Memo;
  ASSERT_TRUE(Memo.CreateIn(Form, 8, 530, 927, 170));
  Form.SetVisible(true);
  for (int I = 0; I < 400; ++I) Memo.AddLine(L"Adding run" + std::to_wstring(I) + L".log to archive.");
  PumpForm();
  const auto Top = [&] { return SendMessageW(Memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0); };
  ASSERT_GT(Top(), 300);
  while (Top() > 0) {
    // Each step moves 49 lines, more than the 170-pixel memo shows, clamped at 0. The position
    // fits a WORD because it stays under 400.
    const auto Next = static_cast<WORD>(std::max<LRESULT>(Top() - 49, 0));
    SendMessageW(Memo.Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, Next), 0);
    PumpForm();
  }
  // THUMBPOSITION and ENDSCROLL end the drag as releasing the thumb would.
  SendMessageW(Memo.Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  SendMessageW(Memo.Handle(), WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
  PumpForm();
  RECT Area{};
  GetWindowRect(Memo.Handle(), &Area);
  // What the scrolls left shows on the screen only once the thread has waited for messages.
  const auto Settle = [] { PumpFormUntil([] { return false; }, 300); };
  Settle();
  const auto Shown = CaptureScreen(Area);
  // A full repaint gives the reference image. Any pixel that differs from the earlier capture
  // counts as stale.
  RedrawWindow(Form.Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Settle();
  const auto Fresh = CaptureScreen(Area);
  int Stale = 0;
  for (int Y = 0; Y < Shown->Height(); ++Y)
    for (int X = 0; X < Shown->Width(); ++X) Stale += Shown->Pixel(X, Y) != Fresh->Pixel(X, Y);
  EXPECT_EQ(Stale, 0);
}

}  // namespace
