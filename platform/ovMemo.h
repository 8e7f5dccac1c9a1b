#pragma once
// A read-only multi-line memo over the system's EDIT for log lines: lines are appended at the
// end and scrolled into view, the text has no length limit but memory, and the background is
// the control's Color. Its vertical bar is an ordinary WS_VSCROLL bar, so a skinned scroll
// bar component can take it over.

#include "platform/ovGdi.h"
#include "platform/ovWindow.h"

#include <string>

class TovMemo : public TWindow {
public:
  TovMemo();
  ~TovMemo() override { Destroy(); }

  // The window in Parent at (Left, Top), a tab stop with a one-pixel border.
  bool CreateIn(TWindow& Parent, int Left, int Top, int Width, int Height);

  // Appends Line and a line break, then shows the end. Line may hold line breaks itself.
  void AddLine(const std::wstring& Line) { AddText(Line + L"\r\n"); }
  // Appends Text as it is (one replacement however many lines it holds), then shows the end.
  void AddText(const std::wstring& Text);
  void Clear() { SetText(L""); }
  // The number of lines the edit shows, the empty one after the last break included.
  int LineCount() const;

protected:
  void WndProc(TMessage& Message) override;
  bool OnReflected(TMessage& Message) override;
  void OnEnabledChanged() override { Invalidate(); }

private:
  // The band between the lines and the border: a scroll moves pixels into it that the edit
  // itself never paints over.
  void RepaintOutsideLines();

  TGdiBrush FBrush;
  TColor FBrushColor = 0;
};
