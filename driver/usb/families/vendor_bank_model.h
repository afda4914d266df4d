// What the small relatives of the 9112 chip (families 9133 and 9145) share: a
// bank of byte-wide vendor registers behind the 9112 requests with a flagged
// shadow restored after every initialisation, the non-PCM switch pattern on
// two register bits, one streaming pipe with its streams, and the pipe
// operations that serve a single pipe.
#pragma once
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/families/register_tables_9112.h"
#include "driver/usb/isoch_pipe.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

class CVendorBankModel : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  // `Shadow` holds `Count` registers and lives in the family's object.
  CVendorBankModel(PUNKNOWN OuterUnknown, ULONG PoolTag, ChipRegister* Shadow, ULONG Count);
  ~CVendorBankModel() override;

  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override;
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  // With 1 the device is present again first; then the pipe's state.
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;
  NTSTATUS ReadRegister(ULONG Register, PUCHAR Value);
  NTSTATUS WriteRegister(ULONG Register, UCHAR Value, UCHAR Mask);

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_pShadow[Index < m_Count ? Index : 0]; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CIsochPipe* Pipe() const { return m_pPipe; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 protected:
  // The non-PCM switch's registers: the mute bit and the output bit.
  void SetNonPcmRegisters(ULONG MuteRegister, UCHAR MuteBit, ULONG OutputRegister, UCHAR OutputBit) {
    m_MuteRegister = MuteRegister, m_MuteBit = MuteBit, m_OutputRegister = OutputRegister, m_OutputBit = OutputBit;
  }
  // Takes the family's pipe (referenced, initialised) and makes a stream over it for each index given.
  NTSTATUS AttachPipe(CIsochPipe* Pipe, IEchoReferenceReader* StreamProcessor, const UCHAR* Indices, ULONG Count);
  CUsbControl* PushControl(CUsbControl* Control);
  // The configuration's interface count (0 when it cannot be read).
  ULONG InterfaceCount();
  void ReleaseStreaming();

  USHORT m_VendorId;
  USHORT m_ProductId;
  CRefMuteControl* m_pMasterMute;  // node 19 where the family has one, owned by the control list
  CIsochPipe* m_pPipe;
  CUsbStream* m_pStreams[USB_STREAM_COUNT];

 private:
  ChipRegister* m_pShadow;
  ULONG m_Count;
  BOOLEAN m_NonPcm;
  ULONG m_MuteRegister;
  UCHAR m_MuteBit;
  ULONG m_OutputRegister;
  UCHAR m_OutputBit;
};
