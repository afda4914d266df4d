// Module resources: each module's scripts, found by type and name (ids or
// strings without regard to case). Data stays for the life of the program,
// as a mapped image's resources do; icons and cursors loaded from a module
// are shared handles. Icon and cursor handles are small numbers, as USER's
// are: a program that passes one through a 32-bit value (SetClassLong with
// GCL_HCURSOR) keeps it whole.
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
  // An integer id becomes "#" plus its decimal value. So MAKEINTRESOURCE(131) and the string
  // "#131" give the same key.
  if (IS_INTRESOURCE(nameOrId)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(nameOrId));
  std::string key(nameOrId);
  // The size check means a bare "#" is not treated as an id and is upper-cased like any name.
  if (key.size() > 1 && key[0] == '#') return key;  // "#131" is the id 131
  // Names compare without case: "MyIcon" and "MYICON" share one key.
  for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return key;
}

// The bytes behind an HRSRC and its HGLOBAL. Menus, icons and cursors get a Blob with no bytes, so
// FindResource still finds them.
struct Blob {
  std::vector<BYTE> Bytes;
};

struct ModuleResources {
  // Keyed by (type key, name key), both built by Key. The values point into Store::Blobs.
  std::map<std::pair<std::string, std::string>, Blob*> Blobs;
  std::map<UINT, std::string> Strings;
  std::map<std::string, rc::Menu> Menus;
  std::map<std::string, rc::Image> Icons, Cursors;
};

// Apart from the GDI objects' handles, below 2^31 so a LONG holds one.
constexpr uintptr_t kFirstIcon = 0x30000000;

// Every call that reads Modules, SharedIcons or Icons takes Lock first.
struct Store {
  std::mutex Lock;
  std::map<HMODULE, ModuleResources> Modules;
  std::list<Blob> Blobs;  // stable addresses: HRSRC and HGLOBAL point at them
  // Maps (module, "I" or "C" plus key) to a handle, so loading the same icon twice returns the
  // same handle.
  std::map<std::pair<HMODULE, std::string>, uintptr_t> SharedIcons;
  std::map<uintptr_t, w32::user::IconImage> Icons;
  // Handles grow by 4 from kFirstIcon and are never reused.
  uintptr_t NextIcon = kFirstIcon;
};

Store& S() {
  // Allocated once and never freed, so it stays usable from atexit handlers and static
  // destructors.
  static Store* store = new Store;
  return *store;
}

// A null module means the program's own image, as GetModuleHandleA(nullptr) gives it.
HMODULE Normalize(HMODULE module) { return module == nullptr ? GetModuleHandleA(nullptr) : module; }

// Serves both LoadIconA and LoadCursorA. A cached handle is returned first. Otherwise a new handle
// is minted, from the module's image or, for a null instance, from a system id.
HICON LoadIconObject(HINSTANCE instance, LPCSTR name, bool cursor) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(S().Lock);
  // NULL instance: the system's own icons and cursors (IDC_ARROW, IDI_APPLICATION, ...).
  const HMODULE module = instance != nullptr ? instance : reinterpret_cast<HMODULE>(1);
  // The prefix keeps an icon and a cursor with the same name apart: "I#1" versus "C#1".
  const std::string key = std::string(cursor ? "C" : "I") + Key(name);
  auto shared = S().SharedIcons.find({module, key});
  if (shared != S().SharedIcons.end()) return reinterpret_cast<HICON>(shared->second);
  // Stops before handles reach 2^31, so each handle stays positive in a LONG. A handle cached
  // earlier is still returned after this point.
  if (S().NextIcon >= 0x7FFFFFF0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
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
    const auto& pixels = found->second.pixels;
    // Pixels are copied only when their count matches Width x Height, e.g. 1024 for 32x32.
    // Otherwise Pixels stays empty and the flat Argb colour stands in.
    if (image.Width > 0 && image.Height > 0 && pixels.size() == static_cast<size_t>(image.Width) * image.Height) {
      image.Pixels = pixels;
    }
  } else if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  } else {
    // The id's low word is kept, e.g. 32512 for IDC_ARROW.
    image.SystemId = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  }
  const uintptr_t handle = S().NextIcon;
  S().NextIcon += 4;
  // Failed loads return before this point and are never cached.
  S().SharedIcons[{module, key}] = handle;
  S().Icons[handle] = image;
  return reinterpret_cast<HICON>(handle);
}

}  // namespace

// Merges a script into the module's tables. A repeated id replaces the map entry. The old Blob
// stays in Store::Blobs, so HRSRCs handed out earlier still point at valid memory.
bool rc::AddResourceScript(HMODULE module, const Script& script) {
  module = Normalize(module);
  std::lock_guard<std::mutex> guard(S().Lock);
  ModuleResources& r = S().Modules[module];
  auto addBlob = [&](LPCSTR type, WORD id, std::vector<BYTE> bytes) {
    S().Blobs.push_back(Blob{std::move(bytes)});
    r.Blobs[{Key(type), Key(MAKEINTRESOURCEA(id))}] = &S().Blobs.back();
  };
  // Dialogs are stored as template bytes built from the script, and LockResource hands those bytes
  // out.
  for (const Dialog& d : script.dialogs) addBlob(RT_DIALOG, d.id, w32::user::BuildDialogTemplate(d));
  for (const Data& d : script.data) addBlob(d.type, d.id, d.bytes);
  for (const Menu& m : script.menus) {
    r.Menus[Key(MAKEINTRESOURCEA(m.id))] = m;
    // The empty blob exists only so FindResourceA reports the menu. Its contents are read from
    // Menus.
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
  // A null text is stored as the empty string.
  for (const String& s : script.strings) r.Strings[s.id] = s.text != nullptr ? s.text : "";
  return true;
}

namespace w32::user {

// Returns a copy taken under the lock, so later script additions do not change it.
std::optional<rc::Menu> FindMenuResource(HMODULE module, LPCSTR name) {
  if (name == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Modules.find(Normalize(module));
  if (it == S().Modules.end()) return std::nullopt;
  auto menu = it->second.Menus.find(Key(name));
  if (menu == it->second.Menus.end()) return std::nullopt;
  return menu->second;
}

// Returns a copy of the image. Handles never leave Icons, so a handle once issued always resolves.
std::optional<IconImage> IconOf(HICON icon) {
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it == S().Icons.end()) return std::nullopt;
  return it->second;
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
  // The HRSRC is the Blob's address. LoadResource passes it on unchanged as the HGLOBAL.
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
  // An empty blob yields its own address rather than null, so a lock that succeeds is never null.
  // SizeofResource reports 0 for such a blob.
  return blob->Bytes.empty() ? static_cast<LPVOID>(blob) : blob->Bytes.data();
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource != nullptr ? static_cast<DWORD>(reinterpret_cast<Blob*>(resource)->Bytes.size()) : 0;
}

// Nothing is released: each Blob lives as long as the Store.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared first, so every failure after the argument check leaves an empty string.
  buffer[0] = '\0';
  std::lock_guard<std::mutex> guard(S().Lock);
  auto it = S().Modules.find(Normalize(instance));
  if (it == S().Modules.end()) return 0;
  auto text = it->second.Strings.find(id);
  if (text == it->second.Strings.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // The copy is cut to leave room for the terminator. With maxCount 5 and text "Hello", "Hell" is
  // copied and 4 returned.
  const size_t n = std::min(text->second.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(buffer, text->second.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) { return LoadIconObject(instance, name, false); }
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return LoadIconObject(instance, name, true); }

BOOL DestroyIcon(HICON icon) {
  std::lock_guard<std::mutex> guard(S().Lock);
  // Only handles this Store issued are accepted. Nothing is erased, so the handle keeps working
  // afterwards.
  if (S().Icons.count(reinterpret_cast<uintptr_t>(icon)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // shared handles live on, as Windows keeps them
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }
