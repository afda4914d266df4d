// CUsbDeviceModel: the base of every chip-family device model. It gives each
// family the same outside face (IDeviceModel for the adapter and the pipes,
// IDeviceFunctionInfo for the miniports, IAdapterPowerManagement for
// PortCls), the common initialisation order, the per-function key lists and
// control lists, the connector table behind private ids 42-44, port reset and
// power handling. The adapter aggregates it: every interface's IUnknown goes
// to the adapter.
#pragma once
#include "driver/core/unknown.h"
#include "driver/usb/usb_control.h"
#include "driver/usb/usb_interfaces.h"

// Pool tag of the key-list and control-list heads ("HALB").
#define USB_MODEL_LIST_TAG 'BLAH'
#define USB_MODEL_FUNCTIONS 3
#define USB_CONNECTOR_GROUPS 3
#define USB_CONNECTOR_ENTRIES 10

// Private property ids the model serves.
#define USB_PRIVATE_ID_CONNECTORS 42
#define USB_PRIVATE_ID_CONNECTOR_LEVELS 43
#define USB_PRIVATE_ID_CONNECTOR_SELECT 44

class CRenderPipe;

struct UsbConnectorGroup {
  ULONG GroupId;
  ULONG EntryCount;
  ULONG Entries[USB_CONNECTOR_ENTRIES][4];
};
static_assert(sizeof(UsbConnectorGroup) == 168, "connector groups are 168 bytes");

struct UsbConnectorTable {
  ULONG GroupCount;
  UsbConnectorGroup Groups[USB_CONNECTOR_GROUPS];
  ULONG SelectedEntry;
  ULONG SelectedGroup;  // equal to GroupCount: nothing selected
};

class CUsbDeviceModel : public IDeviceModel, public IDeviceFunctionInfo, public IAdapterPowerManagement, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  // `PoolTag` is the family's: every allocation of the model carries it.
  CUsbDeviceModel(PUNKNOWN OuterUnknown, ULONG PoolTag);
  ~CUsbDeviceModel() override;

  // IDeviceModel: the base behaviour; families override what they serve.
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override;
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override;
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) override;
  STDMETHODIMP_(NTSTATUS) RestoreAfterError() override;
  STDMETHODIMP_(NTSTATUS) SetModelNumber(ULONG Number) override;
  STDMETHODIMP_(NTSTATUS) ResetPort() override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) Reserved16() override;

  // IDeviceFunctionInfo
  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetFunctionCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) RegisterPrivateHandlers() override;
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(ULONG Function, DeviceFunctionInfo* Info) override;
  STDMETHODIMP_(UCHAR) HasFeature(ULONG Function, ULONG Key) override;
  STDMETHODIMP_(UCHAR) HasSecondFeature(ULONG Function, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) FindControl(ULONG Function, ULONG NodeId, UsbControlRef* Control) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override;
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  // The family's render pipe, null when it has none yet. (Diagnostics.)
  virtual CRenderPipe* RenderPipe() const { return nullptr; }

  // IAdapterPowerManagement
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE NewState) override;
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE NewStateQuery) override;
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) override;

  DEVICE_POWER_STATE GetPowerState() const { return m_PowerState; }

  // The private-id callbacks, as NewCallbackParameter calls them (Context is the model).
  static NTSTATUS ConnectorListCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context);
  static NTSTATUS ConnectorLevelCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context);
  static NTSTATUS ConnectorSelectCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context);

 protected:
  enum KeyList { FirstKeys = 0, SecondKeys = 1 };
  // How a family's mute indicator shows the master mute ("NeedMuteLED", "ReverseMuteLED").
  enum MuteIndicatorMode { MuteIndicatorNone, MuteIndicatorNormal, MuteIndicatorInverted };

  // Adds a key to a function's list with its default value; a 4-byte value
  // `RegistryName` under "Settings", when it can be read, switches the key:
  // stored 0 turns it on, anything else off. Null names no value.
  NTSTATUS AddFeatureKey(ULONG Function, KeyList List, ULONG Key, UCHAR Default, PCWSTR RegistryName);
  // Pushes a control (its reference passes to the list) onto a function's list; the newest is found first.
  void AddControl(ULONG Function, CUsbControl* Control);
  // The same for function 0, handing the control back; null stays null.
  CUsbControl* PushControl(CUsbControl* Control);
  CUsbControl* FirstControl(ULONG Function) const;
  CUsbControl* FindUsbControl(ULONG Function, ULONG NodeId) const;
  // Appends an entry to a connector group; a full group takes no more.
  static void AddConnectorEntry(UsbConnectorGroup& Group, ULONG Word0, ULONG Word1, ULONG Word2, ULONG Word3);
  struct FeatureKeyRow {
    ULONG Key;
    UCHAR Default;
    PCWSTR Name;
  };
  // AddFeatureKey for each row in order; the first failure ends it.
  NTSTATUS AddFeatureKeys(ULONG Function, KeyList List, const FeatureKeyRow* Rows, ULONG Count);
  // Every control of the three functions, in list order; the first failure ends it.
  NTSTATUS RestoreControls();
  // A 4-byte "Settings" value through RegistryValue; `Default` when it cannot be read.
  ULONG ReadSetting(PCWSTR Name, ULONG Default);
  // The same value, only when it is there: `Value` is left alone otherwise.
  bool ReadSettingIfPresent(PCWSTR Name, ULONG* Value);
  // A 4-byte "Settings" value; a failed write is not reported.
  void WriteSetting(PCWSTR Name, ULONG Value);
  // Seeds "KaraokeSupport" (and then "MagicVoiceSupport") with 1 where they
  // are missing on a device with capture; the user-mode side reads them to
  // offer the karaoke and voice pages.
  void SeedKaraokeSettings(bool Capture);
  // Reads the indicator's mode and shows the stored master mute ("MasterMute",
  // else "MasterMuteL") through SetMuteIndicator. True when
  // "SetGPIO0ToHighWhenDriverInit" asks the family to raise GPIO 0, which
  // only a model without an indicator does.
  bool StartMuteIndicator();
  // bNumInterfaces of the device's configuration; STATUS_UNSUCCESSFUL without one.
  NTSTATUS CountInterfaces(PULONG Count);
  // Tells the adapter's USB access the device is there again (a run after power-up).
  void MarkDevicePresent();
  // Normal indicators light while muted, inverted ones while playing.
  bool MuteIndicatorLit(BOOLEAN Muted) const { return (m_MuteIndicator == MuteIndicatorNormal) == (Muted != FALSE); }

  PUNKNOWN m_pAdapter;  // the outer object's IUnknown, not counted
  PDEVICE_OBJECT m_pDeviceObject;
  ULONG m_PoolTag;
  DEVICE_POWER_STATE m_PowerState;
  ULONG m_FunctionCount;
  ULONG m_Capability;
  DeviceFunctionInfo m_FunctionInfo[USB_MODEL_FUNCTIONS];
  UsbConnectorTable m_Connectors;
  BOOL m_RestoreRegisterWhenError;
  MuteIndicatorMode m_MuteIndicator;

 private:
  struct KeyEntry {
    UCHAR Value;
    ULONG Key;
    KeyEntry* Next;
  };
  struct ListHead {
    PVOID First;
  };
  static_assert(sizeof(ListHead) == 8, "list heads are 8-byte blocks");

  UCHAR LookUpKey(ULONG Function, KeyList List, ULONG Key);
  void FreeLists();
  static NTSTATUS ConnectorRecords(CUsbDeviceModel* model, PVOID Buffer, ULONG Size, bool levels);

  ListHead* m_pKeys[USB_MODEL_FUNCTIONS][2];
  ListHead* m_pControls[USB_MODEL_FUNCTIONS];
  IParameterBlock* m_pPrivateParameters[3];  // ids 43, 42, 44
};
