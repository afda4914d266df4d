// Chip family 9145: model decode, controls, and its capture pipe with the
// mono doubling of model 4899.
#include "driver/usb/families/device_model_9145.h"

#include <initializer_list>

#include "driver/core/registry_settings.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;
// 22.50390625 dB exactly, down to -16 dB in 1 dB steps.
const UsbLevelRange kMicRange = {0x168100, -16 * 65536, 65536};
// Rows pair an input value with a selector pin; inputs 4 and 8 share pin 1.
const InputPinRow kInputPins[] = {{1, 2}, {4, 1}, {8, 1}, {7, 3}};

struct ModelRow {
  USHORT Model;
  ULONG Word0Bits;
};
// By register 6 AND 7.
const ModelRow kModels[8] = {{4865, 0x410}, {4865, 0x410}, {4883, 0}, {4883, 0},
                             {4899, 0},     {4907, 0x410}, {4907, 0x410}, {4907, 0x410}};

}  // namespace

// ---- Capture pipe ------------------------------------------------------------------------------

CCapturePipe9145::CCapturePipe9145(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG ModelNumber)
    : CCapturePipe(OuterUnknown, PoolTag, InterfaceNumber), m_ModelNumber(ModelNumber), m_SelectedInput(0) {
  // Ten packets of 200 bytes per URB.
  m_Configured.PacketBytes = 200;
  m_Configured.UrbBytes = 2000;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9145::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatCapture9145, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9145::SelectAlternate() {
  // Model 4865 and the mono model use setting 1, and every other model uses setting 2.
  m_AlternateSetting = m_ModelNumber == 4865 || m_ModelNumber == CHIP9145_MONO_MODEL ? 1 : 2;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9145::ProcessCompletion(IsochIrpRecord* Record) {
  // Other models use the base copy, and a base failure reads as success while input 7 is selected.
  if (m_ModelNumber != CHIP9145_MONO_MODEL) {
    const NTSTATUS status = CCapturePipe::ProcessCompletion(Record);
    return NT_SUCCESS(status) || m_SelectedInput == 7 ? STATUS_SUCCESS : status;
  }
  // On the mono path each 16-bit sample is written twice as a 4-byte stereo frame in the ring. A
  // 200-byte packet holds 100 samples and adds 400 bytes.
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  const ULONG ring = m_Active.RingBytes;
  // A ring size of zero would make the modulo below divide by zero, so nothing is written then.
  for (ULONG i = 0; i < packets && ring != 0; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
    // Whole 16-bit samples only; lengths come from the device and must lie inside the transfer.
    const ULONG n = packet.Length & ~1u;
    if (USBD_ERROR(packet.Status) || n == 0 || packet.Offset > limit || n > limit - packet.Offset) continue;
    // A packet whose doubled size exceeds the whole ring is dropped rather than wrapped over
    // itself.
    if (2 * n > ring) continue;
    WriterGuard(2 * n);
    const UCHAR* mono = Record->Buffer + packet.Offset;
    for (ULONG s = 0; s < n; s += 2) {
      // Frames are 4 bytes and the ring a whole number of them: a frame never straddles its end.
      PUCHAR frame = m_Ring + m_Write;
      frame[0] = frame[2] = mono[s];
      frame[1] = frame[3] = mono[s + 1];
      m_Write = (m_Write + 4) % ring;
    }
    // Counts the doubled bytes, the amount actually written to the ring.
    m_CapturedBytes = m_CapturedBytes + 2 * n;
  }
  // The mono path reports success even when every packet was skipped.
  return STATUS_SUCCESS;
}

void CCapturePipe9145::FollowControl(const LONG* Channel1, const LONG*, ULONG NodeId) {
  // Only node 22's first channel is kept; it is the value ProcessCompletion tests against 7.
  if (NodeId == 22 && Channel1 != nullptr) m_SelectedInput = *Channel1;
}

// ---- The model ---------------------------------------------------------------------------------

NTSTATUS CreateDeviceModel9145(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, CHIP9145_POOL_TAG) CDeviceModel9145(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModel9145::CDeviceModel9145(PUNKNOWN OuterUnknown)
    : CVendorBankModel(OuterUnknown, CHIP9145_POOL_TAG, m_Registers, CHIP9145_REGISTERS),
      m_Registers{},
      m_pInputLink(nullptr) {
  SetNonPcmRegisters(37, 0x02, 39, 0x01);
}

CDeviceModel9145::~CDeviceModel9145() {
  // Detaches the capture pipe's link to node 22 if NewStream made one.
  if (m_pInputLink != nullptr) m_pInputLink->Detach();
  m_pInputLink = nullptr;
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9145::ChipFamilyInit() {
  PAGED_CODE();
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // A device with two interfaces is capture-only; any other count adds render.
  info.Words[0] = InterfaceCount() == 2 ? FUNCTION_FLAG_CAPTURE : (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE);
  info.Words[4] = info.Words[5] = 32;
  info.Words[9] = info.Words[10] = 2;
  info.Words[11] = 0xFFFFFFFF;
  LoadRegisterTable(Chip9145Registers(), m_Registers, CHIP9145_REGISTERS);
  NTSTATUS status = STATUS_SUCCESS;
  if (ReadSetting(u"SetGPIO0ToHighWhenDriverInit", 0) != 0) {
    // A general-purpose pin: a refused write is logged and the start goes on.
    status = WriteRegister(5, 1, 1);
    if (NT_SUCCESS(status)) status = WriteRegister(4, 1, 1);
    if (!NT_SUCCESS(status)) DbgPrint("9145: GPIO 0 write failed 0x%08x\n", static_cast<unsigned>(status));
  }
  UCHAR v = 0, seven = 0;
  status = ReadRegister(6, &v);
  if (NT_SUCCESS(status)) status = ReadRegister(7, &seven);
  // Without the variant nothing about the chip is known.
  if (!NT_SUCCESS(status)) return status;
  // The index is register 6's low three bits: 0x0D gives 5, which is model 4907 with bits 0x410
  // added to Words[0].
  const ModelRow& model = kModels[v & 7];
  m_Capability = model.Model;
  info.Words[0] |= model.Word0Bits;
  // Model 4865 also restores register 36 with 0x40.
  if (model.Model == 4865) m_Registers[36] = {0x40, CHIP_REGISTER_RESTORE};
  if (model.Model == 4883) {
    // Model 4883 writes 0 to the setting named here.
    WriteSetting(u"DisabeRemoveDc", 0);
  }
  const bool capture = (info.Words[0] & FUNCTION_FLAG_CAPTURE) != 0;
  // Without capture, the microphone key's second field is 0.
  status = AddFeatureKey(0, FirstKeys, 3, capture ? 1 : 0, u"DisableMic");
  if (!NT_SUCCESS(status)) return status;
  // With capture and no "KaraokeSupport", that setting is written as 0 and "MagicVoiceSupport" is
  // then checked the same way. If "KaraokeSupport" exists, or there is no capture, neither setting
  // is written.
  for (PCWSTR name : {u"KaraokeSupport", u"MagicVoiceSupport"}) {
    ULONG value = 0;
    // The voice-effect option follows only when the karaoke one had to be seeded.
    if (ReadSettingIfPresent(name, &value) || !capture) break;
    WriteSetting(name, 0);
  }
  // Second-key index 9 with value 1.
  status = AddFeatureKey(0, SecondKeys, 9, 1, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // This family fills no connector groups.
  RtlZeroMemory(&m_Connectors, sizeof m_Connectors);
  status = CreateControls();
  if (!NT_SUCCESS(status)) return status;
  info.Words[6] &= ~ReadSetting(u"HideExtendFunction", 0);
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModel9145::CreateControls() {
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = CHIP9145_POOL_TAG;
  // Bit 0x10 comes from the 0x410 model rows, 4865 and 4907.
  const bool array = (m_FunctionInfo[0].Words[0] & 0x10) != 0;
  // Kind 0 for those models and the mono model, 1 for the rest.
  const ULONG kind = array || m_Capability == CHIP9145_MONO_MODEL ? 0 : 1;
  CUsbControl* mic = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
      adapter, 26, {2, 1, 2, 2, 10, 0, 2}, kind, TRUE, &kMicRange, CaptureCode::Plain9145));
  if (mic == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Those array models start at the gain code for 0; the others start at raw 0.
  const USHORT initial = array ? MicGainCode9145(0) : 0;
  mic->SetInitialValues(initial, initial);
  auto* input = static_cast<CMappedInputSelectControl*>(PushControl(new (NonPagedPool, tag) CMappedInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 8, 0, 1}, kInputPins, ARRAYSIZE(kInputPins), TRUE)));
  if (input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  input->SetInitialValues(1, 0);
  // Stored input 4 is row {4, 1}, selector pin 1.
  input->SetStoredInput(4);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9145::NewStream() {
  PAGED_CODE();
  if ((m_FunctionInfo[0].Words[0] & FUNCTION_FLAG_CAPTURE) == 0) return STATUS_SUCCESS;
  auto* pipe = new (NonPagedPool, CHIP9145_POOL_TAG) CCapturePipe9145(GetOuterUnknown(), CHIP9145_POOL_TAG, 1, m_Capability);
  static const UCHAR kIndices[] = {USB_STREAM_CAPTURE};
  NTSTATUS status = AttachPipe(pipe, nullptr, kIndices, 1);
  if (NT_SUCCESS(status)) {
    // The follower keeps m_SelectedInput in step with node 22; a failed link calls
    // ReleaseStreaming.
    m_pInputLink = FollowControl(FindUsbControl(0, 22), Capture(), m_pAdapter, CHIP9145_POOL_TAG, &status);
    if (!NT_SUCCESS(status)) ReleaseStreaming();
  }
  return status;
}
