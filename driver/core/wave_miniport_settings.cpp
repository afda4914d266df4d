// The wave miniport's settings setters and the settings load. Every value is
// a REG_BINARY under "Settings"; a missing value leaves the default. While
// the load runs ("loading") the setters apply even unchanged values and the
// reverb and speaker setters store nothing.
#include "driver/core/wave_miniport_settings.h"

#include "driver/core/registry_settings.h"
#include "driver/core/reverb_preset_tables.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"

namespace {

// Private command codes for the function info's SendPrivateCommand; SendCommand wraps each one's
// word in a two-word record whose second word is zero.
constexpr ULONG kCommandHeadphoneMuteRear = 9;
constexpr ULONG kCommandSpeakerCode = 10;
constexpr ULONG kCommandFrontRear = 1;
constexpr ULONG kHeadphoneMuteRearSelector = 2;
// Flags passed to SetReverb, but only when the preset is below REVERB_PRESET_OFF; an off preset
// passes 0.
constexpr ULONG kReverbFlagsPreset = 2;
// Feature bits tested against Words[6] of the function record. The first loads the variant-0
// decoder; the mask admits the variant-1 virtualizers; the last bit also loads the variant-1
// decoder.
constexpr ULONG kFeatureMatrixDecoder = 0x2;
constexpr ULONG kFeatureExtenderVariants = 0x700;
constexpr ULONG kFeatureExtender = 0x100;
// 3/7 ≈ 0.4285714, the distance at which default records 2 and 3 sit on their axis. It is also the
// fallback when "VexaroDist0dB" is absent.
constexpr FLOAT kDefaultDistance0dB = 3.0f / 7.0f;

// The load sends the speakers in this order.
constexpr ULONG kSpeakerLoadOrder[SPEAKER_RECORDS] = {0, 1, 4, 5, 2, 3, 6, 7};
// Only records 0 and 1 carry Flag 1, but the load sets the flag from the index anyway. It does not
// use these Flag bytes or those read from "VSpeakerPos".
constexpr SpeakerRecord kDefaultSpeakers[SPEAKER_RECORDS] = {
    {-0.303f, 0.05f, 0.303f, 1, {}},  {0.303f, 0.05f, 0.303f, 1, {}},   {0.0f, 0.05f, 0.4285714f, 0, {}},
    {0.4285714f, 0.05f, 0.0f, 0, {}}, {-0.303f, 0.05f, -0.303f, 0, {}}, {0.303f, 0.05f, -0.303f, 0, {}},
    {-0.111f, 0.05f, -0.414f, 0, {}}, {0.111f, 0.05f, -0.414f, 0, {}},
};

// The per-channel equalizer numbers channels L, R, C, -, Ls, Rs, Lb, Rb; the engine's planes are L, R, Ls, Rs, C, LFE, Lb, Rb.
constexpr LONG kEqualizerEngineChannel[EQ_CHANNELS] = {0, 1, 4, -1, 2, 3, 6, 7};

// Indexed by KaraokeField, so the names line up with the karaoke item's selectors and
// KaraokeSetter's Field.
const PCWSTR kKaraokeNames[KaraokeFields] = {u"EnableKaraoke", u"EnableKeyShift", u"KeyShiftLevel",
                                             u"EnableVocalCancel", u"VocalCancelLevel"};

// Returns the registry status. Most callers ignore it and keep whatever the buffer holds
// afterwards.
NTSTATUS Read(CWaveMiniport* m, PCWSTR name, PVOID data, ULONG size) {
  return RegistryBinaryValue(m->RegistryDevice(), REGISTRY_OPERATION_READ, data, size, name);
}
NTSTATUS Write(CWaveMiniport* m, PCWSTR name, const void* data, ULONG size) {
  // The shared helper takes one non-const buffer for both directions; a write does not change it.
  return RegistryBinaryValue(m->RegistryDevice(), REGISTRY_OPERATION_WRITE, const_cast<PVOID>(data), size, name);
}
// The argument is the default; the read's status is ignored and the value is returned as the
// buffer holds it after the read.
template <class T>
T ReadOr(CWaveMiniport* m, PCWSTR name, T value) {
  Read(m, name, &value, sizeof(value));
  return value;
}

// Without function info, nothing is sent and nothing reports it.
void SendCommand(CWaveMiniport* m, ULONG code, ULONG word) {
  ULONG record[2] = {word, 0};
  if (m->FunctionInfo() != nullptr) m->FunctionInfo()->SendPrivateCommand(code, record);
}

// Builds the listener record under the settings mutex from room size and preset. A preset at or
// above REVERB_PRESET_OFF looks up preset 0 and sends flag 0. For example, preset 5 sends preset
// 5's record with kReverbFlagsPreset, and preset 28 sends preset 0's record with flags 0. Nothing
// is sent when the reverb engine is missing or ReverbPresetRecord fails.
void ApplyReverb(CWaveMiniport* m) {
  PKMUTEX mutex = m->SettingsMutex();
  KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
  I3dl2ListenerRecord record;
  const ULONG preset = m->m_GlobalReverb;
  if (m->GlobalReverb() != nullptr &&
      ReverbPresetRecord(m->m_Settings.RoomSize, preset >= REVERB_PRESET_OFF ? 0 : preset, &record)) {
    m->GlobalReverb()->SetReverb(&record, preset < REVERB_PRESET_OFF ? kReverbFlagsPreset : 0);
  }
  KeReleaseMutex(mutex, FALSE);
}

// Zeroed when there is no function info, so every offer test in the load reads as absent.
DeviceFunctionInfo FunctionZeroInfo(CWaveMiniport* m) {
  DeviceFunctionInfo info = {};
  if (m->FunctionInfo() != nullptr) m->FunctionInfo()->GetFunctionInfo(0, &info);
  return info;
}

}  // namespace

// Channel 2 (C) gives engine channel 4, and channel 4 (Ls) gives 2. Channel 3 and anything from 8
// up give -1. EqualizerBandSetter handles 8 as "every channel" before calling this.
LONG EqualizerEngineChannel(ULONG Channel) { return Channel < EQ_CHANNELS ? kEqualizerEngineChannel[Channel] : -1; }

NTSTATUS ReverbSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Preset, PULONG RoomSize) {
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Preset = Miniport->m_GlobalReverb;
    *RoomSize = s.RoomSize;
    return STATUS_SUCCESS;
  }
  if (Operation != SETTING_APPLY) return STATUS_INVALID_PARAMETER;
  // Outside the load, an unchanged preset and room size skip the engine and the registry.
  if (!s.Loading && *Preset == Miniport->m_GlobalReverb && *RoomSize == s.RoomSize) return STATUS_SUCCESS;
  // Moving from off to off with only a new room size stores the room size but sends the engine
  // nothing.
  const bool stillOff = *Preset == REVERB_PRESET_OFF && Miniport->m_GlobalReverb == REVERB_PRESET_OFF;
  s.RoomSize = *RoomSize;
  if (!stillOff) {
    Miniport->m_GlobalReverb = *Preset;
    ApplyReverb(Miniport);
  }
  if (!s.Loading) {
    // The preset is stored with the room size as a two-word record. "RoomSize" is also stored
    // alone, and the load lets it override the record's second word.
    const ULONG record[2] = {Miniport->m_GlobalReverb, s.RoomSize};
    Write(Miniport, u"GlobalReverb", record, sizeof(record));
    Write(Miniport, u"RoomSize", &s.RoomSize, sizeof(s.RoomSize));
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReverbLevelSetter(CWaveMiniport* Miniport, ULONG Operation, LONG Levels[2]) {
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    Levels[0] = s.ReverbLevel[0];
    Levels[1] = s.ReverbLevel[1];
    return STATUS_SUCCESS;
  }
  if (Operation != SETTING_APPLY) return STATUS_INVALID_PARAMETER;
  s.ReverbLevel[0] = Levels[0];
  s.ReverbLevel[1] = Levels[1];
  // Written before the engine check and regardless of Loading, so the stored levels change even
  // when the call returns STATUS_UNSUCCESSFUL.
  Write(Miniport, u"ReverbLevel", s.ReverbLevel, sizeof(s.ReverbLevel));
  if (Miniport->GlobalReverb() == nullptr) return STATUS_UNSUCCESSFUL;
  return SUCCEEDED(Miniport->GlobalReverb()->SetReverbLevel(Levels[0], Levels[1])) ? STATUS_SUCCESS
                                                                                    : STATUS_UNSUCCESSFUL;
}

NTSTATUS TestSpeakerConfiguration(CWaveMiniport* Miniport, const SpeakerSettings& Record) {
  // Any request with headphones used as rear is refused, whatever the device offers.
  if (Record.HeadphonesAsRear != 0) return STATUS_INVALID_PARAMETER;
  PDEVICEFUNCTIONINFO info = Miniport->FunctionInfo();
  auto has = [&](ULONG key) { return info != nullptr && info->HasFeature(Miniport->FunctionIndex(), key) != 0; };
  // Only listener modes 0 and 1 have a forbidden-speaker mask; higher modes pass every bit.
  const bool masked = Record.ListenerMode <= 1;
  const UCHAR mask = masked ? Miniport->ForbiddenSpeakerMask(Record.ListenerMode) : 0;
  auto allowed = [&](bool keys, ULONG bit) { return keys && !(mask & bit); };
  bool ok = false;
  // Only the low 16 bits pick the case. For example, 0x10006 is tested as 6, which needs feature
  // 10 and a clear mask bit 0x08. Codes 1 and 4 need no feature, and unlisted codes such as 2 are
  // refused.
  switch (Record.SpeakerCode & 0xFFFF) {
    case 1: ok = allowed(true, 0x01); break;
    case 4: ok = allowed(true, 0x02); break;
    case 3:
    case 5: ok = allowed(has(9), 0x04); break;
    case 6: ok = allowed(has(10), 0x08); break;
    case 7: ok = allowed(has(9) && has(10) && has(11), 0x40); break;
    case 19: ok = allowed(has(10), 0x20); break;
    case 20: ok = allowed(has(10), 0x10); break;
    default: break;
  }
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS SpeakerSetter(CWaveMiniport* Miniport, ULONG Operation, SpeakerSettings* Record) {
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    Record->ListenerMode = Miniport->m_ListenerMode;
    Record->SpeakerCode = Miniport->m_SpeakerConfig;
    Record->CenterBassXchg = Miniport->m_CenterBassXchg;
    Record->FrontRearXchg = Miniport->m_FrontRearXchg;
    Record->HeadphonesAsRear = s.HeadphonesAsRear;
    return STATUS_SUCCESS;
  }
  if (Operation == SETTING_TEST) return TestSpeakerConfiguration(Miniport, *Record);
  if (Operation != SETTING_APPLY) return STATUS_INVALID_PARAMETER;
  // The front-rear exchange survives only in listener mode 1. Because the comparison below uses
  // this forced value, a mode-0 request with the flag set counts as unchanged.
  const UCHAR frontRear = Record->ListenerMode == 1 ? Record->FrontRearXchg : 0;
  if (!s.Loading && Record->ListenerMode == Miniport->m_ListenerMode &&
      Record->SpeakerCode == Miniport->m_SpeakerConfig && Record->CenterBassXchg == Miniport->m_CenterBassXchg &&
      frontRear == Miniport->m_FrontRearXchg && Record->HeadphonesAsRear == s.HeadphonesAsRear) {
    return STATUS_SUCCESS;
  }
  Miniport->m_ListenerMode = Record->ListenerMode;
  Miniport->m_SpeakerConfig = Record->SpeakerCode;
  Miniport->m_CenterBassXchg = Record->CenterBassXchg;
  Miniport->m_FrontRearXchg = frontRear;
  s.HeadphonesAsRear = Record->HeadphonesAsRear;
  // The device receives the full speaker code, not the low 16 bits the test looks at.
  SendCommand(Miniport, kCommandSpeakerCode, Record->SpeakerCode);
  SendCommand(Miniport, kCommandFrontRear, frontRear);
  if (Miniport->SpeakerLayout() != nullptr) Miniport->SpeakerLayout()->SetHeadphonesAsRear(s.HeadphonesAsRear);
  if (!s.Loading) {
    const ULONG words[5] = {Miniport->m_ListenerMode, Miniport->m_SpeakerConfig, Miniport->m_CenterBassXchg,
                            Miniport->m_FrontRearXchg, s.HeadphonesAsRear};
    const PCWSTR names[5] = {u"ListenerMode", u"SpeakerConfig", u"CenterBassXchg", u"FrontRearXchg",
                             u"HeadphonesAsRear"};
    for (int i = 0; i < 5; ++i) Write(Miniport, names[i], &words[i], sizeof(ULONG));
  }
  // Runs even during the load. GetDigitalOutputFormat takes the channel count from
  // m_SpeakerConfig, and GetOutputChannelMap uses m_CenterBassXchg and the headphone code, so the
  // engine must be reconfigured after any of them changes.
  Miniport->ReapplyOutputFormat();
  return STATUS_SUCCESS;
}

NTSTATUS EqualizerEnableSetter(CWaveMiniport* Miniport, UCHAR Enable) {
  if (Miniport->Equalizer() == nullptr) return STATUS_INVALID_PARAMETER;
  // The stored value and the registry change only after the engine accepts the switch.
  if (FAILED(Miniport->Equalizer()->SetEnable(Enable))) return STATUS_UNSUCCESSFUL;
  Miniport->m_Settings.EqEnable = Enable;
  Write(Miniport, u"EqEnable", &Enable, sizeof(Enable));
  return STATUS_SUCCESS;
}

NTSTATUS EqualizerBandSetter(CWaveMiniport* Miniport, ULONG Channel, ULONG Band, LONG Gain) {
  IEngineEqualizer* eq = Miniport->Equalizer();
  WaveSettings& s = Miniport->m_Settings;
  if (eq == nullptr || Band >= EQ_BANDS) return STATUS_INVALID_PARAMETER;
  // All rows take the band, including row 3, which reaches no engine channel.
  if (Channel == EQ_CHANNELS) {  // every channel
    if (FAILED(eq->SetBandAllChannels(Band, Gain))) return STATUS_UNSUCCESSFUL;
    for (auto& row : s.EqGain) row[Band] = Gain;
  } else {
    const LONG engineChannel = EqualizerEngineChannel(Channel);
    if (engineChannel < 0) return STATUS_INVALID_PARAMETER;
    if (FAILED(eq->SetBandGain(static_cast<ULONG>(engineChannel), Band, Gain))) return STATUS_UNSUCCESSFUL;
    // Stored under the item's channel number, not the engine's, so the load maps each row again
    // with EqualizerEngineChannel.
    s.EqGain[Channel][Band] = Gain;
  }
  // The whole table is rewritten on every band change.
  Write(Miniport, u"EqGain", s.EqGain, sizeof(s.EqGain));
  return STATUS_SUCCESS;
}

NTSTATUS KaraokeSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Field, PLONG Value) {
  IEngineKaraoke* k = Miniport->KaraokeEngine();
  // The checks run in this order: operation, engine, field. A read also fails without the karaoke
  // engine.
  if (Operation != SETTING_READ && Operation != SETTING_APPLY) return STATUS_UNSUCCESSFUL;
  if (k == nullptr) return STATUS_UNSUCCESSFUL;
  if (Field >= KaraokeFields) return STATUS_INVALID_PARAMETER;
  LONG& held = Miniport->m_Settings.KaraokeValues[Field];
  if (Operation == SETTING_READ) {
    *Value = held;
    return STATUS_SUCCESS;
  }
  // Switches keep their low byte only.
  const bool byteField = Field == KaraokeEnable || Field == KeyShiftEnable || Field == VocalCancelEnable;
  // Switches keep their low byte, so 0x1FF stores 0xFF and 0x100 stores 0. Levels are kept whole.
  held = byteField ? (*Value & 0xFF) : *Value;
  switch (Field) {
    case KaraokeEnable: k->EnableKaraoke(static_cast<ULONG>(held)); break;
    case KeyShiftEnable: k->EnableKeyShift(static_cast<ULONG>(held)); break;
    case KeyShiftLevel: k->SetKeyShiftLevel(held); break;
    case VocalCancelEnable: k->EnableVocalCancel(static_cast<ULONG>(held)); break;
    // After the bounds check, only VocalCancelLevel reaches this case.
    default: k->SetVocalCancelLevel(held); break;
  }
  // Written on every apply, including each field the load sends through here.
  Write(Miniport, kKaraokeNames[Field], &held, sizeof(held));
  return STATUS_SUCCESS;
}

NTSTATUS MatrixDecoderSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant,
                             LONG Record[MATRIX_DECODER_WORDS]) {
  IEngineMatrixDecoder* decoder = Miniport->MatrixDecoder();
  if ((Operation != SETTING_READ && Operation != SETTING_APPLY) || decoder == nullptr) return STATUS_UNSUCCESSFUL;
  LONG* held = Miniport->m_Settings.MatrixDecoder;
  if (Operation == SETTING_READ) {
    RtlCopyMemory(Record, held, sizeof(LONG) * MATRIX_DECODER_WORDS);
    return STATUS_SUCCESS;
  }
  RtlCopyMemory(held, Record, sizeof(LONG) * MATRIX_DECODER_WORDS);
  // Only variants 0 and 1 have a registry name. Any other variant, such as the 2 or 3 the load
  // passes, stores the record only in memory.
  if (Variant == SETTING_VARIANT_0) Write(Miniport, u"Pl2xParam", held, sizeof(LONG) * MATRIX_DECODER_WORDS);
  if (Variant == SETTING_VARIANT_1) Write(Miniport, u"3DExtenderParam", held, sizeof(LONG) * MATRIX_DECODER_WORDS);
  // The engine adjusts its own copy; the stored record stays as given.
  LONG copy[MATRIX_DECODER_WORDS];
  RtlCopyMemory(copy, held, sizeof(copy));
  decoder->SetParams(copy);
  return STATUS_SUCCESS;
}

NTSTATUS HeadphoneSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant, PULONG Enable, PULONG Room) {
  IEngineHeadphoneVirtualizer* v = Miniport->HeadphoneVirtualizer();
  if ((Operation != SETTING_READ && Operation != SETTING_APPLY) || v == nullptr) return STATUS_UNSUCCESSFUL;
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Enable = s.HeadphoneEnable;
    *Room = s.HeadphoneRoom;
    return STATUS_SUCCESS;
  }
  // Only the enable is cut to its low byte; the room passes whole to SetRoom as a LONG.
  s.HeadphoneEnable = *Enable & 0xFF;
  s.HeadphoneRoom = *Room;
  if (Variant == SETTING_VARIANT_0 || Variant == SETTING_VARIANT_1) {
    // Size 4 is the ULONG setting; the variant picks which pair of names is written.
    Write(Miniport, Variant == SETTING_VARIANT_0 ? u"DHEnable" : u"3DHeadphoneEnable", &s.HeadphoneEnable, 4);
    Write(Miniport, Variant == SETTING_VARIANT_0 ? u"DHRoom" : u"3DHeadphoneRoom", &s.HeadphoneRoom, 4);
  }
  v->Enable(s.HeadphoneEnable);
  v->SetRoom(static_cast<LONG>(s.HeadphoneRoom));
  return STATUS_SUCCESS;
}

NTSTATUS HeadphoneV2Setter(CWaveMiniport* Miniport, ULONG Operation, PULONG Enable) {
  IEngineHeadphoneV2* v = Miniport->HeadphoneV2();
  if ((Operation != SETTING_READ && Operation != SETTING_APPLY) || v == nullptr) return STATUS_UNSUCCESSFUL;
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Enable = s.HeadphoneV2Enable;
    return STATUS_SUCCESS;
  }
  // Unlike the other virtualizers, this has no variant and always writes "DHV2Enable".
  s.HeadphoneV2Enable = *Enable & 0xFF;
  Write(Miniport, u"DHV2Enable", &s.HeadphoneV2Enable, 4);
  v->Enable(s.HeadphoneV2Enable);
  return STATUS_SUCCESS;
}

NTSTATUS SpeakerVirtualizerSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant, PULONG Enable,
                                  PULONG Mode) {
  IEngineVirtualSpeaker* v = Miniport->VirtualSpeaker();
  if ((Operation != SETTING_READ && Operation != SETTING_APPLY) || v == nullptr) return STATUS_UNSUCCESSFUL;
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Enable = s.SpeakerVirtEnable;
    *Mode = s.SpeakerVirtMode;
    return STATUS_SUCCESS;
  }
  // The mode is kept whole; an unknown variant skips the registry but still reaches the engine.
  s.SpeakerVirtEnable = *Enable & 0xFF;
  s.SpeakerVirtMode = *Mode;
  if (Variant == SETTING_VARIANT_0 || Variant == SETTING_VARIANT_1) {
    Write(Miniport, Variant == SETTING_VARIANT_0 ? u"DVSEnable" : u"3DVSEnable", &s.SpeakerVirtEnable, 4);
    Write(Miniport, Variant == SETTING_VARIANT_0 ? u"DVSMode" : u"3DVSMode", &s.SpeakerVirtMode, 4);
  }
  v->Enable(s.SpeakerVirtEnable);
  v->SetMode(static_cast<LONG>(s.SpeakerVirtMode));
  return STATUS_SUCCESS;
}

NTSTATUS DipoleSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Enable, PULONG Mode) {
  IEngineDipole* d = Miniport->Dipole();
  if ((Operation != SETTING_READ && Operation != SETTING_APPLY) || d == nullptr) return STATUS_UNSUCCESSFUL;
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Enable = s.DipoleEnable;
    *Mode = s.DipoleMode;
    return STATUS_SUCCESS;
  }
  // Unlike the virtualizers, the enable is not cut to a byte. Both values are always written.
  s.DipoleEnable = *Enable;
  s.DipoleMode = *Mode;
  Write(Miniport, u"DipoleEnable", &s.DipoleEnable, 4);
  Write(Miniport, u"DipoleMode", &s.DipoleMode, 4);
  d->SetEnable(static_cast<LONG>(s.DipoleEnable));
  d->SetMode(static_cast<LONG>(s.DipoleMode));
  return STATUS_SUCCESS;
}

NTSTATUS BassSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Switch, PULONG Corner, PULONG Level) {
  WaveSettings& s = Miniport->m_Settings;
  if (Operation == SETTING_READ) {
    *Switch = s.BassSwitch;
    *Corner = s.BassCorner;
    *Level = s.BassLevel;
    return STATUS_SUCCESS;
  }
  // Reads work without the engine; an apply tolerates a missing engine or volume object part by
  // part.
  if (Operation != SETTING_APPLY) return STATUS_UNSUCCESSFUL;
  IEffectsEngine* engine = Miniport->Engine();
  IParameterBlock* volume = Miniport->ChannelVolumeObject();
  // Each part applies only when it changed or during the load, in this order: corner, level,
  // switch.
  if (s.Loading || *Corner != s.BassCorner) {
    s.BassCorner = *Corner;
    Write(Miniport, u"BassCornerFrequency", &s.BassCorner, 4);
    if (engine != nullptr) engine->SetCrossover(s.BassCorner);
  }
  if (s.Loading || *Level != s.BassLevel) {
    s.BassLevel = *Level;
    Write(Miniport, u"BassBasedBLevel", &s.BassLevel, 4);
    // The level reaches the volume object whatever the switch holds.
    if (volume != nullptr) volume->Set(&s.BassLevel, sizeof(s.BassLevel));
  }
  if (s.Loading || *Switch != s.BassSwitch) {
    s.BassSwitch = *Switch;
    Write(Miniport, u"BassManagement", &s.BassSwitch, 4);
    // A switched-off bass sends 0 to the volume object; switched on, it sends the stored level.
    // Coming last, this value is what the volume object keeps when both parts are applied.
    ULONG level = s.BassSwitch != 0 ? s.BassLevel : 0;
    if (volume != nullptr) volume->Set(&level, sizeof(level));
    if (engine != nullptr) engine->SetBassEnable(s.BassSwitch, Miniport->BassEnhancement());
  }
  return STATUS_SUCCESS;
}

NTSTATUS SetDigitalOutputMode(CWaveMiniport* Miniport, UCHAR Mode, BOOLEAN Reconfigure) {
  LONG mode4 = 0;
  switch (Mode) {
    case 0:
    case DIGITAL_MODE_PCM_48000:
    case DIGITAL_MODE_PCM_44100:
    case DIGITAL_MODE_PCM_96000:
    case DIGITAL_MODE_PCM_192000:
    case DIGITAL_MODE_AC3:
    case DIGITAL_MODE_DTS:
      break;
    case DIGITAL_MODE_4:
      mode4 = 1;
      break;
    // An unknown mode returns before any state or node changes.
    default:
      return STATUS_UNSUCCESSFUL;
  }
  // Computed before storing; SetDigitalOutputMode's callers rely on this to reconfigure only on a
  // real change.
  const bool changed = Mode != Miniport->m_DigitalMode;
  Miniport->m_DigitalMode = Mode;
  // The digital switch stays off while a stream disables it or the mode is 0.
  Miniport->ApplyDigitalOutputMode(FALSE);
  CNodeValue* mode4Switch = nullptr;
  if (Miniport->NodeValues() != nullptr && NT_SUCCESS(Miniport->NodeValues()->FindByKey(KEY_MODE4_SWITCH, &mode4Switch))) {
    // The node is set on every call, so leaving DIGITAL_MODE_4 clears it.
    mode4Switch->Set(mode4, NODE_CHANNEL_LEFT);
  }
  if (changed && (Mode == DIGITAL_MODE_AC3 || Mode == DIGITAL_MODE_DTS) && Miniport->Engine() != nullptr) {
    // On entering AC-3 or DTS, the engine gets the fixed order right away. This is the same
    // default GetOutputChannelMap starts from before the device command and the exchanges.
    static const LONG kEncodedMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    Miniport->Engine()->SetChannelMap(kEncodedMap);
  }
  const ULONG stored = Mode;
  // Stored on every call, including the one the load makes.
  Write(Miniport, u"SpDigitalOut", &stored, sizeof(stored));
  if (changed || Reconfigure) Miniport->ReapplyOutputFormat();
  return STATUS_SUCCESS;
}

// ---- The load sequence -------------------------------------------------------------------------

NTSTATUS LoadWaveSettings(CWaveMiniport* Miniport) {
  CWaveMiniport* m = Miniport;
  WaveSettings& s = m->m_Settings;
  IEffectsEngine* engine = m->Engine();
  // Words[6] of the function record holds the feature bits tested in steps 9 to 11.
  const ULONG features = m->FunctionRecord().Words[6];

  // 1.
  s.Loading = TRUE;
  s.EarphonePlusMask = ReadOr<ULONG>(m, u"EarphonePlusMask", 0);
  s.OutputFormatRecord[0] = m->m_OutputFormat;

  // 2. Reverb and its level.
  ULONG reverb[2] = {0, 1};
  Read(m, u"GlobalReverb", reverb, sizeof(reverb));
  reverb[1] = ReadOr<ULONG>(m, u"RoomSize", reverb[1]);
  LONG levels[2] = {0, 0};
  Read(m, u"ReverbLevel", levels, sizeof(levels));
  // Through the setters, Loading makes ReverbSetter apply even unchanged values and write nothing.
  // Without the reverb engine, the values are only kept.
  if (m->GlobalReverb() != nullptr) {
    ReverbSetter(m, SETTING_APPLY, &reverb[0], &reverb[1]);
    ReverbLevelSetter(m, SETTING_APPLY, levels);
  } else {
    m->m_GlobalReverb = reverb[0];
    s.RoomSize = reverb[1];
    s.ReverbLevel[0] = levels[0];
    s.ReverbLevel[1] = levels[1];
  }

  // 3. The equalizer: rows are kept in the per-channel item's numbering and
  // reach the same engine channels the item sends them to.
  if (m->Equalizer() != nullptr) {
    s.EqEnable = ReadOr<UCHAR>(m, u"EqEnable", 0);
    m->Equalizer()->SetEnable(s.EqEnable);
    // Zeroed first, so a missing or short "EqGain" leaves flat rows.
    RtlZeroMemory(s.EqGain, sizeof(s.EqGain));
    Read(m, u"EqGain", s.EqGain, sizeof(s.EqGain));
    for (ULONG row = 0; row < EQ_CHANNELS; ++row) {
      const LONG channel = EqualizerEngineChannel(row);
      // Row 3 has no engine channel; its stored gains are kept but never sent.
      if (channel < 0) continue;
      for (ULONG band = 0; band < EQ_BANDS; ++band) {
        m->Equalizer()->SetBandGain(static_cast<ULONG>(channel), band, s.EqGain[row][band]);
      }
    }
  }

  // 4.-6.
  s.CutMsSpeaker = static_cast<UCHAR>(ReadOr<ULONG>(m, u"CutMsSpeaker", 1));
  // These defaults are applied first, with commands and an output reconfiguration. The stored
  // layout is only read here and applied at step 15, once the exchanges from step 14 are in place
  // for GetOutputChannelMap.
  SpeakerSettings defaults = {1, 4, 0, 0, 0};
  SpeakerSetter(m, SETTING_APPLY, &defaults);
  SpeakerSettings speakers = {ReadOr<ULONG>(m, u"ListenerMode", 1), ReadOr<ULONG>(m, u"SpeakerConfig", 4),
                              static_cast<UCHAR>(ReadOr<ULONG>(m, u"CenterBassXchg", 0)),
                              static_cast<UCHAR>(ReadOr<ULONG>(m, u"FrontRearXchg", 0)),
                              static_cast<UCHAR>(ReadOr<ULONG>(m, u"HeadphonesAsRear", 0))};
  m->m_PrepareHandlePower = static_cast<UCHAR>(ReadOr<ULONG>(m, u"PrepareHandlePower", 1));
  s.UserModeHandlePower = ReadOr<ULONG>(m, u"UserModeHandlePower", 1);

  // 7. The virtual speakers, always relative to the head.
  RtlCopyMemory(s.Speakers, kDefaultSpeakers, sizeof(s.Speakers));
  s.Distance0dB = kDefaultDistance0dB;
  if (IEngineSpeakerLayout* layout = m->SpeakerLayout()) {
    Read(m, u"VSpeakerPos", s.Speakers, sizeof(s.Speakers));
    Read(m, u"HeadPos", &s.Head, sizeof(s.Head));
    s.Enable3D = ReadOr<ULONG>(m, u"EnableVexaro3D", 0);
    s.Distance0dB = ReadOr<FLOAT>(m, u"VexaroDist0dB", kDefaultDistance0dB);
    layout->SetDistance0dB(s.Distance0dB);
    // Positions go to the engine in the order 0, 1, 4, 5, 2, 3, 6, 7.
    for (ULONG i : kSpeakerLoadOrder) {
      const SpeakerRecord& r = s.Speakers[i];
      // Sent relative to the head. Default record 0 (-0.303, 0.05, 0.303) with a head at (0, 0.05,
      // 0) becomes (-0.303, 0, 0.303).
      layout->SetSpeakerPosition(i, r.X - s.Head.X, r.Y - s.Head.Y, r.Z - s.Head.Z);
      layout->SetSpeakerFlag(i, i < 2 ? 1 : 0);
    }
    // The layout is switched on or off only after the distance and every position are set.
    layout->Enable(s.Enable3D);
  }

  // 8. Karaoke.
  const LONG karaokeDefaults[KaraokeFields] = {0, 0, 0, 0, 50};
  // The defaults are in place even without karaoke support; the vocal-cancel level defaults to 50.
  RtlCopyMemory(s.KaraokeValues, karaokeDefaults, sizeof(s.KaraokeValues));
  if (ReadOr<ULONG>(m, u"KaraokeSupport", 0) != 0 && engine != nullptr) {
    IEngineKaraoke** place = m->KaraokeEnginePlace();
    // The interface is queried once into the miniport's slot; a failed query leaves the slot null
    // and skips the fields.
    if (*place == nullptr && FAILED(engine->QueryInterface(IID_IEngineKaraoke, reinterpret_cast<void**>(place)))) {
      *place = nullptr;
    }
    if (*place != nullptr) {
      // Each level is sent before its switch. Every value goes through KaraokeSetter and is
      // written back.
      const ULONG order[KaraokeFields] = {KaraokeEnable, KeyShiftLevel, KeyShiftEnable, VocalCancelLevel,
                                          VocalCancelEnable};
      for (ULONG field : order) {
        LONG value = ReadOr<LONG>(m, kKaraokeNames[field], karaokeDefaults[field]);
        KaraokeSetter(m, SETTING_APPLY, field, &value);
      }
    }
  }

  // 9.-11. The matrix decoder and the virtualizers, variant 1 over variant 0.
  auto loadDecoder = [&](PCWSTR name, ULONG variant) {
    IEngineMatrixDecoder** place = m->MatrixDecoderPlace();
    if (*place == nullptr &&
        (engine == nullptr || FAILED(engine->QueryInterface(IID_IEngineMatrixDecoder, reinterpret_cast<void**>(place))))) {
      *place = nullptr;
      return;
    }
    // The engine's current parameters are the defaults that a stored record overrides.
    LONG record[MATRIX_DECODER_WORDS] = {};
    (*place)->GetParams(record);
    Read(m, name, record, sizeof(record));
    // Adding 2 gives neither SETTING_VARIANT_0 nor SETTING_VARIANT_1.
    MatrixDecoderSetter(m, SETTING_APPLY, variant + 2, record);  // loading writes nothing back
  };
  if (features & kFeatureMatrixDecoder) loadDecoder(u"Pl2xParam", SETTING_VARIANT_0);
  auto loadVirtualizers = [&](ULONG variant) {
    const bool v0 = variant == SETTING_VARIANT_0;
    ULONG enable = ReadOr<ULONG>(m, v0 ? u"DHEnable" : u"3DHeadphoneEnable", 0);
    ULONG room = ReadOr<ULONG>(m, v0 ? u"DHRoom" : u"3DHeadphoneRoom", 1);
    if (m->HeadphoneVirtualizer() != nullptr) HeadphoneSetter(m, SETTING_APPLY, variant + 2, &enable, &room);
    if (v0) {
      // Defaults to the headphone enable just read when a headphone virtualizer exists, otherwise
      // 0. It is applied directly, so nothing is written back.
      ULONG v2 = ReadOr<ULONG>(m, u"DHV2Enable", m->HeadphoneVirtualizer() != nullptr ? enable : 0);
      if (m->HeadphoneV2() != nullptr) {
        s.HeadphoneV2Enable = v2 & 0xFF;
        m->HeadphoneV2()->Enable(s.HeadphoneV2Enable);
      }
    }
    ULONG vsEnable = ReadOr<ULONG>(m, v0 ? u"DVSEnable" : u"3DVSEnable", 0);
    ULONG vsMode = ReadOr<ULONG>(m, v0 ? u"DVSMode" : u"3DVSMode", 5);
    if (m->VirtualSpeaker() != nullptr) SpeakerVirtualizerSetter(m, SETTING_APPLY, variant + 2, &vsEnable, &vsMode);
  };
  // These defaults stay in the settings when the virtualizers are missing and the setters never
  // run.
  s.HeadphoneRoom = 1;
  s.SpeakerVirtMode = 5;
  loadVirtualizers(SETTING_VARIANT_0);
  // Both variants fill the same settings fields and engine interfaces, so the second call's values
  // are the ones kept.
  if (features & kFeatureExtenderVariants) {
    if (features & kFeatureExtender) loadDecoder(u"3DExtenderParam", SETTING_VARIANT_1);
    loadVirtualizers(SETTING_VARIANT_1);
  }

  // 12. Dipole.
  if (m->Dipole() != nullptr) {
    // Applied directly rather than through DipoleSetter, so the load writes nothing back.
    s.DipoleEnable = ReadOr<ULONG>(m, u"DipoleEnable", 0);
    s.DipoleMode = ReadOr<ULONG>(m, u"DipoleMode", 0);
    m->Dipole()->SetEnable(static_cast<LONG>(s.DipoleEnable));
    m->Dipole()->SetMode(static_cast<LONG>(s.DipoleMode));
  }

  // 13. Bass (stored in any case) and the low pass.
  ULONG bassSwitch = ReadOr<ULONG>(m, u"BassManagement", 0);
  ULONG corner = ReadOr<ULONG>(m, u"BassCornerFrequency", 120);
  ULONG bassLevel = ReadOr<ULONG>(m, u"BassBasedBLevel", 0);
  // With Loading set, all three parts apply. The defaults are switch 0, corner 120 and level 0.
  BassSetter(m, SETTING_APPLY, &bassSwitch, &corner, &bassLevel);
  // The load only switches the low pass on; a 0 or missing value sends nothing.
  if (ReadOr<ULONG>(m, u"EnableLP", 0) != 0 && engine != nullptr) engine->SetLowPass(1);

  // 14. Channel options.
  m->Dual2D() = ReadOr<ULONG>(m, u"Dual2D", 0);
  s.MuteSubwoofer = static_cast<UCHAR>(ReadOr<ULONG>(m, u"MuteSubwoofer", 0));
  m->m_HeadphoneLRXchg = static_cast<UCHAR>(ReadOr<ULONG>(m, u"HeadphoneLRXchg", 0));
  m->m_SideRearXchg = static_cast<UCHAR>(ReadOr<ULONG>(m, u"SideRearXchg", 0));
  s.HeadphoneMuteRear = static_cast<UCHAR>(ReadOr<ULONG>(m, u"HeadphoneMuteRear", 1));
  // Unlike SendCommand's record, the selector comes first and the value second.
  const ULONG muteRear[2] = {kHeadphoneMuteRearSelector, s.HeadphoneMuteRear};
  if (m->FunctionInfo() != nullptr) m->FunctionInfo()->SendPrivateCommand(kCommandHeadphoneMuteRear, (PVOID)muteRear);
  if (engine != nullptr) {
    engine->SetUpmixEnable(m->Dual2D());
    engine->SetLfeOff(s.MuteSubwoofer);
  }

  // 15.
  SpeakerSetter(m, SETTING_APPLY, &speakers);
  // From here on, setters skip unchanged values and store what they apply.
  s.Loading = FALSE;

  // 16. The modes the device offers, then the stored mode.
  const DeviceFunctionInfo zero = FunctionZeroInfo(m);
  // Every mode starts unavailable; each offered mode then clears its bit in the first mask only.
  // For example, word3 0x30 clears the 48000 and 44100 modes.
  for (UCHAR& mask : m->m_UnavailableModes) mask = 0xFF;
  const ULONG word3 = zero.Words[3];
  const UCHAR byte24 = static_cast<UCHAR>(zero.Words[6] & 0xFF);
  const UCHAR byte0 = static_cast<UCHAR>(zero.Words[0] & 0xFF);
  struct Offer {
    bool offered;
    UCHAR mode;
  };
  const Offer offers[] = {{(word3 & 0x20) != 0, DIGITAL_MODE_PCM_48000}, {(word3 & 0x10) != 0, DIGITAL_MODE_PCM_44100},
                          {(word3 & 0x40) != 0, DIGITAL_MODE_PCM_96000}, {(word3 & 0x80) != 0, DIGITAL_MODE_PCM_192000},
                          {(byte24 & 0x01) != 0, DIGITAL_MODE_AC3},      {(byte24 & 0x20) != 0, DIGITAL_MODE_DTS},
                          {(byte0 & 0x40) != 0, DIGITAL_MODE_4}};
  for (const Offer& o : offers) {
    if (o.offered) m->m_UnavailableModes[0] &= static_cast<UCHAR>(~o.mode);
  }
  const bool digital = m->FunctionInfo() != nullptr && m->FunctionInfo()->HasFeature(m->FunctionIndex(), FEATURE_DIGITAL_OUT);
  // Defaults to 1 when the function has a digital output, otherwise 0.
  m->m_DigitalMode = ReadOr<ULONG>(m, u"SpDigitalOut", digital ? 1 : 0);
  // m_DigitalMode already holds the stored mode, so SetDigitalOutputMode sees no change and TRUE
  // forces the reconfiguration. A stored mode that does not exist is refused there, but
  // m_DigitalMode keeps it.
  SetDigitalOutputMode(m, static_cast<UCHAR>(m->m_DigitalMode), TRUE);

  // 17.
  m->UpdateCaptureMonitor();
  // Setter failures along the way are not reported; the load always succeeds.
  return STATUS_SUCCESS;
}
