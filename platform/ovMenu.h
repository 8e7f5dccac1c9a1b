#pragma once
// Menus over HMENU, one object per menu: items with captions ('&' marks the accelerator, a tab
// separates a shortcut text), separators, submenus, enabled and checked state, and an action per
// item. TMainMenu is a window's menu bar: its items run from the window's WM_COMMAND. TPopupMenu
// is shown at a screen point with TrackPopupMenu and runs the chosen item after it closes.
// Item ids are unique in the process, so a menu bar's ids never meet another menu's.
//
// Threads: a menu belongs to the thread that made it; actions run on that thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWindow;
class TPopupMenu;

// What an item does when chosen.
using TMenuAction = std::function<void()>;

// Items of one menu; the base of menu bars, popup menus and submenus. Not copyable.
class TMenu {
public:
  TMenu(const TMenu&) = delete;
  TMenu& operator=(const TMenu&) = delete;
  virtual ~TMenu();

  HMENU Handle() const noexcept { return FHandle; }
  // Number of entries (items, separators and submenus).
  int Count() const;

  // Appends an item; returns its id (0 when it could not be added).
  UINT Add(const std::wstring& Caption, TMenuAction Action);
  void AddSeparator();
  // Appends a submenu under Caption; this menu owns it.
  TMenu& AddSubmenu(const std::wstring& Caption);
  // State of the item Id of this menu or one of its submenus.
  bool Enabled(UINT Id) const;
  void SetEnabled(UINT Id, bool Value);
  bool Checked(UINT Id) const;
  void SetChecked(UINT Id, bool Value);
  std::wstring Caption(UINT Id) const;

  // Runs the action of the enabled item Id of this menu or a submenu; false when none ran.
  // An exception from the action is reported to the window error sink.
  bool Execute(UINT Id);

protected:
  explicit TMenu(HMENU Handle, bool OwnsHandle);
  // A top-level entry changed (a menu bar redraws itself).
  virtual void Changed() {}

private:
  struct TItem {
    UINT Id = 0;
    TMenuAction Action;
    std::unique_ptr<TMenu> Submenu;
  };
  const TItem* Find(UINT Id) const;

  HMENU FHandle;
  bool FOwnsHandle;
  std::vector<TItem> FItems;
};

// A window's menu bar. While attached it is the window's menu, its items run from the window's
// WM_COMMAND (the window's other commands pass on), and the window no longer destroys it.
class TMainMenu : public TMenu {
public:
  TMainMenu();
  ~TMainMenu() override;

  // Makes this the menu bar of Window (a top-level window of this thread); false when that fails.
  // A bar attached elsewhere is detached first.
  bool AttachTo(HWND Window);
  // Takes the bar off its window (nothing when it has none).
  void Detach();
  HWND Window() const noexcept { return FWindow; }

protected:
  void Changed() override;

private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam,
                                     UINT_PTR Id, DWORD_PTR Reference);
  HWND FWindow = nullptr;
};

// A popup menu shown at a point.
class TPopupMenu : public TMenu {
public:
  TPopupMenu();

  // Shows the menu at ScreenPoint for Owner (a window of this thread) until the user chooses or
  // cancels, then runs the chosen item's action; returns its id, 0 when none was chosen. A menu
  // of a notification-area icon needs Owner brought to the foreground first.
  UINT Popup(HWND Owner, POINT ScreenPoint);
  // Runs just before the menu shows (to set items' state).
  std::function<void()> OnPopup;
};
