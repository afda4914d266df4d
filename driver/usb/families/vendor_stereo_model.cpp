// The vendor-register stereo families' shared model: register file, master
// mute, S/PDIF switch, non-PCM switch, render pipe and streams.
#include "driver/usb/families/vendor_stereo_model.h"

#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// Registers 2, 3 and 9 are restored; 0 and 8 change on the chip and are always read.
const ChipRegister kInitialRegisters[VENDOR_STEREO_REGISTERS] = {
    {0x00, CHIP_REGISTER_ALWAYS_READ}, {0x00, CHIP_REGISTER_UNUSED}, {0x10, CHIP_REGISTER_RESTORE},
    {0x20, CHIP_REGISTER_RESTORE},     {0x00, CHIP_REGISTER_UNUSED}, {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED}, {0x00, CHIP_REGISTER_ALWAYS_READ},
    {0x02, CHIP_REGISTER_STALE | CHIP_REGISTER_RESTORE},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED}, {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED}, {0x00, CHIP_REGISTER_UNUSED},
};

// This short name is used in the class-request descriptions below for a unit the request does not
// name.
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

}  // namespace

// m_Registers starts zeroed, and LoadRegisterShadow copies the initial table over it. The model
// has one device function, index 0.
CVendorStereoModel::CVendorStereoModel(PUNKNOWN OuterUnknown, ULONG PoolTag)
    : CUsbDeviceModel(OuterUnknown, PoolTag),
      m_Registers{},
      m_NonPcm(FALSE),
      m_pMasterMute(nullptr),
      m_pRender(nullptr),
      m_pStreams{} {
  m_FunctionCount = 1;
}

// The streams and the render pipe are released through the shared family helpers, streams first.
CVendorStereoModel::~CVendorStereoModel() { ReleaseStreaming(); }

void CVendorStereoModel::ReleaseStreaming() {
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pRender);
}

// The whole shadow is overwritten, flags included, so a value or stale mark set before this call
// is lost. It therefore belongs before any register access.
void CVendorStereoModel::LoadRegisterShadow() { RtlCopyMemory(m_Registers, kInitialRegisters, sizeof m_Registers); }

NTSTATUS CVendorStereoModel::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  // The register file is byte-wide. A value or mask above 0xFF is refused with
  // STATUS_INVALID_PARAMETER rather than truncated; the bank model, by contrast, keeps only the
  // low byte.
  if (Value > 0xFF || Mask > 0xFF) return STATUS_INVALID_PARAMETER;
  return VendorRegisterWrite(GetOuterUnknown(), m_Registers, VENDOR_STEREO_REGISTERS, Register,
                             static_cast<UCHAR>(Value), static_cast<UCHAR>(Mask));
}

NTSTATUS CVendorStereoModel::ReadChipRegister(ULONG Register, PUCHAR Value) {
  return VendorRegisterRead(GetOuterUnknown(), m_Registers, VENDOR_STEREO_REGISTERS, Register, Value);
}

NTSTATUS CVendorStereoModel::BuildFunction(const ULONG Words2To5[4]) {
  // Key 12 is added first because HasFeature(0, 12) below and CreateSpdifSwitch both read it.
  const NTSTATUS status = AddFeatureKey(0, FirstKeys, 12, 1, u"DisableSpdifOut_0");
  if (!NT_SUCCESS(status)) return status;
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // Word 0 marks the function as render, which NewStream checks before building anything. Word 6
  // is left for ApplyExtendedFlags.
  info.Words[0] = FUNCTION_FLAG_RENDER;
  info.Words[1] = 255;
  for (ULONG i = 0; i < 4; ++i) info.Words[2 + i] = Words2To5[i];
  info.Words[7] = 0;
  info.Words[8] = 0;
  info.Words[9] = 3;
  info.Words[10] = 3;
  info.Words[11] = 0xFFFFFFFF;

  UsbConnectorTable& t = m_Connectors;
  // Group 0, the analog entry, is always present. Group 1 holds the S/PDIF entry and exists only
  // with feature 12. SelectedGroup is set to GroupCount, one past the last group: 1 without S/PDIF
  // and 2 with it.
  RtlZeroMemory(&t, sizeof t);
  t.Groups[0].GroupId = 0;
  t.Groups[0].EntryCount = 1;
  const ULONG analog[4] = {1, 1, 33, 0};
  RtlCopyMemory(t.Groups[0].Entries[0], analog, sizeof analog);
  t.GroupCount = 1;
  if (HasFeature(0, 12)) {
    const ULONG spdif[4] = {11, 16, 16, 4};
    t.Groups[1].GroupId = 1;
    t.Groups[1].EntryCount = 1;
    RtlCopyMemory(t.Groups[1].Entries[0], spdif, sizeof spdif);
    t.GroupCount = 2;
  }
  t.SelectedGroup = t.GroupCount;
  return STATUS_SUCCESS;
}

NTSTATUS CVendorStereoModel::CreateMasterMute() {
  // The mute is node 19 and is sent as a class request (Send TRUE) without the indicator. Its
  // pointer is kept for SetNonPcmOutput, while the control list holds the control.
  m_pMasterMute = static_cast<CRefMuteControl*>(PushControl(new (NonPagedPool, m_PoolTag) CRefMuteControl(
      m_pAdapter, 19, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE, FALSE)));
  return m_pMasterMute != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CVendorStereoModel::CreateSpdifSwitch() {
  // Without the S/PDIF feature no switch is made, and the call still succeeds.
  if (!HasFeature(0, 12)) return STATUS_SUCCESS;
  // Register 9 bit 1 set turns the S/PDIF output off.
  return PushControl(new (NonPagedPool, m_PoolTag)
                         CRegisterBitControl(m_pAdapter, 53, this, 9, 1, 1, RegisterBitInversion::Always)) != nullptr
             ? STATUS_SUCCESS
             : STATUS_INSUFFICIENT_RESOURCES;
}

void CVendorStereoModel::ApplyExtendedFlags(ULONG Flags) {
  // Bits named in the HideExtendFunction setting are removed; the default of 0 hides nothing. For
  // example, Flags 0x7 with a setting of 0x2 leaves 0x5 in word 6.
  m_FunctionInfo[0].Words[6] = Flags & ~ReadSetting(u"HideExtendFunction", 0);
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::RestoreRegisters() {
  // The shared helper walks the sixteen-entry shadow and rewrites the registers flagged for
  // restore.
  return VendorRegisterRestore(GetOuterUnknown(), m_Registers, VENDOR_STEREO_REGISTERS);
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  // Register 2 bit 0x02 carries the mute and register 3 bit 0x80 the output, each given once to
  // set and once to clear. The table is static, so it is built once for every call.
  static const NonPcmOutputRegisters kRegisters = {{2, 0x02, 0x02}, {2, 0, 0x02}, {3, 0x80, 0x80}, {3, 0, 0x80}, true};
  return SwitchNonPcmOutput(this, kRegisters, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::NewStream() {
  PAGED_CODE();
  // A function without the render flag gets no pipe and no streams, and this still succeeds.
  if ((m_FunctionInfo[0].Words[0] & FUNCTION_FLAG_RENDER) == 0) return STATUS_SUCCESS;
  // Any failure of AdoptFamilyPipe is reported as STATUS_INSUFFICIENT_RESOURCES, whatever it
  // returned.
  if (!NT_SUCCESS(AdoptFamilyPipe(m_pRender, CreateRenderPipe()))) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = m_pRender->Init(nullptr);
  // The pipe is initialised without a stream processor. Slots 0 and 2 get streams over the render
  // pipe, and slot 1, the capture slot, stays empty.
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, nullptr, m_pRender};
  if (NT_SUCCESS(status)) {
    status = CreateFamilyStreams(GetOuterUnknown(), m_PoolTag, pipes, m_pStreams, StreamAllocationFailure());
  }
  // A failed pipe Init or stream creation releases whatever was built, so a later NewStream starts
  // from nothing.
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) {
  // A null request and any capture request are refused, since this model has no capture stream.
  if (Request == nullptr || Request->Capture) return STATUS_UNSUCCESSFUL;
  IUsbStream* const streams[USB_STREAM_COUNT] = {m_pStreams[0], nullptr, m_pStreams[2]};
  return OpenFamilyStream(streams, Request, Stream);
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::RunPipes(LONG Value) {
  // A single render pipe; the capture pipe argument is null.
  return RunFamilyPipes(m_pRender, nullptr, Value);
}

STDMETHODIMP_(NTSTATUS) CVendorStereoModel::ResetPipes(LONG Value) { return ResetFamilyPipes(m_pRender, nullptr, Value); }
