// Chip family R307B: option bytes and model, feature keys, function record,
// connector table and controls of its one function, the HID register file,
// speaker configuration and channel map, the indicator, the non-PCM switch,
// and its two pipes with the echo path.
#include "driver/usb/families/device_model_r307b.h"

#include "driver/core/echo_reference.h"
#include "driver/core/registry_settings.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/families/speaker_config_table.h"
#include "driver/usb/families/vendor_stereo_model.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }

const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};
const UsbLevelRange kInputRange = {Db(22.5), Db(-36), Db(0.25)};
const UsbLevelRange kGainRange = {Db(33), Db(-96), Db(0.25)};

const ChipRegister kInitialRegisters[R307B_REGISTERS] = {
    {0x2004, CHIP_REGISTER_RESTORE}, {0x3000, CHIP_REGISTER_RESTORE}, {0xF800, CHIP_REGISTER_RESTORE},
    {0x143F, CHIP_REGISTER_RESTORE}, {0x0000, CHIP_REGISTER_RESTORE}, {0x3000, CHIP_REGISTER_RESTORE},
};

// Speaker configuration code -> register 2, and the same with the front outputs muted for the headphone.
const SpeakerConfigRow kSpeakerConfigs[] = {
    {1, 0xFFE0, 0xFFF8}, {3, 0xFE60, 0xE660}, {5, 0xFE60, 0xE660},
    {4, 0xFFE0, 0xE7E0}, {6, 0xFE00, 0xE600}, {7, 0xF800, 0xE000},
};

// The engine's planes (L, R, Ls, Rs, C, LFE, Lb, Rb) in the device's channel order.
const LONG kChannelMap[8] = {0, 1, 4, 5, 6, 7, 2, 3};

// The selector's pins (the map of family R307).
const InputPinRow kInputPins[] = {{1, 2}, {4, 1}, {7, 3}, {8, 4}, {9, 4}};

constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;
constexpr ULONG kFunctionEchoBits = 0x4 | 0x8;
constexpr LONG kDb = 65536;

// The microphone and line levels with node 8's group offset. A microphone of
// kind 0 (mono) given one value sets both channels; a group update moves only
// the offsets it gives.
class CGroupOffsetLevel : public COffsetLevelControl {
 public:
  CGroupOffsetLevel(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind)
      : COffsetLevelControl(Adapter, NodeId, Request, Kind, TRUE, &kInputRange, OffsetCode::Boost) {}
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override {
    LONG implied = 0;
    if (Flags != 8 && Channel1 != nullptr && Channel2 == nullptr && GetKind() == 0) {
      implied = *Channel1;
      Channel2 = &implied;
    }
    return COffsetLevelControl::SetValues(Channel1, Channel2, Flags);
  }
};

}  // namespace

USHORT R307BFixedMicGainWord(LONG Gain) {
  if (Gain == USB_LEVEL_SILENCE) return 0xF000;
  const LONGLONG low = -6LL * kDb, high = 33LL * kDb;
  const LONGLONG gain = Gain < low ? low : (Gain > high ? high : Gain);
  const LONG c = static_cast<LONG>((gain - low) / (3 * kDb / 2));
  return static_cast<USHORT>(c < 4 ? (c - 4) * 0x400 : (c - 4) * 0x80);
}

NTSTATUS CreateDeviceModelR307B(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, R307B_POOL_TAG) CDeviceModelR307B(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModelR307B::CDeviceModelR307B(PUNKNOWN OuterUnknown)
    : CHidChipModel(OuterUnknown, R307B_POOL_TAG),
      m_MuteFrontWithHeadphone(0),
      m_NonPcm(FALSE),
      m_HasCapture(FALSE),
      m_Options{3, 0},
      m_pMasterMute(nullptr),
      m_pCaptureLinks{},
      m_pEchoReader(nullptr) {
  m_FunctionCount = 1;
}

CDeviceModelR307B::~CDeviceModelR307B() { ReleaseStreaming(); }

void CDeviceModelR307B::ReleaseStreaming() {
  ReleaseFamilyStreams(m_pStreams);
  DetachFamilyFollowers(m_pCaptureLinks, 2);
  ReleaseFamilyPipe(m_pCapture);
  m_pEchoReader = nullptr;
  ReleaseFamilyPipe(m_pRender);
}

// ---- Init ---------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR307B::ChipFamilyInit() {
  PAGED_CODE();
  RtlCopyMemory(m_Registers, kInitialRegisters, sizeof m_Registers);
  ULONG interfaces = 0;
  NTSTATUS status = CountInterfaces(&interfaces);
  if (!NT_SUCCESS(status)) return status;
  m_HasCapture = interfaces != 2 ? TRUE : FALSE;
  ULONG& flags = m_FunctionInfo[0].Words[0];
  flags = m_HasCapture ? (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE) : FUNCTION_FLAG_RENDER;
  if (m_HasCapture && ReadSetting(u"PlaybackOnly", 0) != 0) flags = FUNCTION_FLAG_RENDER;

  // A failed read leaves A at 3 (the full variant) and B at 0.
  if (!NT_SUCCESS(VendorReadByte(GetOuterUnknown(), 9, &m_Options[0]))) m_Options[0] = 3;
  if (!NT_SUCCESS(VendorReadByte(GetOuterUnknown(), 8, &m_Options[1]))) m_Options[1] = 0;
  ChooseCapability();
  if (!IsFullVariant()) {
    flags |= 0x404;
    ULONG sollan = 0;
    if (ReadSettingIfPresent(u"SollanFeature", &sollan)) {
      flags &= ~0x404u;
      if (sollan == 0) flags |= 0x404;
      if (sollan == 1) flags |= 0x408;
      if (sollan == 2) flags |= 0x410;
    }
  }

  status = BuildFeatures();
  if (!NT_SUCCESS(status)) return status;
  SeedKaraokeSettings(m_HasCapture != FALSE);
  if (StartMuteIndicator()) WriteChipRegister(1, 0x30, 0x30);
  m_MuteFrontWithHeadphone = static_cast<UCHAR>(ReadSetting(u"MuteFrontWhenSelectHeadphone", 0) & 0xFF);
  const bool mono = ReadSetting(u"SetMicMonoMode", 0) != 0;
  const ULONG lineInOff = ReadSetting(u"DisableLineIn", 0) == 1 ? 1 : 0;
  FillFunctionRecord();

  status = CreateControls(mono, lineInOff);
  if (!NT_SUCCESS(status)) return status;
  m_FunctionInfo[0].Words[6] &= ~ReadSetting(u"HideExtendFunction", 0);

  // Pulse register 5 bits 12-13. A refused pulse loses nothing: the start goes on.
  status = WriteChipRegister(5, 0, 0x3000);
  if (NT_SUCCESS(status)) {
    LARGE_INTEGER oneMs;
    oneMs.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    status = WriteChipRegister(5, 0x3000, 0x3000);
  }
  if (!NT_SUCCESS(status)) DbgPrint("R307B: register 5 pulse failed 0x%08x\n", static_cast<unsigned>(status));
  return STATUS_SUCCESS;
}

void CDeviceModelR307B::ChooseCapability() {
  ULONG model = 7214;
  ULONG extended = 0;
  if (IsFullVariant()) {
    const bool b7 = (m_Options[1] & 0x80) != 0;
    model = 7229;
    switch (m_Options[0] & 0x62) {
      case 0x22:
        extended = 0x61;
        model = b7 ? 7222 : 7224;
        break;
      case 0x42:
        if (b7) {
          model = 7226;
          extended = 0x6F;
        }
        break;
      case 0x62:
        model = b7 ? 7218 : 7220;
        break;
      case 0x02:
        if (!b7) {
          // These devices have neither speaker page.
          UCHAR off = 0x70;
          RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"DisableCommSpk", REG_BINARY, &off, 1);
          RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"DisableVexaroSpk", REG_BINARY, &off, 1);
        }
        break;
      default:
        break;
    }
  }
  m_Capability = PackCapabilityWord(model, 0, 0);
  m_FunctionInfo[0].Words[6] = extended;
}

NTSTATUS CDeviceModelR307B::BuildFeatures() {
  const UCHAR capture = m_HasCapture ? 1 : 0;
  const FeatureKeyRow full[] = {
      {9, 1, u"DisableSurround"},   {10, 1, u"DisableCenterLfe"},   {11, 1, u"DisableBack"},
      {3, capture, u"DisableMic"},  {0, capture, u"DisableLineIn"}, {6, capture, u"DisableStereoMix"},
      {13, capture, u"DisableSpdifIn"}, {12, 1, u"DisableSpdifOut"},
  };
  const FeatureKeyRow basic[] = {{3, capture, u"DisableMic"}};
  const FeatureKeyRow second[] = {{9, 1, nullptr}, {2, 1, nullptr}, {0, 1, nullptr}, {7, 1, nullptr}, {14, 1, nullptr}};
  const bool fullVariant = IsFullVariant() != FALSE;
  const FeatureKeyRow* first = fullVariant ? full : basic;
  const ULONG firstCount = fullVariant ? ARRAYSIZE(full) : ARRAYSIZE(basic);
  const NTSTATUS status = AddFeatureKeys(0, FirstKeys, first, firstCount);
  return NT_SUCCESS(status) ? AddFeatureKeys(0, SecondKeys, second, fullVariant ? ARRAYSIZE(second) : 1) : status;
}

void CDeviceModelR307B::FillFunctionRecord() {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  const ULONG extended = info.Words[6];
  const ULONG words[] = {255, 32, 32, 32, 32, extended, 0, 0, 3, 3, 0xFFFFFFFF};
  for (ULONG i = 0; i < 11; ++i) info.Words[1 + i] = words[i];

  const bool spdifOut = HasFeature(0, 12) != 0;
  const bool spdifIn = HasFeature(0, 13) != 0;
  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  UsbConnectorGroup& g0 = t.Groups[0];
  AddConnectorEntry(g0, 1, 1, 33, 0);
  if (HasFeature(0, 9)) AddConnectorEntry(g0, 4, 2, 2, 0);
  if (HasFeature(0, 10)) AddConnectorEntry(g0, 5, 4, 4, 0);
  if (HasFeature(0, 11)) AddConnectorEntry(g0, 4, 8, 8, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(g0, 3, 128, 128, 0);
  if (HasFeature(0, 0)) AddConnectorEntry(g0, 2, 64, 64, 0);
  t.GroupCount = 1;
  if (spdifOut || spdifIn) {
    UsbConnectorGroup& g1 = t.Groups[1];
    g1.GroupId = 1;
    if (spdifOut) AddConnectorEntry(g1, 11, 16, 16, 4);
    if (spdifIn) AddConnectorEntry(g1, 11, 256, 256, 4);
    t.GroupCount = 2;
  }
  t.SelectedEntry = 0;
  t.SelectedGroup = t.GroupCount;
}

NTSTATUS CDeviceModelR307B::CreateControls(bool Mono, ULONG LineInOff) {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = R307B_POOL_TAG;
  const bool full = IsFullVariant() != FALSE;
  const ULONG micKind = Mono ? 0 : 1;
  const ULONG flags = m_FunctionInfo[0].Words[0];

  // The master level and, on the full variant, the centre/LFE, side and back pairs of unit 13.
  CUsbControl* master = nullptr;
  const UCHAR pairs = full ? 4 : 1;
  const ULONG pairNodes[4] = {8, 34, 33, 35};
  for (UCHAR i = 0; i < pairs; ++i) {
    const UCHAR left = static_cast<UCHAR>(1 + 2 * i);
    CUsbControl* level = PushControl(new (NonPagedPool, tag) CStoredLevelControl(
        adapter, pairNodes[i], {2, left, 2, static_cast<UCHAR>(left + 1), 13, 0, 2}, 1, TRUE, &kMasterRange, LevelStore::Quantised));
    if (level == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    level->SetInitialValues(0xFFF0, 0xFFF0);
    if (i == 0) master = level;
  }
  m_pMasterMute = static_cast<CRefMuteControl*>(
      PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE, TRUE)));
  if (m_pMasterMute == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (full) {
    if (!PushControl(new (NonPagedPool, tag) CGroupOffsetLevel(adapter, 4, {2, 1, 2, 2, 9, 0, 2}, micKind)) ||
        !PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 9, 0, 1}, micKind, TRUE)) ||
        !PushControl(new (NonPagedPool, tag) CGroupOffsetLevel(adapter, 1, {2, 1, 2, 2, 11, 0, 2}, 1))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    CUsbControl* lineSwitch = PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 10, {1, 0, kAbsent, kAbsent, 11, 0, 1}, 1,
                                                                       TRUE, nullptr, UsbControlBehaviour::Raw));
    if (lineSwitch == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    lineSwitch->SetInitialValues(static_cast<USHORT>(LineInOff), 0);
    if (!PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 26, {2, 1, 2, 2, 8, 0, 2}, micKind, TRUE, &kGainRange,
                                                           CaptureCode::Quantised))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  } else if (flags & kFunctionEchoBits) {
    // The device keeps a fixed microphone gain while the echo canceller runs.
    const LONG gain = static_cast<LONG>(ReadSetting(u"AecMicFixGan", 0xF0000));
    auto* fixed = static_cast<CStoredLevelControl*>(PushControl(
        new (NonPagedPool, tag) CStoredLevelControl(adapter, 26, {2, 1, 2, 2, 8, 0, 2}, 0, TRUE, &kMasterRange, LevelStore::Quantised)));
    if (fixed == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    fixed->SetInitialValues(0, R307BFixedMicGainWord(gain));
    fixed->SetDescribeWord1(2);
  } else if (!PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 26, {2, 1, 2, 2, 8, 0, 2}, (flags & 0x10) ? 0 : 1,
                                                                TRUE, &kGainRange, CaptureCode::Quantised))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (full && (!PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 23, {2, 1, 2, 2, 15, 0, 2}, 1, TRUE, &kGainRange,
                                                                   CaptureCode::Quantised)) ||
               !PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 31, {2, 1, 2, 2, 2, 0, 2}, 1, TRUE, &kGainRange,
                                                                   CaptureCode::Quantised)))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* input = static_cast<CMappedInputSelectControl*>(PushControl(new (NonPagedPool, tag) CMappedInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 7, 0, 1}, kInputPins, ARRAYSIZE(kInputPins), FALSE)));
  if (input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  input->SetInitialValues(1, 0);
  input->SetStoredInput(4);
  if (HasFeature(0, 12) &&
      !PushControl(new (NonPagedPool, tag) CRegisterBitControl(adapter, 53, this, 1, 1, 1, RegisterBitInversion::Always))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (full) {
    // The line and microphone levels take node 8's level as their group offset.
    NTSTATUS status = STATUS_SUCCESS;
    if (HasFeature(0, 0)) status = master->AddListener(FindUsbControl(0, 1));
    if (NT_SUCCESS(status) && HasFeature(0, 3)) status = master->AddListener(FindUsbControl(0, 4));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// ---- Registers, commands, indicator, non-PCM --------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR307B::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  static const NonPcmOutputRegisters kRegisters = {{0, 0x0002, 0x0002}, {0, 0, 0x0002}, {1, 0, 0x0008}, {0, 0x0008, 0x0008}, false};
  return SwitchNonPcmOutput(this, kRegisters, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR307B::SendPrivateCommand(ULONG Code, PVOID Record) {
  if (Code == 14) {
    if (Record == nullptr) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Record, kChannelMap, sizeof kChannelMap);
    return STATUS_SUCCESS;
  }
  if (Code != 10) return CUsbDeviceModel::SendPrivateCommand(Code, Record);
  return WriteSpeakerConfig(this, kSpeakerConfigs, ARRAYSIZE(kSpeakerConfigs), Record, m_MuteFrontWithHeadphone != 0);
}

// ---- Streaming ------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModelR307B::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG flags = m_FunctionInfo[0].Words[0];
  if (flags & FUNCTION_FLAG_RENDER) {
    const BOOLEAN stereoOnly = HasFeature(0, 9) ? FALSE : TRUE;
    status = AdoptFamilyPipe(m_pRender,
                             new (NonPagedPool, R307B_POOL_TAG) CRenderPipeR307B(adapter, R307B_POOL_TAG, 1, stereoOnly));
    if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
    // Answered only when the render pipe keeps an echo reference.
    if (NT_SUCCESS(status)) m_pEchoReader = FamilyEchoReference(m_pRender);
  }
  if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_CAPTURE)) {
    status = AdoptFamilyPipe(m_pCapture,
                             new (NonPagedPool, R307B_POOL_TAG) CCapturePipeR307B(adapter, R307B_POOL_TAG, 2, flags));
    // The selector and the monitor level (full variant) tell the pipe their values at once.
    const ULONG followed[] = {22, 31};
    for (ULONG i = 0; i < 2 && NT_SUCCESS(status); ++i) {
      CUsbControl* control = FindUsbControl(0, followed[i]);
      if (control != nullptr) m_pCaptureLinks[i] = ::FollowControl(control, m_pCapture, adapter, R307B_POOL_TAG, &status);
    }
    if (NT_SUCCESS(status)) status = m_pCapture->Init(m_pEchoReader);
  }
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, R307B_POOL_TAG, pipes, m_pStreams);
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}
