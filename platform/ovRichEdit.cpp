#include "platform/ovRichEdit.h"

#include <richedit.h>

namespace {

bool LoadRichEditLibrary() {
  static const bool Loaded = LoadLibraryW(L"msftedit.dll") != nullptr;
  return Loaded;
}

bool IsKeyDown(const MSG* Message, WPARAM Key) {
  return Message && Message->message == WM_KEYDOWN && Message->wParam == Key;
}

}  // namespace

TovRichEdit::TovRichEdit() { SetColor(clWindow); }

bool TovRichEdit::CreateIn(TWindow& Parent, const RECT& Bounds, DWORD Style) {
  if (!LoadRichEditLibrary()) return false;
  TWindowParams Params;
  Params.ClassName = MSFTEDIT_CLASS;
  Params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | Style;
  Params.Parent = &Parent;
  Params.Bounds = Bounds;
  if (!Create(Params)) return false;
  ColorChanged();
  return true;
}

void TovRichEdit::OnGetDlgCode(LRESULT& Code, const MSG* Message) {
  constexpr auto WantsEveryKey = static_cast<LRESULT>(DLGC_WANTMESSAGE | DLGC_WANTALLKEYS);
  // Escape is the form's, as in any other field: the rich edit itself would close its parent.
  if (IsKeyDown(Message, VK_ESCAPE)) Code &= ~WantsEveryKey;
  if (FWantTabs) {
    Code |= DLGC_WANTTAB;
    return;
  }
  Code &= ~static_cast<LRESULT>(DLGC_WANTTAB);
  // Wanting every message or every key would keep Tab too; for other keys (Return) it stays.
  if (IsKeyDown(Message, VK_TAB)) Code &= ~WantsEveryKey;
}

bool TovRichEdit::OnKeyDown(WORD Key, LPARAM) {
  // Asked by a dialog, the rich edit moves the focus on Tab by itself; wanting tabs, only the
  // key's character reaches it, and that inserts the tab.
  return FWantTabs && Key == VK_TAB;
}

void TovRichEdit::ColorChanged() {
  Perform(EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Color())));
  TWindow::ColorChanged();
}
