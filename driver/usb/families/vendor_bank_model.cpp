// The shared model of families 9133 and 9145: register bank, restore,
// non-PCM switch, and the single pipe with its streams.
#include "driver/usb/families/vendor_bank_model.h"

#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/families/register_9112.h"
#include "driver/usb/shared_pipe_operations.h"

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
  m_FunctionCount = 1;
}

CVendorBankModel::~CVendorBankModel() { ReleaseStreaming(); }

void CVendorBankModel::ReleaseStreaming() {
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pPipe);
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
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

NTSTATUS CVendorBankModel::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  return WriteRegister(Register, static_cast<UCHAR>(Value), static_cast<UCHAR>(Mask));
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::RestoreRegisters() {
  return RestoreRegisters9112(GetOuterUnknown(), m_pShadow, m_Count);
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  const NonPcmOutputRegisters registers = {{m_MuteRegister, m_MuteBit, m_MuteBit},
                                           {m_MuteRegister, 0, m_MuteBit},
                                           {m_OutputRegister, m_OutputBit, m_OutputBit},
                                           {m_OutputRegister, 0, m_OutputBit},
                                           true};
  return SwitchNonPcmOutput(this, registers, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

ULONG CVendorBankModel::InterfaceCount() {
  ULONG interfaces = 0;
  return NT_SUCCESS(CountInterfaces(&interfaces)) ? interfaces : 0;
}

NTSTATUS CVendorBankModel::AttachPipe(CIsochPipe* Pipe, IEchoReferenceReader* StreamProcessor, const UCHAR* Indices,
                                      ULONG Count) {
  if (Pipe == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  AdoptFamilyPipe(m_pPipe, Pipe);
  NTSTATUS status = m_pPipe->Init(StreamProcessor);
  CIsochPipe* pipes[USB_STREAM_COUNT] = {};
  for (ULONG i = 0; i < Count; ++i) pipes[Indices[i]] = m_pPipe;
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(GetOuterUnknown(), m_PoolTag, pipes, m_pStreams);
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) {
  IUsbStream* const streams[USB_STREAM_COUNT] = {m_pStreams[0], m_pStreams[1], m_pStreams[2]};
  return OpenFamilyStream(streams, Request, Stream);
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::RunPipes(LONG Value) {
  if (Value == 1) MarkDevicePresent();
  return RunFamilyPipes(m_pPipe, nullptr, Value);
}

STDMETHODIMP_(NTSTATUS) CVendorBankModel::ResetPipes(LONG Value) { return ResetFamilyPipes(m_pPipe, nullptr, Value); }
