// The driver's registry settings ("Settings" below the driver key), the
// absolute registry read, the device instance id, 8-bit to 16-bit text and
// the OS-level probe with its update check.
#include "driver/core/registry_settings.h"

#include <portcls.h>

namespace {

constexpr ULONG kRegistryTag = 'SgeR';  // "RegS": value buffers of the settings reads

// Rights on "Settings" and its subkeys: reads, writes and subkeys below it.
// Windows does not check a kernel caller's handle rights, so query rights
// would do there; the simulated kernel checks them for every caller, and with
// query rights alone every write would fail on it.
constexpr ACCESS_MASK kSettingsAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// The OS level, cached driver-wide once a probe found one.
LONG g_OsLevel = OS_LEVEL_UNKNOWN;

// Filled is set only after every other field is computed; Level may still hold OS_LEVEL_UNKNOWN
// once it is filled, and FixGrade stays 0 unless level 4 or 5 sets it.
struct OsUpdateCache {
  BOOLEAN Filled;
  LONG Level;
  ULONG PortClsVersion;
  ULONG FixGrade;
};
OsUpdateCache g_OsUpdate = {};

// NewSubKey opens the key or creates it when missing, with kSettingsAccess rights, so reads and
// writes both go through this path.
NTSTATUS OpenSubKey(PREGISTRYKEY parent, PCWSTR name, PREGISTRYKEY* key) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  return parent->NewSubKey(key, nullptr, kSettingsAccess, &text, REG_OPTION_NON_VOLATILE, nullptr);
}

// Data is copied only on success, so a missing or oversized value leaves the caller's buffer as it
// was.
NTSTATUS ReadValue(PREGISTRYKEY key, PCWSTR name, PVOID data, ULONG size, PULONG stored) {
  // The 16 extra bytes cover the KEY_VALUE_PARTIAL_INFORMATION header in front of Data; for
  // example, a 4-byte DWORD gets a 20-byte query buffer.
  const ULONG length = size + 16;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, length, kRegistryTag));
  // No query without a buffer to query into.
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ULONG result = 0;
  NTSTATUS status = key->QueryValueKey(&valueName, KeyValuePartialInformation, info, length, &result);
  if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
    status = STATUS_UNSUCCESSFUL;  // stored data longer than the caller's buffer
  } else if (NT_SUCCESS(status)) {
    // The header room may let a value a few bytes longer than size fit into the query buffer, so
    // the length is checked again before copying.
    if (info->DataLength > size) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      RtlCopyMemory(data, info->Data, info->DataLength);
      if (stored != nullptr) *stored = info->DataLength;
    }
  }
  ExFreePoolWithTag(info, kRegistryTag);
  return status;
}

// The PortCls version a wave-cyclic port reports, 0 without IPortClsVersion.
ULONG ProbePortClsVersion() {
  // The port is created only to ask its version and is released before returning.
  PPORT port = nullptr;
  if (!NT_SUCCESS(PcNewPort(&port, CLSID_PortWaveCyclic))) return 0;
  ULONG version = 0;
  PPORTCLSVERSION portClsVersion = nullptr;
  if (NT_SUCCESS(port->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&portClsVersion)))) {
    version = portClsVersion->GetVersion();
    portClsVersion->Release();
  }
  port->Release();
  return version;
}

// The key's value read with an empty name counts as present only if the read succeeds; data over
// 64 bytes fails the read and counts as absent.
BOOLEAN HasDefaultValue(PCWSTR keyPath) {
  UCHAR buffer[64];
  return NT_SUCCESS(ReadRegistryValueAbsolute(keyPath, u"", buffer, sizeof(buffer))) ? TRUE : FALSE;
}

// RegistryValue, with the length a read found stored.
NTSTATUS AccessValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKey, PCWSTR Name, ULONG Type, PVOID Data,
                     ULONG Size, PULONG Stored) {
  // The type is checked before the keys are opened, so no keys are opened or created for a
  // rejected call.
  if (Type != REG_SZ && Type != REG_BINARY && Type != REG_DWORD) return STATUS_UNSUCCESSFUL;
  if (Name == nullptr || (Data == nullptr && Size != 0)) return STATUS_INVALID_PARAMETER;
  if (Operation != REGISTRY_OPERATION_READ && Operation != REGISTRY_OPERATION_WRITE) return STATUS_INVALID_PARAMETER;

  // The driver key is released on every path after a successful open; when "Settings" or the
  // subkey fails to open, status carries that failure out.
  PREGISTRYKEY driverKey = nullptr;
  NTSTATUS status = PcNewRegistryKey(&driverKey, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, DeviceObject, nullptr,
                                     nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;

  // Made on first use, so a write never fails for a missing key.
  PREGISTRYKEY settingsKey = nullptr;
  PREGISTRYKEY subKey = nullptr;
  status = OpenSubKey(driverKey, u"Settings", &settingsKey);
  if (NT_SUCCESS(status) && SubKey != nullptr) status = OpenSubKey(settingsKey, SubKey, &subKey);

  if (NT_SUCCESS(status)) {
    // A given SubKey opens below "Settings", so a value named "X" with SubKey "S" lives at
    // Settings\S\X.
    PREGISTRYKEY key = subKey != nullptr ? subKey : settingsKey;
    if (Operation == REGISTRY_OPERATION_READ) {
      status = ReadValue(key, Name, Data, Size, Stored);
    } else {
      UNICODE_STRING valueName;
      RtlInitUnicodeString(&valueName, Name);
      status = key->SetValueKey(&valueName, Type, Data, Size);
    }
  }

  // Keys are released child first, and a key that never opened stays null and is skipped.
  if (subKey != nullptr) subKey->Release();
  if (settingsKey != nullptr) settingsKey->Release();
  driverKey->Release();
  return status;
}

}  // namespace

NTSTATUS RegistryValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKey, PCWSTR Name, ULONG Type,
                       PVOID Data, ULONG Size) {
  PAGED_CODE();
  // Stored is null here, so callers cannot learn how many bytes a read copied.
  return AccessValue(DeviceObject, Operation, SubKey, Name, Type, Data, Size, nullptr);
}

NTSTATUS RegistryBinaryValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Data, ULONG Size, PCWSTR Name) {
  return RegistryValue(DeviceObject, Operation, nullptr, Name, REG_BINARY, Data, Size);
}

NTSTATUS RegistryExactValue(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PVOID Data, ULONG Size) {
  PAGED_CODE();
  if (Data == nullptr || Size == 0) return STATUS_INVALID_PARAMETER;
  // The read goes into a scratch buffer, so the caller's Data changes only when the stored length
  // matches.
  auto* read = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, Size, kRegistryTag));
  if (read == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG stored = 0;
  NTSTATUS status =
      AccessValue(DeviceObject, REGISTRY_OPERATION_READ, nullptr, Name, REG_BINARY, read, Size, &stored);
  // For example, with Size 8 a value holding 4 bytes fails here and Data keeps its preset
  // contents.
  if (NT_SUCCESS(status) && stored != Size) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) RtlCopyMemory(Data, read, Size);
  ExFreePoolWithTag(read, kRegistryTag);
  return status;
}

NTSTATUS ReadRegistryValueAbsolute(PCWSTR KeyPath, PCWSTR ValueName, PVOID Buffer, ULONG BufferSize) {
  PAGED_CODE();
  if (KeyPath == nullptr || (Buffer == nullptr && BufferSize != 0)) return STATUS_INVALID_PARAMETER;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, KeyPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) return status;

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ValueName != nullptr ? ValueName : u"");
  ULONG needed = 0;
  // The first query, with no buffer, only learns the needed size; any other failure, such as a
  // missing value, is returned as it is.
  status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, kRegistryTag));
    if (info == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, needed, &needed);
      if (NT_SUCCESS(status)) {
        if (info->DataLength > BufferSize) {
          status = STATUS_BUFFER_TOO_SMALL;
        } else {
          RtlCopyMemory(Buffer, info->Data, info->DataLength);
        }
      }
      ExFreePoolWithTag(info, kRegistryTag);
    }
  }
  ZwClose(key);
  return status;
}

NTSTATUS QueryInstanceId(PDEVICE_OBJECT DeviceObject, PWCHAR Buffer, PULONG Length) {
  PAGED_CODE();
  if (DeviceObject == nullptr || Buffer == nullptr) return STATUS_UNSUCCESSFUL;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
  if (top == nullptr) return STATUS_UNSUCCESSFUL;

  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  // The synchronous IRP signals done on completion and has its IoStatus copied into ioStatus, so
  // both the pending and the direct path can read ioStatus afterwards.
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &done, &ioStatus);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = IRP_MN_QUERY_ID;
  stack->Parameters.QueryId.IdType = BusQueryInstanceID;
  // PnP IRPs must start with STATUS_NOT_SUPPORTED so the bus driver can tell that nothing handled
  // them.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }

  // On success Information holds a pool buffer that belongs to this caller, so it is freed below
  // whether or not it fits.
  auto* id = reinterpret_cast<PWCHAR>(ioStatus.Information);
  if (NT_SUCCESS(status)) {
    if (id == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      // For example, a 20-character id needs 42 bytes; the 128-byte buffer holds at most 63
      // characters plus the terminator.
      const ULONG bytes = static_cast<ULONG>((wcslen(id) + 1) * sizeof(WCHAR));
      // The length is reported even when the id is too large, so a caller can see how many bytes
      // it needed.
      if (Length != nullptr) *Length = bytes;
      if (bytes > INSTANCE_ID_BUFFER_SIZE) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else {
        RtlCopyMemory(Buffer, id, bytes);
      }
    }
  }
  if (id != nullptr) ExFreePool(id);
  ObDereferenceObject(top);
  return status;
}

NTSTATUS NarrowToWide(PCSTR Text, PWCHAR Destination, ULONG DestinationSize) {
  if (Text == nullptr || Destination == nullptr) return STATUS_UNSUCCESSFUL;
  const SIZE_T length = strlen(Text);
  // Only the characters are required to fit; with 3 characters, 6 bytes pass without a terminator,
  // while 8 bytes leave a zero at the end because of the clear below.
  if (DestinationSize < 2 * length) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(Destination, DestinationSize);
  // The byte goes through UCHAR, so 0xE9 becomes 0x00E9 rather than a sign-extended value.
  for (SIZE_T i = 0; i < length; ++i) Destination[i] = static_cast<WCHAR>(static_cast<UCHAR>(Text[i]));
  return STATUS_SUCCESS;
}

LONG OsLevelProbe() {
  PAGED_CODE();
  if (g_OsLevel != OS_LEVEL_UNKNOWN) return g_OsLevel;
  // A PortCls whose ports cannot generate events is older than any WDM test tells.
  PPORT port = nullptr;
  // When no port can be created, this test is skipped and the WDM table alone decides.
  if (NT_SUCCESS(PcNewPort(&port, CLSID_PortWaveCyclic))) {
    PPORTEVENTS events = nullptr;
    NTSTATUS status = port->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&events));
    if (NT_SUCCESS(status)) events->Release();
    port->Release();
    if (!NT_SUCCESS(status)) {
      g_OsLevel = 6;
      return g_OsLevel;
    }
  }
  static const struct {
    UCHAR Major;
    UCHAR Minor;
    LONG Level;
  } kWdmLevels[] = {{6, 0x00, 1}, {1, 0x20, 2}, {1, 0x10, 3}, {1, 0x05, 4}, {1, 0x00, 5}};
  for (const auto& entry : kWdmLevels) {
    if (IoIsWdmVersionAvailable(entry.Major, entry.Minor)) {
      g_OsLevel = entry.Level;
      return g_OsLevel;
    }
  }
  return OS_LEVEL_UNKNOWN;
}

BOOLEAN OsUpdateCheck() {
  PAGED_CODE();
  if (!g_OsUpdate.Filled) {
    // The cache is built in a local and stored whole, so g_OsUpdate never holds Filled beside
    // fields that are not yet set.
    OsUpdateCache cache = {};
    cache.Level = OsLevelProbe();
    // The version is probed separately from OsLevelProbe, because a level cached earlier says
    // nothing about the version.
    cache.PortClsVersion = ProbePortClsVersion();
    if (cache.Level == 4) {
      cache.FixGrade = cache.PortClsVersion == 7 ? 1 : 0;
    } else if (cache.Level == 5) {
      if (cache.PortClsVersion >= 6) {
        cache.FixGrade = 3;
      } else if (cache.PortClsVersion == 3) {
        cache.FixGrade = 2;
      } else if (HasDefaultValue(u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\"
                                 u"Updates\\W98.SE\\UPD269601") ||
                 HasDefaultValue(u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\"
                                 u"Updates\\W98.SE\\UPD\\269601")) {
        cache.FixGrade = 1;
      }
    }
    cache.Filled = TRUE;
    g_OsUpdate = cache;
  }
  // For example, at level 5 a PortCls version of 3 gives FixGrade 2 and so TRUE; levels 6 and
  // unknown always give FALSE.
  switch (g_OsUpdate.Level) {
    case 1:
    case 2:
    case 4:
      return TRUE;
    case 3:
      return g_OsUpdate.PortClsVersion >= 4 ? TRUE : FALSE;
    case 5:
      return g_OsUpdate.FixGrade > 0 ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

void OsLevelResetCache() {
  // Both caches are cleared together, so the next OsUpdateCheck probes the level again instead of
  // combining a new level with old update results.
  g_OsLevel = OS_LEVEL_UNKNOWN;
  g_OsUpdate = {};
}
