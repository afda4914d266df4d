// Controls of the PortCls stand-in for tests and tools: the trace of the
// PortCls calls a driver makes, injected failures, the PortCls version and
// event support the OS-level probe sees, the device interfaces registered
// subdevices publish, and counts for leak checks.
#pragma once
#include <portcls.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

// ---- Trace -------------------------------------------------------------------------------
// One line per PortCls call of interest, in call order, e.g.
//   "PcAddAdapterDevice max=5", "PcNewPort Topology", "Port.Init Topology",
//   "PcRegisterSubdevice AA_Topology", "PcRegisterPhysicalConnection AA_Wave:0->AA_Topology:1",
//   "PcRegisterAdapterPowerManagement", "PcDispatchIrp PNP REMOVE_DEVICE",
//   "Port.Delete WaveCyclic AA_Wave".
// Test doubles add their own lines with AddTrace so one list shows the order.
std::vector<std::string> TraceLog();
void AddTrace(const std::string& entry);
void ClearTrace();

// ---- Injected failures ----------------------------------------------------------------------
// The `occurrence`-th call from now of `call` fails with `status` (calls:
// "PcInitializeAdapterDriver", "PcAddAdapterDevice", "PcNewPort", "Port.Init",
// "PcRegisterSubdevice", "PcRegisterPhysicalConnection",
// "PcRegisterAdapterPowerManagement", "PcNewServiceGroup", "PcNewRegistryKey",
// "PcGetDeviceProperty").
void FailCall(const std::string& call, NTSTATUS status, int occurrence = 1);
// Runs `action` on the caller's thread as the `occurrence`-th call from now of
// `call` (the calls above) begins: a test's way to act between two steps of a
// driver's start. ClearFaults drops the actions not yet run.
void RunBeforeCall(const std::string& call, std::function<void()> action, int occurrence = 1);
void ClearFaults();

// ---- What the OS-level probe sees -------------------------------------------------------------
// A wave-cyclic port answers IPortEvents (true by default: PortCls of Windows 98 SE and later).
void SetPortEventsSupported(bool supported);
// The version IPortClsVersion reports, or nullopt for a PortCls without that interface.
// Default kVersionWinServer2003_UAAQFE.
void SetPortClsVersion(std::optional<DWORD> version);
// Back to the defaults above, no faults, empty trace.
void ResetPortCls();

// ---- Device interfaces ---------------------------------------------------------------------------
struct DeviceInterface {
  GUID Category;
  std::u16string SymbolicLink;  // "\\?\<device>#<instance>#{category}\<subdevice>"
  std::u16string Reference;     // the subdevice name
  PDEVICE_OBJECT Device;
};
// Enabled interfaces of a category, in registration order.
std::vector<DeviceInterface> DeviceInterfaces(const GUID& category);
// The interface with this symbolic link (any case), if enabled.
std::optional<DeviceInterface> FindDeviceInterface(const std::u16string& symbolicLink);

// ---- State of an adapter device ------------------------------------------------------------------
struct PhysicalConnection {
  std::u16string From;
  ULONG FromPin;
  std::u16string To;
  ULONG ToPin;
};
// Registered subdevice names, in registration order (empty for other devices).
std::vector<std::u16string> Subdevices(PDEVICE_OBJECT adapterDevice);
std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT adapterDevice);
DEVICE_POWER_STATE CurrentDevicePowerState(PDEVICE_OBJECT adapterDevice);

// PortCls objects (ports, service groups, registry keys, resource lists,
// filters, pins) still alive.
size_t LiveObjectCount();

}  // namespace pcsim
