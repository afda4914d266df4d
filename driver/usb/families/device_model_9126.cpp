// Chip family 9126: the option-byte model, keys, connectors, controls with
// the boost and offset codes, the HID register file, speaker configuration,
// channel map, and its two pipes.
#include "driver/usb/families/device_model_9126.h"

#include "driver/core/registry_settings.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// Converts decibels to 16.16 fixed point, truncating toward zero: Db(-96) is -6291456 and Db(0.25)
// is 16384.
constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

// All three ranges use Db's units. The offset and gain ranges share 22.5 dB and 0.25 dB and differ
// only in -36 against -96 dB.
const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};
const UsbLevelRange kOffsetRange = {Db(22.5), Db(-36), Db(0.25)};
const UsbLevelRange kGainRange = {Db(22.5), Db(-96), Db(0.25)};

// Copied whole into m_Registers by ChipFamilyInit; the fifth entry is marked unused and the other
// five are restored.
const ChipRegister kInitialRegisters[CHIP9126_REGISTERS] = {
    {0x2004, CHIP_REGISTER_RESTORE}, {0x3002, CHIP_REGISTER_RESTORE}, {0xF004, CHIP_REGISTER_RESTORE},
    {0x143F, CHIP_REGISTER_RESTORE}, {0x0000, CHIP_REGISTER_UNUSED},  {0x3000, CHIP_REGISTER_RESTORE},
};

// Option byte AND 0x63 -> chip model; any other value leaves 0.
struct ModelRow {
  UCHAR Bits;
  USHORT Model;
};
// The masked values are distinct, so at most one row matches. Option 0x27 masks to 0x23 and gives
// 3612; the fallback option 3 gives 3619.
const ModelRow kModels[] = {{0x01, 3631}, {0x03, 3619}, {0x21, 3624}, {0x23, 3612},
                            {0x41, 3627}, {0x43, 3615}, {0x62, 3634}};

// Selector pins: line 4, CD 3, microphone 1, mix and 8 on 2.
const InputPinRow kInputPins[] = {{1, 4}, {3, 3}, {4, 1}, {8, 2}, {9, 2}};

// Speaker configuration -> register 3's speaker field (mask 0x3E).
struct SpeakerRow {
  USHORT Code;
  USHORT Value;
};
// Codes 1 and 4 share a value, as do 3 and 5. A code not listed, such as 2, makes
// SendPrivateCommand fail without writing. Code 6 writes 0x38 into register 3 under mask 0x3E.
const SpeakerRow kSpeakers[] = {{1, 0x20}, {4, 0x20}, {3, 0x30}, {5, 0x30}, {6, 0x38}, {7, 0x3C}};

// The device's channel order for each 7.1 position of the client.
const ULONG kChannelMap[8] = {0, 1, 4, 5, 6, 7, 2, 3};

}  // namespace

// ---- Pipes -------------------------------------------------------------------------------------

CRenderPipe9126::CRenderPipe9126(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber) {
  // Sixteen bytes per frame is eight 16-bit channels, and 768 bytes per millisecond is 48 such
  // frames. That makes one packet per millisecond, and a URB of 7680 bytes spans ten packets, or
  // 10 ms.
  m_Configured.FrameBytes = 16;
  m_Configured.BytesPerMs = 768;
  m_Configured.BytesPer10Ms = 7680;
  m_Configured.PacketBytes = 768;
  m_Configured.UrbBytes = 7680;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe9126::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatMultichannel16, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CRenderPipe9126::ApplyFormat(PWAVEFORMATEX Format) {
  return ApplyInterleavedFormat(Format, &m_Configured);
}

STDMETHODIMP_(NTSTATUS) CRenderPipe9126::SelectAlternate() {
  switch (m_Format.nChannels) {
    case 4: m_AlternateSetting = 3; break;
    case 6: m_AlternateSetting = 4; break;
    case 8: m_AlternateSetting = 1; break;
    // Two channels, and any count not listed, fall to setting 2.
    default: m_AlternateSetting = 2; break;
  }
  return STATUS_SUCCESS;
}

CCapturePipe9126::CCapturePipe9126(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CCapturePipe(OuterUnknown, PoolTag, InterfaceNumber) {
  // A URB of 2000 bytes holds ten packets of 200.
  m_Configured.PacketBytes = 200;
  m_Configured.UrbBytes = 2000;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9126::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9126::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  // Packets reach the processor only while the mix follower is enabled; the plain copy below runs
  // either way.
  IEchoReferenceReader* processor = m_Mix.Enabled() ? m_pStreamProcessor : nullptr;
  if (processor != nullptr) {
    // Both counts are clamped to what this pipe set up, so a URB reporting more packets or bytes
    // than that is never walked past its buffer.
    const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
    const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
    for (ULONG i = 0; i < packets; ++i) {
      const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
      const ULONG n = packet.Length;
      // The test is written as n > limit - Offset, after Offset <= limit has been checked, so the
      // subtraction cannot wrap and Offset + n is never formed. With limit 2000 and Offset 1900, a
      // 200-byte packet is skipped.
      if (USBD_ERROR(packet.Status) || n == 0 || packet.Offset > limit || n > limit - packet.Offset) continue;
      // Each packet is tagged with its own frame number, StartFrame plus its index.
      processor->Read(iso.StartFrame + i, m_Mix.Mode(), n, Record->Buffer + packet.Offset, m_Mix.Gain(0), m_Mix.Gain(1));
    }
  }
  const NTSTATUS status = CCapturePipe::ProcessCompletion(Record);
  // A failure from the base copy is reported as success while the follower's selected input is 7.
  return NT_SUCCESS(status) || m_Mix.SelectedInput() == 7 ? STATUS_SUCCESS : status;
}

void CCapturePipe9126::FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) {
  m_Mix.Follow(m_pStreamProcessor, Channel1, Channel2, NodeId, false, true);
}

// ---- The model ---------------------------------------------------------------------------------

NTSTATUS CreateDeviceModel9126(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, CHIP9126_POOL_TAG) CDeviceModel9126(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The caller receives the model holding the one reference taken here.
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModel9126::CDeviceModel9126(PUNKNOWN OuterUnknown)
    : CHidChipModel(OuterUnknown, CHIP9126_POOL_TAG),
      m_NonPcm(FALSE),
      m_HasCapture(FALSE),
      m_OptionByte(3),
      m_pMasterMute(nullptr),
      m_pCaptureLinks{} {
  // Only m_FunctionInfo[0] is filled by this family.
  m_FunctionCount = 1;
}

CDeviceModel9126::~CDeviceModel9126() { ReleaseStreaming(); }

// Followers and streams are let go before the pipes they were built with, and capture before
// render. Called from the destructor and after a failed NewStream.
void CDeviceModel9126::ReleaseStreaming() {
  DetachFamilyFollowers(m_pCaptureLinks, 2);
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pCapture);
  ReleaseFamilyPipe(m_pRender);
}

// The order matters. The register table is copied in before WriteChipRegister is first used at the
// mute indicator step. The keys must exist before the connector table and the controls, which test
// them through HasFeature and HasSecondFeature.
STDMETHODIMP_(NTSTATUS) CDeviceModel9126::ChipFamilyInit() {
  PAGED_CODE();
  RtlCopyMemory(m_Registers, kInitialRegisters, sizeof m_Registers);
  ULONG interfaces = 0;
  NTSTATUS status = CountInterfaces(&interfaces);
  if (!NT_SUCCESS(status)) return status;
  // Two interfaces (control and render streaming) make a render-only device.
  m_HasCapture = interfaces != 2 ? TRUE : FALSE;
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // The capture flag follows the interface count found above.
  info.Words[0] = m_HasCapture ? (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE) : FUNCTION_FLAG_RENDER;
  info.Words[1] = 255;
  for (ULONG w = 2; w <= 5; ++w) info.Words[w] = 32;
  info.Words[9] = info.Words[10] = 3;
  info.Words[11] = 0xFFFFFFFF;

  UCHAR option = 3;
  // A failed vendor read keeps 3, the constructor's default.
  if (!NT_SUCCESS(VendorReadByte(GetOuterUnknown(), 9, &option))) option = 3;
  m_OptionByte = option;
  // Reset first, so an option with no matching row leaves 0.
  m_Capability = 0;
  for (const ModelRow& row : kModels) {
    if (row.Bits == (option & 0x63)) m_Capability = row.Model;
  }

  status = BuildKeys();
  if (!NT_SUCCESS(status)) return status;
  BuildConnectorTable();
  // When the mute indicator starts, bits 0x30 of register 1 are set.
  if (StartMuteIndicator()) WriteChipRegister(1, 0x30, 0x30);
  status = CreateControls();
  if (!NT_SUCCESS(status)) return status;
  // No extended functions: nothing for "HideExtendFunction" to hide.
  info.Words[6] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModel9126::BuildKeys() {
  // On a render-only device the capture inputs' keys get 0 in their second field instead of 1.
  const UCHAR capture = m_HasCapture ? 1 : 0;
  const FeatureKeyRow first[] = {
      {9, 1, u"DisableSurround"}, {10, 1, u"DisableCenterLfe"},   {11, 1, u"DisableBack"},
      {3, capture, u"DisableMic"}, {0, capture, u"DisableLineIn"}, {2, capture, u"DisableCD"},
      {6, capture, u"DisableStereoMix"}, {12, 0, u"DisableSpdifOut"},
  };
  // Only the last row carries a name; indices 2, 9 and 6 here are the ones HasSecondFeature tests
  // in CreateControls.
  const FeatureKeyRow second[] = {{2, 1, nullptr}, {9, 1, nullptr},  {0, 1, nullptr}, {7, 1, nullptr},
                        {3, 1, nullptr}, {10, 1, nullptr}, {14, 1, nullptr}, {6, 1, u"DisableMicBoost"}};
  const NTSTATUS status = AddFeatureKeys(0, FirstKeys, first, ARRAYSIZE(first));
  return NT_SUCCESS(status) ? AddFeatureKeys(0, SecondKeys, second, ARRAYSIZE(second)) : status;
}

void CDeviceModel9126::BuildConnectorTable() {
  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  // Group 0 always has this first entry; each later one is added only when its key index is
  // present.
  AddConnectorEntry(t.Groups[0], 1, 1, 0x21, 0);
  if (HasFeature(0, 9)) AddConnectorEntry(t.Groups[0], 7, 2, 2, 0);
  if (HasFeature(0, 10)) AddConnectorEntry(t.Groups[0], 5, 4, 4, 0);
  if (HasFeature(0, 11)) AddConnectorEntry(t.Groups[0], 4, 8, 8, 0);
  if (HasFeature(0, 0)) AddConnectorEntry(t.Groups[0], 2, 0x40, 0x40, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(t.Groups[0], 3, 0x80, 0x80, 0);
  t.GroupCount = 1;
  if (HasFeature(0, 12)) {
    t.Groups[1].GroupId = 1;
    AddConnectorEntry(t.Groups[1], 11, 0x10, 0x10, 4);
    t.GroupCount = 2;
  }
  // One past the last filled group: 1 without the key-12 group, 2 with it.
  t.SelectedGroup = t.GroupCount;
}

// Each control goes to the list through PushControl. Some allocations are checked at once and
// others together after several pushes; any null ends the method with
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS CDeviceModel9126::CreateControls() {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = CHIP9126_POOL_TAG;
  auto* master = static_cast<CStoredLevelControl*>(PushControl(
      new (NonPagedPool, tag) CStoredLevelControl(adapter, 8, {2, 1, 2, 2, 13, 0, 2}, 1, FALSE, &kMasterRange, LevelStore::Quantised)));
  if (master == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const struct {
    ULONG Node;
    UCHAR Channel;
  } pairs[] = {{34, 3}, {33, 5}, {35, 7}};
  for (const auto& pair : pairs) {
    if (!PushControl(new (NonPagedPool, tag) CStoredLevelControl(
            adapter, pair.Node, {2, pair.Channel, 2, static_cast<UCHAR>(pair.Channel + 1), 13, 0, 2}, 1, FALSE,
            &kMasterRange, LevelStore::Quantised))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  m_pMasterMute = static_cast<CRefMuteControl*>(
      PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE, TRUE)));
  // The microphone level is the only offset control that passes LevelStore::AsGiven; line and CD
  // pass no store argument.
  CUsbControl* mic = PushControl(new (NonPagedPool, tag) COffsetLevelControl(
      adapter, 4, {2, 1, 2, 2, 9, 0, 2}, 1, TRUE, &kOffsetRange, OffsetCode::Boost, LevelStore::AsGiven));
  if (m_pMasterMute == nullptr || mic == nullptr ||
      !PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 9, 0, 1}, 1, TRUE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  CUsbControl* boost = nullptr;
  // The boost switch exists only when second-key index 6, the one named "DisableMicBoost", is
  // present.
  if (HasSecondFeature(0, 6)) {
    boost = PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 14, {kAbsent, kAbsent, kAbsent, kAbsent, 8, 0, 1},
                                                            0, FALSE, nullptr, UsbControlBehaviour::Raw));
    if (boost == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  CUsbControl* line = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 1, {2, 1, 2, 2, 11, 0, 2}, 1, TRUE,
                                                                              &kOffsetRange, OffsetCode::Boost));
  CUsbControl* lineSwitch = PushControl(new (NonPagedPool, tag) CUsbControl(
      adapter, 10, {1, 0, kAbsent, kAbsent, 11, 0, 1}, 1, TRUE, nullptr, UsbControlBehaviour::Raw));
  CUsbControl* cd = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 3, {2, 1, 2, 2, 14, 0, 2}, 1, TRUE,
                                                                            &kOffsetRange, OffsetCode::Boost));
  CUsbControl* cdSwitch = PushControl(new (NonPagedPool, tag) CUsbControl(
      adapter, 12, {1, 0, kAbsent, kAbsent, 14, 0, 1}, 1, TRUE, nullptr, UsbControlBehaviour::Raw));
  CUsbControl* capture = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 26, {2, 1, 2, 2, 8, 0, 2}, 1, TRUE, &kGainRange, CaptureCode::Boost9126));
  CUsbControl* line2 = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 23, {2, 1, 2, 2, 15, 0, 2}, 1, TRUE, &kGainRange, CaptureCode::Quantised));
  CUsbControl* spdif = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 25, {2, 1, 2, 2, 16, 0, 2}, 1, TRUE, &kGainRange, CaptureCode::Quantised));
  CUsbControl* monitor = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 31, {2, 1, 2, 2, 2, 0, 2}, 1, TRUE, &kGainRange, CaptureCode::Quantised));
  auto* input = static_cast<CMappedInputSelectControl*>(PushControl(new (NonPagedPool, tag) CMappedInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 7, 0, 1}, kInputPins, ARRAYSIZE(kInputPins), FALSE)));
  if (line == nullptr || lineSwitch == nullptr || cd == nullptr || cdSwitch == nullptr || capture == nullptr ||
      line2 == nullptr || spdif == nullptr || monitor == nullptr || input == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  input->SetInitialValues(1, 0);
  // Stored input 4 is the row {4, 1} of kInputPins, selector pin 1.
  input->SetStoredInput(4);
  // Node 53 works one bit of register 1 directly and exists only with key 12.
  if (HasFeature(0, 12) &&
      !PushControl(new (NonPagedPool, tag) CRegisterBitControl(adapter, 53, this, 1, 1, 1, RegisterBitInversion::ForNode53))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // The master level notifies each input level whose key is present. The boost notifies the
  // microphone only when the microphone key and second-key index 2 or 9 exist.
  if (HasFeature(0, 0)) status = master->AddListener(line);
  if (NT_SUCCESS(status) && HasFeature(0, 3)) status = master->AddListener(mic);
  if (NT_SUCCESS(status) && HasFeature(0, 2)) status = master->AddListener(cd);
  if (NT_SUCCESS(status) && boost != nullptr && HasFeature(0, 3) &&
      (HasSecondFeature(0, 2) || HasSecondFeature(0, 9))) {
    status = boost->AddListener(mic);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9126::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  static const NonPcmOutputRegisters kRegisters = {{0, 0x0002, 0x0002}, {0, 0, 0x0002}, {1, 0, 0x0008}, {0, 0x0008, 0x0008}, true};
  return SwitchNonPcmOutput(this, kRegisters, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9126::SendPrivateCommand(ULONG Code, PVOID Record) {
  // Record must hold eight ULONGs, 32 bytes.
  if (Code == 14) {
    if (Record == nullptr) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Record, kChannelMap, sizeof kChannelMap);
    return STATUS_SUCCESS;
  }
  if (Code != 10) return CUsbDeviceModel::SendPrivateCommand(Code, Record);
  if (Record == nullptr) return STATUS_INVALID_PARAMETER;
  // Record is read as one USHORT speaker code.
  const USHORT config = *static_cast<const USHORT*>(Record);
  for (const SpeakerRow& row : kSpeakers) {
    if (row.Code == config) return WriteChipRegister(3, row.Value, 0x3E);
  }
  return STATUS_UNSUCCESSFUL;
}

// Render goes on interface 1 and capture on interface 2, and capture is initialised with the
// render pipe's echo reference. Any failure releases everything built so far.
STDMETHODIMP_(NTSTATUS) CDeviceModel9126::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  NTSTATUS status = STATUS_SUCCESS;
  IEchoReferenceReader* reference = nullptr;
  const ULONG flags = m_FunctionInfo[0].Words[0];
  if (flags & FUNCTION_FLAG_RENDER) {
    status = AdoptFamilyPipe(m_pRender,
                             new (NonPagedPool, CHIP9126_POOL_TAG) CRenderPipe9126(adapter, CHIP9126_POOL_TAG, 1));
    if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
    if (NT_SUCCESS(status)) reference = FamilyEchoReference(m_pRender);
  }
  if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_CAPTURE)) {
    status = AdoptFamilyPipe(m_pCapture,
                             new (NonPagedPool, CHIP9126_POOL_TAG) CCapturePipe9126(adapter, CHIP9126_POOL_TAG, 2));
    if (NT_SUCCESS(status)) status = m_pCapture->Init(reference);
    if (NT_SUCCESS(status)) {
      // The capture pipe follows node 22, the input selector, and node 31, whose gains
      // ProcessCompletion hands to the processor; FollowControl reports its result through status.
      m_pCaptureLinks[0] = FollowControl(FindUsbControl(0, 22), m_pCapture, m_pAdapter, CHIP9126_POOL_TAG, &status);
    }
    if (NT_SUCCESS(status)) {
      m_pCaptureLinks[1] = FollowControl(FindUsbControl(0, 31), m_pCapture, m_pAdapter, CHIP9126_POOL_TAG, &status);
    }
  }
  // The render pipe fills two of the stream slots and capture the middle one.
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, CHIP9126_POOL_TAG, pipes, m_pStreams);
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}
