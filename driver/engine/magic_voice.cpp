// CMagicVoice: enable and disable with the busy protocol of engine event 2,
// the preset table, and the 128-frame re-blocking of interleaved capture.
#include "driver/engine/magic_voice.h"

#include "driver/engine/voice_block_delay.h"

#include <cstring>
#include <new>

#include "driver/effects/pitch/pitch_shifter.h"
#include "driver/engine/db_to_gain_q10.h"
#include "driver/engine/mic_echo_mixer.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr LONG kSilentDb16 = static_cast<LONG>(0xFFA00000);  // -96 dB
constexpr ULONG kPitchBlockFrames = 256;
constexpr LONG kMaxPitch = 12;

LONG ClampPitch(LONG semitones) {
  return semitones > kMaxPitch ? kMaxPitch : (semitones < -kMaxPitch ? -kMaxPitch : semitones);
}

}  // namespace

const CMagicVoice::Preset CMagicVoice::kPresets[kPresetCount] = {
    {kSilentDb16, 0}, {kSilentDb16, -6}, {kSilentDb16, 10}, {kSilentDb16, -3}, {kSilentDb16, 5}};

LONG EchoVolumeFromDb(LONG levelDb16) {
  const ULONG q = DbToGainQ10(levelDb16);
  return q > 4095 ? 0xFFFF : static_cast<LONG>(q * 16);
}

CMagicVoice::CMagicVoice(CWdmDriverContext* engine) : CFxRefCounted(nullptr), m_Engine(engine) {}

CMagicVoice* CMagicVoice::Create(CWdmDriverContext* engine) { return new CMagicVoice(engine); }

STDMETHODIMP CMagicVoice::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMagicVoice)) {
    *object = static_cast<IMagicVoice*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CMagicVoice::DeletingDestructor(ULONG flags) {
  // The last reference is gone, so no block can be running.
  m_Enabled.store(0, std::memory_order_release);
  FreeObjects();
  this->~CMagicVoice();
  if (flags & 1) AlignedPoolFree(this);
}

// ---- Objects ------------------------------------------------------------------------------

HRESULT CMagicVoice::MakeObjects() {
  void* pitch = AlignedPoolAlloc(sizeof(CPitchShifter));
  if (pitch != nullptr) m_Pitch = new (pitch) CPitchShifter(nullptr);
  void* echo = AlignedPoolAlloc(sizeof(CMicEchoMixer));
  if (echo != nullptr) m_Echo = new (echo) CMicEchoMixer();
  m_Work = static_cast<SHORT*>(AlignedPoolAlloc(4 * kBlockFrames * sizeof(SHORT)));
  if (m_Pitch == nullptr || m_Echo == nullptr || m_Work == nullptr) return E_OUTOFMEMORY;
  std::memset(m_Work, 0, 4 * kBlockFrames * sizeof(SHORT));
  m_Position = 0;
  if (!m_Pitch->Init(2, kPitchBlockFrames, 0)) return E_OUTOFMEMORY;
  // The echo mixer's failure is a failure (E_OUTOFMEMORY), never a success code.
  return m_Echo->Init(m_Engine);
}

void CMagicVoice::FreeObjects() {
  AlignedDestroy(m_Pitch);
  m_Pitch = nullptr;
  AlignedDestroy(m_Echo);
  m_Echo = nullptr;
  AlignedPoolFree(m_Work);
  m_Work = nullptr;
}

void CMagicVoice::ApplyPreset(LONG index) {
  // No preset chosen yet: nothing to apply.
  if (index < 0 || index >= static_cast<LONG>(kPresetCount)) return;
  const Preset& preset = kPresets[index];
  if (m_Echo != nullptr) m_Echo->SetVolume(EchoVolumeFromDb(preset.EchoLevelDb16));
  if (m_Pitch != nullptr) m_Pitch->SetShift(preset.Pitch);
}

// ---- IMagicVoice: switches and levels ------------------------------------------------------

STDMETHODIMP CMagicVoice::Enable(ULONG enable) {
  if (enable && Enabled()) return S_OK;
  HRESULT hr = S_OK;
  if (enable) {
    hr = MakeObjects();
    if (SUCCEEDED(hr)) {
      switch (PresetMode()) {
        case -1:
          m_Echo->SetVolume(EchoVolume());
          m_Pitch->SetShift(PitchShift());
          break;
        case 0:
          m_Echo->SetVolume(EchoVolume());
          break;
        default:
          ApplyPreset(PresetIndex());
          break;
      }
      m_Enabled.store(1, std::memory_order_release);
      return S_OK;
    }
  }
  // Off (or a failed on): no block may run on the objects once they go. A
  // block clears event 2 before it counts itself busy and looks at Enabled
  // again, so after Enabled = 0 either it sees 0 or this side sees it busy.
  m_Enabled.store(0, std::memory_order_seq_cst);
  PKEVENT busy = m_Engine != nullptr ? m_Engine->Event(kEngineEventVoiceEffect) : nullptr;
  for (;;) {
    if (busy != nullptr) KeWaitForSingleObject(busy, Executive, KernelMode, TRUE, nullptr);
    if (m_Busy.load(std::memory_order_seq_cst) == 0) break;
    // Another component's block set the shared event while ours still runs:
    // give it a millisecond of the machine's time to finish.
    LARGE_INTEGER pause;
    pause.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  FreeObjects();
  return hr;
}

STDMETHODIMP CMagicVoice::SetEchoSwitch(ULONG enable) {
  m_EchoSwitch.store(enable, std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetEchoLevel(LONG levelDb16) {
  const LONG volume = EchoVolumeFromDb(levelDb16);
  m_EchoVolume.store(volume, std::memory_order_relaxed);
  if (m_Echo != nullptr) m_Echo->SetVolume(volume);
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetEchoEnvironment(const I3dl2ListenerRecord* record) {
  if (record == nullptr) return E_INVALIDARG;
  if (m_Echo != nullptr) m_Echo->SetEnvironment(*record);
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetPitchSwitch(ULONG enable) {
  m_PitchSwitch.store(enable, std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetPitchShift(LONG semitones) {
  const LONG shift = ClampPitch(semitones);
  m_PitchShift.store(shift, std::memory_order_relaxed);
  if (m_Pitch != nullptr) m_Pitch->SetShift(shift);
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetPresetMode(ULONG mode) {
  if (mode > 1) return E_INVALIDARG;
  m_PresetMode.store(static_cast<LONG>(mode), std::memory_order_relaxed);
  m_EchoSwitch.store(1, std::memory_order_relaxed);
  if (mode == 0) {
    if (m_Echo != nullptr) m_Echo->SetVolume(EchoVolume());
    m_PitchSwitch.store(0, std::memory_order_relaxed);
  } else {
    ApplyPreset(PresetIndex());
    m_PitchSwitch.store(1, std::memory_order_relaxed);
  }
  return S_OK;
}

STDMETHODIMP CMagicVoice::SetPreset(ULONG preset) {
  if (preset >= kPresetCount) return E_INVALIDARG;
  m_PresetIndex.store(static_cast<LONG>(preset), std::memory_order_relaxed);
  ApplyPreset(static_cast<LONG>(preset));
  return S_OK;
}

// ---- Processing -----------------------------------------------------------------------------

bool CMagicVoice::BeginBlock() {
  if (m_Enabled.load(std::memory_order_acquire) == 0) return false;
  PKEVENT busy = m_Engine != nullptr ? m_Engine->Event(kEngineEventVoiceEffect) : nullptr;
  if (busy != nullptr) KeClearEvent(busy);
  m_Busy.fetch_add(1, std::memory_order_seq_cst);
  if (m_Enabled.load(std::memory_order_seq_cst) == 0) {
    EndBlock();
    return false;
  }
  return true;
}

void CMagicVoice::EndBlock() {
  m_Busy.fetch_sub(1, std::memory_order_seq_cst);
  PKEVENT busy = m_Engine != nullptr ? m_Engine->Event(kEngineEventVoiceEffect) : nullptr;
  if (busy != nullptr) KeSetEvent(busy, 0, FALSE);
}

void CMagicVoice::RunBlock(SHORT* left, SHORT* right, ULONG mix) {
  if (PitchSwitch()) {
    SHORT* planes[2] = {left, right};
    m_Pitch->Process16(planes, kBlockFrames);
  }
  if (EchoSwitch()) m_Echo->Process16(left, right, mix);
}

STDMETHODIMP CMagicVoice::ProcessPlanar16(SHORT* left, SHORT* right, ULONG mix) {
  if (left == nullptr || right == nullptr) return E_INVALIDARG;
  if (!BeginBlock()) return S_OK;
  RunBlock(left, right, mix);
  EndBlock();
  return S_OK;
}

template <class Sample>
void CMagicVoice::ProcessInterleaved(Sample* samples, ULONG frames, ULONG mix) {
  voice_block::InterleavedThroughBlocks(samples, frames, kBlockFrames, &m_Position, m_Work, m_Work + kBlockFrames,
                                        m_Work + 2 * kBlockFrames, m_Work + 3 * kBlockFrames,
                                        [&](SHORT* left, SHORT* right) { RunBlock(left, right, mix); });
}

STDMETHODIMP CMagicVoice::ProcessInterleaved32(LONG* samples, ULONG frames, ULONG mix) {
  if (samples == nullptr && frames != 0) return E_INVALIDARG;
  if (!BeginBlock()) return S_OK;
  ProcessInterleaved(samples, frames, mix);
  EndBlock();
  return S_OK;
}

STDMETHODIMP CMagicVoice::ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG mix) {
  if (samples == nullptr && frames != 0) return E_INVALIDARG;
  if (!BeginBlock()) return S_OK;
  ProcessInterleaved(samples, frames, mix);
  EndBlock();
  return S_OK;
}
