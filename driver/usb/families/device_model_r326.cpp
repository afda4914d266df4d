// Chip family R326: variant from register 26, feature keys, function record,
// connector table and controls of its one function, the mute indicator on
// registers 4-7, the non-PCM switch, and its two pipes with the echo path.
#include "driver/usb/families/device_model_r326.h"

#include "driver/core/echo_reference.h"
#include "driver/core/registry_settings.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/families/r326_control_kinds.h"
#include "driver/usb/families/register_9112.h"
#include "driver/usb/families/vendor_stereo_model.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }

const UsbLevelRange kMasterRange = {0, Db(-46.5), Db(0.25)};
const UsbLevelRange kMasterRange9152 = {0, Db(-63), Db(1)};
const UsbLevelRange kMicOutRange = {Db(12), Db(-34.5), Db(1.5)};
const UsbLevelRange kMicOutRange9152 = {Db(22.5), Db(-96), Db(0.25)};
const UsbLevelRange kFixedGainRange = {0, Db(-46.5), Db(0.25)};
const UsbLevelRange kMicRange = {Db(22.5), Db(-96), Db(0.25)};

const ChipRegister kInitialRegisters[R326_REGISTERS] = {
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_RESTORE},     {0x00, CHIP_REGISTER_RESTORE},
    {0x00, CHIP_REGISTER_RESTORE},     {0x00, CHIP_REGISTER_RESTORE},     {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_STALE},       {0x00, CHIP_REGISTER_ALWAYS_READ}, {0x00, CHIP_REGISTER_ALWAYS_READ},
    {0x98, CHIP_REGISTER_RESTORE},     {0x0D, CHIP_REGISTER_STALE},       {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_STALE},       {0x00, CHIP_REGISTER_STALE},
    {0x00, CHIP_REGISTER_STALE},       {0x00, CHIP_REGISTER_STALE},       {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x0D, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED},
    {0x00, CHIP_REGISTER_UNUSED},      {0x00, CHIP_REGISTER_UNUSED},      {0x0D, CHIP_REGISTER_STALE},
    {0x20, CHIP_REGISTER_RESTORE},     {0x00, CHIP_REGISTER_STALE},
};

// The maker's own device: extra functions in the record.
constexpr USHORT kMakerVendorId = 0x3A5F;
constexpr USHORT kMakerProductId = 0x4C17;

constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

}  // namespace

STDMETHODIMP_(NTSTATUS) CRenderPipeR326::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
}

NTSTATUS CreateDeviceModelR326(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, R326_POOL_TAG) CDeviceModelR326(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModelR326::CDeviceModelR326(PUNKNOWN OuterUnknown)
    : CPipePairModel(OuterUnknown, R326_POOL_TAG),
      m_Registers{},
      m_Ids{},
      m_NonPcm(FALSE),
      m_HasCapture(FALSE),
      m_pMasterMute(nullptr),
      m_pCaptureLink(nullptr),
      m_pEchoReader(nullptr) {
  m_FunctionCount = 1;
}

CDeviceModelR326::~CDeviceModelR326() { ReleaseStreaming(); }

void CDeviceModelR326::ReleaseStreaming() {
  ReleaseFamilyStreams(m_pStreams);
  DetachFamilyFollowers(&m_pCaptureLink, 1);
  ReleaseFamilyPipe(m_pCapture);
  m_pEchoReader = nullptr;
  ReleaseFamilyPipe(m_pRender);
}

NTSTATUS CDeviceModelR326::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  if (Value > 0xFF || Mask > 0xFF) return STATUS_INVALID_PARAMETER;
  // The 9112 chips took over this request form.
  return WriteRegister9112(GetOuterUnknown(), m_Registers, R326_REGISTERS, Register, static_cast<UCHAR>(Value),
                           static_cast<UCHAR>(Mask));
}

NTSTATUS CDeviceModelR326::ReadChipRegister(ULONG Register, PUCHAR Value) {
  return ReadRegister9112(GetOuterUnknown(), m_Registers, R326_REGISTERS, Register, Value);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::SetModelNumber(ULONG Number) {
  m_Capability = Number;
  return STATUS_SUCCESS;
}

// ---- Init ---------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
  // Start-device parsed these from the hardware id (ParseHardwareIds); the family needs vendor and product.
  if (Ids != nullptr) m_Ids = *Ids;
  return CUsbDeviceModel::Init(DeviceObject, Ids);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::ChipFamilyInit() {
  PAGED_CODE();
  RtlCopyMemory(m_Registers, kInitialRegisters, sizeof m_Registers);
  ULONG interfaces = 0;
  NTSTATUS status = CountInterfaces(&interfaces);
  if (!NT_SUCCESS(status)) return status;
  m_HasCapture = interfaces != 2 ? TRUE : FALSE;
  m_FunctionInfo[0].Words[0] = m_HasCapture ? (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE) : FUNCTION_FLAG_RENDER;

  // Registers 26 and 16-19 are marked unread: these reads ask the device. A
  // variant register that cannot be read leaves its shadow's value.
  UCHAR variant = static_cast<UCHAR>(m_Registers[R326_VARIANT_REGISTER].Value);
  if (!NT_SUCCESS(ReadChipRegister(R326_VARIANT_REGISTER, &variant))) {
    DbgPrint("R326: variant register could not be read; 0x%02x assumed\n", variant);
  }
  for (ULONG r = 16; r <= 19; ++r) {
    UCHAR ignored = 0;
    ReadChipRegister(r, &ignored);
  }

  ULONG karaoke = 1;
  if (!ReadSettingIfPresent(u"KaraokeSupport", &karaoke) && m_HasCapture) {
    ULONG one = 1;
    RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"KaraokeSupport", REG_BINARY, &one, sizeof one);
  }
  if (StartMuteIndicator()) {
    WriteChipRegister(5, 1, 1);
    WriteChipRegister(6, 1, 1);
  }

  status = BuildFeatures(variant);
  if (!NT_SUCCESS(status)) return status;
  if (m_Ids.VendorId == kMakerVendorId && m_Ids.DeviceId == kMakerProductId) {
    m_FunctionInfo[0].Words[0] |= R326_FUNCTION_MAKER_DEVICE;
  }
  FillFunctionRecord(variant);
  status = CreateControls(variant, m_Capability == R326_MODEL_9152);
  if (!NT_SUCCESS(status)) return status;
  ChooseCapability(variant);
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModelR326::BuildFeatures(UCHAR Variant) {
  NTSTATUS status = AddFeatureKey(0, FirstKeys, 12, 1, u"DisableSpdifOut");
  if (NT_SUCCESS(status)) status = AddFeatureKey(0, FirstKeys, 3, m_HasCapture ? 1 : 0, u"DisableMic");
  if (NT_SUCCESS(status)) status = AddFeatureKey(0, SecondKeys, 2, (Variant & R326_VARIANT_MIC_OUT) ? 1 : 0, nullptr);
  if (NT_SUCCESS(status)) status = AddFeatureKey(0, SecondKeys, 9, 1, nullptr);
  if (NT_SUCCESS(status)) status = AddFeatureKey(0, SecondKeys, 6, 1, u"DisableMicBoost");
  return status;
}

void CDeviceModelR326::FillFunctionRecord(UCHAR Variant) {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  const ULONG rest[] = {0xFC, 48, 48, 48, 48, 0, 0, 0, 3, 3, 0xFFFFFFFF};
  for (ULONG i = 0; i < 11; ++i) info.Words[1 + i] = rest[i];
  // Model 473 without microphone output.
  if ((Variant & 0x0E) == 0x06 && (Variant & R326_VARIANT_MIC_OUT) == 0) info.Words[1] += 0x80000003;

  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  t.Groups[0].GroupId = 0;
  AddConnectorEntry(t.Groups[0], 1, 1, 33, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(t.Groups[0], 3, 128, 128, 0);
  t.GroupCount = 1;
  if (HasFeature(0, 12)) {
    t.Groups[1].GroupId = 1;
    AddConnectorEntry(t.Groups[1], 11, 16, 16, 4);
    t.GroupCount = 2;
  }
  t.SelectedEntry = 0;
  t.SelectedGroup = t.GroupCount;
}

NTSTATUS CDeviceModelR326::CreateControls(UCHAR Variant, bool Model9152) {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = R326_POOL_TAG;
  CUsbControl* master = PushControl(new (NonPagedPool, tag) CTableLevelControl(
      adapter, 8, {2, 1, 2, 2, 9, 0, 2}, 1, Model9152 ? &kMasterRange9152 : &kMasterRange, Model9152));
  if (master == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  master->SetInitialValues(0xFFF0, 0xFFF0);
  m_pMasterMute = static_cast<CRefMuteControl*>(
      PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 9, 0, 1}, 1, TRUE, TRUE)));
  if (m_pMasterMute == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (Variant & R326_VARIANT_MIC_OUT) {
    const UsbClassRequest micOut = {2, 0, kAbsent, kAbsent, 13, 0, 2};
    CUsbControl* level =
        Model9152 ? static_cast<CUsbControl*>(new (NonPagedPool, tag)
                                                  CMicOutVolume9152(adapter, 4, micOut, 0, TRUE, &kMicOutRange9152, FALSE))
                  : new (NonPagedPool, tag) COffsetGainControl(adapter, 4, micOut, 0, TRUE, &kMicOutRange, FALSE);
    if (!PushControl(level) ||
        !PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 0, TRUE))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (!PushControl(new (NonPagedPool, tag)
                CUsbControl(adapter, 14, {7, 0, kAbsent, kAbsent, 10, 0, 1}, 0, TRUE, nullptr, UsbControlBehaviour::Raw))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG& flags = m_FunctionInfo[0].Words[0];
  if (Variant & R326_VARIANT_ECHO) {
    flags |= R326_FUNCTION_ECHO_CAPABLE;
    if (ReadSetting(u"AecSupport", 0) != 0) flags |= R326_FUNCTION_ECHO_ON;
  }
  const UsbClassRequest mic = {2, 0, kAbsent, kAbsent, 10, 0, 2};
  if (flags & R326_FUNCTION_ECHO_ON) {
    // The device keeps a fixed gain while the echo canceller runs.
    const LONG gain = static_cast<LONG>(ReadSetting(u"AecMicFixGain", 0x168000));
    CUsbControl* fixed = PushControl(new (NonPagedPool, tag) CStoredLevelControl(adapter, 26, mic, 0, FALSE, &kFixedGainRange, LevelStore::MinimumSilent));
    if (fixed == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    fixed->SetInitialValues(R326FixedMicGainWord(gain), 0);
  } else if (!PushControl(new (NonPagedPool, tag) CPositiveLevelControl(adapter, 26, mic, 0, TRUE, &kMicRange, TRUE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* input = static_cast<CSingleInputSelector*>(PushControl(new (NonPagedPool, tag) CSingleInputSelector(
      adapter, 22, {0, 0, kAbsent, kAbsent, 8, 0, 1}, 0, TRUE, nullptr, UsbControlBehaviour::Raw)));
  if (input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  input->SetInitialValues(1, 0);
  input->SetStoredInput(4);
  if (HasFeature(0, 12) &&
      !PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, 53, this, 27, 6, FALSE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

void CDeviceModelR326::ChooseCapability(UCHAR Variant) {
  ULONG model = 493;
  ULONG extended = 0;
  if (Variant & 0x08) {
    model = 469;
  } else if ((Variant & 0x06) == 0x06) {
    model = 473;
    extended = 8;
  } else if (Variant & 0x04) {
    model = 461;
  }
  m_Capability = PackCapabilityWord(model, 0, 0);
  if (m_Ids.VendorId == kMakerVendorId && m_Ids.DeviceId == kMakerProductId) extended += 0x780;
  extended &= ~ReadSetting(u"HideExtendFunction", 0);
  m_FunctionInfo[0].Words[6] = extended;
}

// ---- Registers, indicator, non-PCM ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::RestoreRegisters() {
  return RestoreRegisters9112(GetOuterUnknown(), m_Registers, R326_REGISTERS);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::SetMuteIndicator(BOOLEAN Muted) {
  if (m_MuteIndicator == MuteIndicatorNone) return STATUS_SUCCESS;
  const UCHAR level = MuteIndicatorLit(Muted) ? 1 : 0;
  WriteChipRegister(4, 0, 0xFF);
  WriteChipRegister(5, level, 0x01);
  WriteChipRegister(6, 1, 0x01);
  return WriteChipRegister(7, 0, 0xFF);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  PAGED_CODE();
  if (NonPcm && !m_NonPcm) {
    // A compressed stream must not reach the analogue outputs: mute them while it plays.
    WriteChipRegister(12, 0x04, 0x04);
    const NTSTATUS status = WriteChipRegister(27, 0x02, 0x02);
    if (!NT_SUCCESS(status)) return status;
    if (m_pMasterMute != nullptr) m_pMasterMute->Mute(TRUE);
    m_NonPcm = TRUE;
  } else if (!NonPcm && m_NonPcm) {
    WriteChipRegister(12, 0, 0x04);
    const NTSTATUS status = WriteChipRegister(27, 0, 0x02);
    if (!NT_SUCCESS(status)) return status;
    if (m_pMasterMute != nullptr) m_pMasterMute->Mute(FALSE);
    m_NonPcm = FALSE;
  }
  if (m_NonPcm || Kind == 0 || Kind == 1) return WriteChipRegister(27, 0x10, 0x10);
  if (Kind == 2) return WriteChipRegister(27, 0, 0x10);
  return STATUS_SUCCESS;
}

// ---- Streaming ------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR326::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG flags = m_FunctionInfo[0].Words[0];
  if (flags & FUNCTION_FLAG_RENDER) {
    status = AdoptFamilyPipe(m_pRender, new (NonPagedPool, R326_POOL_TAG) CRenderPipeR326(adapter, R326_POOL_TAG, 1));
    if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
    // Answered only when the render pipe keeps an echo reference.
    if (NT_SUCCESS(status)) m_pEchoReader = FamilyEchoReference(m_pRender);
  }
  if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_CAPTURE)) {
    status = AdoptFamilyPipe(m_pCapture,
                             new (NonPagedPool, R326_POOL_TAG) CCapturePipeR326(adapter, R326_POOL_TAG, 2, flags));
    if (NT_SUCCESS(status)) status = m_pCapture->Init(m_pEchoReader);
    if (NT_SUCCESS(status)) {
      // The selector tells the pipe its current input at once.
      m_pCaptureLink = ::FollowControl(FindUsbControl(0, 22), m_pCapture, adapter, R326_POOL_TAG, &status);
    }
  }
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, R326_POOL_TAG, pipes, m_pStreams);
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}
