// Chip family 9133: variant, keys, connectors, controls and its render pipe.
#include "driver/usb/families/device_model_9133.h"

#include "driver/usb/families/vendor_stereo_model.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// Same 16.16 conversion as the other families, so Db(-96) is -6291456.
constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;
const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};

}  // namespace

STDMETHODIMP_(NTSTATUS) CRenderPipe9133::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
}

NTSTATUS CreateDeviceModel9133(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, CHIP9133_POOL_TAG) CDeviceModel9133(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModel9133::CDeviceModel9133(PUNKNOWN OuterUnknown)
    : CVendorBankModel(OuterUnknown, CHIP9133_POOL_TAG, m_Registers, CHIP9133_REGISTERS), m_Registers{} {
  // Register 50 is also the register that node 53's bit control is built on in CreateControls.
  SetNonPcmRegisters(48, 0x02, 50, 0x01);
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9133::ChipFamilyInit() {
  PAGED_CODE();
  LoadRegisterTable(Chip9133Registers(), m_Registers, CHIP9133_REGISTERS);
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  info.Words[0] = FUNCTION_FLAG_RENDER;
  UCHAR v = 0;
  const NTSTATUS status = ReadRegister(23, &v);
  if (!NT_SUCCESS(status)) return status;
  // Any of bits 0x70 in register 23 enables the extended functions: Words[6] gets 0x780 and
  // Words[0] gains 0x1000.
  if (v & 0x70) {
    info.Words[6] = 0x780;
    info.Words[0] |= 0x1000;
  } else {
    info.Words[6] = 0;
  }
  // The model and its letter packed the way the SDK reads capability words.
  m_Capability = PackCapabilityWord(CHIP9133_MODEL_NUMBER, 'X', 0);
  // Only a setting of exactly 1 adds register 55, restored with value 1.
  if (ReadSetting(u"SetI2SAlignMode", 0) == 1) m_Registers[55] = {1, CHIP_REGISTER_RESTORE};
  NTSTATUS s = AddFeatureKey(0, FirstKeys, 12, 1, u"DisableSpdifOut");
  if (!NT_SUCCESS(s)) return s;
  const ULONG words[] = {3, 48, 48, 32, 32};
  // Fills Words[1] to Words[5] from the list: 3, 48, 48, 32, 32.
  for (ULONG w = 0; w < 5; ++w) info.Words[1 + w] = words[w];
  info.Words[9] = info.Words[10] = 3;
  info.Words[11] = 0xFFFFFFFF;

  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  t.Groups[0] = {0, 1, {{11, 1, 0x21, 0}}};
  t.GroupCount = 1;
  if (HasFeature(0, 12)) {
    t.Groups[1] = {1, 1, {{11, 0x10, 0x10, 4}}};
    t.GroupCount = 2;
  }
  t.SelectedEntry = 0;
  // One past the last filled group, 1 or 2.
  t.SelectedGroup = t.GroupCount;
  s = CreateControls();
  if (!NT_SUCCESS(s)) return s;
  // Bits set in the setting are cleared from the extended word: a setting of 0x80 turns 0x780 into
  // 0x700.
  info.Words[6] &= ~ReadSetting(u"HideExtendFunction", 0);
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModel9133::CreateControls() {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = CHIP9133_POOL_TAG;
  auto* master = PushControl(
      new (NonPagedPool, tag) CStoredLevelControl(adapter, 8, {2, 1, 2, 2, 9, 0, 2}, 1, TRUE, &kMasterRange, LevelStore::Clamped));
  m_pMasterMute = static_cast<CRefMuteControl*>(
      PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 9, 0, 1}, 1, TRUE, FALSE)));
  if (master == nullptr || m_pMasterMute == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Both channels start at 0xFFF0.
  master->SetInitialValues(0xFFF0, 0xFFF0);
  if (HasFeature(0, 12) &&
      !PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, 53, this, 50, 1, FALSE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9133::NewStream() {
  PAGED_CODE();
  // Builds nothing unless the render flag is set; one pipe then serves both render stream slots.
  if ((m_FunctionInfo[0].Words[0] & FUNCTION_FLAG_RENDER) == 0) return STATUS_SUCCESS;
  static const UCHAR kIndices[] = {USB_STREAM_RENDER, USB_STREAM_SECOND_RENDER};
  return AttachPipe(new (NonPagedPool, CHIP9133_POOL_TAG) CRenderPipe9133(GetOuterUnknown(), CHIP9133_POOL_TAG, 1),
                    nullptr, kIndices, 2);
}
