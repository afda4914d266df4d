// Chip family 9471: the variant from string descriptor 50, its controls, the
// register-9 model tables and its rate-following render pipe.
#include "driver/usb/families/device_model_9471.h"

#include <usbdlib.h>

#include "driver/core/registry_settings.h"

namespace {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;
constexpr ULONG kStringBufferBytes = 104;

bool IsZeroFormat(PWAVEFORMATEX f) {
  return f == nullptr || f->nSamplesPerSec == 0 || f->nChannels == 0 || f->wBitsPerSample == 0;
}

// The extended variant's models by register 9 & 0x61.
struct ChipRow {
  UCHAR Bits;
  USHORT Model;
  UCHAR First;
  UCHAR Second;
  ULONG Extended;
};
const ChipRow kExtendedChips[] = {
    {0x00, 409, 'S', '+', 1}, {0x01, 413, 'D', 'D', 0x61}, {0x20, 417, 'S', '+', 0}, {0x21, 413, 'S', '+', 0},
    {0x40, 417, 'A', '+', 0}, {0x41, 413, 'A', '+', 0},    {0x61, 413, '+', 0, 0},
};

}  // namespace

CRenderPipe9471::CRenderPipe9471(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber) {
  m_Configured.FrameBytes = 4;
  m_Configured.BytesPerMs = 192;
  m_Configured.BytesPer10Ms = 1920;
  m_Configured.PacketBytes = 192;
  m_Configured.UrbBytes = 1920;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe9471::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN) {
  if (IsZeroFormat(Format)) return STATUS_UNSUCCESSFUL;
  return Format->nChannels == 2 && (Format->nSamplesPerSec == 44100 || Format->nSamplesPerSec == 48000) &&
                 Format->wBitsPerSample == 16
             ? STATUS_SUCCESS
             : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe9471::ApplyFormat(PWAVEFORMATEX Format) {
  if (IsZeroFormat(Format)) return STATUS_UNSUCCESSFUL;
  m_Configured.FrameBytes = 4;
  m_Configured.BytesPerMs = Format->nSamplesPerSec / 1000 * 4;
  m_Configured.BytesPer10Ms = static_cast<USHORT>(Format->nSamplesPerSec / 100 * 4);
  m_Configured.PacketBytes = static_cast<USHORT>(m_Configured.BytesPerMs);
  m_Configured.UrbBytes = static_cast<USHORT>(m_Configured.BytesPer10Ms);
  m_Configured.RingBytes = 6 * m_Configured.BytesPer10Ms;
  return STATUS_SUCCESS;
}

NTSTATUS CreateDeviceModel9471(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, CHIP9471_POOL_TAG) CDeviceModel9471(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModel9471::CDeviceModel9471(PUNKNOWN OuterUnknown)
    : CVendorStereoModel(OuterUnknown, CHIP9471_POOL_TAG), m_Extended(FALSE) {}

CRenderPipe* CDeviceModel9471::CreateRenderPipe() {
  return new (NonPagedPool, CHIP9471_POOL_TAG) CRenderPipe9471(GetOuterUnknown(), CHIP9471_POOL_TAG, 1);
}

bool CDeviceModel9471::ReadVariantString() {
  PVOID p = nullptr;
  if (!NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) return false;
  auto* access = static_cast<IUsbAccess*>(p);
  bool answered = false;
  UrbDescriptor* d = access->AcquireUrb();
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kStringBufferBytes, CHIP9471_POOL_TAG));
  if (d != nullptr && buffer != nullptr) {
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    RtlZeroMemory(buffer, kStringBufferBytes);
    UsbBuildGetDescriptorRequest(d->Urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE,
                                 50, 0x0409, buffer, nullptr, kStringBufferBytes, nullptr);
    answered = NT_SUCCESS(access->SubmitUrbSync(d->Urb));
  }
  if (buffer != nullptr) ExFreePoolWithTag(buffer, CHIP9471_POOL_TAG);
  if (d != nullptr) access->ReleaseUrb(d);
  access->Release();
  return answered;
}

void CDeviceModel9471::DecodeChip(UCHAR Register9) {
  if (m_Extended) {
    const UCHAR bits = Register9 & 0x61;
    for (const ChipRow& row : kExtendedChips) {
      if (row.Bits == bits) {
        m_Capability = PackCapabilityWord(row.Model, row.First, row.Second);
        ApplyExtendedFlags(row.Extended);
        return;
      }
    }
    m_Capability = PackCapabilityWord(417, 0, 0);
    ApplyExtendedFlags(0);
    return;
  }
  if (Register9 & 0x21) {
    m_Capability = PackCapabilityWord(417, 0, 0);
    ApplyExtendedFlags(0);
  } else {
    m_Capability = PackCapabilityWord(409, 'S', 0);
    ApplyExtendedFlags(1);
  }
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9471::ChipFamilyInit() {
  PAGED_CODE();
  LoadRegisterShadow();
  RtlZeroMemory(&m_Connectors, sizeof m_Connectors);
  m_Extended = ReadVariantString() ? TRUE : FALSE;

  const ULONG words[4] = {48, 48, 48, 48};
  NTSTATUS status = BuildFunction(words);
  if (NT_SUCCESS(status)) status = AddFeatureKey(0, SecondKeys, 15, m_Extended ? 1 : 0, nullptr);
  if (!NT_SUCCESS(status)) return status;

  CUsbControl* master = PushControl(new (NonPagedPool, CHIP9471_POOL_TAG) CUsbControl(
      m_pAdapter, 8, {2, 1, 2, 2, 13, 0, 2}, 1, FALSE, &kMasterRange, UsbControlBehaviour::Level));
  if (master == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const USHORT initial = m_Extended ? 0xFFFF : 0x012D;
  master->SetInitialValues(initial, initial);
  status = CreateMasterMute();
  if (!NT_SUCCESS(status)) return status;
  if (m_Extended) {
    ULONG loudness = 1;
    if (!ReadSettingIfPresent(u"MasterLoudnessL", &loudness)) WriteSetting(u"MasterLoudnessL", 1);
    CUsbControl* node20 = PushControl(new (NonPagedPool, CHIP9471_POOL_TAG) CUsbControl(
        m_pAdapter, 20, {10, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE, nullptr, UsbControlBehaviour::Raw));
    if (node20 == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    node20->SetInitialValues(1, 0);
  }
  status = CreateSpdifSwitch();
  if (!NT_SUCCESS(status)) return status;

  UCHAR chip = 0;
  if (NT_SUCCESS(ReadChipRegister(9, &chip))) {
    DecodeChip(chip);
  } else {
    DbgPrint("9471: chip register 9 could not be read; the model stays unknown\n");
    m_Capability = 0;
    ApplyExtendedFlags(0);
  }
  return STATUS_SUCCESS;
}
