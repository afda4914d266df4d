// Device notifications: windows register for device interface classes or
// for an opened device handle, and every notice of the machine's PnP manager
// (an interface enabled or disabled, the device tree changed) reaches them as
// WM_DEVICECHANGE with the record Windows broadcasts; a handle's window hears
// of its device's removal. Each goes through the window's queue like a
// notify message, so a bus reporting on any thread never waits for a program.
#include <dbt.h>
#include <ksim/pnp_notices.h>
#include <w32sim/user.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <list>
#include <mutex>

#include "base/device_io.h"
#include "user32/device_notifications.h"
#include "user32/message_queue.h"
#include "user32/window_station.h"

using namespace w32::user;

namespace {

struct Registration {
  uint32_t Window;
  // When set, the registration hears interface notices of every class and Category is not
  // compared; it is false for handle registrations.
  bool AllClasses;
  GUID Category;
  HANDLE Handle = nullptr;  // set for an opened device
  std::string Path;         // that device's path, upper-cased
};

// Converts byte by byte through unsigned char, because passing a negative char to toupper is
// undefined. Both the registered path and the notice's link go through it, so their comparison
// ignores ASCII case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Under StationLock. Addresses of the entries are the HDEVNOTIFY values.
std::list<Registration>& Registrations() {
  // Allocated once and never destroyed, so it stays usable during static destruction. std::list
  // keeps every element's address stable while others are added or erased, which lets the element
  // addresses serve as handles.
  static auto* registrations = new std::list<Registration>;
  return *registrations;
}

// Queues WM_DEVICECHANGE on the window's thread without asking for a reply, so the caller never
// waits for the window procedure.
void Notify(uint32_t window, WPARAM event, std::vector<uint8_t> record) {
  HWND hwnd = ToHwnd(window);
  const DWORD thread = WindowThread(hwnd);
  // A thread of 0 means the window has no owning thread any more, and the notice is dropped.
  if (thread == 0) return;
  auto sent = std::make_shared<SentMessage>();
  sent->Window = hwnd;
  sent->Message = WM_DEVICECHANGE;
  sent->WParam = event;
  sent->WantsReply = false;
  // An empty record, as for DBT_DEVNODES_CHANGED, leaves lParam as a plain zero instead of a
  // pointer to a payload.
  if (!record.empty()) {
    sent->Payload = std::move(record);
    sent->LParamIsPayload = true;
  }
  LRESULT ignored;
  SendToOtherThread(hwnd, thread, sent, 0, &ignored);
}

void BroadcastInterface(const GUID& category, const std::string& name, WPARAM event) {
  // dbcc_size covers the header plus the name and its terminator. For example, an 8-character link
  // gives offsetof(dbcc_name) + 9.
  const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1;
  // The buffer is never smaller than the whole structure, even when dbcc_size reports less for a
  // short name.
  std::vector<uint8_t> record(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)), 0);
  DEV_BROADCAST_DEVICEINTERFACE_A header{};
  header.dbcc_size = static_cast<DWORD>(size);
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header.dbcc_classguid = category;
  std::memcpy(record.data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
  std::memcpy(record.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name.c_str(), name.size() + 1);
  // Recipients are gathered under StationLock and messaged only after it is released, so no
  // queueing happens while the lock is held.
  std::vector<uint32_t> targets;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> handles;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    const std::string path = Upper(name);
    for (Registration& r : Registrations()) {
      // Class registrations match on category or all-classes. Handle registrations never receive
      // interface records.
      if (r.Handle == nullptr && (r.AllClasses || r.Category == category)) targets.push_back(r.Window);
      // A handle's window hears only of removal, and only when its stored upper-cased path equals
      // the link's.
      if (r.Handle != nullptr && event == DBT_DEVICEREMOVECOMPLETE && r.Path == path) {
        DEV_BROADCAST_HANDLE removed{};
        removed.dbch_size = sizeof removed;
        removed.dbch_devicetype = DBT_DEVTYP_HANDLE;
        removed.dbch_handle = r.Handle;
        // This pointer is the same value RegisterDeviceNotificationA returned for the entry, so
        // the window can match the notice to its registration.
        removed.dbch_hdevnotify = &r;
        std::vector<uint8_t> bytes(sizeof removed);
        std::memcpy(bytes.data(), &removed, sizeof removed);
        handles.emplace_back(r.Window, std::move(bytes));
      }
    }
  }
  // Every class listener gets its own copy of the same record.
  for (uint32_t window : targets) Notify(window, event, record);
  for (auto& [window, bytes] : handles) Notify(window, event, std::move(bytes));
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  // Characters at or above 0x80 become '?', so links differing only there compare equal.
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

void OnPnpNotice(const ksim::PnpNotice& notice) {
  switch (notice.Kind) {
    case ksim::PnpNoticeKind::InterfaceArrival:
      BroadcastInterface(notice.Category, Narrow(notice.SymbolicLink), DBT_DEVICEARRIVAL);
      break;
    case ksim::PnpNoticeKind::InterfaceRemoval:
      BroadcastInterface(notice.Category, Narrow(notice.SymbolicLink), DBT_DEVICEREMOVECOMPLETE);
      break;
    case ksim::PnpNoticeKind::DeviceTreeChanged:
      w32sim::BroadcastDeviceTreeChanged();
      break;
    case ksim::PnpNoticeKind::FiltersConnected:
      // FiltersConnected notices are dropped here.
      break;  // Core Audio's own concern: no window hears of it
  }
}

}  // namespace

namespace w32::user {

void ListenToPnpNotices() {
  // Function-local static initialization runs once, even with concurrent callers, so the listener
  // is added a single time.
  static const int cookie = ksim::AddPnpListener(OnPnpNotice);
  (void)cookie;
}

}  // namespace w32::user

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  // Each registration call makes sure PnP notices are being forwarded.
  ListenToPnpNotices();
  // Any flag other than DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, including the service-handle flag, is
  // rejected.
  if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0 || (flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0) {
    // Our programs are not services: only windows receive notifications.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (filter == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  DEV_BROADCAST_HDR header;
  // The common header is read first to learn which filter structure follows.
  std::memcpy(&header, filter, sizeof(header));
  if (header.dbch_devicetype == DBT_DEVTYP_HANDLE) {
    // A handle filter must at least reach dbch_eventguid; only the bytes before that field are
    // copied.
    if (header.dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    DEV_BROADCAST_HANDLE request{};
    std::memcpy(&request, filter, offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid));
    std::string path;
    // The device's path is looked up before taking the lock. It is later matched against interface
    // links on removal.
    if (!w32::detail::DevicePathOf(request.dbch_handle, &path)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(StationLock());
    HWND window = static_cast<HWND>(recipient);
    if (FindWindowLocked(window) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    Registrations().push_back({ToHandle(window), false, {}, request.dbch_handle, Upper(path)});
    // The new entry's address becomes the HDEVNOTIFY.
    return &Registrations().back();
  }
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header.dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  DEV_BROADCAST_DEVICEINTERFACE_A request{};
  std::memcpy(&request, filter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
  std::lock_guard<std::mutex> guard(StationLock());
  HWND window = static_cast<HWND>(recipient);
  if (FindWindowLocked(window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Registrations().push_back(
      {ToHandle(window), (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, request.dbcc_classguid, nullptr, {}});
  return &Registrations().back();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> guard(StationLock());
  auto& all = Registrations();
  // Linear search by address. An unknown or already removed handle fails with
  // ERROR_INVALID_HANDLE.
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (&*it == handle) {
      all.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void w32sim::BroadcastInterfaceArrival(const GUID& category, const std::string& symbolicLink) {
  BroadcastInterface(category, symbolicLink, DBT_DEVICEARRIVAL);
}

void w32sim::BroadcastInterfaceRemoval(const GUID& category, const std::string& symbolicLink) {
  BroadcastInterface(category, symbolicLink, DBT_DEVICEREMOVECOMPLETE);
}

// Goes to every top-level window, registered or not, with no record attached.
void w32sim::BroadcastDeviceTreeChanged() {
  std::vector<uint32_t> targets;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    targets = TopLevelWindowsLocked();
  }
  for (uint32_t window : targets) Notify(window, DBT_DEVNODES_CHANGED, {});
}

size_t w32sim::DeviceNotificationCount() {
  std::lock_guard<std::mutex> guard(StationLock());
  return Registrations().size();
}
