// Chip family R584: keys, connectors, controls and the RANGE probes of its
// units, and its clock-source render and capture pipes with the 24-in-32
// capture copy.
#include "driver/usb/families/device_model_r584.h"

#include <initializer_list>

#include "driver/usb/families/family_streams.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// Converts decibels to 16.16 fixed point, truncating toward zero; for example Db(-46.5) is -46.5 *
// 65536 = -3047424.
constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;

// kMasterRange serves the master and the three channel-pair level controls, kOffsetRange the two
// Boost offset controls, and kGainRange the three capture level controls.
const UsbLevelRange kMasterRange = {0, Db(-46.5), Db(0.25)};
const UsbLevelRange kOffsetRange = {Db(4), Db(-20), Db(0.25)};
const UsbLevelRange kGainRange = {Db(30), Db(-96), Db(0.25)};

const InputPinRow kInputPins[] = {{1, 2}, {4, 1}, {7, 3}, {8, 4}, {9, 4}};
// Private command 14 copies these eight ULONGs (32 bytes) to the caller.
const ULONG kChannelMap[8] = {0, 1, 4, 5, 6, 7, 2, 3};
// The units whose volume range the device expects to be asked for, in this order.
const UCHAR kProbedUnits[] = {11, 16, 17, 13, 14, 18};

}  // namespace

// ---- Render pipe -------------------------------------------------------------------------------

CRenderPipeR584::CRenderPipeR584(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipeB(OuterUnknown, PoolTag, InterfaceNumber) {
  SetClockEntity(R584_RENDER_CLOCK);
  // The widest format: 8 channels of 24 bits at 192 kHz.
  m_Configured.FrameBytes = 24;
  // Sized for the widest format. 8 channels * 3 bytes * 192 samples gives 4608 bytes per ms. A
  // packet holds one of the 8 microframes (4608 / 8 = 576 bytes), and a URB holds 80 packets
  // (46080 bytes).
  m_Configured.BytesPerMs = 4608;
  m_Configured.BytesPer10Ms = 46080;
  m_Configured.PacketBytes = 576;
  m_Configured.UrbBytes = 46080;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR584::Init(IEchoReferenceReader* StreamProcessor) {
  // The adapter answers "not high speed" on the old-OS path even for this
  // high-speed device: the family sets the flag itself.
  m_HighSpeed = TRUE;
  // The flag is set before the base Init is called.
  return CRenderPipe::Init(StreamProcessor);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR584::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatRenderR584, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR584::ApplyFormat(PWAVEFORMATEX Format) {
  return ApplyInterleavedFormat(Format, &m_Configured);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR584::SelectAlternate() {
  // Any depth other than 16 bits selects the even (24-bit) alternate. Any channel count other than
  // 4, 6 or 8 falls to the 3 / 4 pair.
  const bool wide = m_Format.wBitsPerSample != 16;
  switch (m_Format.nChannels) {
    case 4: m_AlternateSetting = wide ? 8 : 7; break;
    case 6: m_AlternateSetting = wide ? 6 : 5; break;
    case 8: m_AlternateSetting = wide ? 2 : 1; break;
    default: m_AlternateSetting = wide ? 4 : 3; break;
  }
  return STATUS_SUCCESS;
}

// ---- Capture pipe ------------------------------------------------------------------------------

CCapturePipeR584::CCapturePipeR584(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CCapturePipeB(OuterUnknown, PoolTag, InterfaceNumber), m_FunctionFlags(0) {
  SetClockEntity(R584_CAPTURE_CLOCK);
  m_Configured.PacketBytes = 156;
  // 80 packets of 156 bytes, the same 80 packets per URB that ApplyFormat uses at high speed.
  m_Configured.UrbBytes = 12480;
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR584::Init(IEchoReferenceReader* StreamProcessor) {
  m_HighSpeed = TRUE;
  return CCapturePipe::Init(StreamProcessor);
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR584::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatCaptureR584, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR584::SelectAlternate() {
  // 16 bits selects alternate 1; any other depth selects alternate 2.
  m_AlternateSetting = m_Format.wBitsPerSample == 16 ? 1 : 2;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR584::ApplyFormat(PWAVEFORMATEX Format) {
  // All zero fields are refused before any of the packet arithmetic runs.
  if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  // Only the WAVEFORMATEX base is copied, so cbSize is cleared to match.
  RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
  m_Format.cbSize = 0;
  const ULONG channels = Format->nChannels;
  const ULONG bits = Format->wBitsPerSample;
  const ULONG rate = Format->nSamplesPerSec;
  // The device frame: 24-bit samples in 3 bytes for a 32-bit client.
  const ULONG f = bits == 32 ? channels * 3 : channels * bits / 8;
  // rate / 1000 truncates, so 44100 Hz counts as 44 samples per ms. Stereo 32-bit at 48 kHz gives
  // 2 * (32 * 48 / 8) = 384.
  const ULONG perMs = channels * (bits * (rate / 1000) / 8);
  m_Configured.FrameBytes = channels * (bits / 8);
  m_Configured.BytesPerMs = perMs;
  m_Configured.BytesPer10Ms = channels * (bits * (rate / 100) / 8);
  // The ring holds 60 ms of client data. Stereo 32-bit at 48 kHz gives 6 * 3840 = 23040 bytes.
  m_Configured.RingBytes = 6 * m_Configured.BytesPer10Ms;
  ULONG packet = 0;
  if (bits == 16) {
    // At high speed: frames per microframe plus two spare frames. Stereo 16-bit at 48 kHz gives 4
    // * (192 / 32 + 2) = 32. At full speed: frames per ms plus one, so 4 * 49 = 196.
    packet = m_HighSpeed ? f * (perMs / (8 * f) + 2) : f * (perMs / f + 1);
  } else {
    // perMs / (channels * bits) is client frames per microframe. Stereo 32-bit at 48 kHz gives 6 *
    // (384 / 64 + 2) = 48 at high speed. At full speed it gives 6 * 49 = 294, which rounds up to
    // 312.
    packet = m_HighSpeed ? f * (perMs / (channels * bits) + 2) : f * (perMs / (channels * (bits / 8)) + 1);
    packet = (packet + 23) / 24 * 24;
  }
  // 80 packets at high speed and 10 at full speed. The URB size must fit the USHORT it is stored
  // in, so anything above 0xFFFF is refused.
  const ULONG urb = (m_HighSpeed ? 80 : 10) * packet;
  if (packet == 0 || urb > 0xFFFF) return STATUS_UNSUCCESSFUL;
  m_Configured.PacketBytes = static_cast<USHORT>(packet);
  m_Configured.UrbBytes = static_cast<USHORT>(urb);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR584::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  // Both counts are clamped to what the pipe itself configured, so a URB claiming more is read
  // only that far.
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  // An empty ring makes the loop skip every packet.
  const ULONG ring = m_Active.RingBytes;
  const bool wide = m_Format.wBitsPerSample == 32;
  for (ULONG i = 0; i < packets && ring != 0; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
    // Failed or empty packets are dropped without moving the write position.
    if (USBD_ERROR(packet.Status) || packet.Length == 0) continue;
    // Lengths come from the device: whole samples only, inside the transfer.
    const ULONG n = wide ? packet.Length / 3 * 3 : packet.Length & ~1u;
    // The check is written as n > limit - Offset so that Offset + n cannot overflow.
    if (n == 0 || packet.Offset > limit || n > limit - packet.Offset) continue;
    // Each 3-byte device sample takes 4 ring bytes, so 48 device bytes become 64.
    const ULONG length = wide ? n / 3 * 4 : n;
    // A packet that would not fit in the ring is dropped whole.
    if (length > ring) continue;
    WriterGuard(length);
    const UCHAR* data = Record->Buffer + packet.Offset;
    if (!wide) {
      CopyIntoRing(m_Write, data, n);
    } else {
      // The ring is a whole number of 4-byte samples: none straddles its end.
      for (ULONG s = 0; s < n; s += 3) {
        // Sample s / 3 lands 4 bytes further on for each step, wrapping modulo the ring. Byte 0 is
        // zeroed, so the device's three bytes fill the upper 24 bits of a little-endian sample.
        PUCHAR sample = m_Ring + (m_Write + s / 3 * 4) % ring;
        sample[0] = 0;
        sample[1] = data[s];
        sample[2] = data[s + 1];
        sample[3] = data[s + 2];
      }
    }
    // Both the counter and the write position advance by client bytes, not device bytes.
    m_CapturedBytes = m_CapturedBytes + length;
    m_Write = (m_Write + length) % ring;
  }
  return STATUS_SUCCESS;
}

void CCapturePipeR584::FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) {
  // Bit 0x4 of the stored function flags decides the echo argument. The flags are 0 until
  // SetFunctionFlags is called.
  m_Mix.Follow(m_pStreamProcessor, Channel1, Channel2, NodeId, (m_FunctionFlags & 0x4) != 0, false);
}

// ---- The model ---------------------------------------------------------------------------------

NTSTATUS CreateDeviceModelR584(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, R584_POOL_TAG) CDeviceModelR584(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The model is returned holding the one reference taken here.
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModelR584::CDeviceModelR584(PUNKNOWN OuterUnknown)
    : CPipePairModel(OuterUnknown, R584_POOL_TAG),
      m_Registers{},
      m_pCaptureLinks{} {
  // Only m_FunctionInfo[0] is used by this family.
  m_FunctionCount = 1;
}

// The destructor takes the same teardown path as a failing NewStream.
CDeviceModelR584::~CDeviceModelR584() { ReleaseStreaming(); }

void CDeviceModelR584::ReleaseStreaming() {
  // The followers hold the capture pipe, so they are detached before the streams and pipes are
  // released.
  DetachFamilyFollowers(m_pCaptureLinks, 2);
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pCapture);
  ReleaseFamilyPipe(m_pRender);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR584::ChipFamilyInit() {
  PAGED_CODE();
  // The chip's two registers are only remembered: this family never writes them.
  m_Registers[0] = {0x2004, CHIP_REGISTER_UNUSED};
  m_Registers[1] = {0x3000, CHIP_REGISTER_UNUSED};
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  info.Words[0] = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE;
  info.Words[1] = 255;
  info.Words[2] = info.Words[3] = 224;
  info.Words[7] = info.Words[8] = 7;
  // Word 6 is cleared only after the keys and controls are built.
  info.Words[11] = 0xFFFFFFFF;
  m_Capability = R584_MODEL_NUMBER;
  // The features tested later with HasFeature (9, 10, 11, 3, 0) are the ones listed in BuildKeys's
  // first rows, and the keys are built first.
  NTSTATUS status = BuildKeys();
  if (!NT_SUCCESS(status)) return status;
  BuildConnectorTable();
  status = CreateControls();
  if (!NT_SUCCESS(status)) return status;
  // No extended functions: nothing for "HideExtendFunction" to hide.
  info.Words[6] = 0;
  // The units are probed in kProbedUnits order, and each probe's failure is ignored. This list
  // matches the fifth tuple value of the level controls.
  for (UCHAR unit : kProbedUnits) ProbeRange(unit);
  return STATUS_SUCCESS;
}

void CDeviceModelR584::ProbeRange(UCHAR Unit) {
  PVOID p = nullptr;
  // Without the access interface, no probe is sent.
  if (!NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) return;
  auto* access = static_cast<IUsbAccess*>(p);
  // If either allocation fails, the loop is skipped, but whatever was allocated is still freed.
  auto* urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)));
  // wNumSubRanges, then up to the cap of 6-byte subranges.
  const ULONG capacity = 2 + 6 * R584_MAX_SUBRANGES;
  auto* buffer = static_cast<PUCHAR>(ExAllocatePool(NonPagedPool, capacity));
  // The first pass asks for 8 bytes: the count plus one subrange. The second pass asks for exactly
  // 6 * count + 2 bytes, for example 20 for three subranges. The cap of 64 subranges keeps this at
  // most 386 bytes, the buffer's capacity.
  ULONG length = 8;
  for (int pass = 0; pass < 2 && urb != nullptr && buffer != nullptr; ++pass) {
    RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    RtlZeroMemory(buffer, capacity);
    auto& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    r.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    r.TransferBufferLength = length;
    r.TransferBuffer = buffer;
    r.Request = USB_AUDIO2_RANGE;
    // Under the USB Audio 2.0 layout, the control selector goes in the high byte and the channel
    // in the low byte: selector 2, channel 1.
    r.Value = 0x0201;
    // The unit ID goes in the high byte of wIndex, and interface 0 in the low byte.
    r.Index = static_cast<USHORT>(Unit << 8);
    if (!NT_SUCCESS(access->SubmitUrbSync(urb)) || r.TransferBufferLength < 2) break;
    // The count is read little-endian from the first two bytes.
    ULONG count = buffer[0] | (buffer[1] << 8);
    if (count > R584_MAX_SUBRANGES) count = R584_MAX_SUBRANGES;
    length = 6 * count + 2;
  }
  if (buffer != nullptr) ExFreePool(buffer);
  if (urb != nullptr) ExFreePool(urb);
  // This balances the reference taken by QueryInterface.
  access->Release();
}

NTSTATUS CDeviceModelR584::BuildKeys() {
  const FeatureKeyRow first[] = {{9, 1, u"DisableSurround"}, {10, 1, u"DisableCenterLfe"}, {11, 1, u"DisableBack"},
                                 {3, 1, u"DisableMic"},      {0, 1, u"DisableLineIn"}};
  const FeatureKeyRow second[] = {{9, 1, nullptr}, {2, 1, nullptr}, {0, 1, nullptr}, {7, 1, nullptr}};
  const NTSTATUS status = AddFeatureKeys(0, FirstKeys, first, ARRAYSIZE(first));
  // The second key set is added only if the first succeeded.
  return NT_SUCCESS(status) ? AddFeatureKeys(0, SecondKeys, second, ARRAYSIZE(second)) : status;
}

void CDeviceModelR584::BuildConnectorTable() {
  UsbConnectorTable& t = m_Connectors;
  RtlZeroMemory(&t, sizeof t);
  UsbConnectorGroup& g = t.Groups[0];
  AddConnectorEntry(g, 1, 1, 0x21, 0);
  if (HasFeature(0, 9)) AddConnectorEntry(g, 4, 2, 2, 0);
  if (HasFeature(0, 10)) AddConnectorEntry(g, 5, 4, 4, 0);
  if (HasFeature(0, 11)) AddConnectorEntry(g, 4, 8, 8, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(g, 3, 0x80, 0x80, 0);
  if (HasFeature(0, 0)) AddConnectorEntry(g, 2, 0x40, 0x40, 0);
  t.GroupCount = 1;
  t.SelectedGroup = t.GroupCount;
}

NTSTATUS CDeviceModelR584::CreateControls() {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = R584_POOL_TAG;
  // The fifth tuple value (11 here) is the unit that ProbeRange probes.
  auto* master = static_cast<CStoredLevelControl*>(PushControl(
      new (NonPagedPool, tag) CStoredLevelControl(adapter, 8, {2, 1, 2, 2, 11, 0, 2}, 1, TRUE, &kMasterRange, LevelStore::Quantised)));
  if (master == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const struct {
    ULONG Node;
    UCHAR Channel;
  } pairs[] = {{34, 3}, {33, 5}, {35, 7}};
  for (const auto& pair : pairs) {
    // Each pair puts Channel and Channel + 1 where the master has 1 and 2. For example, node 34
    // gets 3 and 4.
    if (!PushControl(new (NonPagedPool, tag) CStoredLevelControl(
            adapter, pair.Node, {2, pair.Channel, 2, static_cast<UCHAR>(pair.Channel + 1), 11, 0, 2}, 1, TRUE,
            &kMasterRange, LevelStore::Quantised))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  CUsbControl* mic = nullptr;
  CUsbControl* line = nullptr;
  // The chain stops at the first failed push. mic and line are kept for the listener links below.
  if (!PushControl(new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 11, 0, 1}, 1, TRUE, FALSE)) ||
      !(mic = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 4, {2, 1, 2, 2, 16, 0, 2}, 1, TRUE,
                                                                      &kOffsetRange, OffsetCode::Boost))) ||
      !PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 16, 0, 1}, 1, TRUE)) ||
      !(line = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 1, {2, 1, 2, 2, 17, 0, 2}, 1, TRUE,
                                                                       &kOffsetRange, OffsetCode::Boost))) ||
      !PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 10, {1, 0, kAbsent, kAbsent, 17, 0, 1}, 1, TRUE, nullptr,
                                                       UsbControlBehaviour::Raw)) ||
      !PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 26, {2, 1, 2, 2, 13, 0, 2}, 1, TRUE, &kGainRange,
                                                                CaptureCode::Quantised)) ||
      !PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 23, {2, 1, 2, 2, 14, 0, 2}, 1, TRUE, &kGainRange,
                                                                CaptureCode::Quantised))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* monitor = static_cast<CCaptureLevelControl*>(PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 31, {2, 1, 2, 2, 18, 0, 2}, 1, TRUE, &kGainRange, CaptureCode::Quantised)));
  auto* input = static_cast<CMappedInputSelectControl*>(PushControl(new (NonPagedPool, tag) CMappedInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 10, 0, 1}, kInputPins, ARRAYSIZE(kInputPins), FALSE)));
  // The last two pushes are checked together, before their setters run.
  if (monitor == nullptr || input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  monitor->SetDescribeWord1(1);
  input->SetInitialValues(1, 0);
  input->SetStoredInput(4);
  NTSTATUS status = STATUS_SUCCESS;
  // The line control becomes a listener only when feature 0 is present, and the mic only when
  // feature 3 is present and the line link succeeded.
  if (HasFeature(0, 0)) status = master->AddListener(line);
  if (NT_SUCCESS(status) && HasFeature(0, 3)) status = master->AddListener(mic);
  return status;
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR584::SendPrivateCommand(ULONG Code, PVOID Record) {
  if (Code == 10) return STATUS_SUCCESS;
  if (Code == 14) {
    if (Record == nullptr) return STATUS_INVALID_PARAMETER;
    // Record must hold eight ULONGs.
    RtlCopyMemory(Record, kChannelMap, sizeof kChannelMap);
    return STATUS_SUCCESS;
  }
  return CUsbDeviceModel::SendPrivateCommand(Code, Record);
}

STDMETHODIMP_(NTSTATUS) CDeviceModelR584::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  // Render uses interface 1 and capture uses interface 3. The render pipe gets no echo reference
  // of its own.
  NTSTATUS status = AdoptFamilyPipe(m_pRender, new (NonPagedPool, R584_POOL_TAG) CRenderPipeR584(adapter, R584_POOL_TAG, 1));
  if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
  // The render pipe's echo reference is taken only after render Init succeeds, and it is handed to
  // capture Init.
  IEchoReferenceReader* const reference = NT_SUCCESS(status) ? FamilyEchoReference(m_pRender) : nullptr;
  if (NT_SUCCESS(status)) {
    status = AdoptFamilyPipe(m_pCapture, new (NonPagedPool, R584_POOL_TAG) CCapturePipeR584(adapter, R584_POOL_TAG, 3));
    if (NT_SUCCESS(status)) {
      // The flags are set before the follower links below are created, because FollowControl reads
      // them.
      m_pCapture->SetFunctionFlags(m_FunctionInfo[0].Words[0]);
      status = m_pCapture->Init(reference);
    }
  }
  if (NT_SUCCESS(status)) {
    // The capture pipe follows nodes 22 and 31, each link only while every earlier step has
    // succeeded.
    m_pCaptureLinks[0] = FollowControl(FindUsbControl(0, 22), m_pCapture, m_pAdapter, R584_POOL_TAG, &status);
  }
  if (NT_SUCCESS(status)) {
    m_pCaptureLinks[1] = FollowControl(FindUsbControl(0, 31), m_pCapture, m_pAdapter, R584_POOL_TAG, &status);
  }
  // Three streams are created: render, capture, and render again.
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, R584_POOL_TAG, pipes, m_pStreams);
  // Any failure tears down everything built so far.
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}
