// Driver and device objects: creation and deletion, the named-device table,
// device stacks (attach, detach, top of stack), PDO properties and the WDM
// version the system reports. Device objects are kernel objects, so
// ObReferenceObject / ObDereferenceObject count their references.
#include <ksim/io.h>
#include <ksim/verifier.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "object_manager.h"

// The kernel's own part of a device object, placed after the device extension.
struct _DEVOBJ_EXTENSION {
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT AttachedTo;  // the device this one sits on, referenced while attached
  bool Deleted = false;
  std::u16string NameKey;  // upper-cased, empty when unnamed
  bool IsPdo = false;
  std::map<int, std::vector<unsigned char>> Properties;
};

namespace {

constexpr size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// Guards driver device lists, the name table and every AttachedDevice/AttachedTo link.
std::mutex& DatabaseLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::map<std::u16string, PDEVICE_OBJECT>& NameTable() {
  static auto* t = new std::map<std::u16string, PDEVICE_OBJECT>;
  return *t;
}

std::atomic<size_t> g_liveDevices{0};
std::atomic<ULONG> g_autoNameCounter{0};
constexpr int kDefaultWdmVersion = 0x0601;  // Windows 7
std::atomic<int> g_wdmVersion{kDefaultWdmVersion};

std::u16string NameKey(const std::u16string& name) {
  std::u16string key = name;
  for (char16_t& c : key) c = towupper(c);
  return key;
}

void UnlinkFromDriver(PDEVICE_OBJECT dev) {
  PDEVICE_OBJECT* link = &dev->DriverObject->DeviceObject;
  while (*link != nullptr && *link != dev) link = &(*link)->NextDevice;
  if (*link == dev) *link = dev->NextDevice;
  dev->NextDevice = nullptr;
}

void DeleteDeviceBody(PVOID body) {
  auto* dev = static_cast<PDEVICE_OBJECT>(body);
  _DEVOBJ_EXTENSION* ext = dev->DeviceObjectExtension;
  if (!ext->Deleted) {
    // A reference dropped too often: unlink it so nothing reaches freed memory.
    ksim::ReportViolation("DEVICE_OBJECT_FREED_WHILE_IN_USE",
                          "the last reference to a device object went before IoDeleteDevice");
    std::lock_guard<std::mutex> lock(DatabaseLock());
    UnlinkFromDriver(dev);
    if (!ext->NameKey.empty()) NameTable().erase(ext->NameKey);
  }
  PDRIVER_OBJECT driver = dev->DriverObject;
  ext->~_DEVOBJ_EXTENSION();
  --g_liveDevices;
  ObDereferenceObject(driver);
}

_OBJECT_TYPE g_deviceType{"Device", DeleteDeviceBody};
_OBJECT_TYPE g_driverType{"Driver", nullptr};

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

struct DriverBody {
  DRIVER_OBJECT Object;
  DRIVER_EXTENSION Extension;
  WCHAR Name[1];
};

PDEVICE_OBJECT TopOf(PDEVICE_OBJECT dev) {
  while (dev->AttachedDevice != nullptr) dev = dev->AttachedDevice;
  return dev;
}

}  // namespace

// ---- Driver objects ------------------------------------------------------------

PDRIVER_OBJECT ksim::CreateDriverObject(const std::u16string& name) {
  const size_t chars = std::min<size_t>(name.size(), 0x7FFE / sizeof(WCHAR));
  auto* body = static_cast<DriverBody*>(KiCreateObject(&g_driverType, sizeof(DriverBody) + chars * sizeof(WCHAR)));
  if (body == nullptr) return nullptr;
  PDRIVER_OBJECT driver = &body->Object;
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = &body->Extension;
  body->Extension.DriverObject = driver;
  std::memcpy(body->Name, name.data(), chars * sizeof(WCHAR));
  body->Name[chars] = 0;
  driver->DriverName.Buffer = body->Name;
  driver->DriverName.Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  driver->DriverName.MaximumLength = static_cast<USHORT>((chars + 1) * sizeof(WCHAR));
  for (PDRIVER_DISPATCH& d : driver->MajorFunction) d = InvalidDeviceRequest;
  return driver;
}

void ksim::DeleteDriverObject(PDRIVER_OBJECT driver) {
  // Unloading the image: the driver's unload routine runs first.
  if (driver->DriverUnload != nullptr) driver->DriverUnload(driver);
  if (driver->DeviceObject != nullptr) {
    ksim::ReportViolation("DRIVER_LEFT_DEVICE_OBJECTS",
                          "driver object deleted while it still has device objects");
  }
  ObDereferenceObject(driver);  // devices left behind keep the body alive
}

// ---- Device objects ------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoCreateDevice");
  if (DeviceObject == nullptr || DriverObject == nullptr) return STATUS_INVALID_PARAMETER;
  *DeviceObject = nullptr;
  // DEVICE_OBJECT.Size holds object plus extension in 16 bits.
  if (DeviceExtensionSize > 0xFFFF - Align16(sizeof(DEVICE_OBJECT))) return STATUS_INVALID_PARAMETER;

  std::u16string name;
  if (DeviceName != nullptr && DeviceName->Length > 0) {
    if (DeviceName->Buffer == nullptr || DeviceName->Length % sizeof(WCHAR) != 0) return STATUS_OBJECT_NAME_INVALID;
    name.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
  } else if (DeviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\\Device\\%08x", static_cast<unsigned>(++g_autoNameCounter));
    for (const char* p = buf; *p; ++p) name.push_back(static_cast<char16_t>(*p));
  }

  const size_t objectSize = Align16(sizeof(DEVICE_OBJECT));
  const size_t extensionSize = Align16(DeviceExtensionSize);
  PVOID body = KiCreateObject(&g_deviceType, objectSize + extensionSize + sizeof(_DEVOBJ_EXTENSION));
  if (body == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* dev = static_cast<PDEVICE_OBJECT>(body);
  auto* ext = new (static_cast<char*>(body) + objectSize + extensionSize) _DEVOBJ_EXTENSION;
  ext->DeviceObject = dev;
  dev->Type = IO_TYPE_DEVICE;
  dev->Size = static_cast<USHORT>(objectSize + DeviceExtensionSize);
  dev->DriverObject = DriverObject;
  dev->DeviceExtension = DeviceExtensionSize ? static_cast<char*>(body) + objectSize : nullptr;
  dev->DeviceType = DeviceType;
  dev->Characteristics = DeviceCharacteristics & ~static_cast<ULONG>(FILE_AUTOGENERATED_DEVICE_NAME);
  dev->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
  dev->StackSize = 1;
  dev->AlignmentRequirement = FILE_BYTE_ALIGNMENT;
  dev->DeviceObjectExtension = ext;
  ++g_liveDevices;
  ObReferenceObject(DriverObject);  // the driver stays while its devices exist

  bool collision = false;
  {
    std::lock_guard<std::mutex> lock(DatabaseLock());
    if (!name.empty()) {
      std::u16string key = NameKey(name);
      collision = !NameTable().emplace(key, dev).second;
      if (!collision) ext->NameKey = std::move(key);
    }
    if (!collision) {
      dev->NextDevice = DriverObject->DeviceObject;
      DriverObject->DeviceObject = dev;
    }
  }
  if (collision) {
    ext->Deleted = true;
    ObDereferenceObject(dev);
    return STATUS_OBJECT_NAME_COLLISION;
  }
  *DeviceObject = dev;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoDeleteDevice");
  _DEVOBJ_EXTENSION* ext = DeviceObject->DeviceObjectExtension;
  PDEVICE_OBJECT lower = nullptr;
  {
    std::lock_guard<std::mutex> lock(DatabaseLock());
    if (ext->Deleted) {
      ksim::ReportViolation("DEVICE_ALREADY_DELETED", "IoDeleteDevice called twice for one device object");
      return;
    }
    if (ext->AttachedTo != nullptr || DeviceObject->AttachedDevice != nullptr) {
      ksim::ReportViolation("DEVICE_DELETED_WHILE_ATTACHED",
                            ext->AttachedTo ? "IoDeleteDevice before IoDetachDevice from the lower device"
                                            : "IoDeleteDevice while another device is attached on top");
    }
    // Take it off the lower device anyway, so that stack does not point here.
    if (ext->AttachedTo != nullptr) {
      lower = ext->AttachedTo;
      lower->AttachedDevice = nullptr;
      ext->AttachedTo = nullptr;
    }
    ext->Deleted = true;
    UnlinkFromDriver(DeviceObject);
    if (!ext->NameKey.empty()) NameTable().erase(ext->NameKey);
    ext->NameKey.clear();
  }
  if (lower != nullptr) ObDereferenceObject(lower);
  ObDereferenceObject(DeviceObject);  // the creation reference
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
  std::lock_guard<std::mutex> lock(DatabaseLock());
  PDEVICE_OBJECT top = TopOf(TargetDevice);
  if (top->DeviceObjectExtension->Deleted || SourceDevice->DeviceObjectExtension->AttachedTo != nullptr) {
    return nullptr;
  }
  top->AttachedDevice = SourceDevice;
  SourceDevice->DeviceObjectExtension->AttachedTo = top;
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  if (top->AlignmentRequirement > SourceDevice->AlignmentRequirement) {
    SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  }
  ObReferenceObject(top);  // dropped by IoDetachDevice
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  {
    std::lock_guard<std::mutex> lock(DatabaseLock());
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (upper == nullptr) {
      ksim::ReportViolation("DEVICE_NOT_ATTACHED", "IoDetachDevice on a device with nothing attached");
      return;
    }
    upper->DeviceObjectExtension->AttachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
  }
  ObDereferenceObject(TargetDevice);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard<std::mutex> lock(DatabaseLock());
  return TopOf(DeviceObject);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard<std::mutex> lock(DatabaseLock());
  PDEVICE_OBJECT top = TopOf(DeviceObject);
  ObReferenceObject(top);
  return top;
}

// ---- Properties and version ----------------------------------------------------------

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoGetDeviceProperty");
  if (ResultLength == nullptr || (PropertyBuffer == nullptr && BufferLength != 0)) return STATUS_INVALID_PARAMETER;
  *ResultLength = 0;
  std::lock_guard<std::mutex> lock(DatabaseLock());
  const _DEVOBJ_EXTENSION* ext = DeviceObject->DeviceObjectExtension;
  if (!ext->IsPdo) return STATUS_INVALID_DEVICE_REQUEST;  // only physical device objects have properties
  auto it = ext->Properties.find(DeviceProperty);
  if (it == ext->Properties.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::vector<unsigned char>& value = it->second;
  *ResultLength = static_cast<ULONG>(value.size());
  if (BufferLength < value.size()) return STATUS_BUFFER_TOO_SMALL;
  if (!value.empty()) std::memcpy(PropertyBuffer, value.data(), value.size());
  return STATUS_SUCCESS;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
  return ((MajorVersion << 8) | MinorVersion) <= g_wdmVersion.load() ? TRUE : FALSE;
}

void ksim::SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const void* data, ULONG size) {
  std::lock_guard<std::mutex> lock(DatabaseLock());
  _DEVOBJ_EXTENSION* ext = pdo->DeviceObjectExtension;
  ext->IsPdo = true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  ext->Properties[property].assign(bytes, bytes + size);
}

void ksim::SetDevicePropertyString(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const std::u16string& value) {
  SetDeviceProperty(pdo, property, value.c_str(), static_cast<ULONG>((value.size() + 1) * sizeof(char16_t)));
}

void ksim::SetDevicePropertyMultiSz(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property,
                                    const std::vector<std::u16string>& values) {
  std::u16string all;
  for (const std::u16string& v : values) {
    all += v;
    all.push_back(u'\0');
  }
  all.push_back(u'\0');
  SetDeviceProperty(pdo, property, all.data(), static_cast<ULONG>(all.size() * sizeof(char16_t)));
}

void ksim::SetWdmVersion(UCHAR major, UCHAR minor) { g_wdmVersion = (major << 8) | minor; }
void ksim::ResetWdmVersion() { g_wdmVersion = kDefaultWdmVersion; }

size_t ksim::LiveDeviceObjects() { return g_liveDevices.load(); }
