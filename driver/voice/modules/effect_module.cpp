// The effect-module frame: block gathering, rate conversion and band split.
#include "driver/voice/modules/effect_module.h"

#include <cstring>

namespace {

// Third-order Butterworth, cutoff at the lower rate's Nyquist frequency (a0 = 1).
// Low- and high-pass share the denominator, so the zero-phase pair is power
// complementary: |LP|^2 + |HP|^2 = 1 and the band split adds back to the input.
constexpr float kLowPass2[4] = {0.16666667f, 0.5f, 0.5f, 0.16666667f};
constexpr float kHighPass2[4] = {0.16666667f, -0.5f, 0.5f, -0.16666667f};
constexpr float kDenominator2[4] = {1.0f, 0.0f, 0.33333334f, 0.0f};
constexpr float kLowPass4[4] = {0.031689342f, 0.09506803f, 0.09506803f, 0.031689342f};
constexpr float kHighPass4[4] = {0.44590291f, -1.3377087f, 1.3377087f, -0.44590291f};
constexpr float kDenominator4[4] = {1.0f, -1.4590291f, 0.91036898f, -0.19782519f};

}  // namespace

bool ModuleResamplingCoefficients(int factor, const float** lowPass, const float** highPass, const float** denominator) {
  if (factor == 2) {
    *lowPass = kLowPass2;
    *highPass = kHighPass2;
    *denominator = kDenominator2;
    return true;
  }
  if (factor == 4) {
    *lowPass = kLowPass4;
    *highPass = kHighPass4;
    *denominator = kDenominator4;
    return true;
  }
  return false;
}

// ---- CModuleResampler ------------------------------------------------------------------

bool CModuleResampler::Create(int /*inputRate*/, int /*outputRate*/, int /*direction*/, int factor) {
  Free();
  const float* lp = nullptr;
  const float* hp = nullptr;
  const float* a = nullptr;
  if (!ModuleResamplingCoefficients(factor, &lp, &hp, &a)) return false;
  m_Factor = factor;
  m_Work = ModuleAllocFloats(kWorkLength);
  if (m_Work == nullptr || !m_DecimationFilter.Create() || !m_InterpolationFilter.Create() ||
      !m_DecimationFilter.SetCoefficients(lp, 4, a, 4) || !m_InterpolationFilter.SetCoefficients(lp, 4, a, 4)) {
    Free();
    return false;
  }
  return true;
}

void CModuleResampler::Decimate(float* out, const float* in, int n) {
  m_DecimationFilter.Process(m_Work, in, n);
  for (int i = 0, j = 0; j < n; ++i, j += m_Factor) out[i] = m_Work[j];
}

void CModuleResampler::Interpolate(float* out, const float* in, int n) {
  const int total = n * m_Factor;
  std::memset(m_Work, 0, total * sizeof(float));
  for (int i = 0; i < n; ++i) m_Work[i * m_Factor] = in[i];
  m_InterpolationFilter.Process(out, m_Work, total);
  const float gain = static_cast<float>(m_Factor);
  for (int i = 0; i < total; ++i) out[i] *= gain;
}

void CModuleResampler::Reset() {
  m_DecimationFilter.Reset();
  m_InterpolationFilter.Reset();
}

void CModuleResampler::Free() {
  m_DecimationFilter.Free();
  m_InterpolationFilter.Free();
  ModuleFreeFloats(m_Work);
}

// ---- CEffectModule ---------------------------------------------------------------------

CEffectModule::CEffectModule(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale)
    : m_DeviceRate(rate),
      m_InChannels(inChannels),
      m_OutChannels(outChannels),
      m_FullScale(fullScale),
      m_RequestedBlock(requestedBlock) {}

CEffectModule::~CEffectModule() { FreeFrame(); }

void CEffectModule::FreeFrame() {
  for (int c = 0; c < kMaxChannels; ++c) {
    ModuleFreeFloats(m_Gather[c]);
    ModuleFreeFloats(m_Output[c]);
    ModuleFreeFloats(m_InternalIn[c]);
    ModuleFreeFloats(m_InternalOut[c]);
    ModuleFreeFloats(m_BandSplitBuffer[c]);
    ModuleDelete(m_BandSplitFilter[c]);
    ModuleDelete(m_Resampler[c]);
    ModuleDelete(m_HighBandDelayLine[c]);
  }
  m_SetupOk = false;
}

bool CEffectModule::SetUp(int deviceRate, int internalRate, int internalBlock) {
  FreeFrame();
  m_DeviceRate = deviceRate;
  m_InternalRate = internalRate;
  m_Lint = internalBlock;
  m_Phase = 0;
  m_Fill = 0;
  // Channel counts and block sizes beyond the frame's buffers are refused:
  // the module then passes its input through.
  if (m_InChannels < 1 || m_InChannels > kMaxChannels || m_OutChannels < 1 || m_OutChannels > kMaxChannels ||
      m_InChannels != m_OutChannels || deviceRate <= 0 || internalRate <= 0 || internalBlock <= 0 ||
      internalBlock > kMaxBlock) {
    m_L = 0;
    return false;
  }
  if (deviceRate > internalRate) {
    m_Relation = 1;
    m_M = deviceRate / internalRate;
    m_L = m_M * m_Lint;
  } else if (deviceRate < internalRate) {
    m_Relation = -1;
    m_M = internalRate / deviceRate;
    m_L = m_Lint / m_M;
  } else {
    m_Relation = 0;
    m_M = 1;
    m_L = m_Lint;
  }
  const float* lp = nullptr;
  const float* hp = nullptr;
  const float* a = nullptr;
  if (m_Relation != 0 && !ModuleResamplingCoefficients(m_M, &lp, &hp, &a)) return false;
  if (m_L <= 0 || m_L > kMaxBlock) return false;

  for (int c = 0; c < m_InChannels; ++c) {
    if ((m_Gather[c] = ModuleAllocFloats(m_L)) == nullptr) return false;
  }
  for (int c = 0; c < m_OutChannels; ++c) {
    if ((m_Output[c] = ModuleAllocFloats(m_L)) == nullptr) return false;
  }
  if (m_Relation != 0) {
    for (int c = 0; c < m_InChannels; ++c) {
      m_Resampler[c] = ModuleNew<CModuleResampler>();
      if (m_Resampler[c] == nullptr || !m_Resampler[c]->Create(deviceRate, internalRate, m_Relation, m_M)) return false;
    }
    if (m_BandSplit && m_Relation > 0) {
      for (int c = 0; c < m_InChannels; ++c) {
        m_BandSplitFilter[c] = ModuleNew<CZeroPhaseFilter>();
        if (m_BandSplitFilter[c] == nullptr || !m_BandSplitFilter[c]->Create() ||
            !m_BandSplitFilter[c]->SetCoefficients(hp, 4, a, 4))
          return false;
        if ((m_BandSplitBuffer[c] = ModuleAllocFloats(m_L)) == nullptr) return false;
      }
      if (!BuildHighBand()) return false;
    }
  }
  for (int c = 0; c < m_InChannels; ++c) {
    if ((m_InternalIn[c] = ModuleAllocFloats(m_Lint)) == nullptr) return false;
    if ((m_InternalOut[c] = ModuleAllocFloats(m_Lint)) == nullptr) return false;
  }
  m_SetupOk = true;
  return true;
}

bool CEffectModule::BuildHighBand() {
  // The high band waits for the low band's trip: decimation and
  // interpolation look-back (the split filter has the same look-back as the
  // decimation filter) plus the block routine's own delay at the device rate.
  m_HighBandDelay = CZeroPhaseFilter::kLookBack + m_BandSplitExtra * m_M;
  for (int c = 0; c < m_InChannels; ++c) {
    ModuleDelete(m_HighBandDelayLine[c]);
    m_HighBandDelayLine[c] = ModuleNew<CDelayLine>();
    if (m_HighBandDelayLine[c] == nullptr || !m_HighBandDelayLine[c]->Create(m_HighBandDelay, m_L)) return false;
  }
  return true;
}

bool CEffectModule::SetBandSplitDelay(int extraDelay) {
  if (extraDelay < 0) return false;
  if (extraDelay == m_BandSplitExtra) return true;
  m_BandSplitExtra = extraDelay;
  if (m_Relation > 0 && m_BandSplit && m_SetupOk) {
    if (!BuildHighBand()) {
      m_SetupOk = false;
      return false;
    }
  }
  return true;
}

void CEffectModule::ResetFrame() {
  for (int c = 0; c < kMaxChannels; ++c) {
    if (m_Gather[c] != nullptr) std::memset(m_Gather[c], 0, m_L * sizeof(float));
    if (m_Output[c] != nullptr) std::memset(m_Output[c], 0, m_L * sizeof(float));
    if (m_BandSplitFilter[c] != nullptr) m_BandSplitFilter[c]->Reset();
    if (m_HighBandDelayLine[c] != nullptr) m_HighBandDelayLine[c]->Reset();
    if (m_Resampler[c] != nullptr) m_Resampler[c]->Reset();
  }
  m_Phase = 0;
  m_Fill = 0;
}

void CEffectModule::InputStage() {
  for (int c = 0; c < m_InChannels; ++c) {
    if (m_Relation == 0) {
      std::memcpy(m_InternalIn[c], m_Gather[c], m_L * sizeof(float));
    } else if (m_Relation > 0) {
      m_Resampler[c]->Decimate(m_InternalIn[c], m_Gather[c], m_L);
      if (m_BandSplitFilter[c] != nullptr) m_BandSplitFilter[c]->Process(m_BandSplitBuffer[c], m_Gather[c], m_L);
    } else {
      m_Resampler[c]->Interpolate(m_InternalIn[c], m_Gather[c], m_L);
    }
  }
}

void CEffectModule::OutputStage() {
  for (int c = 0; c < m_OutChannels; ++c) {
    if (m_Relation == 0) {
      std::memcpy(m_Output[c], m_InternalOut[c], m_L * sizeof(float));
    } else if (m_Relation > 0) {
      m_Resampler[c]->Interpolate(m_Output[c], m_InternalOut[c], m_Lint);
      if (m_HighBandDelayLine[c] != nullptr) {
        const float* high = m_HighBandDelayLine[c]->Push(m_BandSplitBuffer[c], m_L);
        for (int i = 0; i < m_L; ++i) m_Output[c][i] += high[i];
      }
    } else {
      m_Resampler[c]->Decimate(m_Output[c], m_InternalOut[c], m_Lint);
    }
  }
}

int CEffectModule::Process(float* const* out, int outCount, float* const* in, int inCount, int frames) {
  if (frames <= 0 || in == nullptr || out == nullptr) return 0;
  if (!m_SetupOk || inCount != m_InChannels || outCount != m_OutChannels) {
    // Nothing to run: the input goes on as it came.
    const int n = inCount < outCount ? inCount : outCount;
    for (int c = 0; c < n; ++c) {
      if (out[c] != in[c]) std::memmove(out[c], in[c], frames * sizeof(float));
    }
    return 0;
  }
  const float* inCursor[kMaxChannels];
  float* outCursor[kMaxChannels];
  for (int c = 0; c < m_InChannels; ++c) inCursor[c] = in[c];
  for (int c = 0; c < m_OutChannels; ++c) outCursor[c] = out[c];
  const float denormalGuard = m_FullScale * 1e-10f;
  const int oldPhase = m_Phase;
  int remaining = frames;
  int n = m_L - m_Fill < remaining ? m_L - m_Fill : remaining;
  while (n > 0) {
    // Read this chunk's input before writing the same (in-place) positions.
    for (int c = 0; c < m_InChannels; ++c) {
      float* g = m_Gather[c] + m_Fill;
      for (int j = 0; j < n; ++j) g[j] = inCursor[c][j] + denormalGuard;
      inCursor[c] += n;
    }
    for (int c = 0; c < m_OutChannels; ++c) {
      std::memcpy(outCursor[c], m_Output[c] + m_Fill, n * sizeof(float));
      outCursor[c] += n;
    }
    m_Fill += n;
    if (m_Fill == m_L) {
      InputStage();
      ProcessBlock(m_InternalOut, m_OutChannels, m_InternalIn, m_InChannels, m_Lint);
      OutputStage();
      m_Fill = 0;
    }
    remaining -= n;
    n = remaining < m_L ? remaining : m_L;
  }
  m_Phase = (oldPhase + frames) % m_L;
  return (oldPhase + frames) / m_L;
}

int CEffectModule::ProcessPlanes(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels,
                                 ULONG frames) {
  if (inChannels > kMaxChannels || outChannels > kMaxChannels || frames > 0x7FFFFFFF) return 0;
  return Process(out, static_cast<int>(outChannels), in, static_cast<int>(inChannels), static_cast<int>(frames));
}
