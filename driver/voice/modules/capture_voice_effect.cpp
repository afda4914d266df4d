// Effect module C: harmonic exciter and presence shelf.
#include "driver/voice/modules/capture_voice_effect.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Fourth-order band-pass (-3 dB near 3.5 and 12.5 kHz) and first-order
// bilinear high-pass at 12 kHz, per rate row (a0 = 1).
struct ExciterRow {
  int rate;
  float bp_b[5];
  float bp_a[5];
  float hp_b0;
  float hp_a1;
};

const ExciterRow kExciterRows[] = {
    {32000, {0.31178033f, 1e-15f, -0.61105901f, -1e-15f, 0.31178033f},
     {1.0f, -1e-15f, -0.067549802f, 1e-15f, 0.31771627f}, 0.29289323f, 0.41421357f},
    {44100, {0.19287792f, -0.0092121083f, -0.36261925f, -0.0092121083f, 0.19287792f},
     {1.0f, -1.2433923f, 0.96296889f, -0.59902936f, 0.3506912f}, 0.46521556f, 0.069568887f},
    {48000, {0.16963324f, -0.011549674f, -0.31259364f, -0.011549674f, 0.16963324f},
     {1.0f, -1.5188876f, std::bit_cast<float>(0x3FA61821u), -0.7910471f, 0.36967155f}, 0.5f, 0.0f},
    {96000, {0.058966827f, -0.026138762f, -0.065344274f, -0.026138762f, 0.058966827f},
     {1.0f, -2.996115f, 3.6852694f, -2.2316375f, 0.57366812f}, 0.70710677f, -0.41421357f},
    {192000, {0.023318185f, -0.03351127f, 0.020408958f, -0.03351127f, 0.023318185f},
     {1.0f, -3.5919051f, 4.9516721f, -3.1103487f, 0.75286061f}, 0.83408934f, -0.66817862f},
};

// The row designed nearest to the rate, so 88200 Hz takes the 96000 Hz row
// rather than one designed for twice its rate.
const ExciterRow& RowForRate(int rate) {
  const ExciterRow* best = &kExciterRows[0];
  for (const ExciterRow& row : kExciterRows) {
    if (std::abs(row.rate - rate) < std::abs(best->rate - rate)) best = &row;
  }
  return *best;
}

constexpr float kShelfLowGain = 0.25f;

}  // namespace

CCaptureVoiceEffect::CCaptureVoiceEffect(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale)
    : CEffectModule(rate, requestedBlock, inChannels, outChannels, fullScale) {
  SetExcite(kDefaultExcite);
  Configure(rate, inChannels, outChannels, requestedBlock);
}

CCaptureVoiceEffect::~CCaptureVoiceEffect() { FreeParts(); }

bool CCaptureVoiceEffect::Configure(int rate, int inChannels, int outChannels, int requestedBlock) {
  FreeParts();
  m_InChannels = inChannels;
  m_OutChannels = outChannels;
  m_RequestedBlock = requestedBlock;
  if (!SetUp(rate, rate, requestedBlock)) {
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

void CCaptureVoiceEffect::FreeParts() {
  for (Channel& ch : m_Channels) {
    ModuleFreeFloats(ch.harmonic);
    ModuleFreeFloats(ch.shelf);
    ModuleDelete(ch.bandPass);
    ModuleDelete(ch.highPass);
    ModuleDelete(ch.shelfFilter);
    ModuleDelete(ch.pathDelay);
    ModuleDelete(ch.dryDelay);
  }
  m_Active = false;
}

bool CCaptureVoiceEffect::Reconfigure() {
  FreeParts();
  if (m_InternalRate >= 32000) {
    const ExciterRow& row = RowForRate(m_InternalRate);
    const float hpB[2] = {row.hp_b0, -row.hp_b0};
    const float hpA[2] = {1.0f, row.hp_a1};
    const int excited = m_InChannels < 2 ? m_InChannels : 2;
    for (int c = 0; c < m_InChannels; ++c) {
      Channel& ch = m_Channels[c];
      if (c < excited) {
        ch.harmonic = ModuleAllocFloats(m_Lint);
        ch.shelf = ModuleAllocFloats(m_Lint);
        ch.bandPass = ModuleNew<CZeroPhaseFilter>();
        ch.highPass = ModuleNew<CZeroPhaseFilter>();
        ch.shelfFilter = ModuleNew<CZeroPhaseFilter>();
        ch.dryDelay = ModuleNew<CDelayLine>();
        ch.pathDelay = ModuleNew<CDelayLine>();
        if (ch.harmonic == nullptr || ch.shelf == nullptr || ch.bandPass == nullptr || ch.highPass == nullptr ||
            ch.shelfFilter == nullptr || ch.dryDelay == nullptr || ch.pathDelay == nullptr)
          return false;
        if (!ch.bandPass->Create() || !ch.highPass->Create() || !ch.shelfFilter->Create() ||
            !ch.bandPass->SetCoefficients(row.bp_b, 5, row.bp_a, 5) || !ch.highPass->SetCoefficients(hpB, 2, hpA, 2) ||
            !ch.dryDelay->Create(CZeroPhaseFilter::kLookBack, m_Lint) ||
            !ch.pathDelay->Create(kLatency - CZeroPhaseFilter::kLookBack, m_Lint))
          return false;
      } else {
        ch.pathDelay = ModuleNew<CDelayLine>();
        if (ch.pathDelay == nullptr || !ch.pathDelay->Create(kLatency, m_Lint)) return false;
      }
    }
    m_Active = true;
    SetExcite(m_Excite);  // the shelf corner follows the new rate
  }
  ResetFrame();
  for (Channel& ch : m_Channels) {
    if (ch.bandPass != nullptr) ch.bandPass->Reset();
    if (ch.highPass != nullptr) ch.highPass->Reset();
    if (ch.shelfFilter != nullptr) ch.shelfFilter->Reset();
    if (ch.pathDelay != nullptr) ch.pathDelay->Reset();
    if (ch.dryDelay != nullptr) ch.dryDelay->Reset();
  }
  return true;
}

void CCaptureVoiceEffect::LoadShelf() {
  const float b[2] = {m_ShelfB0, m_ShelfB1};
  const float a[2] = {1.0f, m_ShelfA1};
  for (int c = 0; c < 2; ++c) {
    if (m_Channels[c].shelfFilter != nullptr) {
      m_Channels[c].shelfFilter->SetCoefficients(b, 2, a, 2);
      m_Channels[c].shelfFilter->Reset();
    }
  }
}

void CCaptureVoiceEffect::SetExcite(LONG v) {
  m_Excite = v;
  // From 30 on the shelf corner (12000 - 400 v Hz) reaches 0 Hz and below,
  // which puts its pole on or outside the unit circle: larger amounts act as
  // the largest that keeps the shelf stable.
  const int x = v < 0 ? 0 : (v > kExciteMax ? kExciteMax : static_cast<int>(v));
  m_ExciteOn = x > 0;
  if (!m_ExciteOn) {
    m_HarmonicGain = 0.0f;
    return;
  }
  m_HarmonicGain = std::pow(10.0f, (2.0f * x - 8.0f) / 20.0f);
  m_ShelfGain = std::pow(10.0f, 1.2f * x / 20.0f);
  const float rate = static_cast<float>(m_DeviceRate > 0 ? m_DeviceRate : 48000);
  const float corner = 12000.0f - 400.0f * x;
  const float w = 2.0f * 3.14159265f * corner / rate;
  const float t = std::tan(w / 2.0f);
  const float alpha = (t - 1.0f) / (t + 1.0f);
  m_ShelfB0 = ((1.0f - alpha) + kShelfLowGain * (1.0f + alpha)) / 2.0f;
  m_ShelfB1 = ((alpha - 1.0f) + kShelfLowGain * (1.0f + alpha)) / 2.0f;
  m_ShelfA1 = alpha;
  LoadShelf();
}

void CCaptureVoiceEffect::ExciteChannel(Channel& ch, float* y, const float* x, int n) {
  float* h = ch.harmonic;
  ch.bandPass->Process(h, x, n);
  for (int i = 0; i < n; ++i) h[i] = std::fabs(h[i]);
  ch.highPass->Process(h, h, n);
  const float* dry = ch.dryDelay->Push(x, n);
  float* s = ch.shelf;
  if (m_ExciteOn) {
    ch.shelfFilter->Process(s, x, n);
    for (int i = 0; i < n; ++i) s[i] = m_ShelfGain * s[i] + dry[i];
  } else {
    std::memcpy(s, dry, n * sizeof(float));
  }
  const float* e = ch.pathDelay->Push(s, n);
  for (int i = 0; i < n; ++i) y[i] = m_HarmonicGain * h[i] + e[i];
}

void CCaptureVoiceEffect::ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) {
  if (!m_Active) {
    for (int c = 0; c < outCount; ++c) {
      if (c < inCount) {
        std::memcpy(out[c], in[c], n * sizeof(float));
      } else {
        std::memset(out[c], 0, n * sizeof(float));
      }
    }
    return;
  }
  const int excited = inCount < 2 ? inCount : 2;
  for (int c = 0; c < excited; ++c) ExciteChannel(m_Channels[c], out[c], in[c], n);
  for (int c = excited; c < inCount && c < outCount; ++c) {
    std::memcpy(out[c], m_Channels[c].pathDelay->Push(in[c], n), n * sizeof(float));
  }
}

void CCaptureVoiceEffect::Destroy() {
  CCaptureVoiceEffect* self = this;
  ModuleDelete(self);
}
