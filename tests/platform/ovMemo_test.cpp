#include "platform/ovMemo.h"

#include "platform/ovForm.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(GetWindowLongW(Memo.Handle(), GWL_STYLE) & ES_READONLY);
  Memo.AddLine(L"first");
  Memo.AddLine(L"");
  Memo.AddLine(L"Machine Time: 1\r\nActual Time: 2");
  EXPECT_EQ(Memo.Text(), L"first\r\n\r\nMachine Time: 1\r\nActual Time: 2\r\n");
  EXPECT_EQ(Memo.LineCount(), 5);
  for (int I = 0; I < 50; ++I) Memo.AddLine(L"line " + std::to_wstring(I));
  EXPECT_GT(SendMessageW(Memo.Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 40);
  Memo.Clear();
  EXPECT_EQ(Memo.Text(), L"");
}

TEST_F(MemoTest, HoldsMoreThanTheSystemDefaultLimit) {
  const std::wstring Line(999, L'x');
  for (int I = 0; I < 40; ++I) Memo.AddLine(Line);
  EXPECT_EQ(Memo.Text().size(), 40u * 1001u);
}

TEST_F(MemoTest, ReadOnlyBackgroundIsTheMemoColour) {
  Memo.SetColor(0x00C0FFEE & 0xFFFFFF);
  const HDC Dc = GetDC(Memo.Handle());
  const LRESULT Brush = SendMessageW(Form.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(Dc),
                                     reinterpret_cast<LPARAM>(Memo.Handle()));
  EXPECT_NE(Brush, 0);
  EXPECT_EQ(GetBkColor(Dc), 0xC0FFEEu);
  ReleaseDC(Memo.Handle(), Dc);
}

}  // namespace
