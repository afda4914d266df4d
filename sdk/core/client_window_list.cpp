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

bool ReadCount(const PropertyAddress& a, DWORD* count) { return GetSetNamedValue(a, false, kCountName, count) != 0; }

// The non-null entries of the first `count` that read (only those still
// windows, when `windowsOnly`), in list order.
std::vector<DWORD> ListedEntries(const PropertyAddress& a, DWORD count, bool windowsOnly) {
  std::vector<DWORD> live;
  if (count > kMaxEntriesRead) count = kMaxEntriesRead;
  for (DWORD i = 0; i < count; ++i) {
    DWORD value = 0;
    if (ReadEntry(a, i, &value) && value != 0 && (!windowsOnly || IsWindow(AsWindow(value)))) live.push_back(value);
  }
  return live;
}

std::vector<DWORD> LiveEntries(const PropertyAddress& a, DWORD count) { return ListedEntries(a, count, true); }

bool IsServedCount(DWORD count) { return count >= 1 && count <= static_cast<DWORD>(kMaxClientWindows); }

void Post(const std::vector<DWORD>& windows, int code, HWND except) {
  for (DWORD value : windows) {
    if (AsWindow(value) == except) continue;
    PostMessageA(AsWindow(value), WM_KVI_NOTIFY, static_cast<WPARAM>(code), 0);
  }
}

void WriteList(const PropertyAddress& a, const std::vector<DWORD>& entries) {
  for (DWORD i = 0; i < entries.size(); ++i) WriteEntry(a, i, entries[i]);
  DWORD count = static_cast<DWORD>(entries.size());
  GetSetNamedValue(a, true, kCountName, &count);
}

}  // namespace

void AddClientWindow(const PropertyAddress& a, HWND window) {
  SelectedReadLock lock(kListLockName);
  DWORD count = 0;
  std::vector<DWORD> entries;
  if (ReadCount(a, &count)) entries = LiveEntries(a, count);
  entries.push_back(AsValue(window));
  if (entries.size() > static_cast<size_t>(kMaxClientWindows)) {
    entries.erase(entries.begin(), entries.end() - kMaxClientWindows);
  }
  WriteList(a, entries);
}

void RemoveClientWindow(const PropertyAddress& a, HWND window) {
  SelectedReadLock lock(kListLockName);
  DWORD count = 0;
  if (!ReadCount(a, &count) || !IsServedCount(count)) return;
  std::vector<DWORD> kept;
  bool found = false;
  for (DWORD i = 0; i < count; ++i) {
    DWORD value = 0;
    // Packing up to an unreadable entry and writing the count one lower
    // would list one entry twice and lose the last: the list stays whole.
    if (!ReadEntry(a, i, &value)) return;
    if (value == AsValue(window)) {
      found = true;
    } else {
      kept.push_back(value);
    }
  }
  // The count is that of the entries kept: one lower for a window listed
  // twice would leave a stale copy of it in the list.
  if (found) WriteList(a, kept);
}

void NotifyClientWindows(const PropertyAddress& a, int code) {
  DWORD count = 0;
  if (ReadCount(a, &count) && IsServedCount(count)) Post(LiveEntries(a, count), code, nullptr);
}

void PostToClientWindows(const PropertyAddress& a, int code, HWND except) {
  DWORD count = 0;
  if (ReadCount(a, &count)) Post(LiveEntries(a, count), code, except);
}

void PostToEveryListedEntry(const PropertyAddress& a, int code) {
  DWORD count = 0;
  if (ReadCount(a, &count)) Post(ListedEntries(a, count, false), code, nullptr);
}

}  // namespace kvsdk
