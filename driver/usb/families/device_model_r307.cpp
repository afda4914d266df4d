// Chip family R307: feature keys, connector table and controls of its one
// function, the HID register file, speaker configuration, the counted master
// mute with its indicator, the non-PCM switch, and its two pipes.
#include "driver/usb/families/device_model_r307.h"

#include "driver/core/registry_settings.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/families/speaker_config_table.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }

const UsbLevelRange kGroupRange = {0, Db(-96), Db(0.25)};
const UsbLevelRange kGainRange = {Db(12), Db(-34.5), Db(1.5)};
const UsbLevelRange kStepRange = {Db(22.5), Db(-96), Db(0.25)};

const ChipRegister kInitialRegisters[R307_REGISTERS] = {
    {0x0004, CHIP_REGISTER_RESTORE},
    {0xB000, CHIP_REGISTER_RESTORE},
    {0x8004, CHIP_REGISTER_RESTORE},
    {0x003F, CHIP_REGISTER_RESTORE},
};

// Speaker configuration code -> register 2, and the same with the front outputs muted for the headphone.
const SpeakerConfigRow kSpeakerConfigs[] = {
    {1, 0x8004, 0x87FC}, {3, 0x8664, 0x9E64}, {5, 0x8664, 0x9E64},
    {4, 0x87E4, 0x9FE4}, {6, 0x8604, 0x9E04}, {7, 0x8004, 0x9804},
};

constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

ULONG Wrap(ULONGLONG value, ULONG size) { return size == 0 ? 0 : static_cast<ULONG>(value % size); }

}  // namespace

// ---- Render pipe -----------------------------------------------------------------------------

CRenderPipeR307::CRenderPipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber), m_SurroundToBack(FALSE), m_ClientChannels{0, 0} {
  // The widest format: 48 kHz in 16-byte device frames.
  m_Configured.FrameBytes = R307_DEVICE_FRAME_BYTES;
  m_Configured.BytesPerMs = 768;
  m_Configured.BytesPer10Ms = 7680;
  m_Configured.PacketBytes = 768;
  m_Configured.UrbBytes = 7680;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307::Init(IEchoReferenceReader* StreamProcessor) {
  const NTSTATUS status = CRenderPipe::Init(StreamProcessor);
  if (NT_SUCCESS(status)) {
    ULONG toBack = 0;
    RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, u"SendSurroundToBackIn6ChannelMode", REG_BINARY,
                  &toBack, sizeof toBack);
    m_SurroundToBack = toBack != 0 ? TRUE : FALSE;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307::Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) {
  const NTSTATUS status = CRenderPipe::Open(Format, Client, Callback);
  if (NT_SUCCESS(status) && Format != nullptr && (Client == USB_STREAM_RENDER || Client == USB_STREAM_SECOND_RENDER)) {
    m_ClientChannels[Client == USB_STREAM_SECOND_RENDER ? 1 : 0] = Format->nChannels;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatMultichannel16, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307::ApplyFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  // Every client channel pair travels in a slot of the 8-channel frame.
  const ULONG sampleBytes = Format->wBitsPerSample / 8;
  m_Configured.FrameBytes = R307_DEVICE_FRAME_BYTES;
  m_Configured.BytesPerMs = Format->nSamplesPerSec / 1000 * sampleBytes * 8;
  m_Configured.BytesPer10Ms = Format->nSamplesPerSec / 100 * sampleBytes * 8;
  m_Configured.PacketBytes = static_cast<USHORT>(m_Configured.BytesPerMs);
  m_Configured.UrbBytes = static_cast<USHORT>(m_Configured.BytesPer10Ms);
  m_Configured.RingBytes = 6 * m_Configured.BytesPer10Ms;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307::WriteRing(ULONG Client, PUCHAR, PUCHAR Source, ULONG Frames) {
  if (Source == nullptr) return STATUS_INVALID_PARAMETER;
  CRingLock lock(this);
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  const bool writes = (Client == USB_STREAM_SECOND_RENDER && c2.Running) ||
                      (Client == USB_STREAM_RENDER && !c2.Open && c0.Running);
  if (!writes) {
    if (Client == USB_STREAM_RENDER) {
      c0.WritePosition = Wrap(static_cast<ULONGLONG>(c0.WritePosition) +
                                  static_cast<ULONGLONG>(Frames) * R307_DEVICE_FRAME_BYTES,
                              c0.Params.RingBytes);
    }
    return STATUS_SUCCESS;
  }
  const ULONG channels = m_ClientChannels[Client == USB_STREAM_SECOND_RENDER ? 1 : 0];
  const ULONG ring = m_Active.RingBytes;
  if (ring < R307_DEVICE_FRAME_BYTES || m_Active.FrameBytes != R307_DEVICE_FRAME_BYTES) return STATUS_UNSUCCESSFUL;
  // Slots without a pair keep what they hold.
  ULONG slotOf[4];
  if (!PairSlots(channels, slotOf)) return STATUS_UNSUCCESSFUL;
  const ULONG pairs = channels / 2;
  const UCHAR* source = Source;
  const ULONG chunkFrames = ring / R307_DEVICE_FRAME_BYTES;
  for (ULONG left = Frames; left > 0;) {
    const ULONG frames = left < chunkFrames ? left : chunkFrames;
    const ULONG bytes = frames * R307_DEVICE_FRAME_BYTES;
    WriterGuard(bytes);
    for (ULONG f = 0; f < frames; ++f) {
      for (ULONG p = 0; p < pairs; ++p) {
        // A slot that would run past the ring end continues at its start.
        const ULONG at = (m_Write + slotOf[p] * 4) % ring;
        const ULONG first = ring - at < 4 ? ring - at : 4;
        RtlCopyMemory(m_Ring + at, source + p * 4, first);
        if (first < 4) RtlCopyMemory(m_Ring, source + p * 4 + first, 4 - first);
      }
      source += channels * 2;
      m_Write = (m_Write + R307_DEVICE_FRAME_BYTES) % ring;
    }
    if (Client == USB_STREAM_RENDER) c0.WritePosition = Wrap(static_cast<ULONGLONG>(c0.WritePosition) + bytes, c0.Params.RingBytes);
    left -= frames;
  }
  return STATUS_SUCCESS;
}

bool CRenderPipeR307::PairSlots(ULONG Channels, ULONG SlotOf[4]) const {
  SlotOf[0] = R307_SLOT_FRONT;
  SlotOf[1] = R307_SLOT_CENTER_LFE;
  SlotOf[2] = R307_SLOT_SIDE;
  SlotOf[3] = R307_SLOT_BACK;
  const ULONG surround = m_SurroundToBack ? R307_SLOT_BACK : R307_SLOT_SIDE;
  switch (Channels) {
    case 2:
    case 8:
      return true;
    case 4:
      SlotOf[1] = surround;
      return true;
    case 6:
      SlotOf[2] = surround;
      return true;
    default:
      return false;
  }
}

ULONG CRenderPipeR307::DeviceChannelOf(ULONG Client, ULONG Channel) const {
  const ULONG channels = m_ClientChannels[Client == USB_STREAM_SECOND_RENDER ? 1 : 0];
  ULONG slotOf[4];
  if (!PairSlots(channels, slotOf) || Channel >= channels) return Channel;
  return slotOf[Channel / 2] * 2 + Channel % 2;
}

// ---- Capture pipe ----------------------------------------------------------------------------

CCapturePipeR307::CCapturePipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRateFollowingCapturePipe(OuterUnknown, PoolTag, InterfaceNumber) {}

STDMETHODIMP_(NTSTATUS) CCapturePipeR307::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatMultichannel16, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR307::ProcessCompletion(IsochIrpRecord* Record) {
  const NTSTATUS status = CCapturePipe::ProcessCompletion(Record);
  const auto& iso = Record->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  ULONG withData = 0;
  ULONG total = 0;
  for (ULONG i = 0; i < packets; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
    if (USBD_ERROR(packet.Status) || packet.Length == 0) continue;
    if (packet.Offset > limit || packet.Length > limit - packet.Offset) continue;
    ++withData;
    total += packet.Length;
  }
  // An S/PDIF input sets the device's rate.
  if (withData != 0) FollowInputRate(withData, total);
  return status;
}

// ---- The model -------------------------------------------------------------------------------

NTSTATUS CreateDeviceModelR307(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, R307_POOL_TAG) CDeviceModelR307(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModelR307::CDeviceModelR307(PUNKNOWN OuterUnknown)
    : CHidChipModel(OuterUnknown, R307_POOL_TAG),
      m_MuteFrontWithHeadphone(0),
      m_NonPcm(FALSE),
      m_HasCapture(FALSE),
      m_OptionByte(3),
      m_pMasterMute(nullptr) {
  m_FunctionCount = 1;
}

CDeviceModelR307::~CDeviceModelR307() { ReleaseStreaming(); }

void CDeviceModelR307::ReleaseStreaming() {
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pCapture);
  ReleaseFamilyPipe(m_pRender);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR307::ChipFamilyInit() {
  PAGED_CODE();
  RtlCopyMemory(m_Registers, kInitialRegisters, sizeof m_Registers);
  ULONG interfaces = 0;
  NTSTATUS status = CountInterfaces(&interfaces);
  if (!NT_SUCCESS(status)) return status;
  // Two interfaces (control and render streaming) make a render-only device.
  m_HasCapture = interfaces != 2 ? TRUE : FALSE;
  m_FunctionInfo[0].Words[0] = m_HasCapture ? (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE) : FUNCTION_FLAG_RENDER;

  UCHAR option = 3;
  if (!NT_SUCCESS(VendorReadByte(GetOuterUnknown(), 9, &option))) option = 3;
  m_OptionByte = option;

  status = BuildFeatures();
  if (!NT_SUCCESS(status)) return status;
  SeedKaraokeSettings(m_HasCapture != FALSE);

  if (StartMuteIndicator()) WriteChipRegister(1, 0x30, 0x30);
  m_MuteFrontWithHeadphone = static_cast<UCHAR>(ReadSetting(u"MuteFrontWhenSelectHeadphone", 0) & 0xFF);
  FillFunctionRecord();

  status = CreateControls();
  if (!NT_SUCCESS(status)) return status;

  const ULONG bits = option & 3;
  const UCHAR first = (option & 0x10) ? 'L' : 'F';
  const UCHAR second = bits == 2 ? '+' : bits == 0 ? 'D' : 0;
  m_Capability = R307_MODEL_NUMBER | (static_cast<ULONG>(second) << 16) | (static_cast<ULONG>(first) << 24);
  ULONG extended = bits == 2 ? 0x61 : 0;
  extended &= ~ReadSetting(u"HideExtendFunction", 0);
  m_FunctionInfo[0].Words[6] = extended;
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModelR307::BuildFeatures() {
  const UCHAR capture = m_HasCapture ? 1 : 0;
  const FeatureKeyRow first[] = {
      {9, 1, u"DisableSurround"},   {10, 1, u"DisableCenterLfe"},     {11, 1, u"DisableBack"},
      {3, capture, u"DisableMic"},  {0, capture, u"DisableLineIn"},   {6, capture, u"DisableStereoMix"},
      {12, 1, u"DisableSpdifOut"},  {13, capture, u"DisableSpdifIn"},
  };
  const FeatureKeyRow second[] = {{2, 1, nullptr}, {9, 1, nullptr}, {0, 1, nullptr},
                        {7, 1, nullptr}, {14, 1, nullptr}, {6, 1, u"DisableMicBoost"}};
  const NTSTATUS status = AddFeatureKeys(0, FirstKeys, first, ARRAYSIZE(first));
  return NT_SUCCESS(status) ? AddFeatureKeys(0, SecondKeys, second, ARRAYSIZE(second)) : status;
}

void CDeviceModelR307::FillFunctionRecord() {
  const bool spdifOut = HasFeature(0, 12) != 0;
  const bool spdifIn = HasFeature(0, 13) != 0;
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // Bit 6: the S/PDIF input switch (node 57) exists.
  if (spdifOut && spdifIn) info.Words[0] |= 0x40;
  const ULONG rest[] = {255, 48, 48, 48, 48, 0, 0, 0, 3, 3, 0xFFFFFFFF};
  for (ULONG i = 0; i < 11; ++i) info.Words[1 + i] = rest[i];

  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  UsbConnectorGroup& g0 = t.Groups[0];
  g0.GroupId = 0;
  AddConnectorEntry(g0, 1, 1, 33, 0);
  if (HasFeature(0, 9)) AddConnectorEntry(g0, 4, 2, 2, 0);
  if (HasFeature(0, 10)) AddConnectorEntry(g0, 5, 4, 4, 0);
  if (HasFeature(0, 11)) AddConnectorEntry(g0, 4, 8, 8, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(g0, 3, 128, 128, 0);
  if (HasFeature(0, 0)) AddConnectorEntry(g0, 2, 64, 64, 0);
  t.GroupCount = 1;
  if (spdifOut || (spdifIn && m_HasCapture)) {
    UsbConnectorGroup& g1 = t.Groups[1];
    g1.GroupId = 1;
    if (spdifOut) AddConnectorEntry(g1, 11, 16, 16, 4);
    if (spdifIn) AddConnectorEntry(g1, 11, 256, 256, 4);
    t.GroupCount = 2;
  }
  t.SelectedEntry = 0;
  t.SelectedGroup = t.GroupCount;
}

NTSTATUS CDeviceModelR307::CreateControls() {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = R307_POOL_TAG;
  auto* group = static_cast<CGroupLevelControl*>(PushControl(new (NonPagedPool, tag) CGroupLevelControl(
      adapter, 8, {2, 0, kAbsent, kAbsent, 13, 0, 2}, 1, FALSE, &kGroupRange, UsbControlBehaviour::FollowersOnly)));
  if (group == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  group->SetInitialValues(0x0025, 0);
  m_pMasterMute = static_cast<CRefMuteControl*>(
      PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE, TRUE)));
  if (m_pMasterMute == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (!PushControl(new (NonPagedPool, tag) CGainStepControl(adapter, 4, {2, 1, 2, 2, 9, 0, 2}, 0, TRUE, &kGainRange,
                                                     UsbControlBehaviour::Level)) ||
      !PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 9, 0, 1}, 0, TRUE)) ||
      !PushControl(new (NonPagedPool, tag) CGainStepControl(adapter, 1, {2, 1, 2, 2, 11, 0, 2}, 1, TRUE, &kGainRange,
                                                     UsbControlBehaviour::Level)) ||
      !PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 10, {1, 0, kAbsent, kAbsent, 11, 0, 1}, 1, TRUE, nullptr,
                                                UsbControlBehaviour::Raw)) ||
      !PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 14, {7, 0, kAbsent, kAbsent, 8, 0, 1}, 0, TRUE, nullptr,
                                                UsbControlBehaviour::Raw)) ||
      !PushControl(new (NonPagedPool, tag) CLevelStepControl(adapter, 26, {2, 1, 2, 2, 8, 0, 2}, 0, TRUE, &kStepRange,
                                                      UsbControlBehaviour::Level)) ||
      !PushControl(new (NonPagedPool, tag) CLevelStepControl(adapter, 23, {2, 1, 2, 2, 15, 0, 2}, 1, TRUE, &kStepRange,
                                                      UsbControlBehaviour::Level))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* monitor = static_cast<CLevelStepControl*>(PushControl(new (NonPagedPool, tag) CLevelStepControl(
      adapter, 31, {2, 1, 2, 2, 2, 0, 2}, 1, TRUE, &kStepRange, UsbControlBehaviour::Level)));
  if (monitor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  monitor->SetDescribeWord1(1);
  auto* input = static_cast<CInputSelectControl*>(PushControl(new (NonPagedPool, tag) CInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 7, 0, 1}, 0, TRUE, nullptr, UsbControlBehaviour::Raw)));
  if (input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  input->SetInitialValues(1, 0);
  input->SetStoredInput(4);
  if (HasFeature(0, 12)) {
    if (!PushControl(new (NonPagedPool, tag) CRegisterBitControl(adapter, 53, this, 1, 1, 1, RegisterBitInversion::ForNode53))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (HasFeature(0, 13) &&
        !PushControl(new (NonPagedPool, tag) CRegisterBitControl(adapter, 57, this, 1, 2, 1, RegisterBitInversion::ForNode53))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // Node 8 moves nodes 4 and 1, in that order.
  NTSTATUS status = group->AddMember(static_cast<CGainStepControl*>(FindUsbControl(0, 4)));
  if (NT_SUCCESS(status)) status = group->AddMember(static_cast<CGainStepControl*>(FindUsbControl(0, 1)));
  return status;
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR307::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  static const NonPcmOutputRegisters kRegisters = {{0, 0x0002, 0x0002}, {0, 0, 0x0002}, {0, 0x1000, 0x1000}, {0, 0, 0x1000}, true};
  return SwitchNonPcmOutput(this, kRegisters, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR307::SendPrivateCommand(ULONG Code, PVOID Record) {
  if (Code != 10) return CUsbDeviceModel::SendPrivateCommand(Code, Record);
  return WriteSpeakerConfig(this, kSpeakerConfigs, ARRAYSIZE(kSpeakerConfigs), Record, m_MuteFrontWithHeadphone != 0);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR307::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG flags = m_FunctionInfo[0].Words[0];
  if (flags & FUNCTION_FLAG_RENDER) {
    status = AdoptFamilyPipe(m_pRender, new (NonPagedPool, R307_POOL_TAG) CRenderPipeR307(adapter, R307_POOL_TAG, 1));
    if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
  }
  if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_CAPTURE)) {
    status = AdoptFamilyPipe(m_pCapture, new (NonPagedPool, R307_POOL_TAG) CCapturePipeR307(adapter, R307_POOL_TAG, 2));
    if (NT_SUCCESS(status)) status = m_pCapture->Init(nullptr);
  }
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, R307_POOL_TAG, pipes, m_pStreams);
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}
