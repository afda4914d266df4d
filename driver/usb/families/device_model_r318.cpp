// Chip family R318: its controls, the register-9 model decode and its fixed-format render pipe.
#include "driver/usb/families/device_model_r318.h"

namespace {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

bool IsZeroFormat(PWAVEFORMATEX f) {
  return f == nullptr || f->nSamplesPerSec == 0 || f->nChannels == 0 || f->wBitsPerSample == 0;
}

}  // namespace

CRenderPipeR318::CRenderPipeR318(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber) {
  m_Configured.FrameBytes = 4;
  m_Configured.BytesPerMs = 192;
  m_Configured.BytesPer10Ms = 1920;
  m_Configured.PacketBytes = 192;
  m_Configured.UrbBytes = 1920;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR318::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN) {
  if (IsZeroFormat(Format)) return STATUS_UNSUCCESSFUL;
  return Format->nChannels == 2 && Format->nSamplesPerSec == 48000 && Format->wBitsPerSample == 16
             ? STATUS_SUCCESS
             : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR318::ApplyFormat(PWAVEFORMATEX Format) {
  if (IsZeroFormat(Format)) return STATUS_UNSUCCESSFUL;
  // The device runs at 48 kHz stereo whatever the client: only the client's rates follow its format.
  const ULONG frame = ULONG{Format->nChannels} * Format->wBitsPerSample / 8;
  m_Configured.FrameBytes = 4;
  m_Configured.PacketBytes = 192;
  m_Configured.UrbBytes = 1920;
  m_Configured.RingBytes = 11520;
  m_Configured.BytesPerMs = Format->nSamplesPerSec / 1000 * frame;
  m_Configured.BytesPer10Ms = Format->nSamplesPerSec / 100 * frame;
  return STATUS_SUCCESS;
}

NTSTATUS CreateDeviceModelR318(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, R318_POOL_TAG) CDeviceModelR318(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModelR318::CDeviceModelR318(PUNKNOWN OuterUnknown) : CVendorStereoModel(OuterUnknown, R318_POOL_TAG) {}

CRenderPipe* CDeviceModelR318::CreateRenderPipe() {
  return new (NonPagedPool, R318_POOL_TAG) CRenderPipeR318(GetOuterUnknown(), R318_POOL_TAG, 1);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR318::ChipFamilyInit() {
  PAGED_CODE();
  LoadRegisterShadow();
  const ULONG words[4] = {32, 32, 48, 48};
  NTSTATUS status = BuildFunction(words);
  if (!NT_SUCCESS(status)) return status;

  CUsbControl* master = PushControl(new (NonPagedPool, R318_POOL_TAG) CUsbControl(
      m_pAdapter, 8, {2, 0, kAbsent, kAbsent, 13, 0, 2}, 1, FALSE, &kMasterRange, UsbControlBehaviour::Level));
  if (master == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  master->SetInitialValues(0x0200, 0);
  status = CreateMasterMute();
  if (NT_SUCCESS(status)) status = CreateSpdifSwitch();
  if (!NT_SUCCESS(status)) return status;

  // The chip model: register 9 bit 0 marks the 417.
  UCHAR chip = 0;
  if (NT_SUCCESS(ReadChipRegister(9, &chip))) {
    if (chip & 0x01) {
      m_Capability = PackCapabilityWord(417, 0, 0);
      ApplyExtendedFlags(0);
    } else {
      m_Capability = PackCapabilityWord(409, 'S', 0);
      ApplyExtendedFlags(1);
    }
  } else {
    // Without the register the model is not known: no model and no extended functions.
    DbgPrint("R318: chip register 9 could not be read; the model stays unknown\n");
    m_Capability = 0;
    ApplyExtendedFlags(0);
  }
  return STATUS_SUCCESS;
}
