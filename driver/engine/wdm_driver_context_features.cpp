// The engine's feature interfaces. Almost every operation stores into the
// settings record, from where the render pass picks the value up at its next
// block; the few that create an effect object or talk to the render stream
// publish the object before the enable word that makes readers use it.
//
// Every value that can index memory later (speaker, slot, channel, band) is
// checked here, on the property path, and float arguments must be finite:
// they end up in gains and angles that the render pass uses unchecked.
#include <cmath>
#include <cstdint>

#include "driver/engine/framework_log.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// 2^-23: the smallest distance the speaker geometry works with.
constexpr FLOAT kMinDistance = 1.1920929e-7f;
// Ceiling for the squared distance ratio in both SetSpeakerPosition and SetDistance0dB. Any
// speaker nearer than about 0.65 times the 0 dB distance gets this gain, since 1 / 0.65² ≈ 2.37.
constexpr FLOAT kMaxSpeakerGain = 2.37f;
// Used only to turn the radians from atan2 and asin into degrees.
constexpr FLOAT kPi = 3.1415927f;

// Speaker index (L, R, C, LFE, Ls, Rs, Lb, Rb) to the slot of the geometry arrays.
constexpr ULONG kSpeakerSlot[kSpeakerSlots] = {0, 1, 4, 7, 2, 3, 5, 6};

// Rejects NaN and both infinities. Callers use it on every float argument before it reaches the
// settings record.
bool Finite(FLOAT value) { return std::isfinite(value); }

// Truncates toward zero into 32 bits; out-of-range values (a gain of 0 gives
// minus infinity) saturate instead of being undefined.
LONG TruncateToLong(double value) {
  // NaN is tested first: every comparison with NaN is false, so it would otherwise reach the cast.
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<LONG>(value);
}

// A NaN value passes through unchanged, because both comparisons are false. Callers keep NaN out
// beforehand.
FLOAT ClampFloat(FLOAT value, FLOAT low, FLOAT high) { return value < low ? low : (value > high ? high : value); }

// Number of equalizer channels a speaker configuration listens to.
ULONG EqChannelsFor(LONG speakerConfig) {
  // Configurations without a case fall back to two channels. Example: config 6 gives 6, so
  // SetBandAllChannels marks the dirty mask 0x3F.
  switch (speakerConfig) {
    case 3:
    case 5:
    case 19:
      return 4;
    case 6:
      return 6;
    case 7:
      return 8;
    default:
      return 2;
  }
}

}  // namespace

// ---- Shared engine operations ---------------------------------------------------------

void CWdmDriverContext::ApplyVoiceDefaultsToListeners() {
  // Each listener copies the voice-default words out of the settings record and commits them. A
  // caller must therefore store the new default before calling this, as every voice-default setter
  // below does.
  for (LIST_ENTRY* link = Listeners.First(); link != nullptr; link = Listeners.Next()) {
    CFxListener* listener = CFxListener::FromLink(link);
    listener->TakeVoiceDefaults(*Settings);
    listener->ListenerCommit();
  }
}

void CWdmDriverContext::StoreSpeakerGain(ULONG slot, FLOAT gain) {
  StoreWord(Settings->SpeakerGain[slot], gain);
  StoreWord(Settings->SpeakerGainDb[slot], TruncateToLong(std::log10(static_cast<double>(gain)) * 20.0 * 65536.0));
}

// Mode 0 or 1 goes into ModeA and clears ModeB, while mode 2 sets only ModeB. Any other mode
// leaves both mode words unchanged, but the enable word is still stored and marked dirty.
HRESULT CWdmDriverContext::SetBassEnable(ULONG enable, ULONG mode) {
  StoreWord(Settings->BassEnable, enable);
  if (mode == 0 || mode == 1) {
    StoreWord(Settings->BassModeA, mode == 1 ? 1 : 0);
    StoreWord(Settings->BassModeB, 0);
  } else if (mode == 2) {
    StoreWord(Settings->BassModeA, 0);
    StoreWord(Settings->BassModeB, 1);
  }
  // Marked after all the stores, so the bass manager never sees the dirty bit before the new
  // words.
  Settings->MarkBassDirty(kBassDirtyEnables);
  return S_OK;
}

// The gain is checked before it is stored and before it is spread to every listener.
HRESULT CWdmDriverContext::SetVoiceGain(FLOAT gain) {
  if (!Finite(gain)) return E_INVALIDARG;
  StoreWord(Settings->VoiceGain, gain);
  ApplyVoiceDefaultsToListeners();
  return S_OK;
}

// ApplyGlobalReverb lives with the graph (engine_graph.cpp).

// ---- IEngineGlobals and IEngineStreamOption ----------------------------------------------

STDMETHODIMP CWdmDriverContext::XGlobals::SetFirstWord(LONG value) {
  // Unlike most setters, these go to the engine's own words rather than the settings record, and
  // they raise no dirty flag.
  StoreWord(m_Engine->GlobalsWords[0], value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XGlobals::SetSecondWord(LONG value) {
  StoreWord(m_Engine->GlobalsWords[1], value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XGlobals::SetThirdWord(LONG value) {
  StoreWord(m_Engine->GlobalsWords[2], value);
  return S_OK;
}

// Stored on the engine with no dirty flag. A reader picks the value up whenever it next looks.
STDMETHODIMP CWdmDriverContext::XStreamOption::SetOption(LONG value) {
  StoreWord(m_Engine->StreamOption, value);
  return S_OK;
}

// ---- IEngineGlobalReverb -------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XGlobalReverb::SetReverb(const I3dl2ListenerRecord* record, ULONG flags) {
  // Bit 0 of the flags enables reverb and bit 1 selects the caller's record. Only a custom record
  // is dereferenced and checked, so a null record is fine when bit 1 is clear.
  const bool custom = (flags & 2) != 0;
  if (custom) {
    if (record == nullptr) return E_INVALIDARG;
    const FLOAT floats[] = {record->RoomRolloffFactor, record->DecayTime,  record->DecayHFRatio,
                            record->ReflectionsDelay,  record->ReverbDelay, record->Diffusion,
                            record->Density,           record->HFReference};
    for (FLOAT f : floats) {
      if (!Finite(f)) return E_INVALIDARG;
    }
  }
  CWdmDriverContext* e = m_Engine;
  StoreWord(e->ReverbEnable, flags & 1);
  // Stores the masked bit as is, so the word holds 2 rather than 1 when a custom record is set.
  StoreWord(e->ReverbCustom, flags & 2);
  // The record is in place before ApplyGlobalReverb runs, which takes the stored copy.
  e->ReverbRecord.Store(custom ? *record : kI3dl2SilentListener);
  // Set only on the non-custom path. Nothing here clears it when a custom record follows.
  if (!custom) StoreWord(e->ReverbRecordDefault, 1);
  return e->ApplyGlobalReverb();
}

STDMETHODIMP CWdmDriverContext::XGlobalReverb::SetReverbLevel(LONG level0, LONG level1) {
  CEngineSettings* s = m_Engine->Settings;
  StoreWord(s->ReverbLevels[0], level0);
  StoreWord(s->ReverbLevels[1], level1);
  // The release store comes after both levels. A reader that acquires the flag therefore sees both
  // new values.
  s->ReverbLevelChanged.store(1, std::memory_order_release);
  return S_OK;
}

// ---- IEngineSpeakerLayout ---------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XSpeakerLayout::Enable(ULONG enable) {
  // Settings applies the enable itself, so no dirty bit is set here.
  m_Engine->Settings->SetSpeakerLayoutEnable(static_cast<LONG>(enable));
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSpeakerLayout::SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) {
  // The speaker index is checked against the table size before kSpeakerSlot maps it to a geometry
  // slot. Example: speaker 2 writes slot 4.
  if (speaker >= kSpeakerSlots) return E_INVALIDARG;
  if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  const ULONG slot = kSpeakerSlot[speaker];

  // A position at the head (or behind it on every axis) is taken as straight ahead.
  if (x < kMinDistance && y < kMinDistance && z < kMinDistance) z = kMinDistance;
  // Example: x = 1, y = 0, z = 1 gives r ≈ 1.414 and an azimuth of 45 degrees.
  FLOAT r = std::sqrt(x * x + y * y + z * z);
  // Keeps r above zero, because y / r and Distance0dB / r below divide by it.
  if (r < kMinDistance) r = kMinDistance;
  FLOAT azimuth = ClampFloat(std::atan2(x, z) * 180.0f / kPi, -180.0f, 180.0f);
  // Rounding can put y / r a hair outside -1..1, where asin has no value.
  FLOAT elevation = ClampFloat(std::asin(ClampFloat(y / r, -1.0f, 1.0f)) * 180.0f / kPi, -90.0f, 90.0f);
  // Gain falls with the square of the distance. Continuing the example with Distance0dB = 1: ratio
  // 0.707, gain 0.5, stored as about -6.02 dB.
  FLOAT ratio = LoadWord(s->Distance0dB) / r;
  FLOAT gain = ratio * ratio;
  if (gain > kMaxSpeakerGain) gain = kMaxSpeakerGain;

  // All four words are stored before the render stream hears of the change. A stream created later
  // reads them from the settings record.
  StoreWord(s->SpeakerAzimuth[slot], azimuth);
  StoreWord(s->SpeakerElevation[slot], elevation);
  StoreWord(s->SpeakerDistance[slot], r);
  e->StoreSpeakerGain(slot, gain);
  if (e->RenderStream != nullptr) e->RenderStream->SetSpeakerPosition(slot, azimuth, elevation, gain);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSpeakerLayout::SetDistance0dB(FLOAT distance) {
  // The negated comparison also rejects NaN. Any distance at or below kMinDistance is refused,
  // because it would make every gain zero.
  if (!Finite(distance) || !(distance > kMinDistance)) return E_INVALIDARG;
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  StoreWord(s->Distance0dB, distance);
  for (ULONG slot = 0; slot < kSpeakerSlots; ++slot) {
    FLOAT slotDistance = LoadWord(s->SpeakerDistance[slot]);
    // A slot whose distance was never set, or is at or below kMinDistance, gets the maximum gain
    // instead of a division by zero.
    FLOAT gain = kMaxSpeakerGain;
    if (slotDistance > kMinDistance) {
      FLOAT ratio = distance / slotDistance;
      gain = ratio * ratio;
      if (gain > kMaxSpeakerGain) gain = kMaxSpeakerGain;
    }
    e->StoreSpeakerGain(slot, gain);
  }
  // Sent in a second pass, so the stream gets every slot only after all gains are recomputed.
  if (e->RenderStream != nullptr) {
    for (ULONG slot = 0; slot < kSpeakerSlots; ++slot) {
      e->RenderStream->SetSpeakerPosition(slot, LoadWord(s->SpeakerAzimuth[slot]), LoadWord(s->SpeakerElevation[slot]),
                                          LoadWord(s->SpeakerGain[slot]));
    }
  }
  return S_OK;
}

// Returns the 16.16 decibel word that StoreSpeakerGain wrote for the mapped slot. Both the index
// and the out pointer are checked first.
STDMETHODIMP CWdmDriverContext::XSpeakerLayout::GetSpeakerGain(ULONG speaker, LONG* gainDb16) {
  if (speaker >= kSpeakerSlots || gainDb16 == nullptr) return E_INVALIDARG;
  *gainDb16 = LoadWord(m_Engine->Settings->SpeakerGainDb[kSpeakerSlot[speaker]]);
  return S_OK;
}

// Accepts and ignores its arguments.
STDMETHODIMP CWdmDriverContext::XSpeakerLayout::SetSpeakerFlag(ULONG, UCHAR) { return S_OK; }

// Accepts and ignores its argument.
STDMETHODIMP CWdmDriverContext::XSpeakerLayout::SetHeadphonesAsRear(UCHAR) { return S_OK; }

// ---- IEngineEqualizer -------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XEqualizer::SetEnable(ULONG enable) {
  // A plain store: no dirty bit, so the equalizer reads it on its own schedule.
  StoreWord(m_Engine->Settings->EqEnable, enable);
  return S_OK;
}

// The band is written and normalized in every one of kEqChannels channels. Only the channels of
// the current speaker configuration are marked dirty, using EqChannelsFor: for four channels the
// mask is (1 << 4) - 1 = 0xF.
STDMETHODIMP CWdmDriverContext::XEqualizer::SetBandAllChannels(ULONG band, LONG gainDb16) {
  if (band >= kEqBands) return E_INVALIDARG;
  CEngineSettings* s = m_Engine->Settings;
  for (ULONG channel = 0; channel < kEqChannels; ++channel) {
    StoreWord(s->EqBandGains[channel][band], gainDb16);
    s->NormalizeEqChannel(channel);
  }
  ULONG channels = EqChannelsFor(LoadWord(s->SpeakerConfig));
  // Like SetBandGain, this ORs into the pending bits rather than replacing them.
  s->EqDirtyChannels.fetch_or((1u << channels) - 1, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEqualizer::SetBandGain(ULONG channel, ULONG band, LONG gainDb16) {
  // The channel bound here also keeps 1u << channel within the dirty mask's width.
  if (channel >= kEqChannels || band >= kEqBands) return E_INVALIDARG;
  CEngineSettings* s = m_Engine->Settings;
  StoreWord(s->EqBandGains[channel][band], gainDb16);
  // Normalization runs after the store, so it sees the new band gain.
  s->NormalizeEqChannel(channel);
  // Added to the pending bits, so a change of another channel that the
  // equalizer has not read yet is not lost.
  s->EqDirtyChannels.fetch_or(1u << channel, std::memory_order_release);
  return S_OK;
}

// ---- IEngineKaraoke ---------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XKaraoke::EnableKaraoke(ULONG enable) {
  // Each karaoke setter stores its word and then marks its own dirty bit, so a change to one
  // parameter does not force the others to be reloaded.
  StoreWord(m_Engine->Settings->KaraokeEnable, enable);
  m_Engine->Settings->MarkKaraokeDirty(kKaraokeDirtyEnable);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XKaraoke::EnableKeyShift(ULONG enable) {
  StoreWord(m_Engine->Settings->KeyShiftEnable, enable);
  m_Engine->Settings->MarkKaraokeDirty(kKaraokeDirtyKeyShiftEnable);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XKaraoke::SetKeyShiftLevel(LONG level) {
  StoreWord(m_Engine->Settings->KeyShiftLevel, level);
  m_Engine->Settings->MarkKaraokeDirty(kKaraokeDirtyKeyShiftLevel);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XKaraoke::EnableVocalCancel(ULONG enable) {
  StoreWord(m_Engine->Settings->VocalCancelEnable, enable);
  m_Engine->Settings->MarkKaraokeDirty(kKaraokeDirtyVocalCancelEnable);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XKaraoke::SetVocalCancelLevel(LONG level) {
  StoreWord(m_Engine->Settings->VocalCancelLevel, level);
  m_Engine->Settings->MarkKaraokeDirty(kKaraokeDirtyVocalCancelLevel);
  return S_OK;
}

// ---- IEngineMatrixDecoder and IEngineFilterBankUpmixer --------------------------------

STDMETHODIMP CWdmDriverContext::XMatrixDecoder::SetParams(LONG* record) {
  // Only null is refused here. The settings record copies the words and decides what to do with
  // them.
  if (record == nullptr) return E_INVALIDARG;
  m_Engine->Settings->SetMatrixDecoderParams(record);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XMatrixDecoder::GetParams(LONG* record) {
  if (record == nullptr) return E_INVALIDARG;
  // The caller's buffer must hold kMatrixDecoderWords words, since all of them are written.
  for (ULONG i = 0; i < kMatrixDecoderWords; ++i) record[i] = LoadWord(m_Engine->Settings->MatrixDecoderParams[i]);
  return S_OK;
}

// Does nothing and reports success.
STDMETHODIMP CWdmDriverContext::XMatrixDecoder::Reserved() { return S_OK; }

STDMETHODIMP CWdmDriverContext::XFilterBankUpmixer::SetParams(const FilterBankUpmixerRecord* record) {
  if (record == nullptr) return E_INVALIDARG;
  // As with the matrix decoder, the settings record takes the whole record.
  m_Engine->Settings->SetFilterBankUpmixerParams(record);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XFilterBankUpmixer::SetEnable(LONG value) {
  StoreWord(m_Engine->Settings->FilterBankUpmixerEnable, value);
  return S_OK;
}

// ---- Virtualizers of the render stream ----------------------------------------------

STDMETHODIMP CWdmDriverContext::XHeadphoneVirtualizer::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  // The FFT virtualizer is switched only while a render stream exists and the low byte of
  // SpeakerConfig is 1. If switching fails, the enable word keeps its old value and E_OUTOFMEMORY
  // is returned. Without a stream only the word is stored.
  if (e->RenderStream != nullptr && (e->SpeakerConfig & 0xFF) == 1) {
    if (!e->RenderStream->EnableFftVirtualizer(static_cast<LONG>(enable))) return E_OUTOFMEMORY;
  }
  StoreWord(e->Settings->HeadphoneVirtualizerEnable, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XHeadphoneVirtualizer::SetRoom(LONG room) {
  CWdmDriverContext* e = m_Engine;
  StoreWord(e->Settings->HeadphoneRoom, room);
  // Always stored. It is passed on only under the same stream and configuration test as Enable.
  if (e->RenderStream != nullptr && (e->SpeakerConfig & 0xFF) == 1) e->RenderStream->SetVirtualizerRoom(room);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XHeadphoneV2::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  if (e->RenderStream != nullptr && (e->SpeakerConfig & 0xFF) == 1) {
    // The same pattern as the FFT virtualizer, through the stream's own V2 switch.
    if (!e->RenderStream->EnableHeadphoneV2(static_cast<LONG>(enable))) return E_OUTOFMEMORY;
  }
  StoreWord(e->Settings->HeadphoneV2Enable, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XVirtualSpeaker::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  // The same FFT virtualizer as the headphone path, but used when the configuration's low byte is
  // 4.
  if (e->RenderStream != nullptr && (e->SpeakerConfig & 0xFF) == 4) {
    if (!e->RenderStream->EnableFftVirtualizer(static_cast<LONG>(enable))) return E_OUTOFMEMORY;
  }
  StoreWord(e->Settings->VirtualSpeakerEnable, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XVirtualSpeaker::SetMode(LONG mode) {
  CWdmDriverContext* e = m_Engine;
  StoreWord(e->Settings->VirtualSpeakerMode, mode);
  // The speaker mode is handed to the stream through the same room call the headphone path uses.
  if (e->RenderStream != nullptr && (e->SpeakerConfig & 0xFF) == 4) e->RenderStream->SetVirtualizerRoom(mode);
  return S_OK;
}

// ---- IEngineBassManagement --------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XBassManagement::SetEnable(ULONG enable, ULONG mode) {
  // Shared with the engine's own bass path, including its handling of modes outside 0..2.
  return m_Engine->SetBassEnable(enable, mode);
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetCrossover(LONG frequency) {
  StoreWord(m_Engine->Settings->BassCrossover, frequency);
  m_Engine->Settings->MarkBassDirty(kBassDirtyCrossover);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetBassGain(FLOAT gainDb) {
  // Written as a negated range test, so NaN and the infinities fail along with values outside ±12
  // dB.
  if (!(gainDb >= -12.0f && gainDb <= 12.0f)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->BassGain, gainDb);
  m_Engine->Settings->MarkBassDirty(kBassDirtyGain);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetSpeakerSize(ULONG slot, LONG size) {
  // The slot is used directly as the array index; unlike the position setters, it is not mapped
  // through kSpeakerSlot.
  if (slot >= kSpeakerSlots) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->SpeakerSizes[slot], size);
  m_Engine->Settings->MarkBassDirty(kBassDirtySizes);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetCompensation(LONG value) {
  StoreWord(m_Engine->Settings->SpeakerCompensation, value);
  m_Engine->Settings->MarkBassDirty(kBassDirtyCompensation);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y) {
  // Both coordinates must be finite, and the speaker index is mapped through kSpeakerSlot, as in
  // the speaker-layout path.
  if (speaker >= kSpeakerSlots || !Finite(x) || !Finite(y)) return E_INVALIDARG;
  CEngineSettings* s = m_Engine->Settings;
  const ULONG slot = kSpeakerSlot[speaker];
  StoreWord(s->SpeakerPosX[slot], x);
  StoreWord(s->SpeakerPosY[slot], y);
  s->MarkBassDirty(kBassDirtyPositions);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XBassManagement::SetDelays(LONG centre, LONG side, LONG back) {
  // Stored as given: the bass manager holds each read position within its delay line.
  CEngineSettings* s = m_Engine->Settings;
  // All three delays are stored before the single dirty mark, so the bass manager takes them
  // together.
  StoreWord(s->CenterDelay, centre);
  StoreWord(s->SideDelay, side);
  StoreWord(s->BackDelay, back);
  s->MarkBassDirty(kBassDirtyDelays);
  return S_OK;
}

// ---- IEngineOutputLevel -----------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XOutputLevel::SetSmartMode(LONG mode) {
  StoreWord(m_Engine->Settings->SmartVolumeMode, mode);
  // Stored first, so a stream created later can read the mode from the settings record.
  if (m_Engine->RenderStream != nullptr) m_Engine->RenderStream->SetSmartMode(mode);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XOutputLevel::SetLevel(LONG value) {
  StoreWord(m_Engine->Settings->OutputLevel, value);
  // Setting every consumer bit makes each reader that clears only its own bit still see this
  // change.
  m_Engine->Settings->OutputParamsChanged.store(kConsumerMaskAll, std::memory_order_release);
  return S_OK;
}

// ---- IEngineVoiceDefaults -------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetVoiceGain(FLOAT gain) { return m_Engine->SetVoiceGain(gain); }

STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetDefault1(LONG value) {
  // Each default setter stores its word and then pushes all defaults to every listener, not just
  // the changed one.
  StoreWord(m_Engine->Settings->VoiceDefault1, value);
  m_Engine->ApplyVoiceDefaultsToListeners();
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetDefault2(LONG value) {
  StoreWord(m_Engine->Settings->VoiceDefault2, value);
  m_Engine->ApplyVoiceDefaultsToListeners();
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetDefault3(LONG value) {
  StoreWord(m_Engine->Settings->VoiceDefault3, value);
  m_Engine->ApplyVoiceDefaultsToListeners();
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetDefault4(LONG value) {
  StoreWord(m_Engine->Settings->VoiceDefault4, value);
  m_Engine->ApplyVoiceDefaultsToListeners();
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XVoiceDefaults::SetDefault5(LONG value) {
  StoreWord(m_Engine->Settings->VoiceDefault5, value);
  m_Engine->ApplyVoiceDefaultsToListeners();
  return S_OK;
}

// ---- IEngineEffectModules -------------------------------------------------------------

namespace {

// Switching a render-chain module on restarts its warm-up; the count is
// cleared before the enable word that the chain reads.
void SetModuleEnable(CEngineSettings::Int& enable, CEngineSettings::Int& warmup, LONG value) {
  // The warm-up count is cleared only on an off-to-on change; re-enabling an enabled module keeps
  // its count. The release store of the enable orders the cleared count before it for a reader
  // that acquires the enable.
  if (value != 0 && LoadWord(enable) == 0) StoreWord(warmup, 0);
  enable.store(value, std::memory_order_release);
}

}  // namespace

STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleAEnable(LONG value) {
  // Modules A and C have no warm-up word, so their enables are plain stores.
  StoreWord(m_Engine->Settings->ModuleAEnable, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleAParam1(LONG value) {
  StoreWord(m_Engine->Settings->ModuleAParam1, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleAParam2(LONG value) {
  StoreWord(m_Engine->Settings->ModuleAParam2, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleDEnable(LONG value) {
  // Modules D and B restart their warm-up when switched on.
  SetModuleEnable(m_Engine->Settings->ModuleDEnable, m_Engine->Settings->ModuleDWarmup, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleDParam1(LONG value) {
  StoreWord(m_Engine->Settings->ModuleDParam1, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleDParam2(LONG value) {
  StoreWord(m_Engine->Settings->ModuleDParam2, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleDParam3(LONG value) {
  StoreWord(m_Engine->Settings->ModuleDParam3, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleCEnable(LONG value) {
  StoreWord(m_Engine->Settings->ModuleCEnable, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleCParam(LONG value) {
  StoreWord(m_Engine->Settings->ModuleCParam, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleBEnable(LONG value) {
  SetModuleEnable(m_Engine->Settings->ModuleBEnable, m_Engine->Settings->ModuleBWarmup, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleBLevel(LONG value) {
  StoreWord(m_Engine->Settings->ModuleBLevel, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XEffectModules::SetModuleBMode(LONG value) {
  StoreWord(m_Engine->Settings->ModuleBMode, value);
  return S_OK;
}

// ---- IEngine3DHeadphone and IEngine3DSpeaker --------------------------------------------

STDMETHODIMP CWdmDriverContext::X3DHeadphone::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  // Disabling only clears the word. The object is kept, so re-enabling does not allocate again.
  if (enable == 0) {
    StoreWord(s->Headphone3DEnable, 0);
    return S_OK;  // the object stays for the next enable
  }
  // The object is created once, on the first enable. It is published with release before the
  // enable word, so a reader that sees the enable also sees the object.
  if (s->Headphone3D.load(std::memory_order_acquire) == nullptr) {
    if (C3DHeadphoneVirtualizer* object = e->EffectObjects().CreateHeadphone3D(e)) {
      s->Headphone3D.store(object, std::memory_order_release);
    }
  }
  // Checked again so that a failed creation leaves the enable at 0 and reports E_OUTOFMEMORY.
  if (s->Headphone3D.load(std::memory_order_acquire) == nullptr) {
    StoreWord(s->Headphone3DEnable, 0);
    return E_OUTOFMEMORY;
  }
  s->Headphone3DEnable.store(1, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::X3DHeadphone::SetParam1(LONG value) {
  StoreWord(m_Engine->Settings->Headphone3DParam1, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DHeadphone::SetParam2(FLOAT value) {
  // Only the float parameters are checked. The LONG ones are stored as given.
  if (!Finite(value)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->Headphone3DParam2, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DHeadphone::SetParam3(LONG value) {
  StoreWord(m_Engine->Settings->Headphone3DParam3, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DHeadphone::SetParam4(FLOAT value) {
  if (!Finite(value)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->Headphone3DParam4, value);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::X3DSpeaker::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  if (enable == 0) {
    StoreWord(s->Speaker3DEnable, 0);
    return S_OK;
  }
  // The same lazy create-and-publish order as the 3D headphone object.
  if (s->Speaker3D.load(std::memory_order_acquire) == nullptr) {
    if (C3DSpeakerVirtualizer* object = e->EffectObjects().CreateSpeaker3D(e)) {
      s->Speaker3D.store(object, std::memory_order_release);
    }
  }
  if (s->Speaker3D.load(std::memory_order_acquire) == nullptr) {
    StoreWord(s->Speaker3DEnable, 0);
    return E_OUTOFMEMORY;
  }
  s->Speaker3DEnable.store(1, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::X3DSpeaker::SetParam1(FLOAT value) {
  // A negated range test, so NaN also fails. Only values from 0 to 10 inclusive are accepted.
  if (!(value >= 0.0f && value <= 10.0f)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->Speaker3DParam1, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DSpeaker::SetParam2(LONG value) {
  StoreWord(m_Engine->Settings->Speaker3DParam2, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DSpeaker::SetParam3(FLOAT value) {
  if (!Finite(value)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->Speaker3DParam3, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DSpeaker::SetParam4(LONG value) {
  StoreWord(m_Engine->Settings->Speaker3DParam4, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::X3DSpeaker::SetParam5(FLOAT value) {
  if (!Finite(value)) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->Speaker3DParam5, value);
  return S_OK;
}

// ---- IEngineDipole ------------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XDipole::SetEnable(LONG value) {
  StoreWord(m_Engine->Settings->DipoleEnable, value);
  return S_OK;
}
STDMETHODIMP CWdmDriverContext::XDipole::SetMode(LONG value) {
  StoreWord(m_Engine->Settings->DipoleMode, value);
  return S_OK;
}

// ---- IEngineSfx ---------------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XSfx::Enable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  if (enable == 0) {
    StoreWord(s->SfxEnable, 0);
    return S_OK;  // the root stays for the next enable
  }
  const EngineEffectObjects& objects = e->EffectObjects();
  // The root is made on the first enable and kept across disables. Later enables reconfigure the
  // same root.
  CSfxRoot* root = s->SfxRoot.load(std::memory_order_acquire);
  if (root == nullptr) {
    root = objects.CreateSfxRoot();
    if (root == nullptr) return E_OUTOFMEMORY;
    s->SfxRoot.store(root, std::memory_order_release);
  }

  // Eight channels at the engine rate; the valid-bits word and sub-format stay empty.
  EngineWaveFormatExtensible format{};
  format.Format.FormatTag = kWaveFormatExtensible;
  format.Format.Channels = 8;
  format.Format.SamplesPerSec = e->EngineRate;
  format.Format.AvgBytesPerSec = e->EngineRate * 16;
  format.Format.BlockAlign = 16;
  format.Format.BitsPerSample = 16;
  format.Format.ExtraSize = 22;
  format.ChannelMask = 0x63F;

  // The output choice is read once, so the speaker or headphone setter below follows the same
  // branch as SfxSetSpeakerOutput.
  const bool speakerOutput = LoadWord(s->SfxHeadphoneOutput) == 0;
  objects.SfxSetEnable(root, 1);
  objects.SfxSetSpeakerOutput(root, speakerOutput ? 1 : 0);
  // The root is configured before its mode or room is set. The mode and room are read from the
  // words stored by the setters below.
  objects.SfxConfigure(root, &format);
  if (speakerOutput) {
    objects.SfxSetSpeakerMode(root, LoadWord(s->SfxSpeakerMode));
  } else {
    objects.SfxSetHeadphoneRoom(root, LoadWord(s->SfxHeadphoneRoom));
  }
  // Published only after the root is fully configured. SfxReset is cleared after the enable.
  s->SfxEnable.store(1, std::memory_order_release);
  StoreWord(s->SfxReset, 0);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSfx::SetHeadphoneOutput(ULONG headphones) {
  // Only 0 (speakers) and 1 (headphones) are accepted. The choice takes effect at the next Enable.
  if (headphones > 1) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->SfxHeadphoneOutput, headphones);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSfx::SetSpeakerMode(ULONG mode) {
  if (mode > 3) return E_INVALIDARG;
  // Four modes are accepted but only three are stored: mode 3 is stored as 2.
  StoreWord(m_Engine->Settings->SfxSpeakerMode, mode == 3 ? 2 : mode);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSfx::SetSFXHpRoom(ULONG room) {
  // The log runs before validation, so rejected rooms are logged too.
  FrameworkLog("CWdmDriverContext::SetSFXHpRoom(%d)\n", static_cast<int>(room));
  if (room > 2) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->SfxHeadphoneRoom, room);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSfx::SetParam4(ULONG value) {
  // Values 0 to 4 are accepted. As with the other SFX words, nothing reconfigures a running root
  // here.
  if (value > 4) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->SfxParam4, value);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XSfx::SetParam5(ULONG value) {
  if (value > 3) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->SfxParam5, value);
  return S_OK;
}
