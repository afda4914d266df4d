// Effect module D: the bass enhancer's two stages and their composite.
#include "driver/voice/modules/bass_enhancer.h"

#include <cstring>

namespace {

// Harmonics go to the first two outputs: mono input to one, stereo to both,
// larger layouts get harmonics of their mono sum (weighted by the stage gain).
void AddHarmonics(float* const* out, int outCount, float* const* in, int inCount, int n, float* mono, float* h,
                  float stageGain, CBassHarmonicGenerator* td, CBassSpectralGenerator* sp) {
  float gain = 1.0f;
  if (inCount == 1) {
    if (td != nullptr) td->Process(h, in[0], nullptr, n);
    if (sp != nullptr) sp->Process(h, in[0], nullptr);
  } else if (inCount == 2) {
    if (td != nullptr) td->Process(h, in[0], in[1], n);
    if (sp != nullptr) sp->Process(h, in[0], in[1]);
  } else {
    for (int i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < inCount; ++c) sum += in[c][i];
      mono[i] = 0.5f * sum;
    }
    if (td != nullptr) td->Process(h, mono, nullptr, n);
    if (sp != nullptr) sp->Process(h, mono, nullptr);
    gain = stageGain;
  }
  const int targets = outCount < 2 ? outCount : 2;
  for (int c = 0; c < targets && (c == 0 || inCount > 1); ++c) {
    for (int i = 0; i < n; ++i) out[c][i] += gain * h[i];
  }
}

}  // namespace

// ---- CBassDryDelay ---------------------------------------------------------------------

bool CBassDryDelay::Create(int maxDelay, int block) {
  ModuleFreeFloats(m_Buffer);
  if (maxDelay < 0 || block <= 0) return false;
  m_Max = maxDelay;
  m_Block = block;
  m_Delay = 0;
  m_Buffer = ModuleAllocFloats(maxDelay + block);
  return m_Buffer != nullptr;
}

void CBassDryDelay::SetDelay(int delay) {
  m_Delay = delay < 0 ? 0 : (delay > m_Max ? m_Max : delay);
  Reset();
}

const float* CBassDryDelay::Push(const float* in, int count) {
  if (count > m_Block) count = m_Block;
  std::memmove(m_Buffer, m_Buffer + count, m_Delay * sizeof(float));
  std::memcpy(m_Buffer + m_Delay, in, count * sizeof(float));
  return m_Buffer;
}

void CBassDryDelay::Reset() {
  if (m_Buffer != nullptr) std::memset(m_Buffer, 0, (m_Max + m_Block) * sizeof(float));
}

// ---- CBassHarmonicStage ----------------------------------------------------------------

CBassHarmonicStage::CBassHarmonicStage(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale)
    : CEffectModule(rate, requestedBlock, inChannels, outChannels, fullScale) {
  Init(rate, inChannels, outChannels, requestedBlock);
}

CBassHarmonicStage::~CBassHarmonicStage() { FreeParts(); }

void CBassHarmonicStage::FreeParts() {
  ModuleFreeFloats(m_Work);
  for (CBassDryDelay*& d : m_Dry) ModuleDelete(d);
  ModuleDelete(m_Generator);
  m_Active = false;
}

bool CBassHarmonicStage::Init(int rate, int inChannels, int outChannels, int requestedBlock) {
  FreeParts();
  m_InChannels = inChannels;
  m_OutChannels = outChannels;
  m_RequestedBlock = requestedBlock;
  int internal = rate;
  m_BandSplit = false;
  m_BandSplitExtra = 0;
  if (rate == 96000 || rate == 192000) {
    internal = 48000;
    m_BandSplit = true;
  } else if (rate == 11025 || rate == 22050) {
    internal = 44100;
  } else if (rate == 8000 || rate == 16000) {
    internal = 32000;
  }
  if (m_BandSplit) {
    // The high band waits for the generator's latency at this set.
    m_BandSplitExtra = CBassHarmonicGenerator::LatencyFor(internal, m_Frequency);
  }
  if (!SetUp(rate, internal, 256)) {
    FreeFrame();
    return false;
  }
  if (!Reconfigure()) {
    FreeParts();
    MarkFailed();
    return false;
  }
  return true;
}

bool CBassHarmonicStage::Reconfigure() {
  FreeParts();
  m_Work = ModuleAllocFloats(2 * m_Lint);
  m_Generator = ModuleNew<CBassHarmonicGenerator>();
  if (m_Work == nullptr || m_Generator == nullptr) return false;
  m_Generator->Init(m_InternalRate, m_FullScale);
  m_Generator->SetFrequency(m_Frequency);
  m_Generator->SetLevel(0.1f * m_Level);
  for (int c = 0; c < m_InChannels; ++c) {
    m_Dry[c] = ModuleNew<CBassDryDelay>();
    if (m_Dry[c] == nullptr || !m_Dry[c]->Create(CBassHarmonicGenerator::kMaxLatency, m_Lint)) return false;
    m_Dry[c]->SetDelay(m_Generator->Latency());
  }
  m_Active = true;
  ResetFrame();
  return true;
}

void CBassHarmonicStage::SetLevel(float level) {
  m_Level = level;
  if (m_Generator != nullptr) m_Generator->SetLevel(0.1f * level);
}

bool CBassHarmonicStage::SetFrequency(int frequency) {
  if (m_Generator == nullptr) {
    const bool valid = frequency == 100 || frequency == 150 || frequency == 200 || frequency == 300 || frequency == 400;
    if (valid) m_Frequency = frequency;
    return valid;
  }
  const int oldLatency = m_Generator->Latency();
  if (!m_Generator->SetFrequency(frequency)) return false;
  m_Frequency = frequency;
  const int latency = m_Generator->Latency();
  for (int c = 0; c < m_InChannels; ++c) {
    if (m_Dry[c] != nullptr) m_Dry[c]->SetDelay(latency);
  }
  if (latency != oldLatency && m_BandSplit && m_Relation > 0) SetBandSplitDelay(latency);
  return true;
}

void CBassHarmonicStage::ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) {
  if (!m_Active) {
    PassThroughOrDownmix(out, outCount, in, inCount, n, 2.0f);
    return;
  }
  for (int c = 0; c < outCount; ++c) {
    if (c < inCount) {
      std::memcpy(out[c], m_Dry[c]->Push(in[c], n), n * sizeof(float));
    } else {
      std::memset(out[c], 0, n * sizeof(float));
    }
  }
  AddHarmonics(out, outCount, in, inCount, n, m_Work, m_Work + m_Lint, m_StageGain, m_Generator, nullptr);
}

// ---- CBassSpectralStage ----------------------------------------------------------------

CBassSpectralStage::CBassSpectralStage(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale)
    : CEffectModule(rate, requestedBlock, inChannels, outChannels, fullScale) {
  Init(rate, inChannels, outChannels, requestedBlock);
}

CBassSpectralStage::~CBassSpectralStage() { FreeParts(); }

void CBassSpectralStage::FreeParts() {
  ModuleFreeFloats(m_Work);
  for (CDelayLine*& d : m_Dry) ModuleDelete(d);
  ModuleDelete(m_Generator);
  m_Active = false;
}

bool CBassSpectralStage::Init(int rate, int inChannels, int outChannels, int requestedBlock) {
  FreeParts();
  m_InChannels = inChannels;
  m_OutChannels = outChannels;
  m_RequestedBlock = requestedBlock;
  int internal = rate;
  int hop = 256;
  m_Frame = 512;
  m_Fft = 1024;
  m_BandSplit = false;
  m_BandSplitExtra = 0;
  if (rate == 96000 || rate == 192000) {
    internal = 48000;
    m_BandSplit = true;
    m_BandSplitExtra = 256;  // one hop
  } else if (rate == 11025 || rate == 8000) {
    hop = 64;
    m_Frame = 128;
    m_Fft = 512;
  } else if (rate == 22050 || rate == 16000) {
    hop = 128;
    m_Frame = 256;
    m_Fft = 512;
  }
  if (!SetUp(rate, internal, hop)) {
    FreeFrame();
    return false;
  }
  if (!Reconfigure()) {
    FreeParts();
    MarkFailed();
    return false;
  }
  return true;
}

bool CBassSpectralStage::Reconfigure() {
  FreeParts();
  m_Work = ModuleAllocFloats(2 * m_Lint);
  m_Generator = ModuleNew<CBassSpectralGenerator>();
  if (m_Work == nullptr || m_Generator == nullptr ||
      !m_Generator->Init(m_InternalRate, m_Fft, m_Frame, m_Lint, m_FullScale))
    return false;
  m_Generator->SetFrequency(m_Frequency);
  m_Generator->SetLevel(m_Level);
  for (int c = 0; c < m_InChannels; ++c) {
    m_Dry[c] = ModuleNew<CDelayLine>();
    if (m_Dry[c] == nullptr || !m_Dry[c]->Create(m_Lint, m_Lint)) return false;
  }
  m_Active = true;
  ResetFrame();
  return true;
}

void CBassSpectralStage::SetLevel(float level) {
  m_Level = level / 10.0f;
  if (m_Generator != nullptr) m_Generator->SetLevel(m_Level);
}

bool CBassSpectralStage::SetFrequency(int frequency) {
  const bool valid = frequency == 100 || frequency == 150 || frequency == 200 || frequency == 300 || frequency == 400;
  if (!valid) return false;
  m_Frequency = frequency;
  if (m_Generator != nullptr) m_Generator->SetFrequency(frequency);
  return true;
}

void CBassSpectralStage::ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) {
  if (!m_Active) {
    PassThroughOrDownmix(out, outCount, in, inCount, n, 2.0f);
    return;
  }
  for (int c = 0; c < outCount; ++c) {
    if (c < inCount) {
      std::memcpy(out[c], m_Dry[c]->Push(in[c], n), n * sizeof(float));
    } else {
      std::memset(out[c], 0, n * sizeof(float));
    }
  }
  AddHarmonics(out, outCount, in, inCount, n, m_Work, m_Work + m_Lint, m_StageGain, nullptr, m_Generator);
}

// ---- CBassEnhancerEffect ---------------------------------------------------------------

CBassEnhancerEffect::CBassEnhancerEffect(int rate, int requestedBlock, int inChannels, int outChannels,
                                         float fullScale) {
  m_TimeStage = ModuleNew<CBassHarmonicStage>(rate, requestedBlock, inChannels, outChannels, fullScale);
  m_SpectralStage = ModuleNew<CBassSpectralStage>(rate, requestedBlock, inChannels, outChannels, fullScale);
}

CBassEnhancerEffect::~CBassEnhancerEffect() {
  ModuleDelete(m_TimeStage);
  ModuleDelete(m_SpectralStage);
}

bool CBassEnhancerEffect::IsReady() const {
  return m_TimeStage != nullptr && m_SpectralStage != nullptr && m_TimeStage->IsReady() && m_SpectralStage->IsReady();
}

bool CBassEnhancerEffect::Configure(int rate, int inChannels, int outChannels, int requestedBlock) {
  if (m_TimeStage == nullptr || m_SpectralStage == nullptr) return false;
  const bool a = m_TimeStage->Init(rate, inChannels, outChannels, requestedBlock);
  const bool b = m_SpectralStage->Init(rate, inChannels, outChannels, requestedBlock);
  return a && b;
}

void CBassEnhancerEffect::SetLevel(LONG level) {
  m_Level = level;
  if (m_TimeStage != nullptr) m_TimeStage->SetLevel(static_cast<float>(level));
  if (m_SpectralStage != nullptr) m_SpectralStage->SetLevel(static_cast<float>(level));
}

void CBassEnhancerEffect::SetFrequency(LONG frequency) {
  // The setting is kept as given; the stages take only their five designed
  // cut-offs and keep the current one for anything else.
  m_Frequency = frequency;
  if (m_TimeStage != nullptr) m_TimeStage->SetFrequency(static_cast<int>(frequency));
  if (m_SpectralStage != nullptr) m_SpectralStage->SetFrequency(static_cast<int>(frequency));
}

void CBassEnhancerEffect::SetLevelF(float level) {
  m_LevelF = level;
  if (m_TimeStage != nullptr) m_TimeStage->SetLevel(level);
  if (m_SpectralStage != nullptr) m_SpectralStage->SetLevel(level);
}

void CBassEnhancerEffect::SetStageGain(float gain) {
  const float g = gain == 0.0f ? 1.0f : gain;
  if (m_TimeStage != nullptr) m_TimeStage->SetStageGain(g);
  if (m_SpectralStage != nullptr) m_SpectralStage->SetStageGain(g);
}

int CBassEnhancerEffect::Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels,
                                 ULONG frames) {
  CEffectModule* stage = nullptr;
  if (m_Stage == 0) stage = m_TimeStage;
  if (m_Stage == 1) stage = m_SpectralStage;
  if (stage == nullptr) return m_Stage == 0 || m_Stage == 1 ? 0 : static_cast<int>(m_Stage);
  return stage->ProcessPlanes(out, outChannels, in, inChannels, frames);
}

void CBassEnhancerEffect::Destroy() {
  CBassEnhancerEffect* self = this;
  ModuleDelete(self);
}
