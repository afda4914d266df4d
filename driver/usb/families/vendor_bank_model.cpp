// The shared model of families 9133 and 9145: register bank, restore,
// non-PCM switch, and the single pipe with its streams.
#include "driver/usb/families/vendor_bank_model.h"

#include "driver/usb/families/register_9112.h"
#include "driver/usb/shared_pipe_operations.h"

// The shadow array is used in place, not copied: every read and write goes through the family's
// own Count entries, so that array has to live as long as this model. The non-PCM registers start
// at register 0, bit 0 until the family calls SetNonPcmRegisters.
CVendorBankModel::CVendorBankModel(PUNKNOWN OuterUnknown, ULONG PoolTag, ChipRegister* Shadow, ULONG Count)
    : CUsbDeviceModel(OuterUnknown, PoolTag),
      m_VendorId(0),
      m_ProductId(0),
      m_pMasterMute(nullptr),
      m_pPipe(nullptr),
      m_pStreams{},
      m_pShadow(Shadow),
      m_Count(Count),
      m_NonPcm(FALSE),
      m_MuteRegister(0),
      m_MuteBit(0),
      m_OutputRegister(0),
      m_OutputBit(0) {
  // The model has a single device function, index 0, which is where PushControl files every
  // control.
  m_FunctionCount = 1;
}

CVendorBankModel::~CVendorBankModel() { ReleaseStreaming(); }

// Streams go before the pipe they were built over. Each slot is nulled, so a second call, such as
// the destructor after a failed AttachPipe, releases nothing twice.
void CVendorBankModel::ReleaseStreaming() {
  for (CUsbStream*& s : m_pStreams) {
    if (s != nullptr) s->Release();
    s = nullptr;
  }
  // The pipe is held through its non-delegating count, which matches the NonDelegatingAddRef in
  // AttachPipe.
  if (m_pPipe != nullptr) m_pPipe->NonDelegatingRelease();
  m_pPipe = nullptr;
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
  // Without ids the vendor and product ids stay 0; the base Init runs either way.
  if (Ids != nullptr) {
    m_VendorId = Ids->VendorId;
    m_ProductId = Ids->DeviceId;
  }
  return CUsbDeviceModel::Init(DeviceObject, Ids);
}

NTSTATUS CVendorBankModel::ReadRegister(ULONG Register, PUCHAR Value) {
  return ReadRegister9112(GetOuterUnknown(), m_pShadow, m_Count, Register, Value);
}

NTSTATUS CVendorBankModel::WriteRegister(ULONG Register, UCHAR Value, UCHAR Mask) {
  return WriteRegister9112(GetOuterUnknown(), m_pShadow, m_Count, Register, Value, Mask);
}

// The 16-bit writer interface is narrowed to the byte-wide bank by truncation. For example, Value
// 0x0102 with Mask 0x01FF writes 0x02 under mask 0xFF.
NTSTATUS CVendorBankModel::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  return WriteRegister(Register, static_cast<UCHAR>(Value), static_cast<UCHAR>(Mask));
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::RestoreRegisters() {
  PAGED_CODE();
  for (ULONG r = 0; r < m_Count; ++r) {
    // Only registers flagged for restore are written back, each one read first and then written
    // under a full mask. The first failure ends the loop and is returned, and later registers are
    // not restored.
    if ((m_pShadow[r].Flags & CHIP_REGISTER_RESTORE) == 0) continue;
    UCHAR value = 0;
    NTSTATUS status = ReadRegister(r, &value);
    if (NT_SUCCESS(status)) status = WriteRegister(r, value, 0xFF);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  // Only a change of state touches the mute bit and the master mute, so the mute's reference is
  // added once on entering non-PCM and dropped once on leaving. A repeated request goes straight
  // to the output bit.
  if (NonPcm && !m_NonPcm) {
    status = WriteRegister(m_MuteRegister, m_MuteBit, m_MuteBit);
    if (m_pMasterMute != nullptr) m_pMasterMute->Mute(TRUE);
    m_NonPcm = TRUE;
  } else if (!NonPcm && m_NonPcm) {
    status = WriteRegister(m_MuteRegister, 0, m_MuteBit);
    if (m_pMasterMute != nullptr) m_pMasterMute->Mute(FALSE);
    m_NonPcm = FALSE;
  }
  if (!NT_SUCCESS(status)) return status;
  // m_NonPcm is tested first: while non-PCM the output bit is set whatever Kind is. Otherwise Kind
  // 0 or 1 sets it, Kind 2 clears it and any other Kind leaves it as it is.
  if (m_NonPcm || Kind == 0 || Kind == 1) return WriteRegister(m_OutputRegister, m_OutputBit, m_OutputBit);
  if (Kind == 2) return WriteRegister(m_OutputRegister, 0, m_OutputBit);
  return STATUS_SUCCESS;
}

ULONG CVendorBankModel::InterfaceCount() {
  PVOID p = nullptr;
  // The access interface is released as soon as the descriptor pointer is taken. A failed query or
  // a missing descriptor counts as no interfaces.
  if (!NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) return 0;
  auto* access = static_cast<IUsbAccess*>(p);
  PUSB_CONFIGURATION_DESCRIPTOR config = access->GetConfigurationDescriptor();
  access->Release();
  return config != nullptr ? config->bNumInterfaces : 0;
}

CUsbControl* CVendorBankModel::PushControl(CUsbControl* Control) {
  // A null control, meaning a failed allocation, passes through as null so the caller can turn it
  // into STATUS_INSUFFICIENT_RESOURCES. The extra reference belongs to the control list.
  if (Control == nullptr) return nullptr;
  Control->AddRef();
  AddControl(0, Control);
  return Control;
}

NTSTATUS CVendorBankModel::AttachPipe(CIsochPipe* Pipe, IEchoReferenceReader* StreamProcessor, const UCHAR* Indices,
                                      ULONG Count) {
  // A null pipe is taken to be the family's failed allocation. Each entry of Indices selects a
  // slot of m_pStreams directly, so every index has to be below USB_STREAM_COUNT.
  if (Pipe == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  m_pPipe = Pipe;
  m_pPipe->NonDelegatingAddRef();
  NTSTATUS status = m_pPipe->Init(StreamProcessor);
  // The loop never starts after a failed pipe Init and stops at the first failed stream. On any
  // failure, ReleaseStreaming drops the streams made so far together with the pipe.
  for (ULONG i = 0; i < Count && NT_SUCCESS(status); ++i) {
    const UCHAR index = Indices[i];
    m_pStreams[index] = new (NonPagedPool, m_PoolTag) CUsbStream(GetOuterUnknown(), m_pPipe, index);
    if (m_pStreams[index] == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    m_pStreams[index]->AddRef();
    status = m_pStreams[index]->Init();
  }
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) {
  // All three slots are offered; any slot AttachPipe did not fill is null.
  IUsbStream* const streams[USB_STREAM_COUNT] = {m_pStreams[0], m_pStreams[1], m_pStreams[2]};
  return OpenFamilyStream(streams, Request, Stream);
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::RunPipes(LONG Value) {
  // With Value 1 the device is marked present on the access interface before the pipe hears the
  // value. Without a pipe only the presence changes, and the call always succeeds.
  if (Value == 1) {
    PVOID p = nullptr;
    if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p)) && p != nullptr) {
      static_cast<IUsbAccess*>(p)->SetPresent(TRUE);
      static_cast<IUsbAccess*>(p)->Release();
    }
  }
  if (m_pPipe != nullptr) m_pPipe->SetPipeState(Value);
  return STATUS_SUCCESS;
}

// There is only one pipe, so the second pipe argument is null.
STDMETHODIMP_(NTSTATUS) CVendorBankModel::ResetPipes(LONG Value) { return ResetFamilyPipes(m_pPipe, nullptr, Value); }
