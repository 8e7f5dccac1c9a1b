#include "platform/ovMenu.h"

#include "foundation/ovHandles.h"
#include "platform/ovWindow.h"

#include <commctrl.h>

#include <exception>
#include <set>
#include <utility>

namespace {

constexpr UINT_PTR MenuSubclassId = 0x6D6E;  // the menu bar's hook on its window
constexpr UINT FirstItemId = 0x6000;         // kept clear of dialog ids (IDOK ...) and controls
constexpr UINT LastItemId = 0x7FFF;

// The ids in use in the process: every item gets one that no other live item has.
class TItemIds {
public:
  UINT Take() {
    const TLockGuard Guard(FLock);
    for (UINT Tries = 0; Tries <= LastItemId - FirstItemId; ++Tries) {
      const UINT Id = FNext;
      FNext = FNext == LastItemId ? FirstItemId : FNext + 1;
      if (FLive.insert(Id).second) return Id;
    }
    return 0;
  }
  void Give(UINT Id) {
    const TLockGuard Guard(FLock);
    FLive.erase(Id);
  }

private:
  TCriticalSection FLock;
  std::set<UINT> FLive;
  UINT FNext = FirstItemId;
};

TItemIds& ItemIds() {
  static TItemIds Ids;
  return Ids;
}

}  // namespace

// ---- TMenu

TMenu::TMenu(HMENU Handle, bool OwnsHandle) : FHandle(Handle), FOwnsHandle(OwnsHandle) {}

TMenu::~TMenu() {
  for (const TItem& Item : FItems)
    if (Item.Id) ItemIds().Give(Item.Id);
  FItems.clear();  // submenu objects first; their handles go with this menu's
  if (FOwnsHandle && FHandle) DestroyMenu(FHandle);
}

int TMenu::Count() const { return FHandle ? GetMenuItemCount(FHandle) : 0; }

UINT TMenu::Add(const std::wstring& Caption, TMenuAction Action) {
  const UINT Id = ItemIds().Take();
  if (!Id) return 0;
  if (!AppendMenuW(FHandle, MF_STRING, Id, Caption.c_str())) {
    ItemIds().Give(Id);
    return 0;
  }
  FItems.push_back(TItem{Id, std::move(Action), nullptr});
  Changed();
  return Id;
}

void TMenu::AddSeparator() {
  if (AppendMenuW(FHandle, MF_SEPARATOR, 0, nullptr)) Changed();
}

TMenu& TMenu::AddSubmenu(const std::wstring& Caption) {
  const HMENU Sub = CreatePopupMenu();
  const bool Appended = Sub && AppendMenuW(FHandle, MF_POPUP | MF_STRING,
                                           reinterpret_cast<UINT_PTR>(Sub), Caption.c_str());
  // Once appended, the submenu's handle goes with this menu's; otherwise it keeps its own.
  FItems.push_back(TItem{0, nullptr, std::unique_ptr<TMenu>(new TMenu(Sub, !Appended))});
  Changed();
  return *FItems.back().Submenu;
}

const TMenu::TItem* TMenu::Find(UINT Id) const {
  for (const TItem& Item : FItems) {
    if (Item.Id && Item.Id == Id) return &Item;
    if (Item.Submenu)
      if (const TItem* Found = Item.Submenu->Find(Id)) return Found;
  }
  return nullptr;
}

// The MF_BYCOMMAND calls search the submenus too.
bool TMenu::Enabled(UINT Id) const {
  if (!Find(Id)) return false;
  const UINT State = GetMenuState(FHandle, Id, MF_BYCOMMAND);
  return State != static_cast<UINT>(-1) && !(State & (MF_GRAYED | MF_DISABLED));
}

void TMenu::SetEnabled(UINT Id, bool Value) {
  if (!Find(Id)) return;
  EnableMenuItem(FHandle, Id, MF_BYCOMMAND | (Value ? MF_ENABLED : MF_GRAYED));
  Changed();
}

bool TMenu::Checked(UINT Id) const {
  if (!Find(Id)) return false;
  const UINT State = GetMenuState(FHandle, Id, MF_BYCOMMAND);
  return State != static_cast<UINT>(-1) && (State & MF_CHECKED);
}

void TMenu::SetChecked(UINT Id, bool Value) {
  if (!Find(Id)) return;
  CheckMenuItem(FHandle, Id, MF_BYCOMMAND | (Value ? MF_CHECKED : MF_UNCHECKED));
  Changed();
}

std::wstring TMenu::Caption(UINT Id) const {
  std::wstring Result;
  if (!Find(Id)) return Result;
  const int Length = GetMenuStringW(FHandle, Id, nullptr, 0, MF_BYCOMMAND);
  if (Length <= 0) return Result;
  Result.resize(static_cast<size_t>(Length) + 1);
  Result.resize(
      static_cast<size_t>(GetMenuStringW(FHandle, Id, Result.data(), Length + 1, MF_BYCOMMAND)));
  return Result;
}

bool TMenu::Execute(UINT Id) {
  const TItem* Item = Find(Id);
  if (!Item || !Item->Action || !Enabled(Id)) return false;
  const TMenuAction Action = Item->Action;  // the action may change or free this menu
  try {
    Action();
  } catch (const std::exception& Error) {
    ReportWindowError(L"menu item", Error.what());
  } catch (...) {
    ReportWindowError(L"menu item", nullptr);
  }
  return true;
}

// ---- TMainMenu

TMainMenu::TMainMenu() : TMenu(CreateMenu(), true) {}

TMainMenu::~TMainMenu() { Detach(); }

bool TMainMenu::AttachTo(HWND Window) {
  Detach();
  if (!Window || !Handle()) return false;
  if (!SetWindowSubclass(Window, WindowProc, MenuSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    return false;
  if (!SetMenu(Window, Handle())) {
    RemoveWindowSubclass(Window, WindowProc, MenuSubclassId);
    return false;
  }
  FWindow = Window;
  return true;
}

void TMainMenu::Detach() {
  if (!FWindow) return;
  const HWND Window = std::exchange(FWindow, nullptr);
  if (GetMenu(Window) == Handle()) SetMenu(Window, nullptr);  // so the window leaves it alone
  RemoveWindowSubclass(Window, WindowProc, MenuSubclassId);
}

void TMainMenu::Changed() {
  if (FWindow) DrawMenuBar(FWindow);
}

LRESULT CALLBACK TMainMenu::WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam,
                                       UINT_PTR, DWORD_PTR Reference) {
  auto* Menu = reinterpret_cast<TMainMenu*>(Reference);
  switch (Msg) {
    case WM_COMMAND:  // from a menu: code 0 and no control
      if (HIWORD(WParam) == 0 && LParam == 0 && Menu->Execute(LOWORD(WParam))) return 0;
      break;
    case WM_DESTROY:  // the window would destroy its menu with itself
      Menu->Detach();
      break;
    default:
      break;
  }
  return DefSubclassProc(Window, Msg, WParam, LParam);
}

// ---- TPopupMenu

TPopupMenu::TPopupMenu() : TMenu(CreatePopupMenu(), true) {}

UINT TPopupMenu::Popup(HWND Owner, POINT ScreenPoint) {
  if (OnPopup) OnPopup();
  const UINT Id = static_cast<UINT>(TrackPopupMenu(
      Handle(), TPM_RETURNCMD | TPM_RIGHTBUTTON, ScreenPoint.x, ScreenPoint.y, 0, Owner, nullptr));
  // Lets the menu of a notification-area icon close when the user clicks elsewhere.
  if (Owner) PostMessageW(Owner, WM_NULL, 0, 0);
  if (Id) Execute(Id);
  return Id;
}
