#pragma once
// An icon in the notification area (tray) with its hint, a left double click and a right click.
// A hidden top-level window of its own receives the icon's mouse messages and the shell's
// "TaskbarCreated" broadcast, after which the icon is added again (the shell forgot it when
// Explorer restarted).

#include "platform/ovWindow.h"

#include <shellapi.h>
#include <windows.h>

#include <functional>
#include <string>

class TTrayIcon {
public:
  // Stands for Shell_NotifyIconW (tests record the calls).
  using TShellNotify = std::function<BOOL(DWORD Message, NOTIFYICONDATAW* Data)>;

  explicit TTrayIcon(TShellNotify ShellNotify = {});
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // Makes the hidden window and shows the icon (not owned) with Hint; false when the window
  // cannot be made. An icon the shell refuses now is added when the shell announces itself.
  bool Show(HICON Icon, const std::wstring& Hint);
  // Removes the icon and the window.
  void Hide();
  bool Shown() const { return FShown; }

  void SetHint(const std::wstring& Value);
  const std::wstring& Hint() const { return FHint; }
  void SetIcon(HICON Value);

  // The hidden window: the owner for the icon's popup menu.
  HWND Handle() const { return FWindow.Handle(); }

  std::function<void()> OnDoubleClick;
  // Right button released over the icon; At is the cursor in screen coordinates.
  std::function<void(POINT At)> OnContextMenu;

  // The message the icon sends to the hidden window (uCallbackMessage).
  static constexpr UINT CallbackMessage = WM_APP + 1;

private:
  class TTrayWindow : public TWindow {
  public:
    explicit TTrayWindow(TTrayIcon& Owner) : FOwner(Owner) {}
    ~TTrayWindow() override { Destroy(); }

  protected:
    void WndProc(TMessage& Message) override;

  private:
    TTrayIcon& FOwner;
  };

  NOTIFYICONDATAW IconData(UINT Flags) const;
  bool Notify(DWORD Message, UINT Flags);
  void IconMessage(UINT MouseMessage);

  TShellNotify FShellNotify;
  TTrayWindow FWindow{*this};
  UINT FTaskbarCreated;
  HICON FIcon = nullptr;
  std::wstring FHint;
  bool FShown = false;  // wanted in the tray
  bool FAdded = false;  // the shell took it
};
