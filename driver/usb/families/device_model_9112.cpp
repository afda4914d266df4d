// Chip family 9112: the variant decode and what follows from it (record,
// keys, connectors, seeded options, controls), the register bank, the
// non-PCM switch, the private commands with the headphone gain and the
// anti-pop switch, and the family's pipes and streams.
#include "driver/usb/families/device_model_9112.h"

#include <initializer_list>

#include "driver/core/adapter_extension.h"
#include "driver/core/registry_settings.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/non_pcm_output_switch.h"
#include "driver/usb/families/register_9112.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// The level is given in 16.16 fixed point: Db(-96) is -6291456 and Db(0.25) is 16384.
constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }
constexpr UCHAR kAbsent = USB_CONTROL_ABSENT;
// The relay's register-bit control takes this all-ones node id instead of a topology node.
constexpr ULONG kRelayNode = static_cast<ULONG>(-1);

// All ranges are in Db's 16.16 units.
const UsbLevelRange kMasterRange = {0, Db(-96), Db(0.25)};
const UsbLevelRange kOffsetRange = {Db(22.5), Db(-36), Db(0.25)};
const UsbLevelRange kCaptureRange = {0, Db(-96), Db(0.25)};
const UsbLevelRange kCaptureBoostRange = {Db(33), Db(-96), Db(0.25)};

// The selector's pins: line in 2, microphone (and 8) 1, S/PDIF in 3.
const InputPinRow kInputPins[] = {{1, 2}, {4, 1}, {8, 1}, {7, 3}};

// The variant decode by V AND 0x1C (and the low bits where the table splits).
struct VariantRow {
  UCHAR Group;     // V AND 0x1C
  UCHAR LowMask;   // bits of V that choose within the group (0xFF: the whole of V)
  UCHAR LowValue;
  USHORT Model;
  // OR'd into function word 0.
  ULONG Word0Bits;
  // OR'd into function word 6, which a relay row replaces afterwards.
  ULONG Word6Bits;
  UCHAR Register25;  // nonzero: register 25's restored shadow value
  // A relay row sets word 6 to 0x8F and applies the product rules.
  bool Relay;
  // Set means the "DisabeRemoveDc" setting is forced to 0.
  bool ClearRemoveDc;
};
// The first matching row wins, so a row with LowMask 0 catches whatever its group's earlier rows
// leave over. Example: V = 0x0D is group 0x0C with low bits 0x01, so it skips 4868 and gives 4871.
// V = 0x1F gives 4865, while V = 0x3F fails that row's whole-byte match and gives 4883.
const VariantRow kVariants[] = {
    {0x00, 0x02, 0x00, 4840, 0, 0, 0, false, false},
    {0x00, 0x02, 0x02, 4843, 0, 0, 0, false, false},
    {0x04, 0x03, 0x00, 4846, 0, 0x808, 0, false, false},
    {0x04, 0x03, 0x01, 4846, 0x200, 0, 0, true, false},
    {0x04, 0x03, 0x02, 4846, 0, 0x4, 0, false, false},
    {0x04, 0x03, 0x03, 4851, 0x408, 0, 0, false, false},
    {0x08, 0x02, 0x00, 4851, 0, 0, 0, false, false},
    {0x08, 0x02, 0x02, 4868, 0, 0, 0, false, false},
    {0x0C, 0x03, 0x00, 4868, 0, 0, 0, false, false},
    {0x0C, 0x00, 0x00, 4871, 0, 0, 0, false, false},  // any other low bits
    {0x10, 0x00, 0x00, 4874, 0, 0, 0, false, false},
    {0x14, 0x00, 0x00, 4857, 0, 0, 0, false, false},
    {0x18, 0x00, 0x00, 4862, 0, 0, 0xB9, false, false},
    {0x1C, 0xFF, 0x1F, 4865, 0x410, 0, 0xB9, false, false},  // V = 0x1F exactly, high bits clear
    {0x1C, 0x00, 0x00, 4883, 0, 0, 0xB9, false, true},
};

bool IsOneOf(ULONG model, std::initializer_list<ULONG> models) {
  for (ULONG m : models) {
    if (m == model) return true;
  }
  return false;
}

}  // namespace

NTSTATUS CreateDeviceModel9112(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model) {
  // A null out-pointer is rejected and a failed allocation reports no resources. On success the
  // caller owns the one reference taken here.
  if (Model == nullptr) return STATUS_INVALID_PARAMETER;
  auto* model = new (NonPagedPool, CHIP9112_POOL_TAG) CDeviceModel9112(OuterUnknown);
  if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  model->NonDelegatingAddRef();
  *Model = model;
  return STATUS_SUCCESS;
}

CDeviceModel9112::CDeviceModel9112(PUNKNOWN OuterUnknown)
    : CPipePairModel(OuterUnknown, CHIP9112_POOL_TAG),
      m_Registers{},
      m_VendorId(0),
      m_ProductId(0),
      m_Render(FALSE),
      m_CaptureSide(FALSE),
      m_RecordingOnly(0),
      m_RelayVariant(FALSE),
      m_RelayInUse(FALSE),
      m_HeadphoneStage(FALSE),
      m_LineInStage(FALSE),
      m_ProcessorBooted(FALSE),
      m_NonPcm(FALSE),
      m_SpeakerConfig(0),
      m_HpGainSupport(TRUE),
      m_HpImpedanceMode(0),
      m_AntiPopWord(0),
      m_AntiPopDelay(0),
      m_pTimer(nullptr),
      m_ClientIndex(-1),
      m_AntiPopStart(0),
      m_AntiPopDue(0),
      m_AntiPopDpc{},
      m_DpcReady(FALSE),
      m_pWorkItem(nullptr),
      m_WorkPending(0),
      m_WorkIdle{},
      m_pMaster(nullptr),
      m_pMasterMute(nullptr),
      m_pCaptureLinks{} {
  m_FunctionCount = 1;
  // The event starts signalled so that ReleaseTimerClient's wait returns at once when no work item
  // was ever queued.
  KeInitializeEvent(&m_WorkIdle, NotificationEvent, TRUE);
}

CDeviceModel9112::~CDeviceModel9112() {
  // The timer client, DPC and work item stop before the pipes they could act alongside are
  // released.
  ReleaseTimerClient();
  ReleaseStreaming();
}

void CDeviceModel9112::ReleaseTimerClient() {
  // The index is exchanged out so that only one of this method and AntiPopWork removes the client.
  const LONG index = InterlockedExchange(&m_ClientIndex, -1);
  if (index >= 0 && m_pTimer != nullptr) m_pTimer->RemoveClient(static_cast<ULONG>(index));
  // The DPC is initialised only by the product rules. Dequeueing and flushing lets one that is
  // already running finish, and any work item it queued is then waited for below.
  if (m_DpcReady) {
    KeRemoveQueueDpc(&m_AntiPopDpc);
    KeFlushQueuedDpcs();
  }
  // A queued work item writes registers through this model: it must finish first.
  KeWaitForSingleObject(&m_WorkIdle, Executive, KernelMode, FALSE, nullptr);
  if (m_pTimer != nullptr) m_pTimer->Release();
  m_pTimer = nullptr;
}

void CDeviceModel9112::ReleaseStreaming() {
  // The followers are detached first so that controls holding them stop reaching the capture pipe;
  // then the streams are released before the pipes they use.
  DetachFamilyFollowers(m_pCaptureLinks, 2);
  ReleaseFamilyStreams(m_pStreams);
  ReleaseFamilyPipe(m_pCapture);
  ReleaseFamilyPipe(m_pRender);
}

// ---- Registers ---------------------------------------------------------------------------------

NTSTATUS CDeviceModel9112::ReadRegister(ULONG Register, PUCHAR Value) {
  return ReadRegister9112(GetOuterUnknown(), m_Registers, CHIP9112_REGISTERS, Register, Value);
}

NTSTATUS CDeviceModel9112::WriteRegister(ULONG Register, UCHAR Value, UCHAR Mask) {
  return WriteRegister9112(GetOuterUnknown(), m_Registers, CHIP9112_REGISTERS, Register, Value, Mask);
}

NTSTATUS CDeviceModel9112::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  // Both value and mask are cut to their low byte, so a full 0xFFFF mask becomes 0xFF and the
  // write sends the whole byte.
  return WriteRegister(Register, static_cast<UCHAR>(Value), static_cast<UCHAR>(Mask));
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::RestoreRegisters() {
  PAGED_CODE();
  const NTSTATUS status = RestoreRegisters9112(GetOuterUnknown(), m_Registers, CHIP9112_REGISTERS);
  // The anti-pop switch opens again at every power-up; close it after the delay.
  if (m_AntiPopWord != 0) SendPrivateCommand(18, nullptr);
  // The restore's status is returned whatever the anti-pop command does.
  return status;
}

// ---- Settings ----------------------------------------------------------------------------------

void CDeviceModel9112::SeedDword(PCWSTR Name, ULONG Value, bool Force) {
  // Without `Force`, a value already stored is kept; with it, the value is always written.
  ULONG present = 0;
  if (!Force && ReadSettingIfPresent(Name, &present)) return;
  WriteSetting(Name, Value);
}

void CDeviceModel9112::SeedByte(PCWSTR Name, UCHAR Value, bool Force) {
  // The same seeding rule applies to a one-byte REG_BINARY value.
  UCHAR present = 0;
  if (!Force &&
      NT_SUCCESS(RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, Name, REG_BINARY, &present, 1))) {
    return;
  }
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, Name, REG_BINARY, &Value, 1);
}

// ---- Initialisation ----------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
  // Without ids, the vendor and product ids stay 0 from the constructor.
  if (Ids != nullptr) {
    m_VendorId = Ids->VendorId;
    m_ProductId = Ids->DeviceId;
  }
  return CUsbDeviceModel::Init(DeviceObject, Ids);
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::ChipFamilyInit() {
  PAGED_CODE();

  ULONG interfaces = 0;
  NTSTATUS status = CountInterfaces(&interfaces);
  if (!NT_SUCCESS(status)) return status;
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // Two interfaces (control and one streaming interface) make a microphone.
  info.Words[0] = interfaces == 2 ? FUNCTION_FLAG_CAPTURE : (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE);
  // These are defaults for the function's words; the variant decode, the product rules and the
  // feature keys overwrite some of them (word 2, word 6, word 11).
  for (ULONG w = 2; w <= 5; ++w) info.Words[w] = 32;
  info.Words[9] = info.Words[10] = 3;
  info.Words[11] = 0xFFFFFFFF;
  // The shadow must be loaded before the GPIO writes and the variant reads below go through it.
  LoadRegisterTable(Chip9112Registers(), m_Registers, CHIP9112_REGISTERS);

  // These settings apply only to a two-direction device, and PlaybackOnly is tested last, so with
  // both set the device renders only.
  if (info.Words[0] == (FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE)) {
    m_RecordingOnly = ReadSetting(u"RecordingOnly", 0);
    if (m_RecordingOnly != 0) info.Words[0] = FUNCTION_FLAG_CAPTURE;
    if (ReadSetting(u"PlaybackOnly", 0) != 0) info.Words[0] = FUNCTION_FLAG_RENDER;
  }
  m_Render = (info.Words[0] & FUNCTION_FLAG_RENDER) ? TRUE : FALSE;
  m_CaptureSide = (info.Words[0] & FUNCTION_FLAG_CAPTURE) ? TRUE : FALSE;

  if (ReadSetting(u"SetGPIO0ToHighWhenDriverInit", 0) != 0) {
    // A general-purpose pin: a refused write is logged and the start goes on.
    status = WriteRegister(7, 1, 1);
    // Register 5 is written only when the write to register 7 succeeded.
    if (NT_SUCCESS(status)) status = WriteRegister(5, 1, 1);
    if (!NT_SUCCESS(status)) DbgPrint("9112: GPIO 0 write failed 0x%08x\n", static_cast<unsigned>(status));
  }
  UCHAR v = 0, w = 0;
  // Register 23 gives the variant byte V and register 24 the byte W, which is read only when the
  // first read succeeded.
  status = ReadRegister(23, &v);
  if (NT_SUCCESS(status)) status = ReadRegister(24, &w);
  // Without the variant nothing about the chip is known.
  if (!NT_SUCCESS(status)) return status;
  // W bit 1 also decides the capture boost control and register 40 further down.
  if ((w & 0x02) == 0) info.Words[0] |= CHIP9112_FLAG_NO_CAPTURE_VOLUME;
  status = DecodeVariant(v, w);
  if (!NT_SUCCESS(status)) return status;

  // V's low bits 0x0D select the 4871 row with bit 0 set, the 8 kHz variant; the SET_CUR results
  // are not checked.
  if (m_Render && (v & 0x1F) == 0x0D) {
    SendEndpointRate(0x01, 8000);
    SendEndpointRate(0x82, 8000);
  }
  // The feature keys can rename the capability (4843 to 4879, or V = 0x09 to 4896), so the tests
  // after this call see the final model.
  status = BuildFeatureKeys(v);
  if (!NT_SUCCESS(status)) return status;
  if ((IsOneOf(m_Capability, {4851, 4865, 4896}) || m_RelayVariant) && (w & 0x02)) {
    m_Registers[40] = {0x40, CHIP_REGISTER_RESTORE};
  }
  const ULONG karaokeDefault = IsOneOf(m_Capability, {4843, 4846, 4868, 4874, 4879}) ? 1 : 0;
  ULONG karaoke = karaokeDefault;
  // When the setting is absent on a capture-side device, KaraokeSupport is forced to the model's
  // default, and so is MagicVoiceSupport when it is absent too.
  if (!ReadSettingIfPresent(u"KaraokeSupport", &karaoke) && m_CaptureSide) {
    SeedDword(u"KaraokeSupport", karaokeDefault, true);
    ULONG magic = karaokeDefault;
    if (!ReadSettingIfPresent(u"MagicVoiceSupport", &magic)) SeedDword(u"MagicVoiceSupport", karaokeDefault, true);
  }
  status = BuildSecondKeys(w);
  if (!NT_SUCCESS(status)) return status;
  // The connector table is built after both key sets because it asks HasFeature.
  BuildConnectorTable();

  if (info.Words[0] & (CHIP9112_FLAG_CHIP_ECHO | CHIP9112_FLAG_MIC_ARRAY)) {
    // A failed boot is not fatal: the processor's blocks are simply not read.
    m_ProcessorBooted = NT_SUCCESS(BootProcessor()) ? TRUE : FALSE;
    if (m_ProcessorBooted && (info.Words[0] & CHIP9112_FLAG_CHIP_ECHO)) ReadEchoCancellerBlock();
    if (m_ProcessorBooted && (info.Words[0] & CHIP9112_FLAG_MIC_ARRAY)) ReadArrayType();
  }
  status = CreateControls(w);
  if (!NT_SUCCESS(status)) return status;
  // Bits of the HideExtendFunction setting are cleared from word 6 after the controls are made; a
  // value of 0x10, for example, removes bit 4.
  info.Words[6] &= ~ReadSetting(u"HideExtendFunction", 0);
  return STATUS_SUCCESS;
}

NTSTATUS CDeviceModel9112::DecodeVariant(UCHAR V, UCHAR) {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  const VariantRow* row = nullptr;
  for (const VariantRow& r : kVariants) {
    // The second byte W is not used in the decode.
    if (r.Group == (V & 0x1C) && (V & r.LowMask) == r.LowValue) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) return STATUS_UNSUCCESSFUL;  // every V finds a row; kept for the table's sake
  m_Capability = row->Model;
  info.Words[0] |= row->Word0Bits;
  info.Words[6] |= row->Word6Bits;
  // The row's register 25 value is seeded and flagged for restore.
  if (row->Register25 != 0) m_Registers[25] = {row->Register25, CHIP_REGISTER_RESTORE};
  if (row->ClearRemoveDc) SeedDword(u"DisabeRemoveDc", 0, true);
  if (row->Relay) {
    m_RelayVariant = TRUE;
    // Word 6 is replaced, not OR'd, and the product rules then read their settings.
    info.Words[6] = 0x8F;
    ApplyProductRules();
  }
  // For vendor 0x6D2A with product 0x1000, word 6 becomes 10, which already has bit 1, so the OR
  // keeps it at 10. On the relay row the OR leaves 0x8F unchanged for the same reason.
  if (row->Model == 4846) {
    if (m_VendorId == 0x6D2A && m_ProductId == 0x1000) info.Words[6] = 10;
    info.Words[6] |= 2;
  }
  return STATUS_SUCCESS;
}

// Only products 0x2C47 and 0x2C5A change anything; the anti-pop machinery is set up only for
// 0x2C5A.
void CDeviceModel9112::ApplyProductRules() {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  if (m_ProductId == 0x2C47) {
    info.Words[0] |= 0xA410;
    if (ReadSetting(u"AecSupport", 0) != 0) info.Words[0] |= CHIP9112_FLAG_SOFTWARE_ECHO;
    if (ReadSetting(u"DolbyDmsSupport", 0) != 0) info.Words[6] |= 0x10;
    info.Words[11] = 16;
  } else if (m_ProductId == 0x2C5A) {
    info.Words[0] |= 0x2000;
    if (ReadSetting(u"DolbyDmsSupport", 0) != 0) info.Words[6] |= 0x10;
    info.Words[11] = 16;
    m_HpGainSupport = ReadSetting(u"HpGainSupport", 1) != 0 ? TRUE : FALSE;
    m_HpImpedanceMode = ReadSetting(u"HpImpedanceMode", 0);
    m_AntiPopWord = 0x80;
    // The delay setting in milliseconds becomes 100 ns units, so the default 1000 gives
    // 10,000,000.
    m_AntiPopDelay = static_cast<LONGLONG>(ReadSetting(u"AntiPopDelayInterval", 1000)) * 10000;
    AdapterExtension* ext = m_pDeviceObject != nullptr ? GetAdapterExtension(m_pDeviceObject) : nullptr;
    // The timer is queried only when none is held, so a repeated call takes no second counted
    // reference.
    if (ext != nullptr && ext->TimerService != nullptr && m_pTimer == nullptr) {
      PVOID p = nullptr;
      if (NT_SUCCESS(ext->TimerService->QueryInterface(IID_ITimerClient, &p))) m_pTimer = static_cast<ITimerClient*>(p);
    }
    KeInitializeDpc(&m_AntiPopDpc, AntiPopDpc, this);
    m_DpcReady = TRUE;
  }
}

NTSTATUS CDeviceModel9112::BuildFeatureKeys(UCHAR V) {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  const UCHAR capture = m_CaptureSide ? 1 : 0;
  // Key 3 is turned on only for a capture-side device. Once one key fails, the lambda skips the
  // rest, and the first failure is returned; seeding does not depend on it.
  NTSTATUS status = AddFeatureKey(0, FirstKeys, 3, capture, u"DisableMic");
  // Row 4843 needs V bit 1 set, so V = 0x02 becomes 4879 while V = 0x03 stays 4843.
  if (m_Capability == 4843 && (V & 0x01) == 0) {
    m_Capability = 4879;
    info.Words[0] |= 0x410;
    info.Words[6] |= 8;
  }
  // V = 0x09 first matched the 4851 row (group 0x08, bit 1 clear).
  if ((V & 0x1F) == 0x09) {
    m_Capability = 4896;
    info.Words[0] |= 0x418;
  }
  auto key = [&](ULONG k, UCHAR on, PCWSTR name) {
    if (NT_SUCCESS(status)) status = AddFeatureKey(0, FirstKeys, k, on, name);
  };
  switch (m_Capability) {
    case 4840:
    case 4874:
      key(12, 1, u"DisableSpdifOut");
      if (capture) {
        key(13, 1, u"DisableSpdifIn");
        key(0, 1, u"DisableLineIn");
      }
      // SpeakerConfig is seeded only for 4840, and only when absent.
      if (m_Capability == 4840) SeedDword(u"SpeakerConfig", 1, false);
      break;
    case 4843:
    case 4879:
    case 4851:
    case 4896:
    case 4868:
      if (capture) key(0, 0, u"DisableLineIn");
      if (m_Capability == 4868) {
        SeedByte(u"DisableCommSpk", 0xFE, false);
        SeedByte(u"DisableVexaroSpk", 0xFE, true);
        SeedDword(u"SpeakerConfig", 1, false);
      }
      break;
    case 4846: {
      key(12, 0, u"DisableSpdifOut");
      if (capture) key(13, 0, u"DisableSpdifIn");
      // A relay variant with product 0x1000 gets neither the line-in key nor the relay rule.
      if (!m_RelayVariant) {
        if (capture) key(0, 0, u"DisableLineIn");
      } else if (m_ProductId != 0x1000) {
        if (capture) key(0, 1, u"DisableLineIn");
        ApplyRelayRule();
      }
      // Relay variants seed 0xFC and the others 0xFE; DisableVexaroSpk is forced, while
      // DisableCommSpk is only seeded when absent.
      const UCHAR speakers = m_RelayVariant ? 0xFC : 0xFE;
      SeedByte(u"DisableCommSpk", speakers, false);
      SeedByte(u"DisableVexaroSpk", speakers, true);
      SeedDword(u"SpeakerConfig", 1, false);
      break;
    }
    case 4871:
      if (V & 0x01) {
        // This replaces the 32 set for word 2 at the start; only V with bit 0 set (such as 0x0D)
        // takes this branch, and other 4871 variants get no keys here.
        info.Words[2] = 1;  // the 8 kHz variant
        if (capture) key(0, 0, u"DisableLineIn");
        SeedByte(u"DisableCommSpk", 0xFE, true);
        SeedByte(u"DisableVexaroSpk", 0xFE, true);
        SeedDword(u"SpeakerConfig", 1, true);
        SeedDword(u"OutputFormat", 8000, true);
      }
      break;
    default:
      break;
  }
  return status;
}

void CDeviceModel9112::ApplyRelayRule() {
  // The vendor 0x7E21 / product 0x2C5A pair takes 0xA0 whatever the setting says. Otherwise only
  // the default setting value 1 enables the relay, and any other value leaves it unused.
  const ULONG relay = ReadSetting(u"OrvaneMarloRelay", 1);
  if (m_VendorId == 0x7E21 && m_ProductId == 0x2C5A) {
    // Only the value of register 7 changes, and its flags stay as the table loaded them.
    m_Registers[7].Value = 0xA0;
  } else if (relay == 1) {
    m_Registers[7].Value = 0x20;
  } else {
    return;
  }
  m_Registers[5] = {0, CHIP_REGISTER_RESTORE};
  // With this set, CreateControls makes the relay's register-bit control and links it to the
  // selector.
  m_RelayInUse = TRUE;
}

NTSTATUS CDeviceModel9112::BuildSecondKeys(UCHAR W) {
  DeviceFunctionInfo& info = m_FunctionInfo[0];
  // Key 9 is always added first; later keys are skipped after the first failure.
  NTSTATUS status = AddFeatureKey(0, SecondKeys, 9, 1, nullptr);
  auto key = [&](ULONG k, UCHAR on) {
    if (NT_SUCCESS(status)) status = AddFeatureKey(0, SecondKeys, k, on, nullptr);
  };
  const bool processor = (info.Words[0] & (CHIP9112_FLAG_CHIP_ECHO | CHIP9112_FLAG_MIC_ARRAY)) != 0;
  if (m_Render) {
    key(15, IsOneOf(m_Capability, {4840, 4896}) ? 1 : 0);
    // W = 0x0F gives the headphone stage, and with line in also the line stage, since (0x0F &
    // 0x0E) == 0x0E. W = 0x0E gives only the line stage. A chip processor suppresses both.
    if ((W & 0x0F) == 0x0F && !processor) {
      m_HeadphoneStage = TRUE;
      key(2, 1);
    }
    if (HasFeature(0, 0)) {
      if ((W & 0x0E) == 0x0E && !processor) {
        m_LineInStage = TRUE;
        key(0, 1);
      }
      key(7, 1);
    }
    info.Words[1] = 255;
  }
  // Recording-only capture devices get key 7 unless the model is 4862, 4865 or 4883.
  if (!IsOneOf(m_Capability, {4862, 4865, 4883}) && m_RecordingOnly != 0 && m_CaptureSide) key(7, 1);
  return status;
}

void CDeviceModel9112::BuildConnectorTable() {
  UsbConnectorTable& t = m_Connectors;
  // Group 0 always has entry 1, with entries for keys 3 and 0 when present. Group 1 exists only
  // with an S/PDIF key (12 or 13).
  RtlZeroMemory(&t, sizeof t);
  t.Groups[0].GroupId = 0;
  AddConnectorEntry(t.Groups[0], 1, 1, 0x21, 0);
  if (HasFeature(0, 3)) AddConnectorEntry(t.Groups[0], 3, 0x80, 0x80, 0);
  if (HasFeature(0, 0)) AddConnectorEntry(t.Groups[0], 2, 0x40, 0x40, 0);
  t.GroupCount = 1;
  if (HasFeature(0, 12) || HasFeature(0, 13)) {
    t.Groups[1].GroupId = 1;
    if (HasFeature(0, 12)) AddConnectorEntry(t.Groups[1], 11, 0x10, 0x10, 4);
    if (HasFeature(0, 13)) AddConnectorEntry(t.Groups[1], 11, 0x100, 0x100, 4);
    t.GroupCount = 2;
  }
  t.SelectedEntry = 0;
  // SelectedGroup takes the group count, 1 or 2, not a group index.
  t.SelectedGroup = t.GroupCount;
}

// The request is an endpoint SET_CUR with control selector 1 in wValue's high byte. The rate goes
// as three bytes, low first: 8000 is sent as 0x40 0x1F 0x00.
NTSTATUS CDeviceModel9112::SendEndpointRate(UCHAR Endpoint, ULONG Rate) {
  PVOID p = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(status)) return status;
  auto* access = static_cast<IUsbAccess*>(p);
  status = STATUS_UNSUCCESSFUL;
  UrbDescriptor* d = access->AcquireUrb();
  if (d != nullptr) {
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    d->Scratch = Rate & 0xFFFFFF;
    auto& r = d->Urb->UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    r.Hdr.Function = URB_FUNCTION_CLASS_ENDPOINT;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    r.TransferBufferLength = 3;
    r.TransferBuffer = &d->Scratch;
    r.Request = USB_AUDIO_SET_CUR;
    r.Value = 0x0100;
    r.Index = Endpoint;
    status = access->SubmitUrbSync(d->Urb);
    access->ReleaseUrb(d);
  }
  access->Release();
  return status;
}

NTSTATUS CDeviceModel9112::CreateControls(UCHAR W) {
  // Each control creation is checked, and a null result ends the build with
  // STATUS_INSUFFICIENT_RESOURCES.
  PUNKNOWN adapter = m_pAdapter != nullptr ? m_pAdapter : GetOuterUnknown();
  const ULONG tag = CHIP9112_POOL_TAG;
  const ULONG word0 = m_FunctionInfo[0].Words[0];
  const bool chipEcho = (word0 & CHIP9112_FLAG_CHIP_ECHO) != 0;
  const bool array = (word0 & CHIP9112_FLAG_MIC_ARRAY) != 0;
  CUsbControl* headphone = nullptr;
  CUsbControl* line = nullptr;
  if (m_Render) {
    m_pMaster = static_cast<CStoredLevelControl*>(PushControl(new (NonPagedPool, tag) CStoredLevelControl(
        adapter, 8, {2, 1, 2, 2, 9, 0, 2}, 1, TRUE, &kMasterRange, LevelStore::Quantised)));
    m_pMasterMute = static_cast<CRefMuteControl*>(PushControl(
        new (NonPagedPool, tag) CRefMuteControl(adapter, 19, {1, 0, kAbsent, kAbsent, 9, 0, 1}, 1, TRUE, FALSE)));
    CUsbControl* loudness = PushControl(new (NonPagedPool, tag) CUsbControl(
        adapter, 20, {10, 0, kAbsent, kAbsent, 9, 0, 1}, 1, TRUE, nullptr, UsbControlBehaviour::Raw));
    if (m_pMaster == nullptr || m_pMasterMute == nullptr || loudness == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    m_pMasterMute->SerialiseWithKernelMutex();
    // Loudness starts on only for model 4840.
    loudness->SetInitialValues(m_Capability == 4840 ? 1 : 0, 0);
    if (m_HeadphoneStage) {
      // The headphone stage's offset level (node 4) is later registered as a listener of the
      // master level.
      headphone = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 4, {2, 1, 2, 2, 13, 0, 2}, 1, TRUE,
                                                                          &kOffsetRange, OffsetCode::Step9112, LevelStore::MinimumSilent));
      auto* requestMute = static_cast<CMuteRequestControl*>(
          PushControl(new (NonPagedPool, tag) CMuteRequestControl(adapter, 13, {1, 0, kAbsent, kAbsent, 13, 0, 1}, 1, TRUE)));
      if (headphone == nullptr || requestMute == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      requestMute->SerialiseWithKernelMutex();
    }
  }
  // Node 26 is built in exactly one of three ways: a fixed gain with the chip canceller, a
  // boost-range stereo level with a microphone array, or otherwise a mono level plus, when W bit 1
  // is set, a stereo boost level.
  if (chipEcho) {
    const LONG gain = static_cast<LONG>(ReadSetting(u"AecMicFixGan", 0x180000));
    auto* fixed = static_cast<CStoredLevelControl*>(PushControl(new (NonPagedPool, tag) CStoredLevelControl(
        adapter, 26, {2, 1, 2, 2, 10, 0, 2}, 0, FALSE, &kCaptureRange, LevelStore::Quantised)));
    if (fixed == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    fixed->SetDescribeWord1(2);
    // Channel 1 starts at 0; only channel 2 carries the converted fixed gain.
    fixed->SetInitialValues(0, MicGainCode9112(gain));
  } else if (array) {
    CUsbControl* c = PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
        adapter, 26, {2, 1, 2, 2, 10, 0, 2}, 0, TRUE, &kCaptureBoostRange, CaptureCode::Step9112));
    if (c == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    c->SetInitialValues(0xF500, 0xF500);
  } else {
    if (!PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 26, {1, 0, kAbsent, kAbsent, 10, 0, 1}, 1,
                                                                  FALSE, &kCaptureRange, CaptureCode::Step9112))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if ((W & 0x02) && !PushControl(new (NonPagedPool, tag) CCaptureLevelControl(
                          adapter, 26, {2, 1, 2, 2, 10, 0, 2}, 1, TRUE, &kCaptureBoostRange, CaptureCode::Step9112))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // Line in adds, for the line stage, an offset level (node 1) with a raw control (node 10), and
  // always a capture level on node 23 whose range depends on the relay variant.
  if (HasFeature(0, 0)) {
    if (m_LineInStage) {
      line = PushControl(new (NonPagedPool, tag) COffsetLevelControl(adapter, 1, {2, 1, 2, 2, 14, 0, 2}, 1, TRUE,
                                                                     &kOffsetRange, OffsetCode::Step9112, LevelStore::MinimumSilent));
      if (line == nullptr || !PushControl(new (NonPagedPool, tag) CUsbControl(adapter, 10, {1, 0, kAbsent, kAbsent, 14, 0, 1},
                                                                             1, TRUE, nullptr, UsbControlBehaviour::Raw))) {
        return STATUS_INSUFFICIENT_RESOURCES;
      }
    }
    if (!PushControl(new (NonPagedPool, tag) CCaptureLevelControl(adapter, 23, {2, 1, 2, 2, 11, 0, 2}, 1, TRUE,
                                                                  m_RelayVariant ? &kCaptureRange : &kCaptureBoostRange,
                                                                  CaptureCode::Step9112))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // The selector starts at value 1 with input 4 stored, and maps inputs to pins through
  // kInputPins.
  auto* input = static_cast<CMappedInputSelectControl*>(PushControl(new (NonPagedPool, tag) CMappedInputSelectControl(
      adapter, 22, {0, 0, kAbsent, kAbsent, 8, 0, 1}, kInputPins, ARRAYSIZE(kInputPins), TRUE)));
  if (input == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  input->SetInitialValues(1, 0);
  input->SetStoredInput(4);
  // These register-bit controls reach the chip through this model's WriteChipRegister.
  if ((word0 & CHIP9112_FLAG_RELAY) &&
      !PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, 65, this, 39, 7, TRUE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (m_Render && HasFeature(0, 12) &&
      !PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, 53, this, 50, 1, TRUE))) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (HasFeature(0, 12) && HasFeature(0, 13) && m_CaptureSide && m_Capability == 4874) {
    if (!PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, 57, this, 50, 3, TRUE))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The S/PDIF-in switch flag is set only once its control exists.
    m_FunctionInfo[0].Words[0] |= CHIP9112_FLAG_SPDIF_IN_SWITCH;
  }
  CUsbControl* relay = nullptr;
  if (m_RelayInUse) {
    relay = PushControl(new (NonPagedPool, tag) CNotifyingRegisterBitControl(adapter, kRelayNode, this, 5, 5, TRUE));
    if (relay == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // The master level drives the line and headphone offsets, and the selector drives the relay; the
  // first failed link ends the chain.
  if (m_Render && line != nullptr) status = m_pMaster->AddListener(line);
  if (NT_SUCCESS(status) && m_Render && headphone != nullptr) status = m_pMaster->AddListener(headphone);
  if (NT_SUCCESS(status) && relay != nullptr) status = input->AddListener(relay);
  return status;
}

// ---- Streaming ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::NewStream() {
  PAGED_CODE();
  PUNKNOWN adapter = GetOuterUnknown();
  NTSTATUS status = STATUS_SUCCESS;
  IEchoReferenceReader* reference = nullptr;
  if (m_Render) {
    // The render pipe uses interface 1 and gets no reference; its echo reference then goes to the
    // capture pipe.
    status = AdoptFamilyPipe(m_pRender,
                             new (NonPagedPool, CHIP9112_POOL_TAG) CRenderPipe9112(adapter, CHIP9112_POOL_TAG, 1));
    if (NT_SUCCESS(status)) status = m_pRender->Init(nullptr);
    if (NT_SUCCESS(status)) reference = FamilyEchoReference(m_pRender);
  }
  if (NT_SUCCESS(status) && m_CaptureSide) {
    // Capture uses interface 2 whenever the device has render, or was forced to recording-only
    // from two directions. A two-interface microphone uses interface 1.
    const UCHAR interfaceNumber = m_Render || m_RecordingOnly == 1 ? 2 : 1;
    status = AdoptFamilyPipe(m_pCapture, new (NonPagedPool, CHIP9112_POOL_TAG)
                                             CCapturePipe9112(adapter, CHIP9112_POOL_TAG, interfaceNumber));
    if (NT_SUCCESS(status)) {
      m_pCapture->SetDeviceModel(m_FunctionInfo[0], m_Capability);
      status = m_pCapture->Init(reference);
    }
    if (NT_SUCCESS(status)) {
      // The capture pipe follows the selector (node 22) and, with the relay flag, control 65; a
      // failure comes back through `status`.
      m_pCaptureLinks[0] = FollowControl(FindUsbControl(0, 22), m_pCapture, m_pAdapter, CHIP9112_POOL_TAG, &status);
    }
    if (NT_SUCCESS(status) && (m_FunctionInfo[0].Words[0] & CHIP9112_FLAG_RELAY)) {
      m_pCaptureLinks[1] = FollowControl(FindUsbControl(0, 65), m_pCapture, m_pAdapter, CHIP9112_POOL_TAG, &status);
    }
  }
  // The render pipe serves two stream slots; a side the device lacks leaves its pipe null.
  CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, m_pRender};
  if (NT_SUCCESS(status)) status = CreateFamilyStreams(adapter, CHIP9112_POOL_TAG, pipes, m_pStreams);
  // Any failure releases every follower, stream and pipe made so far.
  if (!NT_SUCCESS(status)) ReleaseStreaming();
  return status;
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::RunPipes(LONG Value) {
  // A value of 1 marks the device present before the pipes run.
  if (Value == 1) MarkDevicePresent();
  return RunFamilyPipes(m_pRender, m_pCapture, Value);
}

// ---- Output switching and commands -------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) {
  static const NonPcmOutputRegisters kRegisters = {{48, 2, 2}, {48, 0, 2}, {50, 1, 1}, {50, 0, 1}, true};
  return SwitchNonPcmOutput(this, kRegisters, m_pMasterMute, &m_NonPcm, NonPcm, Kind);
}

// Speaker config 1 picks the gain by impedance mode (0: 0xE100, 1: 0xED00, else 0), config 4 uses
// 0, and other configs leave the master alone. Both channels are set and then restored to the
// device.
void CDeviceModel9112::ApplyHeadphoneGain() {
  if (!m_HpGainSupport || m_pMaster == nullptr) return;
  USHORT value = 0;
  if (m_SpeakerConfig == 1) {
    value = m_HpImpedanceMode == 0 ? 0xE100 : m_HpImpedanceMode == 1 ? 0xED00 : 0;
  } else if (m_SpeakerConfig != 4) {
    return;
  }
  m_pMaster->SetInitialValues(value, value);
  m_pMaster->Restore();
}

STDMETHODIMP_(NTSTATUS) CDeviceModel9112::SendPrivateCommand(ULONG Code, PVOID Record) {
  PAGED_CODE();
  auto* value = static_cast<PULONG>(Record);
  switch (Code) {
    case 10:
      // Commands 10 and 16 read or write through the record: a null one would be dereferenced.
      if (value == nullptr) return STATUS_INVALID_PARAMETER;
      m_SpeakerConfig = *value;
      ApplyHeadphoneGain();
      return STATUS_SUCCESS;
    case 16:
      // The speaker config and gain support are tested before the record, so without them even a
      // null record gives STATUS_NOT_IMPLEMENTED.
      if (m_SpeakerConfig != 1 || !m_HpGainSupport) return STATUS_NOT_IMPLEMENTED;
      if (value == nullptr) return STATUS_INVALID_PARAMETER;
      *value = m_HpImpedanceMode;
      return STATUS_SUCCESS;
    case 17:
      if (m_SpeakerConfig != 1 || !m_HpGainSupport) return STATUS_NOT_IMPLEMENTED;
      // A null record keeps the current mode, but it is still stored and applied.
      if (value != nullptr) m_HpImpedanceMode = *value;
      SeedDword(u"HpImpedanceMode", m_HpImpedanceMode, true);
      ApplyHeadphoneGain();
      return STATUS_SUCCESS;
    case 18:
      ArmAntiPop();
      return STATUS_SUCCESS;
    case 0:
    case 15:
      return CUsbDeviceModel::SendPrivateCommand(Code, Record);
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

// ---- Anti-pop ----------------------------------------------------------------------------------

void CDeviceModel9112::ArmAntiPop() {
  // Arming needs the anti-pop word, a timer and no registered client, so only one arming runs at a
  // time. The start time and due flag are reset before the client can tick.
  if (m_AntiPopWord == 0 || m_pTimer == nullptr || m_ClientIndex != -1) return;
  m_AntiPopStart = KeQueryInterruptTime();
  InterlockedExchange(&m_AntiPopDue, 0);
  const TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, this, AntiPopTick};
  ULONG index = 0;
  if (NT_SUCCESS(m_pTimer->AddClient(&record, &index))) InterlockedExchange(&m_ClientIndex, static_cast<LONG>(index));
}

void CDeviceModel9112::AntiPopTick(PVOID Context, PVOID, PVOID) {
  auto* self = static_cast<CDeviceModel9112*>(Context);
  // Ticks do nothing until more than the delay has passed on the 100 ns interrupt clock. Example:
  // with the default 1000 ms, that is 10,000,000 units after arming.
  if (KeQueryInterruptTime() - self->m_AntiPopStart <= static_cast<ULONGLONG>(self->m_AntiPopDelay)) return;
  // The client leaves the service at passive level (from the work item); until then the tick does nothing.
  if (InterlockedExchange(&self->m_AntiPopDue, 1) == 0 && self->m_DpcReady) {
    KeInsertQueueDpc(&self->m_AntiPopDpc, nullptr, nullptr);
  }
}

VOID CDeviceModel9112::AntiPopDpc(PKDPC, PVOID Context, PVOID, PVOID) {
  auto* self = static_cast<CDeviceModel9112*>(Context);
  // The pending flag admits one work item at a time, and it is cleared again when allocation
  // fails.
  if (InterlockedCompareExchange(&self->m_WorkPending, 1, 0) != 0) return;
  self->m_pWorkItem = IoAllocateWorkItem(self->m_pDeviceObject);
  if (self->m_pWorkItem == nullptr) {
    InterlockedExchange(&self->m_WorkPending, 0);
    return;
  }
  // The idle event is cleared before queueing so that ReleaseTimerClient waits for this work item.
  KeClearEvent(&self->m_WorkIdle);
  IoQueueWorkItem(self->m_pWorkItem, AntiPopWork, DelayedWorkQueue, self);
}

VOID CDeviceModel9112::AntiPopWork(PDEVICE_OBJECT, PVOID Context) {
  auto* self = static_cast<CDeviceModel9112*>(Context);
  // Bit 7 of registers 7 and 5 is set with an 0x80 mask, and the write results are not checked.
  self->WriteRegister(7, 0x80, 0x80);
  self->WriteRegister(5, 0x80, 0x80);
  // The same exchange as in ReleaseTimerClient, so the client is removed once, and removing it
  // also lets ArmAntiPop register again.
  const LONG index = InterlockedExchange(&self->m_ClientIndex, -1);
  if (index >= 0 && self->m_pTimer != nullptr) self->m_pTimer->RemoveClient(static_cast<ULONG>(index));
  PIO_WORKITEM item = self->m_pWorkItem;
  self->m_pWorkItem = nullptr;
  IoFreeWorkItem(item);
  InterlockedExchange(&self->m_WorkPending, 0);
  // The event is set last, so a waiter sees the client removed and the item freed.
  KeSetEvent(&self->m_WorkIdle, IO_NO_INCREMENT, FALSE);
}
