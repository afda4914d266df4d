// Menus: items with ids, texts, states and submenus, built by calls or loaded
// from a module's menu resource, and TrackPopupMenu: a choice scripted for
// it (w32sim::ScriptMenuChoices) is taken at once; otherwise the menu shows
// on the screen for a person to choose from (menu_tracking), and without a
// screen it is dismissed.
#include <w32sim/user.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "user32/menu_tracking.h"
#include "user32/resources.h"

namespace {

struct MenuObject;

struct MenuItem {
  std::string Text;
  UINT_PTR Id = 0;
  UINT Flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP, MF_DEFAULT
  MenuObject* Popup = nullptr;
};

struct MenuObject {
  std::vector<MenuItem> Items;
};

struct Menus {
  std::mutex Lock;
  std::set<MenuObject*> Live;
  std::deque<UINT> Choices;
  std::vector<w32sim::ShownMenu> Shown;
};

Menus& M() {
  static auto* menus = new Menus;
  return *menus;
}

MenuObject* Live(HMENU menu) {
  auto* object = reinterpret_cast<MenuObject*>(menu);
  return M().Live.count(object) != 0 ? object : nullptr;
}

// The item by command (searching submenus) or by position, with the menu holding it.
MenuItem* Locate(MenuObject* menu, UINT item, UINT flags) {
  // Only the top menu is indexed by position, while a lookup by command walks submenus
  // depth-first, so with duplicate ids the earliest one in that order wins. Popup items are never
  // matched by id, because their Id is not a command.
  if (menu == nullptr) return nullptr;
  if (flags & MF_BYPOSITION) return item < menu->Items.size() ? &menu->Items[item] : nullptr;
  for (MenuItem& i : menu->Items) {
    if (!(i.Flags & MF_POPUP) && i.Id == item) return &i;
    if (i.Popup != nullptr) {
      if (MenuItem* found = Locate(i.Popup, item, flags)) return found;
    }
  }
  return nullptr;
}

// Locate's search, but it returns the menu that holds the item and writes the item's index there,
// so callers can insert or erase in place in the right submenu.
MenuObject* LocateOwner(MenuObject* menu, UINT item, UINT flags, size_t* index) {
  if (menu == nullptr) return nullptr;
  if (flags & MF_BYPOSITION) {
    *index = item;
    return item < menu->Items.size() ? menu : nullptr;
  }
  for (size_t k = 0; k < menu->Items.size(); ++k) {
    MenuItem& i = menu->Items[k];
    if (!(i.Flags & MF_POPUP) && i.Id == item) {
      *index = k;
      return menu;
    }
    // A null Popup returns at once, so plain items cost nothing here.
    if (MenuObject* found = LocateOwner(i.Popup, item, flags, index)) return found;
  }
  return nullptr;
}

// Only the six state bits listed on MenuItem::Flags are kept; MF_BYPOSITION and the rest are
// dropped. For MF_POPUP the id carries an HMENU, and a handle that is not live leaves Popup null
// while MF_POPUP stays set. A separator never gets text.
MenuItem MakeItem(UINT flags, UINT_PTR id, LPCSTR text) {
  MenuItem item;
  item.Flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_DEFAULT);
  if (flags & MF_POPUP) {
    item.Popup = Live(reinterpret_cast<HMENU>(id));
  } else {
    item.Id = id;
  }
  if (!(flags & MF_SEPARATOR) && text != nullptr) item.Text = text;
  return item;
}

// The erase from Live comes first, so a submenu reached twice, or a handle already freed, is
// deleted at most once. Destroying a menu bar frees every submenu beneath it.
void Free(MenuObject* menu) {
  if (menu == nullptr || M().Live.erase(menu) == 0) return;
  for (MenuItem& i : menu->Items) Free(i.Popup);
  delete menu;
}

// The caller holds Lock. Each entry with a non-empty popup list becomes an MF_POPUP item with a
// freshly built, separately live submenu. Resource flags are copied unmasked.
MenuObject* Build(const std::vector<rc::MenuEntry>& entries) {
  auto* menu = new MenuObject;
  M().Live.insert(menu);
  for (const rc::MenuEntry& e : entries) {
    MenuItem item;
    item.Flags = e.flags;
    if (e.text != nullptr) item.Text = e.text;
    if (!e.popup.empty()) {
      item.Flags |= MF_POPUP;
      item.Popup = Build(e.popup);
    } else {
      item.Id = e.id;
    }
    menu->Items.push_back(item);
  }
  return menu;
}

bool Choosable(MenuObject* menu, UINT id) {
  MenuItem* item = Locate(menu, id, MF_BYCOMMAND);
  // An absent id counts as not choosable, as do grayed, disabled and separator items found
  // anywhere in the tree.
  return item != nullptr && !(item->Flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR));
}

// Records only the menu's own items, not its submenus; a popup item records Id 0.
void Record(MenuObject* menu, std::vector<w32sim::ShownMenuItem>& out) {
  for (const MenuItem& i : menu->Items) {
    out.push_back({i.Text, static_cast<UINT>(i.Id), i.Flags});
  }
}

}  // namespace

// The handle is the MenuObject's address, and it stays valid only while it is in Live.
HMENU CreateMenu() {
  std::lock_guard<std::mutex> guard(M().Lock);
  auto* menu = new MenuObject;
  M().Live.insert(menu);
  return reinterpret_cast<HMENU>(menu);
}

// Menu bars and popups are the same object here.
HMENU CreatePopupMenu() { return CreateMenu(); }

// The resource is looked up before Lock is taken; the whole tree is then built under one hold of
// it.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  std::optional<rc::Menu> menu = w32::user::FindMenuResource(instance, name);
  if (!menu) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(M().Lock);
  return reinterpret_cast<HMENU>(Build(menu->entries));
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuObject* object = Live(menu);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  Free(object);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(M().Lock);
  return Live(menu) != nullptr;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> guard(M().Lock);
  // A negative or out-of-range position, or an item with no submenu, gives null.
  MenuItem* item = position >= 0 ? Locate(Live(menu), static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  return item != nullptr ? reinterpret_cast<HMENU>(item->Popup) : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuObject* object = Live(menu);
  return object != nullptr ? static_cast<int>(object->Items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuItem* item = position >= 0 ? Locate(Live(menu), static_cast<UINT>(position), MF_BYPOSITION) : nullptr;
  // Popup items, bad positions and invalid handles all give (UINT)-1.
  return item != nullptr && !(item->Flags & MF_POPUP) ? static_cast<UINT>(item->Id) : static_cast<UINT>(-1);
}

// With no buffer this returns the full text length, terminator excluded. Otherwise it copies at
// most maxCount-1 characters and terminates them: "Open" with maxCount 3 gives "Op" and returns 2.
// A missing item also returns 0.
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int maxCount, UINT flags) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuItem* found = Locate(Live(menu), item, flags);
  if (found == nullptr) return 0;
  if (text == nullptr || maxCount <= 0) return static_cast<int>(found->Text.size());
  const size_t n = std::min(found->Text.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(text, found->Text.data(), n);
  text[n] = '\0';
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuItem* found = Locate(Live(menu), item, flags);
  if (found == nullptr) return static_cast<UINT>(-1);
  UINT state = found->Flags & ~static_cast<UINT>(MF_POPUP);
  // A submenu's item count goes into bits 8 and up: with 3 items the state is MF_POPUP | 0x0300
  // plus the item's own bits.
  if (found->Popup != nullptr) state |= MF_POPUP | (static_cast<UINT>(found->Popup->Items.size()) << 8);
  return state;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR text) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuObject* object = Live(menu);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Position (UINT)-1 appends to this menu itself.
  size_t at = object->Items.size();
  MenuObject* holder = object;
  if (position != static_cast<UINT>(-1)) {
    // By command the new item goes before the item with that id, in whichever submenu holds it.
    holder = LocateOwner(object, position, flags, &at);
    if (holder == nullptr) {
      // An unknown command id returns FALSE without setting a last error, while an out-of-range
      // position appends instead.
      if (!(flags & MF_BYPOSITION)) return FALSE;
      holder = object, at = object->Items.size();
    }
  }
  holder->Items.insert(holder->Items.begin() + static_cast<ptrdiff_t>(at), MakeItem(flags, idNewItem, text));
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR text) {
  // MF_BYPOSITION is forced so the (UINT)-1 position takes InsertMenuA's append path.
  return InsertMenuA(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idNewItem, text);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR text) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuItem* found = Locate(Live(menu), position, flags);
  if (found == nullptr) return FALSE;
  // Everything else about the item (text, id, submenu, states) is replaced; only its default mark
  // carries over.
  const UINT keep = found->Flags & MF_DEFAULT;
  *found = MakeItem(flags, idNewItem, text);
  found->Flags |= keep;
  return TRUE;
}

// The item's submenu is not freed here and stays live; DeleteMenu frees it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard<std::mutex> guard(M().Lock);
  size_t at = 0;
  MenuObject* holder = LocateOwner(Live(menu), position, flags, &at);
  if (holder == nullptr) return FALSE;
  holder->Items.erase(holder->Items.begin() + static_cast<ptrdiff_t>(at));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard<std::mutex> guard(M().Lock);
  size_t at = 0;
  MenuObject* holder = LocateOwner(Live(menu), position, flags, &at);
  if (holder == nullptr) return FALSE;
  Free(holder->Items[at].Popup);
  holder->Items.erase(holder->Items.begin() + static_cast<ptrdiff_t>(at));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> guard(M().Lock);
  // The check flags double as lookup flags, so MF_BYPOSITION in them selects by position. The
  // previous MF_CHECKED bit is returned.
  MenuItem* found = Locate(Live(menu), item, check);
  if (found == nullptr) return static_cast<DWORD>(-1);
  const DWORD old = found->Flags & MF_CHECKED;
  found->Flags = (found->Flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuItem* found = Locate(Live(menu), item, enable);
  if (found == nullptr) return -1;
  // Returns the item's previous gray and disabled bits, or -1 when the item is not found.
  const BOOL old = static_cast<BOOL>(found->Flags & (MF_GRAYED | MF_DISABLED));
  found->Flags = (found->Flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuObject* object = Live(menu);
  if (object == nullptr) return FALSE;
  // Item (UINT)-1 clears the default mark from this menu's own items.
  if (item == static_cast<UINT>(-1)) {
    for (MenuItem& i : object->Items) i.Flags &= ~static_cast<UINT>(MF_DEFAULT);
    return TRUE;
  }
  size_t at = 0;
  MenuObject* holder = byPosition ? (item < object->Items.size() ? (at = item, object) : nullptr)
                                  : LocateOwner(object, item, MF_BYCOMMAND, &at);
  if (holder != object) return FALSE;  // the default is one of this menu's own items
  // Clearing first keeps at most one default item per menu.
  for (MenuItem& i : object->Items) i.Flags &= ~static_cast<UINT>(MF_DEFAULT);
  object->Items[at].Flags |= MF_DEFAULT;
  return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
  std::lock_guard<std::mutex> guard(M().Lock);
  MenuObject* object = Live(menu);
  if (object == nullptr) return static_cast<UINT>(-1);
  for (size_t k = 0; k < object->Items.size(); ++k) {
    // The first marked item wins. By command it returns the item's Id, which is 0 for a popup
    // item.
    if (object->Items[k].Flags & MF_DEFAULT) return byPosition ? static_cast<UINT>(k) : static_cast<UINT>(object->Items[k].Id);
  }
  return static_cast<UINT>(-1);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  // IsMenu is asked again to choose which handle the error names.
  if (!IsMenu(menu) || !IsWindow(owner)) {
    SetLastError(IsMenu(menu) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // These sends happen before Lock is taken and before the items are read. The owner can then
  // change item states in WM_INITMENUPOPUP, and its window procedure can call menu functions that
  // take the non-recursive Lock without locking it twice.
  SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
  SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  UINT choice = 0;
  bool scripted = false;
  w32sim::ShownMenu shown{x, y, flags, {}, 0};
  {
    std::lock_guard<std::mutex> guard(M().Lock);
    if (MenuObject* object = Live(menu)) Record(object, shown.Items);
    // A scripted choice is used up even when it cannot be chosen. Then choice stays 0: a scripted
    // 42 that is grayed acts as a dismissal and posts no WM_COMMAND.
    if (!M().Choices.empty()) {
      scripted = true;
      const UINT wanted = M().Choices.front();
      M().Choices.pop_front();
      if (Choosable(Live(menu), wanted)) choice = wanted;
    }
  }
  // Runs with Lock released, because the on-screen loop lasts until a person chooses or dismisses.
  if (!scripted) choice = w32::user::TrackMenuOnScreen(menu, flags, x, y, owner);
  {
    std::lock_guard<std::mutex> guard(M().Lock);
    shown.Choice = choice;
    M().Shown.push_back(shown);
  }
  SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
  // With TPM_RETURNCMD the command itself is returned, 0 on dismissal, and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  // The command is posted, not sent, so the owner sees it after this returns. TRUE comes back even
  // when the menu was dismissed.
  if (choice != 0 && !(flags & TPM_NONOTIFY)) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
  return TRUE;
}

// Appended to whatever is already queued; one is used by each TrackPopupMenu, in order.
void w32sim::ScriptMenuChoices(const std::vector<UINT>& commands) {
  std::lock_guard<std::mutex> guard(M().Lock);
  M().Choices.insert(M().Choices.end(), commands.begin(), commands.end());
}

std::vector<w32sim::ShownMenu> w32sim::TakeShownMenus() {
  std::lock_guard<std::mutex> guard(M().Lock);
  std::vector<ShownMenu> shown;
  shown.swap(M().Shown);
  // Unused scripted choices are dropped along with the record.
  M().Choices.clear();
  return shown;
}

size_t w32sim::LiveMenuCount() {
  std::lock_guard<std::mutex> guard(M().Lock);
  // Submenus count too, each as its own live object.
  return M().Live.size();
}
