// The driver's first layer under PortCls: driver entry, add-device and
// start-device, the subdevices of each audio function with their physical
// connections, and the PnP dispatch that tears everything down on removal.
#pragma once
#include <portcls.h>

#include "driver/core/adapter_extension.h"

// Subdevice names of the two audio functions.
#define FUNCTION_A_TOPOLOGY_NAME u"AA_Topology"
#define FUNCTION_A_WAVE_NAME u"AA_Wave"
#define FUNCTION_B_TOPOLOGY_NAME u"AB_Topology"
#define FUNCTION_B_WAVE_NAME u"AB_Wave"

// Size of the buffer the hardware-id text is read into.
#define HARDWARE_ID_BUFFER_SIZE 2048

// What removal sends the ASIO support as its shut-down request.
struct RemovalNotice {
  ULONG Words[4];  // {0xFFFFFFFF, 0xC0000001, 2, 0xFFFFFFFF}
};
static_assert(sizeof(RemovalNotice) == 16, "the removal notice is a 16-byte record");
#define REMOVAL_NOTICE_LENGTH 0xFFFFFFFF

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
void DriverUnload(PDRIVER_OBJECT DriverObject);
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);
NTSTATUS AdapterPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Creates one port, binds the miniport (made by MiniportCreate when Miniport
// is null) and registers the subdevice under Name. The out-parameters get the
// port's and the miniport's IUnknown, each referenced, only when all succeeded.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PCWSTR Name, REFGUID PortClassId,
                          PFNCREATEINSTANCE MiniportCreate, PUNKNOWN Miniport, PUNKNOWN AdapterUnknown,
                          PUNKNOWN* PortOut, PUNKNOWN* MiniportOut);
NTSTATUS InstallAudioFunctionA(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter);
NTSTATUS InstallAudioFunctionB(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter);
