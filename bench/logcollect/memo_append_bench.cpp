// Times appends to a log memo as the collector's window has it (TovMemo, 927 x 170, under a
// skinned scroll bar), message by message, beside the same memo with the system's bar; then the
// cost of one append carrying many lines, and of one line appended to a memo that already holds
// many. Runs on a display (tools/wine-run gives one).

#include "../support/LoopbackPeers.h"
#include "controls/ovScrollBars.h"
#include "platform/ovForm.h"
#include "platform/ovMemo.h"
#include "tests/support/MessagePump.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using bench::Microseconds;

LARGE_INTEGER Now() {
  LARGE_INTEGER Value;
  QueryPerformanceCounter(&Value);
  return Value;
}

std::wstring Line(int I) {
  return L"Adding C:\\KestraneApps\\BenchLogs\\relay" + std::to_wstring(10000 + I) +
         L".log to archive.";
}

// The four messages of one line's append, each timed on its own (total microseconds).
struct TAppendParts {
  double Length = 0, Select = 0, Replace = 0, Scroll = 0;
  int Count = 0;
};

void AppendTimed(HWND Memo, const std::wstring& Text, TAppendParts& Parts) {
  LARGE_INTEGER T0 = Now();
  const LRESULT End = SendMessageW(Memo, WM_GETTEXTLENGTH, 0, 0);
  LARGE_INTEGER T1 = Now();
  SendMessageW(Memo, EM_SETSEL, static_cast<WPARAM>(End), End);
  LARGE_INTEGER T2 = Now();
  SendMessageW(Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
  LARGE_INTEGER T3 = Now();
  SendMessageW(Memo, EM_SCROLLCARET, 0, 0);
  LARGE_INTEGER T4 = Now();
  Parts.Length += Microseconds(T0, T1);
  Parts.Select += Microseconds(T1, T2);
  Parts.Replace += Microseconds(T2, T3);
  Parts.Scroll += Microseconds(T3, T4);
  ++Parts.Count;
}

TAppendParts OneLineAppends(TovMemo& Memo, int Lines) {
  Memo.Clear();
  PumpPending();
  TAppendParts Parts;
  for (int I = 0; I < Lines; ++I) {
    AppendTimed(Memo.Handle(), Line(I) + L"\r\n", Parts);
    if (I % 50 == 49) PumpPending();  // paints now and then, as a window that answers does
  }
  return Parts;
}

double AppendMs(TovMemo& Memo, int Lines, int From = 0) {
  std::wstring Text;
  for (int I = 0; I < Lines; ++I) Text += Line(From + I) + L"\r\n";
  const LARGE_INTEGER Start = Now();
  Memo.AddLine(Text.substr(0, Text.size() - 2));
  const double Ms = Microseconds(Start, Now()) / 1000;
  PumpPending();
  return Ms;
}

void PrintParts(const char* Name, const TAppendParts& Parts) {
  const double N = Parts.Count ? Parts.Count : 1;
  std::printf(
      "%s: WM_GETTEXTLENGTH %.3f ms, EM_SETSEL %.3f ms, EM_REPLACESEL %.3f ms, "
      "EM_SCROLLCARET %.3f ms per line\n",
      Name, Parts.Length / N / 1000, Parts.Select / N / 1000, Parts.Replace / N / 1000,
      Parts.Scroll / N / 1000);
}

}  // namespace

int main() {
  InstallScrollBarHooks();
  TForm Form;
  if (!Form.CreateForm(L"memo append bench", 943, 400)) return 1;
  TovMemo Skinned, Plain;
  Skinned.CreateIn(Form, 8, 8, 927, 170);
  Plain.CreateIn(Form, 8, 200, 927, 170);
  TovScrollBar Bar;
  Bar.SetTarget(Skinned.Handle());
  Form.SetVisible(true);
  PumpPending();

  const int Lines = 1000;
  const TAppendParts SkinnedParts = OneLineAppends(Skinned, Lines);
  const TAppendParts PlainParts = OneLineAppends(Plain, Lines);
  PrintParts("skinned bar", SkinnedParts);
  PrintParts("system bar", PlainParts);

  // One append of many lines, into an empty memo.
  Skinned.Clear();
  const double Batch100 = AppendMs(Skinned, 100);
  Skinned.Clear();
  const double Batch1000 = AppendMs(Skinned, 1000);
  Skinned.Clear();
  const double Batch10000 = AppendMs(Skinned, 10000);
  // One line and one batch of 100 lines more, to a memo of 20000 lines.
  Skinned.Clear();
  AppendMs(Skinned, 20000);
  const double OneAfter20000 = AppendMs(Skinned, 1, 20000);
  const double HundredAfter20000 = AppendMs(Skinned, 100, 20001);

  const auto PerLine = [](const TAppendParts& P) {
    return (P.Length + P.Select + P.Replace + P.Scroll) / P.Count / 1000;
  };
  std::printf("one-line append, skinned bar: %.3f ms\n", PerLine(SkinnedParts));
  std::printf("one-line append, system bar: %.3f ms\n", PerLine(PlainParts));
  std::printf("append of 100 lines: %.2f ms\n", Batch100);
  std::printf("append of 1000 lines: %.2f ms\n", Batch1000);
  std::printf("append of 10000 lines: %.2f ms\n", Batch10000);
  std::printf("one-line append to 20000 lines: %.2f ms\n", OneAfter20000);
  std::printf("append of 100 lines to 20000 lines: %.2f ms\n", HundredAfter20000);
  return 0;
}
