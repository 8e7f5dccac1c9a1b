/*
 * Keeps one notification-area icon in step with the shell. Show makes the hidden window and sends
 * NIM_ADD through FShellNotify. SetHint and SetIcon send NIM_MODIFY only while the shell holds the
 * icon, and Hide deletes the icon and the window. FShown records the wish and FAdded the shell's
 * acceptance, so the TaskbarCreated handler re-adds an icon that should be shown.
 */
#include "platform/ovTrayIcon.h"

#include <cwchar>
#include <utility>

TTrayIcon::TTrayIcon(TShellNotify ShellNotify)
    : FShellNotify(std::move(ShellNotify)),
      FTaskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {
  if (!FShellNotify)
    FShellNotify = [](DWORD Message, NOTIFYICONDATAW* Data) {
      return Shell_NotifyIconW(Message, Data);
    };
}

TTrayIcon::~TTrayIcon() { Hide(); }

NOTIFYICONDATAW TTrayIcon::IconData(UINT Flags) const {
  NOTIFYICONDATAW Data{};
  Data.cbSize = sizeof(Data);
  Data.hWnd = FWindow.Handle();
  // The window handle together with this fixed id names the icon in every call.
  Data.uID = 1;
  Data.uFlags = Flags;
  Data.uCallbackMessage = CallbackMessage;
  Data.hIcon = FIcon;
  // Longer hints are cut, and the zeroed struct keeps the last character a terminator.
  wcsncpy(Data.szTip, FHint.c_str(), std::size(Data.szTip) - 1);  // the shell's limit
  return Data;
}

bool TTrayIcon::Notify(DWORD Message, UINT Flags) {
  NOTIFYICONDATAW Data = IconData(Flags);
  return FShellNotify(Message, &Data) != FALSE;
}

bool TTrayIcon::Show(HICON Icon, const std::wstring& Hint) {
  FIcon = Icon;
  FHint = Hint;
  if (!FWindow.HandleAllocated()) {
    TWindowParams Params;
    Params.Style = WS_POPUP;  // top-level: message-only windows miss the shell's broadcast
    Params.Bounds = RECT{0, 0, 0, 0};
    if (!FWindow.Create(Params)) return false;
  }
  FShown = true;
  // A refused add still returns true, and FShown stays set so that the next TaskbarCreated retries
  // it.
  FAdded = Notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  return true;
}

void TTrayIcon::Hide() {
  if (FAdded) Notify(NIM_DELETE, 0);
  FAdded = false;
  FShown = false;
  FWindow.Destroy();
}

void TTrayIcon::SetHint(const std::wstring& Value) {
  FHint = Value;
  if (FAdded) Notify(NIM_MODIFY, NIF_TIP);
}

void TTrayIcon::SetIcon(HICON Value) {
  FIcon = Value;
  if (FAdded) Notify(NIM_MODIFY, NIF_ICON);
}

void TTrayIcon::IconMessage(UINT MouseMessage) {
  switch (MouseMessage) {
    case WM_LBUTTONDBLCLK:
      if (OnDoubleClick) OnDoubleClick();
      break;
    case WM_RBUTTONUP:
      if (OnContextMenu) {
        POINT At{};
        GetCursorPos(&At);
        OnContextMenu(At);
      }
      break;
    default:
      break;
  }
}

void TTrayIcon::TTrayWindow::WndProc(TMessage& Message) {
  if (Message.Msg == CallbackMessage) {
    // The low word of lParam carries the mouse message for the icon.
    FOwner.IconMessage(static_cast<UINT>(LOWORD(Message.LParam)));
    return;
  }
  // RegisterWindowMessageW returns 0 when it fails, and this check keeps message 0 from being
  // taken for the broadcast.
  if (Message.Msg == FOwner.FTaskbarCreated && FOwner.FTaskbarCreated != 0) {
    if (FOwner.FShown) FOwner.FAdded = FOwner.Notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return;
  }
  TWindow::WndProc(Message);
}
