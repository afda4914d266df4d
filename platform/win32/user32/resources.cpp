// Module resources: each module's scripts, found by type and name (ids or
// strings without regard to case). Data stays for the life of the program,
// as a mapped image's resources do; icons and cursors loaded from a module
// are shared handles.
#include "user32/resources.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "user32/dialog_template.h"

namespace {

// An id or an upper-cased name.
std::string Key(LPCSTR nameOrId) {
  if (IS_INTRESOURCE(nameOrId)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(nameOrId));
  std::string key(nameOrId);
  if (key.size() > 1 && key[0] == '#') return key;  // "#131" is the id 131
  for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return key;
}

struct Blob {
  std::vector<BYTE> Bytes;
};

struct ModuleResources {
  std::map<std::pair<std::string, std::string>, Blob*> Blobs;
  std::map<UINT, std::string> Strings;
  std::map<std::string, rc::Menu> Menus;
  std::map<std::string, rc::Image> Icons, Cursors;
};

struct IconObject {
  w32::user::IconImage Image;
  bool Shared = false;
};

struct Store {
  std::mutex Lock;
  std::map<HMODULE, ModuleResources> Modules;
  std::list<Blob> Blobs;  // stable addresses: HRSRC and HGLOBAL point at them
  std::map<std::pair<HMODULE, std::string>, IconObject*> SharedIcons;
  std::map<IconObject*, bool> Icons;
};

Store& S() {
  static Store* store = new Store;
  return *store;
}

HMODULE Normalize(HMODULE module) { return module == nullptr ? GetModuleHandleA(nullptr) : module; }

HICON LoadIconObject(HINSTANCE instance, LPCSTR name, bool cursor) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(S().Lock);
  // NULL instance: the system's own icons and cursors (IDC_ARROW, IDI_APPLICATION, ...).
  const HMODULE module = instance != nullptr ? instance : reinterpret_cast<HMODULE>(1);
  const std::string key = std::string(cursor ? "C" : "I") + Key(name);
  auto shared = S().SharedIcons.find({module, key});
  if (shared != S().SharedIcons.end()) return reinterpret_cast<HICON>(shared->second);
  w32::user::IconImage image;
  image.Cursor = cursor;
  if (instance != nullptr) {
    auto it = S().Modules.find(Normalize(instance));
    if (it == S().Modules.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    auto& table = cursor ? it->second.Cursors : it->second.Icons;
    auto found = table.find(Key(name));
    if (found == table.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    image.Width = found->second.width, image.Height = found->second.height;
    image.Argb = found->second.argb;
    image.HotSpot = found->second.hotSpot;
  } else if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto* icon = new IconObject{image, true};
  S().SharedIcons[{module, key}] = icon;
  S().Icons[icon] = true;
  return reinterpret_cast<HICON>(icon);
}

}  // namespace

bool rc::AddResourceScript(HMODULE module, const Script& script) {
  module = Normalize(module);
  std::lock_guard<std::mutex> guard(S().Lock);
  ModuleResources& r = S().Modules[module];
  auto addBlob = [&](LPCSTR type, WORD id, std::vector<BYTE> bytes) {
    S().Blobs.push_back(Blob{std::move(bytes)});
    r.Blobs[{Key(type), Key(MAKEINTRESOURCEA(id))}] = &S().Blobs.back();
  };
  for (const Dialog& d : script.dialogs) addBlob(RT_DIALOG, d.id, w32::user::BuildDialogTemplate(d));
  for (const Data& d : script.data) addBlob(d.type, d.id, d.bytes);
  for (const Menu& m : script.menus) {
    r.Menus[Key(MAKEINTRESOURCEA(m.id))] = m;
    addBlob(RT_MENU, m.id, {});
  }
  for (const Image& i : script.icons) {
    r.Icons[Key(MAKEINTRESOURCEA(i.id))] = i;
    addBlob(RT_GROUP_ICON, i.id, {});
  }
  for (const Image& i : script.cursors) {
    r.Cursors[Key(MAKEINTRESOURCEA(i.id))] = i;
    addBlob(RT_GROUP_CURSOR, i.id, {});
  }
  for (const String& s : script.strings) r.Strings[s.id] = s.text != nullptr ? s.text : "";
  return true;
}

namespace w32::user {

std::optional<rc::Menu> FindMenuResource(HMODULE module, LPCSTR name) {
  if (name == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Modules.find(Normalize(module));
  if (it == S().Modules.end()) return std::nullopt;
  auto menu = it->second.Menus.find(Key(name));
  if (menu == it->second.Menus.end()) return std::nullopt;
  return menu->second;
}

std::optional<IconImage> IconOf(HICON icon) {
  std::lock_guard<std::mutex> guard(S().Lock);
  auto* object = reinterpret_cast<IconObject*>(icon);
  if (S().Icons.count(object) == 0) return std::nullopt;
  return object->Image;
}

}  // namespace w32::user

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Modules.find(Normalize(module));
  if (it == S().Modules.end()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  auto blob = it->second.Blobs.find({Key(type), Key(name)});
  if (blob == it->second.Blobs.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(blob->second);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(resource);
}

LPVOID LockResource(HGLOBAL data) {
  if (data == nullptr) return nullptr;
  Blob* blob = reinterpret_cast<Blob*>(data);
  return blob->Bytes.empty() ? static_cast<LPVOID>(blob) : blob->Bytes.data();
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? static_cast<DWORD>(reinterpret_cast<Blob*>(resource)->Bytes.size()) : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Modules.find(Normalize(instance));
  if (it == S().Modules.end()) return 0;
  auto text = it->second.Strings.find(id);
  if (text == it->second.Strings.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const size_t n = std::min(text->second.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(buffer, text->second.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) { return LoadIconObject(instance, name, false); }
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return LoadIconObject(instance, name, true); }

BOOL DestroyIcon(HICON icon) {
  std::lock_guard<std::mutex> guard(S().Lock);
  auto* object = reinterpret_cast<IconObject*>(icon);
  if (S().Icons.count(object) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // shared handles live on, as Windows keeps them
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }
