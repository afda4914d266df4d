// A bus driver for physical audio devices and the PnP and power requests the
// managers send down a device stack.
#include <pcsim/pnp.h>

#include <ksim/io.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace pcsim {
namespace {

constexpr ULONG kIdTag = 'dIcP';  // "PcId": id strings handed to the asker, who frees them

struct PhysicalDevice {
  PhysicalDeviceOptions Options;
};

std::mutex g_lock;
std::map<PDEVICE_OBJECT, PhysicalDevice>& Devices() {
  static auto* devices = new std::map<PDEVICE_OBJECT, PhysicalDevice>;
  return *devices;
}

PWCHAR PoolString(const std::u16string& text, bool multi) {
  size_t chars = text.size() + 1 + (multi ? 1 : 0);
  auto* p = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kIdTag));
  if (p == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), p);
  for (size_t i = text.size(); i < chars; ++i) p[i] = 0;
  return p;
}

NTSTATUS BusPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_ID: {
      PhysicalDeviceOptions options;
      {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = Devices().find(device);
        if (it != Devices().end()) options = it->second.Options;
      }
      PWCHAR answer = nullptr;
      if (stack->Parameters.QueryId.IdType == BusQueryInstanceID) {
        answer = PoolString(options.InstanceId, false);
      } else if (stack->Parameters.QueryId.IdType == BusQueryHardwareIDs && !options.HardwareIds.empty()) {
        std::u16string multi;
        for (const std::u16string& id : options.HardwareIds) multi += id + u'\0';
        answer = PoolString(multi.substr(0, multi.size() - 1), true);
      } else {
        break;
      }
      status = answer != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
      irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(answer);
      break;
    }
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

PDRIVER_OBJECT BusDriver() {
  static PDRIVER_OBJECT driver = [] {
    PDRIVER_OBJECT d = ksim::CreateDriverObject(u"\\Driver\\PcsimAudioBus");
    d->MajorFunction[IRP_MJ_PNP] = BusPnp;
    d->MajorFunction[IRP_MJ_POWER] = BusPower;
    return d;
  }();
  return driver;
}

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

template <typename Fill>
NTSTATUS SendToStack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, Fill fill) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  fill(next);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

NTSTATUS SendPower(PDEVICE_OBJECT pdo, UCHAR minor, DEVICE_POWER_STATE state) {
  return SendToStack(pdo, IRP_MJ_POWER, minor, [state](PIO_STACK_LOCATION next) {
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State.DeviceState = state;
    next->Parameters.Power.ShutdownType = PowerActionNone;
  });
}

// Installing a driver on a device gives it a software key of the media class
// ("{4d36e96c-...}\NNNN", the lowest number no other device holds), unless
// its bus already named one.
void AssignDriverKey(PDEVICE_OBJECT pdo) {
  ULONG length = 0;
  if (IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, 0, nullptr, &length) != STATUS_OBJECT_NAME_NOT_FOUND) {
    return;
  }
  std::u16string prefix(kDefaultDriverKeyName);
  prefix.resize(prefix.size() - 4);
  std::vector<std::u16string> taken;
  for (const ksim::DeviceNodeInfo& node : ksim::DeviceNodes()) {
    auto it = node.Properties.find(DevicePropertyDriverKeyName);
    if (it == node.Properties.end()) continue;
    taken.emplace_back(reinterpret_cast<const char16_t*>(it->second.data()), it->second.size() / 2);
  }
  for (int index = 0; index < 10000; ++index) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%04d", index);
    std::u16string key = prefix + std::u16string(digits, digits + 4);
    bool used = false;
    for (const std::u16string& t : taken) used = used || t.compare(0, key.size(), key) == 0;
    if (!used) {
      ksim::SetDevicePropertyString(pdo, DevicePropertyDriverKeyName, key);
      return;
    }
  }
}

}  // namespace

PDEVICE_OBJECT CreatePhysicalDevice(const PhysicalDeviceOptions& options) {
  PDEVICE_OBJECT pdo = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(BusDriver(), 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME,
                                 FALSE, &pdo))) {
    return nullptr;
  }
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  if (!options.HardwareIds.empty()) {
    ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyHardwareID, options.HardwareIds);
  }
  if (!options.DriverKeyName.empty()) {
    ksim::SetDevicePropertyString(pdo, DevicePropertyDriverKeyName, options.DriverKeyName);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  Devices()[pdo] = {options};
  return pdo;
}

void DeletePhysicalDevice(PDEVICE_OBJECT pdo) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Devices().erase(pdo);
  }
  IoDeleteDevice(pdo);
}

NTSTATUS PnpAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  if (driver->DriverExtension == nullptr || driver->DriverExtension->AddDevice == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  AssignDriverKey(pdo);
  return driver->DriverExtension->AddDevice(driver, pdo);
}

NTSTATUS PnpStartDevice(PDEVICE_OBJECT pdo) {
  return SendToStack(pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, [](PIO_STACK_LOCATION) {});
}

NTSTATUS PnpSurpriseRemoval(PDEVICE_OBJECT pdo) {
  return SendToStack(pdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, [](PIO_STACK_LOCATION) {});
}

NTSTATUS PnpRemoveDevice(PDEVICE_OBJECT pdo) {
  return SendToStack(pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, [](PIO_STACK_LOCATION) {});
}

NTSTATUS PnpSetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  return SendPower(pdo, IRP_MN_SET_POWER, state);
}

NTSTATUS PnpQueryDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  return SendPower(pdo, IRP_MN_QUERY_POWER, state);
}

}  // namespace pcsim
