// The driver's part of the adapter device's extension (it follows PortCls's
// reserved part), the hardware ids parsed from the device's hardware-id text,
// and the accessors the rest of the driver uses to reach both.
#pragma once
#include <portcls.h>

struct IAdapterCommonUsb;
struct IMiniportPrivate;
struct IPrivateRequestHandler;
class CEventNotifyList;

// Subdevice places in the adapter device: PcAddAdapterDevice's maximum, and
// the size of the per-function arrays (index 0 function A, 1 function B).
#define MAX_SUBDEVICES 5

// Request callback for the ASIO and spare device-control codes.
typedef NTSTATUS (*PADAPTER_REQUEST_HANDLER)(PVOID Context, PVOID Buffer, ULONG Length);

struct AdapterExtension {
  IAdapterCommonUsb* Adapter;      // set at the end of a successful start
  PDEVICE_OBJECT LowerDevice;      // referenced; dropped at removal
  PDEVICE_OBJECT PhysicalDevice;
  PPORTWAVECYCLIC Ports[MAX_SUBDEVICES];
  IMiniportPrivate* MiniportPrivates[MAX_SUBDEVICES];
  IPrivateRequestHandler* IoctlDispatcher;  // written and cleared by the dispatcher itself
  CEventNotifyList* EventList;
  PUNKNOWN TimerService;
  PVOID AsioRequestContext;
  PADAPTER_REQUEST_HANDLER AsioRequestHandler;
  PVOID SpareRequestContext;
  PADAPTER_REQUEST_HANDLER SpareRequestHandler;
  HANDLE NotifyEventHandle;
  HANDLE NotifyEventProcess;  // the process that registered NotifyEventHandle
};

// Total device-extension size AddDevice asks PortCls for.
#define ADAPTER_DEVICE_EXTENSION_SIZE (PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(AdapterExtension))

inline AdapterExtension* GetAdapterExtension(PDEVICE_OBJECT DeviceObject) {
  return reinterpret_cast<AdapterExtension*>(static_cast<PUCHAR>(DeviceObject->DeviceExtension) +
                                             PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// Vendor, device and subsystem ids from the device's hardware-id text; fields
// not found stay as they were (start-device zeroes the record first).
struct HardwareIds {
  USHORT VendorId;
  USHORT DeviceId;
  ULONG SubsystemId;
};
static_assert(sizeof(HardwareIds) == 8, "HardwareIds is an 8-byte record");

// Reads DevicePropertyHardwareID and fills the record from its first string:
// "VEN_"/"VID_", then "DEV_"/"PID_", then "SUBSYS_". Returns the property
// read's status.
NTSTATUS ParseHardwareIds(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids);
