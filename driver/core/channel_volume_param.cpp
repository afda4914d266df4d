// CChannelVolumeParam. Gains and levels are 16.16 dB; 0x80000000 is silence.
// A channel whose mode bit is set follows its master (left, right, or the
// louder of the two for centre and LFE); bit 31 lets the master mutes count.
#include "driver/core/channel_volume_param.h"

#include "driver/core/private_property_set.h"

namespace {

// When bit 31 of ChannelMode is set, Apply replaces a muted master channel's volume with silence.
constexpr ULONG kMuteAware = 0x80000000;
constexpr ULONG kLinkFlag = 0x80;
// Each slot's own gain, including the LFE offset, is clamped to +12 dB (0xC0000 in 16.16) before
// the master is added.
constexpr LONG kGainLimit = 0xC0000;  // +12 dB
constexpr ULONG kKeyMasterVolume = 8;
constexpr ULONG kKeyMasterMute = 19;
// Set and Get require at least 40 bytes, though only the first 32 (the eight LONG gains) are
// copied.
constexpr ULONG kRecordSize = 40;

// Registry value names, indexed in ChannelVolumeSlot order, that Load reads and Set writes.
const PCWSTR kNames[VolSlots] = {u"WaveOutVolL", u"WaveOutVolR", u"CentreVol", u"LfeVol",
                                 u"RearVolL",    u"RearVolR",    u"SideVolL",  u"SideVolR"};

enum Master { MasterLeft, MasterRight, MasterCentre };
// Mode bit of each slot and the master it follows.
struct SlotRule {
  ULONG Bit;
  Master Follows;
};
// Centre and LFE follow MasterCentre, which is the louder (less attenuated) of the left and right
// masters.
const SlotRule kRules[VolSlots] = {{0x01, MasterLeft},   {0x02, MasterRight}, {0x10, MasterCentre},
                                   {0x20, MasterCentre}, {0x04, MasterLeft},  {0x08, MasterRight},
                                   {0x40, MasterLeft},   {0x80, MasterRight}};

}  // namespace

CChannelVolumeParam::CChannelVolumeParam(PDEVICE_OBJECT RegistryDevice, IEffectsEngine* Engine,
                                         IEngineOutputLevel* OutputLevel, ULONG ChannelMode, BOOLEAN LinkLevel)
    : CParameterBlock(RegistryDevice),
      m_pEngine(Engine),
      m_pOutputLevel(OutputLevel),
      m_ChannelMode(ChannelMode),
      m_bLinkLevel(LinkLevel),
      m_MuteL(0),
      m_MuteR(0),
      m_VolL(0),
      m_VolR(0),
      m_Gains{},
      m_LfeOffset(0) {}

CChannelVolumeParam::~CChannelVolumeParam() {
  if (m_pOutputLevel != nullptr) m_pOutputLevel->Release();
  if (m_pEngine != nullptr) m_pEngine->Release();
}

void CChannelVolumeParam::Load() {
  // Every stored gain is read first, and the combined result is then pushed to the engine once.
  for (ULONG slot = 0; slot < VolSlots; ++slot) ReadValue(kNames[slot], &m_Gains[slot], sizeof(LONG));
  Apply();
}

NTSTATUS CChannelVolumeParam::Apply() {
  // Without an engine nothing is pushed, and the call fails.
  if (m_pEngine == nullptr) return STATUS_UNSUCCESSFUL;
  const bool muteAware = (m_ChannelMode & kMuteAware) != 0;
  const LONG left = muteAware && m_MuteL != 0 ? CHANNEL_VOLUME_SILENCE : m_VolL;
  const LONG right = muteAware && m_MuteR != 0 ? CHANNEL_VOLUME_SILENCE : m_VolR;
  // Only attenuation counts: a positive master volume contributes 0, so the masters can lower slot
  // gains but never boost them.
  const LONG attenuation[3] = {left < 0 ? left : 0, right < 0 ? right : 0, 0};
  // For example, left at -0x60000 (-6 dB) and right at -0xA0000 (-10 dB) give a centre master of
  // -0x60000.
  const LONG centre = attenuation[0] > attenuation[1] ? attenuation[0] : attenuation[1];
  const LONG attenuations[3] = {attenuation[0], attenuation[1], centre};
  LONG out[VolSlots];
  for (ULONG slot = 0; slot < VolSlots; ++slot) {
    LONGLONG gain = m_Gains[slot];
    if (slot == VolLfe) gain += m_LfeOffset;
    if (gain > kGainLimit) gain = kGainLimit;
    const SlotRule& rule = kRules[slot];
    if (m_ChannelMode & rule.Bit) {
      const LONG master = attenuations[rule.Follows];
      gain += master;
      // Silence is forced here because the gain plus 0x80000000 can still land in range. For
      // example, 0x60000 + 0x80000000 is -0x7FFA0000, which would otherwise be sent as an audible
      // level.
      if (master == CHANNEL_VOLUME_SILENCE) gain = CHANNEL_VOLUME_SILENCE;
    }
    // Worked example: a slot gain of 0xC0000 that follows a master at -0x60000 is sent as 0x60000.
    // Sums outside the LONG range become silence.
    out[slot] = (gain < static_cast<LONGLONG>(CHANNEL_VOLUME_SILENCE) || gain > 0x7FFFFFFF) ? CHANNEL_VOLUME_SILENCE
                                                                                          : static_cast<LONG>(gain);
  }
  const HRESULT hr = m_pEngine->SetOutputParams(out[VolFrontLeft], out[VolFrontRight], out[VolRearLeft],
                                                out[VolRearRight], out[VolCentre], out[VolLfe], out[VolSideLeft],
                                                out[VolSideRight]);
  if (m_pOutputLevel != nullptr) {
    // The engine's output level is the centre master, or the other side's attenuation when one
    // side is silent.
    LONG level = centre;
    if (left == CHANNEL_VOLUME_SILENCE) {
      level = attenuations[MasterRight];
    } else if (right == CHANNEL_VOLUME_SILENCE) {
      level = attenuations[MasterLeft];
    }
    m_pOutputLevel->SetLevel(level);
  }
  // The result reflects only the engine call; SetLevel has no status.
  return SUCCEEDED(hr) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CChannelVolumeParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr) return STATUS_UNSUCCESSFUL;
  // A 4-byte Set carries the LFE offset. It is applied but not written to the registry.
  if (Size == sizeof(LONG)) {
    RtlCopyMemory(&m_LfeOffset, Buffer, sizeof(LONG));
    return Apply();
  }
  if (Size < kRecordSize) return STATUS_UNSUCCESSFUL;
  LONG gains[VolSlots];
  RtlCopyMemory(gains, Buffer, sizeof(gains));
  for (ULONG slot = 0; slot < VolSlots; ++slot) {
    // Only slots whose gain changed are written back to the registry.
    if (gains[slot] == m_Gains[slot]) continue;
    m_Gains[slot] = gains[slot];
    WriteValue(kNames[slot], &m_Gains[slot], sizeof(LONG));
  }
  return Apply();
}

STDMETHODIMP_(NTSTATUS) CChannelVolumeParam::SetValues(PLONG Left, PLONG Right, ULONG Key) {
  // Key 8 sets the master volume and key 19 the master mute. A null channel pointer leaves that
  // channel unchanged.
  if (Left == nullptr && Right == nullptr) return STATUS_UNSUCCESSFUL;
  if (Key == kKeyMasterVolume) {
    if (Left != nullptr) m_VolL = *Left;
    if (Right != nullptr) m_VolR = *Right;
  } else if (Key == kKeyMasterMute) {
    if (Left != nullptr) m_MuteL = *Left;
    if (Right != nullptr) m_MuteR = *Right;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  return Apply();
}

STDMETHODIMP_(NTSTATUS) CChannelVolumeParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < kRecordSize) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(Buffer, m_Gains, sizeof(m_Gains));
  return STATUS_SUCCESS;
}

NTSTATUS CreateChannelVolumeParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                                  ULONG ChannelMode, ULONG SecondFeatures) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  IEffectsEngine* engine = nullptr;
  if (!NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) || engine == nullptr) return STATUS_UNSUCCESSFUL;
  // This reference is the one the object releases in its destructor.
  engine->AddRef();
  const BOOLEAN link = (SecondFeatures & kLinkFlag) != 0;
  IEngineOutputLevel* level = nullptr;
  // The output-level interface is requested only when bit 0x80 of SecondFeatures is set. On
  // failure it stays null, and Apply skips the level.
  if (link && FAILED(engine->QueryInterface(IID_IEngineOutputLevel, reinterpret_cast<void**>(&level)))) level = nullptr;
  auto* object = new (NonPagedPool, CHANNEL_VOLUME_PARAM_TAG) CChannelVolumeParam(Device, engine, level, ChannelMode, link);
  if (object == nullptr) {
    if (level != nullptr) level->Release();
    engine->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Load runs before Publish, so the stored gains reach the engine before any caller can reach the
  // object.
  object->Load();
  NTSTATUS status = object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_CHANNEL_VOLUMES);
  if (!NT_SUCCESS(status)) return status;
  // The master volume and mute node values tell the object their changes.
  Miniport->RegisterPropertyHandler(kKeyMasterMute, *Place, 0);
  Miniport->RegisterPropertyHandler(kKeyMasterVolume, *Place, 0);
  return STATUS_SUCCESS;
}
