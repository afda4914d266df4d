// CUsbAudioAdapter: the one object through which the driver reaches the USB
// device. Start-device creates it and calls Init; from then on miniports,
// streams, device models and pipes reach the bus only through its
// IAdapterCommonUsb and IUsbAccess. It owns the configuration, the pooled
// IRPs and URBs, the chip-family device model (aggregated with the adapter as
// its outer object) and the 2 ms timer resolution.
#pragma once
#include <usbbusif.h>

#include "driver/core/unknown.h"
#include "driver/usb/usb_chip_families.h"
#include "driver/usb/usb_interfaces.h"

// Pool tag of the adapter object ("PcCr").
#define USB_ADAPTER_POOL_TAG 'rCcP'

class CUsbAudioAdapter : public IAdapterCommonUsb, public IUsbAccess, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CUsbAudioAdapter(PUNKNOWN OuterUnknown);
  ~CUsbAudioAdapter() override;

  // IAdapterCommonUsb
  STDMETHODIMP_(NTSTATUS) Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override;
  STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return m_pDeviceObject; }
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) GetDeviceInfo(UsbDeviceInfo* Info) override;
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) override;
  STDMETHODIMP_(BOOLEAN) IsDevicePresent() override { return m_Present; }
  STDMETHODIMP_(NTSTATUS) GetMaxFeatureUnits(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetReserved(PULONGLONG Value) override;
  STDMETHODIMP_(PUSBD_PIPE_INFORMATION) GetCurrentOutPipe() override { return m_pCurrentOutPipe; }
  STDMETHODIMP_(NTSTATUS) IsHighSpeed(PBOOLEAN HighSpeed) override;

  // IUsbAccess
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override { return m_pConfiguration; }
  STDMETHODIMP_(UrbDescriptor*) AcquireUrb() override;
  STDMETHODIMP_(NTSTATUS) ReleaseUrb(UrbDescriptor* Descriptor) override;
  STDMETHODIMP_(IrpDescriptor*) AcquireIrp() override;
  STDMETHODIMP_(NTSTATUS) ReleaseIrp(IrpDescriptor* Descriptor) override;
  STDMETHODIMP_(NTSTATUS) SetPresent(BOOLEAN Present) override;
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) SubmitUrbSync(PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) BuildSelectInterface(PUSB_INTERFACE_DESCRIPTOR Interface, ULONG UrbSize, PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) BuildResetPipe(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) BuildAbortPipe(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) SubmitPipeUrbAsync(PURB Urb) override;
  STDMETHODIMP_(NTSTATUS) GetCurrentFrame(PULONG Frame) override;
  STDMETHODIMP_(CCHAR) GetIrpStackSize() override { return m_StackSize; }
  STDMETHODIMP_(IDeviceModel*) GetDeviceModel() override { return m_pDeviceModel; }
  STDMETHODIMP_(NTSTATUS) SetCurrentOutPipe(PUSBD_PIPE_INFORMATION Pipe) override;
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return m_HighSpeed; }

  // The family Init chose (UsbChipFamilyNone before, or when nothing matched).
  UsbChipFamily GetChipFamily() const { return m_ChipFamily; }

  // The feature-unit ids of the configuration (at most 10). Returns
  // STATUS_INSUFFICIENT_RESOURCES, with *Count 10, when there are more.
  NTSTATUS FindFeatureUnits(PULONG Ids, PULONG Count);

 protected:
  // Creates the chosen family's device model with this adapter as its outer
  // object; through the family factory table.
  virtual NTSTATUS CreateFamilyModel(UsbChipFamily Family, PNONDELEGATINGUNKNOWN* Model);

 private:
  struct ListHead {
    PVOID First;
  };

  NTSTATUS QueryBusInterface();
  NTSTATUS FindRootHub();
  PDEVICE_OBJECT FindParentDevice(PDEVICE_OBJECT PhysicalDevice);
  NTSTATUS AllocatePools();
  void FreePools();
  NTSTATUS ReadDescriptors();
  NTSTATUS ReadDescriptor(UCHAR Type, UCHAR Index, USHORT Language, PVOID Buffer, ULONG Length, PULONG Returned);
  NTSTATUS SelectConfiguration();
  NTSTATUS ChooseChipFamily(PULONG ModelNumber);
  NTSTATUS ReadStringUnits(UCHAR Index, PWCHAR Units, PULONG Count);
  NTSTATUS WaitForIrp(IrpDescriptor* Descriptor, NTSTATUS SendStatus);
  void ReinitializeIrp(PIRP Irp);

  PDEVICE_OBJECT m_pDeviceObject;
  PDEVICE_OBJECT m_pLowerDevice;
  PDEVICE_OBJECT m_pRootHub;
  LONG m_OsLevel;
  UsbDeviceInfo m_Identity;
  CCHAR m_StackSize;
  volatile BOOLEAN m_Present;
  BOOLEAN m_HighSpeed;
  BOOLEAN m_BusInterfaceHeld;
  // The 2 ms timer resolution was requested (and is cancelled on release).
  BOOLEAN m_TimerResolutionRaised = FALSE;
  USB_BUS_INTERFACE_USBDI_V1 m_BusInterface;
  PUSB_CONFIGURATION_DESCRIPTOR m_pConfiguration;
  USBD_CONFIGURATION_HANDLE m_ConfigurationHandle;
  UCHAR m_ControlInterface;
  PUSBD_PIPE_INFORMATION m_pCurrentOutPipe;
  ListHead* m_pIrpFree;
  ListHead* m_pIrpBusy;
  ListHead* m_pUrbFree;
  ListHead* m_pUrbBusy;
  KMUTEX m_PoolMutex;
  BOOLEAN m_PoolMutexReady;
  PNONDELEGATINGUNKNOWN m_pModelUnknown;
  IDeviceModel* m_pDeviceModel;
  IDeviceFunctionInfo* m_pFunctionInfo;
  IAdapterPowerManagement* m_pPowerManagement;
  UsbChipFamily m_ChipFamily;
};

// Start-device's factory: a new adapter (pool tag "PcCr") with one reference,
// handed back as its IUnknown.
NTSTATUS CreateUsbAudioAdapter(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
