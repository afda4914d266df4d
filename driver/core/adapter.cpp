// Driver entry, add-device, start-device with its failure clean-up, the
// installation of the audio functions' subdevices, the hardware-id parser and
// the PnP dispatch with the removal teardown.
#include "driver/core/adapter.h"

#include "driver/core/core_interfaces.h"
#include "driver/core/driver_components.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/ini_import.h"
#include "driver/core/process_exit_notify.h"
#include "driver/core/registry_settings.h"
#include "driver/core/second_wave_miniport.h"
#include "driver/core/timer_service.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"
#include "driver/usb/usb_audio_adapter.h"
#include "driver/usb/usb_interfaces.h"

// The creation routines StartDevice and the function installers call. A null adapter entry makes
// StartDevice fail with STATUS_NOT_IMPLEMENTED. A null miniport entry makes InstallSubdevice fail
// the same way.
DriverComponents g_DriverComponents = {
    CreateUsbAudioAdapter,
    CreateWaveMiniport,
    CreateSecondWaveMiniport,
};

namespace {

constexpr ULONG kHardwareIdTag = 'DIwH';  // "HwID"

// What tells the two audio functions apart for InstallAudioFunction: their subdevice names, the
// routine that makes their shared miniport, and Index, their slot in the extension's Ports and
// MiniportPrivates arrays.
struct FunctionSetup {
  PCWSTR TopologyName;
  PCWSTR WaveName;
  PFNCREATEINSTANCE CreateMiniport;
  ULONG Index;
  // Function B registers its capture and first render connections even
  // when the miniport reports the pins missing.
  bool CheckAllPins;
};

// Nulls the caller's pointer, so a second call on the same slot does nothing.
void ReleaseInterface(PUNKNOWN& unknown) {
  if (unknown != nullptr) unknown->Release();
  unknown = nullptr;
}

// Reads `digits` hexadecimal characters (fewer when the text stops being hexadecimal).
ULONG ReadHex(PCWSTR text, int digits) {
  // Only digits and upper-case A to F count, since ParseHardwareIds upper-cases the text first.
  // For "10EC" the value goes 0x1, 0x10, 0x10E, 0x10EC. A terminating zero also stops the loop.
  ULONG value = 0;
  for (int i = 0; i < digits; ++i) {
    WCHAR c = text[i];
    ULONG digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The position of the first of the markers at or after `from`, or null.
PCWSTR FindMarker(PCWSTR from, PCWSTR first, PCWSTR second) {
  const PCWSTR markers[] = {first, second};
  // At each position first is tried before second, so the earliest match wins, and first wins a
  // tie. A null marker is skipped, which lets one-marker searches pass nullptr.
  for (PCWSTR p = from; *p != 0; ++p) {
    for (PCWSTR marker : markers) {
      if (marker == nullptr) continue;
      SIZE_T i = 0;
      while (marker[i] != 0 && p[i] == marker[i]) ++i;
      if (marker[i] == 0) return p;
    }
  }
  return nullptr;
}

// Installs one function's topology and wave-cyclic subdevices around one miniport. It stores the
// wave port and the miniport's private interface in slot setup.Index, then registers the physical
// connections the miniport reports. Local references are all dropped before returning; the
// extension keeps its own.
NTSTATUS InstallAudioFunction(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter, const FunctionSetup& setup) {
  PAGED_CODE();
  AdapterExtension* ext = GetAdapterExtension(DeviceObject);
  PUNKNOWN topologyPort = nullptr;
  PUNKNOWN wavePort = nullptr;
  PUNKNOWN miniport = nullptr;
  PUNKNOWN waveMiniport = nullptr;

  // One miniport object serves both ports; the topology port initialises it first.
  NTSTATUS status = InstallSubdevice(DeviceObject, Irp, setup.TopologyName, CLSID_PortTopology, setup.CreateMiniport,
                                     nullptr, Adapter, &topologyPort, &miniport);
  // The wave port reuses the miniport that the topology install handed back, so waveMiniport
  // receives a second reference to that same object.
  if (NT_SUCCESS(status)) {
    status = InstallSubdevice(DeviceObject, Irp, setup.WaveName, CLSID_PortWaveCyclic, nullptr, miniport, Adapter,
                              &wavePort, &waveMiniport);
  }
  // InstallSubdevice fills its outputs only on success. After a wave failure, only the topology
  // pair is held and released here, and the registered topology subdevice stays.
  if (!NT_SUCCESS(status)) {
    ReleaseInterface(topologyPort);
    ReleaseInterface(miniport);
    return status;
  }

  ULONG waveRender = CONNECTION_PIN_NONE, waveCapture = CONNECTION_PIN_NONE, waveSecond = CONNECTION_PIN_NONE;
  ULONG topologyRender = CONNECTION_PIN_NONE, topologyCapture = CONNECTION_PIN_NONE,
        topologySecond = CONNECTION_PIN_NONE;
  PMINIPORTPRIVATE miniportPrivate = nullptr;
  // A miniport without IMiniportPrivate leaves every pin at CONNECTION_PIN_NONE and stores a null
  // slot. Then only function B still registers its capture connection.
  if (NT_SUCCESS(miniport->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&miniportPrivate)))) {
    miniportPrivate->GetConnectionPins(&waveRender, &waveCapture, &waveSecond, &topologyRender, &topologyCapture,
                                       &topologySecond);
  }

  // Both references pass to the extension.
  PPORTWAVECYCLIC portWaveCyclic = nullptr;
  wavePort->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<PVOID*>(&portWaveCyclic));
  // A start-device without a removal in between finds the last start's pair:
  // releasing it keeps that port and miniport from leaking.
  if (ext->Ports[setup.Index] != nullptr) ext->Ports[setup.Index]->Release();
  ext->Ports[setup.Index] = portWaveCyclic;
  if (ext->MiniportPrivates[setup.Index] != nullptr) ext->MiniportPrivates[setup.Index]->Release();
  ext->MiniportPrivates[setup.Index] = miniportPrivate;

  // From here on, the function's result is this query's status. An adapter without
  // IDeviceFunctionInfo therefore makes the install fail after both subdevices are registered.
  PDEVICEFUNCTIONINFO functionInfo = nullptr;
  status = Adapter->QueryInterface(IID_IDeviceFunctionInfo, reinterpret_cast<PVOID*>(&functionInfo));
  if (functionInfo != nullptr) {
    functionInfo->RegisterPrivateHandlers();
    functionInfo->Release();
  }

  const bool captureKnown = waveCapture != CONNECTION_PIN_NONE && topologyCapture != CONNECTION_PIN_NONE;
  // With CheckAllPins set (function A), capture is registered only when both its pins are known.
  // Capture runs from the topology pin to the wave pin; render and the second stream run the other
  // way.
  if (captureKnown || !setup.CheckAllPins) {
    PcRegisterPhysicalConnection(DeviceObject, topologyPort, topologyCapture, wavePort, waveCapture);
  }
  // A capture-only function has no render bridge: a connection to pin -1 would name nothing.
  if (waveRender != CONNECTION_PIN_NONE && topologyRender != CONNECTION_PIN_NONE) {
    PcRegisterPhysicalConnection(DeviceObject, wavePort, waveRender, topologyPort, topologyRender);
  }
  if (waveSecond != CONNECTION_PIN_NONE && topologySecond != CONNECTION_PIN_NONE) {
    PcRegisterPhysicalConnection(DeviceObject, wavePort, waveSecond, topologyPort, topologySecond);
  }

  ReleaseInterface(topologyPort);
  ReleaseInterface(wavePort);
  ReleaseInterface(miniport);
  ReleaseInterface(waveMiniport);
  return status;
}

// A null list returns at once, and the slot is nulled after freeing. This lets both the
// failed-start branch and removal call it.
void DestroyEventList(AdapterExtension* ext) {
  if (ext->EventList == nullptr) return;
  DestroyEventNotifyList(ext->EventList);
  ExFreePoolWithTag(ext->EventList, EVENT_NOTIFY_LIST_TAG);
  ext->EventList = nullptr;
}

void ReleaseTimerService(AdapterExtension* ext) { ReleaseInterface(ext->TimerService); }

}  // namespace

// The adapter is made with no outer unknown. The caller's reference comes from
// NonDelegatingQueryInterface on IID_IUnknown, and that call's status is returned.
NTSTATUS CreateUsbAudioAdapter(PUNKNOWN* Unknown) {
  PAGED_CODE();
  auto* adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  if (adapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return adapter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Unknown));
}

namespace {
PDRIVER_UNLOAD g_PortClsUnload = nullptr;
}  // namespace

// Frees what the driver image keeps for its whole life, then lets PortCls
// unload its part.
void DriverUnload(PDRIVER_OBJECT DriverObject) {
  PAGED_CODE();
  v3d::Free3DFftTables();
  if (g_PortClsUnload != nullptr) g_PortClsUnload(DriverObject);
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  PAGED_CODE();
  // A freshly loaded image probes the system again.
  OsLevelResetCache();
  InitializeProcessExitNotify();
  NTSTATUS status = PcInitializeAdapterDriver(DriverObject, RegistryPath, AddDevice);
  if (!NT_SUCCESS(status)) return status;
  // PcInitializeAdapterDriver fills the unload routine and dispatch table. The unload is saved and
  // the two handlers are set only after it, so PortCls does not overwrite them.
  g_PortClsUnload = DriverObject->DriverUnload;
  DriverObject->DriverUnload = DriverUnload;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = AdapterDeviceControl;
  DriverObject->MajorFunction[IRP_MJ_PNP] = AdapterPnp;
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  PAGED_CODE();
  // This is taken before PcAddAdapterDevice attaches the adapter's device, so it is the device the
  // adapter lands on. The reference is kept in the extension and dropped at removal.
  PDEVICE_OBJECT lower = IoGetAttachedDeviceReference(PhysicalDeviceObject);
  NTSTATUS status = PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice, MAX_SUBDEVICES,
                                       ADAPTER_DEVICE_EXTENSION_SIZE);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(lower);
    return status;
  }
  // After the attach, the top of the stack is the adapter's own device, which is how its extension
  // is reached. This lookup reference is dropped at once.
  PDEVICE_OBJECT adapterDevice = IoGetAttachedDeviceReference(PhysicalDeviceObject);
  AdapterExtension* ext = GetAdapterExtension(adapterDevice);
  ext->Adapter = nullptr;
  ext->PhysicalDevice = PhysicalDeviceObject;
  ext->LowerDevice = lower;  // kept until removal
  for (IMiniportPrivate*& miniport : ext->MiniportPrivates) miniport = nullptr;
  ObDereferenceObject(adapterDevice);
  return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList) {
  PAGED_CODE();
  AdapterExtension* ext = GetAdapterExtension(DeviceObject);
  // Zeroed so that fields with no marker in the hardware id stay 0. ImportIniSettings and
  // adapter->Init then receive the result.
  HardwareIds ids = {};
  ParseHardwareIds(DeviceObject, &ids);
  ImportIniSettings(DeviceObject, &ids);
  OsLevelProbe();

  ext->EventList = nullptr;
  ext->TimerService = nullptr;
  PUNKNOWN usbAdapter = nullptr;
  PADAPTERCOMMONUSB adapter = nullptr;
  PDEVICEFUNCTIONINFO functionInfo = nullptr;

  NTSTATUS status = CreateTimerService(&ext->TimerService, nullptr);
  // A success that yields no timer service becomes STATUS_INSUFFICIENT_RESOURCES, so later steps
  // may use it.
  if (NT_SUCCESS(status) && ext->TimerService == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) {
    ext->EventList = CreateEventNotifyList();  // a missing list is not a failure
    status = g_DriverComponents.CreateUsbAdapter != nullptr ? g_DriverComponents.CreateUsbAdapter(&usbAdapter)
                                                            : STATUS_NOT_IMPLEMENTED;
    if (NT_SUCCESS(status) && usbAdapter == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    status = usbAdapter->QueryInterface(IID_IAdapterCommonUsb, reinterpret_cast<PVOID*>(&adapter));
  }
  if (NT_SUCCESS(status)) status = adapter->Init(ResourceList, DeviceObject, &ids);
  // Stays 1 when the count query leaves it untouched. Only an exact 2 installs function B.
  ULONG functions = 1;
  if (NT_SUCCESS(status)) {
    status = usbAdapter->QueryInterface(IID_IDeviceFunctionInfo, reinterpret_cast<PVOID*>(&functionInfo));
  }
  if (NT_SUCCESS(status)) {
    functionInfo->GetFunctionCount(&functions);
    status = InstallAudioFunctionA(DeviceObject, Irp, adapter);
  }
  if (NT_SUCCESS(status) && functions == 2) status = InstallAudioFunctionB(DeviceObject, Irp, adapter);

  // Power management is registered before any miniport is told the device started. The extension
  // then takes its own adapter reference, the one removal releases.
  if (NT_SUCCESS(status)) {
    PcRegisterAdapterPowerManagement(adapter, DeviceObject);
    for (IMiniportPrivate* miniport : ext->MiniportPrivates) {
      if (miniport != nullptr) miniport->DeviceStarted();
    }
    adapter->AddRef();
    ext->Adapter = adapter;
  } else {
    // Ports and miniports function A already placed stay until removal.
    DestroyEventList(ext);
    ReleaseTimerService(ext);
  }

  // The local references from creation and the queries are dropped on both paths. On success, the
  // extension's AddRef keeps the adapter alive.
  if (functionInfo != nullptr) functionInfo->Release();
  if (adapter != nullptr) adapter->Release();
  ReleaseInterface(usbAdapter);
  return status;
}

// For function A's topology, MiniportCreate is given and Miniport is null, so the miniport is made
// here. Its wave call passes that miniport, which is AddRef'd so the single Release below balances
// either way.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PCWSTR Name, REFGUID PortClassId,
                          PFNCREATEINSTANCE MiniportCreate, PUNKNOWN Miniport, PUNKNOWN AdapterUnknown,
                          PUNKNOWN* PortOut, PUNKNOWN* MiniportOut) {
  PAGED_CODE();
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, PortClassId);
  if (!NT_SUCCESS(status)) return status;

  PUNKNOWN miniport = nullptr;
  if (Miniport != nullptr) {
    miniport = Miniport;
    miniport->AddRef();
  } else if (MiniportCreate != nullptr) {
    status = MiniportCreate(&miniport, IID_IUnknown, nullptr, NonPagedPool);
    if (NT_SUCCESS(status) && miniport == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    status = STATUS_NOT_IMPLEMENTED;  // no miniport of this kind in the driver
  }
  // The USB device has no hardware resources: the ports get none.
  if (NT_SUCCESS(status)) status = port->Init(DeviceObject, Irp, miniport, AdapterUnknown, nullptr);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(DeviceObject, const_cast<PWSTR>(Name), port);
  if (NT_SUCCESS(status)) {
    // Outputs are fresh references through QueryInterface, so the locals' references are released
    // below in every case.
    if (MiniportOut != nullptr) miniport->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(MiniportOut));
    if (PortOut != nullptr) port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(PortOut));
  }
  if (miniport != nullptr) miniport->Release();
  port->Release();
  return status;
}

NTSTATUS InstallAudioFunctionA(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) {
  const FunctionSetup setup = {FUNCTION_A_TOPOLOGY_NAME, FUNCTION_A_WAVE_NAME, g_DriverComponents.CreateWaveMiniport,
                               0, true};
  return InstallAudioFunction(DeviceObject, Irp, Adapter, setup);
}

NTSTATUS InstallAudioFunctionB(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN Adapter) {
  const FunctionSetup setup = {FUNCTION_B_TOPOLOGY_NAME, FUNCTION_B_WAVE_NAME,
                               g_DriverComponents.CreateSecondWaveMiniport, 1, false};
  return InstallAudioFunction(DeviceObject, Irp, Adapter, setup);
}

// Only the first string of the hardware-id list is examined, because upper-casing and the searches
// both stop at its zero. For "USB\VID_1234&PID_ABCD", VendorId becomes 0x1234 and DeviceId 0xABCD.
// Each marker is searched from the previous one, so device and subsystem ids are read only after a
// vendor marker.
NTSTATUS ParseHardwareIds(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
  PAGED_CODE();
  if (Ids == nullptr) return STATUS_INVALID_PARAMETER;
  auto* text = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, HARDWARE_ID_BUFFER_SIZE, kHardwareIdTag));
  if (text == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(text, HARDWARE_ID_BUFFER_SIZE);
  ULONG length = 0;
  // The last character stays zero, so the text is terminated whatever was stored.
  NTSTATUS status = PcGetDeviceProperty(DeviceObject, DevicePropertyHardwareID,
                                        HARDWARE_ID_BUFFER_SIZE - sizeof(WCHAR), text, &length);
  if (NT_SUCCESS(status)) {
    for (PWCHAR p = text; *p != 0; ++p) *p = RtlUpcaseUnicodeChar(*p);
    PCWSTR vendor = FindMarker(text, u"VEN_", u"VID_");
    if (vendor != nullptr) {
      Ids->VendorId = static_cast<USHORT>(ReadHex(vendor + 4, 4));
      PCWSTR device = FindMarker(vendor, u"DEV_", u"PID_");
      if (device != nullptr) {
        Ids->DeviceId = static_cast<USHORT>(ReadHex(device + 4, 4));
        PCWSTR subsystem = FindMarker(device, u"SUBSYS_", nullptr);
        if (subsystem != nullptr) Ids->SubsystemId = ReadHex(subsystem + 7, 8);
      }
    }
  }
  ExFreePoolWithTag(text, kHardwareIdTag);
  return status;
}

NTSTATUS AdapterPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  AdapterExtension* ext = GetAdapterExtension(DeviceObject);
  const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;

  if (minor == IRP_MN_REMOVE_DEVICE) {
    // The notice goes out once: both fields are cleared after the call.
    if (ext->AsioRequestHandler != nullptr && ext->AsioRequestContext != nullptr) {
      RemovalNotice notice = {{0xFFFFFFFF, 0xC0000001, 2, 0xFFFFFFFF}};
      ext->AsioRequestHandler(ext->AsioRequestContext, &notice, REMOVAL_NOTICE_LENGTH);
      ext->AsioRequestHandler = nullptr;
      ext->AsioRequestContext = nullptr;
    }
    if (ext->IoctlDispatcher != nullptr) {
      // An extra reference is held across Shutdown, so the object stays valid for the whole call,
      // whatever references Shutdown drops.
      PPRIVATEREQUESTHANDLER dispatcher = ext->IoctlDispatcher;
      dispatcher->AddRef();
      dispatcher->Shutdown();
      dispatcher->Release();
    }
    // Every slot is released and nulled, including pairs a failed start left behind.
    for (ULONG i = 0; i < MAX_SUBDEVICES; ++i) {
      if (ext->Ports[i] != nullptr) ext->Ports[i]->Release();
      ext->Ports[i] = nullptr;
      if (ext->MiniportPrivates[i] != nullptr) ext->MiniportPrivates[i]->Release();
      ext->MiniportPrivates[i] = nullptr;
    }
    if (ext->Adapter != nullptr) ext->Adapter->Release();
    ext->Adapter = nullptr;
    DestroyEventList(ext);
    ReleaseTimerService(ext);
    // PortCls deletes the adapter device, extension and all: keep what is needed after it.
    PDEVICE_OBJECT lower = ext->LowerDevice;
    NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
    // The stored lower-device reference is dropped only when PortCls completes the removal
    // successfully.
    if (NT_SUCCESS(status) && lower != nullptr) ObDereferenceObject(lower);
    return status;
  }

  // Only when OsLevelProbe returns 3 does a surprise removal tell each miniport of a change to D3
  // and then wait for it to go idle. This happens before PortCls gets the IRP.
  if (minor == IRP_MN_SURPRISE_REMOVAL && OsLevelProbe() == 3) {
    for (IMiniportPrivate* miniport : ext->MiniportPrivates) {
      if (miniport == nullptr) continue;
      PPOWERNOTIFY notify = nullptr;
      if (NT_SUCCESS(miniport->QueryInterface(IID_IPowerNotify, reinterpret_cast<PVOID*>(&notify))) &&
          notify != nullptr) {
        POWER_STATE state;
        state.DeviceState = PowerDeviceD3;
        notify->PowerChangeNotify(state);
        notify->Release();
      }
      miniport->WaitForIdle();  // returns when the miniport has no open stream
    }
  }
  return PcDispatchIrp(DeviceObject, Irp);
}
