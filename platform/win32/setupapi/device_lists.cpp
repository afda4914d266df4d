// SetupDi device lists: device nodes by setup class, or device interfaces by
// category (or one by its path) with the nodes that own them, taken when the
// list is made; and the driver key of a listed device.
#include <objbase.h>
#include <setupapi.h>

#include <pcsim/portcls.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "base/ansi_text.h"
#include "base/device_tree.h"

using namespace w32::detail;

namespace {

// SP_DEVICE_INTERFACE_DATA.Reserved carries this entry's index plus one, so a zero Reserved never
// names an entry.
struct InterfaceEntry {
  GUID category;
  std::u16string path;
  size_t device;  // index into the list's devices
};

// Holds node copies taken when the list is made, so later tree changes are not seen. Interface
// entries refer to devices by index, so devices is only ever appended to.
struct DeviceInfoList {
  std::vector<DeviceNode> devices;
  std::vector<InterfaceEntry> interfaces;
};

std::mutex g_lock;
// Every live list handed out as an HDEVINFO. Handles are looked up here under g_lock, so a
// destroyed or unknown handle gets ERROR_INVALID_HANDLE.
std::set<DeviceInfoList*> g_lists;

DeviceInfoList* ListOf(HDEVINFO set) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* list = static_cast<DeviceInfoList*>(set);
  if (g_lists.count(list) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return list;
}

// The index of the device a SP_DEVINFO_DATA names in the list.
bool DeviceIndex(const DeviceInfoList& list, const SP_DEVINFO_DATA* data, size_t* index) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  for (size_t i = 0; i < list.devices.size(); ++i) {
    // Devices are matched by DevInst, not by position, so SP_DEVINFO_DATA from another list naming
    // the same node also resolves here.
    if (list.devices[i].devInst == data->DevInst) {
      *index = i;
      return true;
    }
  }
  SetLastError(ERROR_NO_SUCH_DEVINST);
  return false;
}

void FillDevInfo(const DeviceNode& node, PSP_DEVINFO_DATA data) {
  data->ClassGuid = node.classGuid;
  data->DevInst = node.devInst;
  data->Reserved = 0;
}

// Copies bytes into a caller's buffer by SetupAPI's size rules.
BOOL Deliver(const std::string& bytes, PBYTE buffer, DWORD size, PDWORD requiredSize) {
  // requiredSize is set before any check, so it holds the full size even when the call fails. A
  // null buffer with size 0 is the size query, which ends in ERROR_INSUFFICIENT_BUFFER unless the
  // data is empty.
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(bytes.size());
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (size < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  return TRUE;
}

// The device whose instance id the interface path carries ("\\?\<id with #>#{...").
bool OwnsPath(const DeviceNode& node, const std::u16string& path) {
  std::u16string id = node.instanceId;
  for (char16_t& c : id) {
    // Backslashes in the id become '#', as in interface paths. For example, ROOT\MEDIA\0000
    // becomes ROOT#MEDIA#0000 and matches \\?\root#media#0000#{...} from index 4 without case,
    // with '#' required right after.
    if (c == u'\\') c = u'#';
  }
  return path.size() > 4 + id.size() && SameTextIgnoringCase(path.substr(4, id.size()), id) &&
         path[4 + id.size()] == u'#';
}

// The interface category a path names after its device's id ("#{...}").
bool CategoryOfPath(const DeviceNode& node, const std::u16string& path, GUID* category) {
  // Skips the 4-character prefix, the id and its '#'. 38 is the length of a braced GUID string, so
  // for a 15-character id the GUID text is path[20..57]. This assumes OwnsPath has already
  // matched.
  const size_t start = 4 + node.instanceId.size() + 1;
  if (path.size() < start + 38) return false;
  std::u16string text = path.substr(start, 38);
  return IIDFromString(text.c_str(), category) == S_OK;
}

// The list's index of a device, added when the list does not have it yet.
size_t AddDevice(DeviceInfoList& list, const DeviceNode& node) {
  // Deduplicates by DevInst, so a device with several interfaces is listed once and all its
  // entries share one index.
  for (size_t d = 0; d < list.devices.size(); ++d) {
    if (list.devices[d].devInst == node.devInst) return d;
  }
  list.devices.push_back(node);
  return list.devices.size() - 1;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
  // A null class is accepted only together with DIGCF_ALLCLASSES.
  if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_unique<DeviceInfoList>();
  std::vector<DeviceNode> nodes = SnapshotDeviceTree();
  bool presentOnly = (flags & DIGCF_PRESENT) != 0;
  if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
    if (classGuid == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);  // interfaces of every category are not listed here
      return INVALID_HANDLE_VALUE;
    }
    // Each machine interface of the category goes to the first snapshot node that owns its path
    // and passes the DIGCF_PRESENT filter. Interfaces with no such node are left out, and devices
    // enter the list only through their interfaces.
    for (const ListedInterfacePath& i : MachineInterfaces(*classGuid)) {
      for (const DeviceNode& node : nodes) {
        if (!OwnsPath(node, i.symbolicLink) || (presentOnly && !node.present)) continue;
        list->interfaces.push_back({i.category, i.symbolicLink, AddDevice(*list, node)});
        break;
      }
    }
  } else {
    for (const DeviceNode& node : nodes) {
      if (presentOnly && !node.present) continue;
      // Without DIGCF_ALLCLASSES, only nodes whose setup class equals *classGuid are listed. Nodes
      // are kept in snapshot order.
      if ((flags & DIGCF_ALLCLASSES) == 0 && node.classGuid != *classGuid) continue;
      list->devices.push_back(node);
    }
  }
  // The list is registered only once it is filled. release() hands ownership to the caller, who
  // ends it with SetupDiDestroyDeviceInfoList.
  std::lock_guard<std::mutex> guard(g_lock);
  g_lists.insert(list.get());
  return list.release();
}

// Starts an empty, registered list. The class and window arguments are ignored.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID*, HWND) {
  auto* list = new DeviceInfoList;
  std::lock_guard<std::mutex> guard(g_lock);
  g_lists.insert(list);
  return list;
}

BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR path, DWORD, PSP_DEVICE_INTERFACE_DATA data) {
  DeviceInfoList* list = ListOf(set);
  if (list == nullptr) return FALSE;
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // data is optional. When given, its cbSize must be set.
  if (data != nullptr && data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const std::u16string wanted = AnsiToWide(path);
  // Finds the owner by the id in the path, reads the category from the path, then requires the
  // exact path among that category's machine interfaces. Presence is not checked here, unlike with
  // DIGCF_PRESENT.
  for (const DeviceNode& node : SnapshotDeviceTree()) {
    GUID category;
    if (!OwnsPath(node, wanted) || !CategoryOfPath(node, wanted, &category)) continue;
    for (const ListedInterfacePath& i : MachineInterfaces(category)) {
      if (!SameTextIgnoringCase(i.symbolicLink, wanted)) continue;
      const size_t device = AddDevice(*list, node);
      size_t entry = 0;
      while (entry < list->interfaces.size() && !SameTextIgnoringCase(list->interfaces[entry].path, wanted)) ++entry;
      if (entry == list->interfaces.size()) list->interfaces.push_back({category, i.symbolicLink, device});
      if (data != nullptr) {
        data->InterfaceClassGuid = category;
        data->Flags = SPINT_ACTIVE;
        data->Reserved = entry + 1;
      }
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
  return FALSE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* list = static_cast<DeviceInfoList*>(set);
  // Erasing before delete makes a second destroy of the same handle fail with
  // ERROR_INVALID_HANDLE.
  if (g_lists.erase(list) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete list;
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
  DeviceInfoList* list = ListOf(set);
  if (list == nullptr) return FALSE;
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The index counts from 0 over devices in list order. ERROR_NO_MORE_ITEMS past the end is what
  // ends a caller's loop.
  if (index >= list->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  FillDevInfo(list->devices[index], data);
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* category, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  DeviceInfoList* list = ListOf(set);
  if (list == nullptr) return FALSE;
  if (category == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    // A missing argument is a parameter error. A wrong cbSize is a buffer error.
    SetLastError(data == nullptr || category == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  size_t device = 0;
  // When devInfo is given, it must name a device of this list, and only that device's interfaces
  // count.
  if (devInfo != nullptr && !DeviceIndex(*list, devInfo, &device)) return FALSE;
  DWORD seen = 0;
  for (size_t i = 0; i < list->interfaces.size(); ++i) {
    const InterfaceEntry& entry = list->interfaces[i];
    if (entry.category != *category || (devInfo != nullptr && entry.device != device)) continue;
    // The index counts only matching entries. With categories [A, B, A] and index 1 asking for A,
    // seen reaches 1 at i=2, so Reserved becomes 3.
    if (seen++ == index) {
      data->InterfaceClassGuid = entry.category;
      data->Flags = SPINT_ACTIVE;
      data->Reserved = i + 1;
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo) {
  DeviceInfoList* list = ListOf(set);
  if (list == nullptr) return FALSE;
  // Reserved must name an entry in this list, as set by the enumerate or open calls.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > list->interfaces.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InterfaceEntry& entry = list->interfaces[data->Reserved - 1];
  std::string path = WideToAnsi(entry.path);
  // Covers the fixed part up to DevicePath plus the path and its terminator. With DevicePath at
  // offset 4 and a 60-character path, needed is 65.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detail != nullptr && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail == nullptr || size < needed) {
    // A null detail with size 0 is the size query and gets ERROR_INSUFFICIENT_BUFFER.
    SetLastError(detail == nullptr && size != 0 ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  // devInfo is checked only after the path has been copied.
  if (devInfo != nullptr) {
    if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    FillDevInfo(list->devices[entry.device], devInfo);
  }
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA devInfo, PSTR id, DWORD size, PDWORD requiredSize) {
  DeviceInfoList* list = ListOf(set);
  size_t index = 0;
  if (list == nullptr || !DeviceIndex(*list, devInfo, &index)) return FALSE;
  std::string text = WideToAnsi(list->devices[index].instanceId);
  // The terminator is part of the delivered bytes, so a 15-character id reports a required size of
  // 16.
  return Deliver(std::string(text.c_str(), text.size() + 1), reinterpret_cast<PBYTE>(id), size, requiredSize);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD requiredSize) {
  DeviceInfoList* list = ListOf(set);
  size_t index = 0;
  if (list == nullptr || !DeviceIndex(*list, devInfo, &index)) return FALSE;
  // SPDRP codes run one below the CM_DRP codes NodeProperty takes, hence property + 1. Codes above
  // 0x30 are refused before any lookup.
  if (property > 0x30) {
    SetLastError(ERROR_INVALID_REG_PROPERTY);
    return FALSE;
  }
  DWORD storedType = REG_NONE;
  std::u16string value;
  if (!NodeProperty(list->devices[index], property + 1, &storedType, &value)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (type != nullptr) *type = storedType;
  return Deliver(WideToAnsi(value), buffer, size, requiredSize);
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD scope, DWORD, DWORD keyType,
                          REGSAM desired) {
  DeviceInfoList* list = ListOf(set);
  size_t index = 0;
  if (list == nullptr || !DeviceIndex(*list, devInfo, &index)) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  // Only the driver's key is kept on this machine; hardware keys are not.
  if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DRV) {
    SetLastError(ERROR_INVALID_FLAGS);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  DWORD type = REG_NONE;
  std::u16string driverKey;
  HKEY key = nullptr;
  // Stays the error when the node has no driver property.
  LONG error = ERROR_KEY_DOES_NOT_EXIST;
  if (NodeProperty(list->devices[index], CM_DRP_DRIVER, &type, &driverKey)) {
    // The driver value names a subkey of the Class key. It is cut at the first NUL so a stored
    // terminator does not end up in the path, then opened under HKEY_LOCAL_MACHINE with the
    // caller's access.
    driverKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey.substr(0, driverKey.find(u'\0'));
    error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, desired, &key);
  }
  if (error != ERROR_SUCCESS) {
    // A missing key is reported as ERROR_KEY_DOES_NOT_EXIST. Other registry errors pass through
    // unchanged.
    SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(error));
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  return key;
}
