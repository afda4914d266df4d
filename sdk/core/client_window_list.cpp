// The shared client-window list. Its read-modify-write runs under a
// machine-wide lock so two programs registering at once lose no entry.
#include "sdk/core/client_window_list.h"

#include <cstdio>
#include <vector>

#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {

constexpr char kCountName[] = "InstCount";
constexpr char kListLockName[] = "KvDeviceClientWindows";
// Entries a walk reads at most, whatever count another writer left.
constexpr DWORD kMaxEntriesRead = 64;

HWND AsWindow(DWORD value) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)); }
DWORD AsValue(HWND window) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window)); }

bool ReadEntry(const PropertyAddress& a, DWORD index, DWORD* value) {
  char name[16];
  std::snprintf(name, sizeof name, "Inst%u", index);
  return GetSetNamedValue(a, false, name, value) != 0;
}

void WriteEntry(const PropertyAddress& a, DWORD index, DWORD value) {
  char name[16];
  std::snprintf(name, sizeof name, "Inst%u", index);
  GetSetNamedValue(a, true, name, &value);
}

// The listed windows that are still windows, in list order.
std::vector<DWORD> LiveEntries(const PropertyAddress& a) {
  std::vector<DWORD> live;
  DWORD count = 0;
  if (!GetSetNamedValue(a, false, kCountName, &count)) return live;
  if (count > kMaxEntriesRead) count = kMaxEntriesRead;
  for (DWORD i = 0; i < count; ++i) {
    DWORD value = 0;
    if (ReadEntry(a, i, &value) && value != 0 && IsWindow(AsWindow(value))) live.push_back(value);
  }
  return live;
}

void WriteList(const PropertyAddress& a, const std::vector<DWORD>& entries) {
  for (DWORD i = 0; i < entries.size(); ++i) WriteEntry(a, i, entries[i]);
  DWORD count = static_cast<DWORD>(entries.size());
  GetSetNamedValue(a, true, kCountName, &count);
}

}  // namespace

void AddClientWindow(const PropertyAddress& a, HWND window) {
  SelectedReadLock lock(kListLockName);
  std::vector<DWORD> entries = LiveEntries(a);
  entries.push_back(AsValue(window));
  if (entries.size() > static_cast<size_t>(kMaxClientWindows)) {
    entries.erase(entries.begin(), entries.end() - kMaxClientWindows);
  }
  WriteList(a, entries);
}

void RemoveClientWindow(const PropertyAddress& a, HWND window) {
  SelectedReadLock lock(kListLockName);
  DWORD count = 0;
  if (!GetSetNamedValue(a, false, kCountName, &count)) return;
  if (count > kMaxEntriesRead) count = kMaxEntriesRead;
  std::vector<DWORD> kept;
  bool found = false;
  for (DWORD i = 0; i < count; ++i) {
    DWORD value = 0;
    if (!ReadEntry(a, i, &value)) return;  // a list it cannot read whole stays as it is
    if (value == AsValue(window)) {
      found = true;
    } else {
      kept.push_back(value);
    }
  }
  if (found) WriteList(a, kept);
}

void PostToClientWindows(const PropertyAddress& a, int code, HWND except) {
  for (DWORD value : LiveEntries(a)) {
    if (AsWindow(value) == except) continue;
    PostMessageA(AsWindow(value), WM_KVI_NOTIFY, static_cast<WPARAM>(code), 0);
  }
}

}  // namespace kvsdk
