// CArrayEchoCanceller: per-microphone echo cancellation, beamforming, combined post-filter.
#include "driver/voice/array_echo_canceller.h"

CArrayEchoCanceller::CArrayEchoCanceller(BOOLEAN endfire, LONG echoMode, ULONG rate, float frameMs, float hopMs,
                                         float nlmsMs, float spacingMm, BOOLEAN, float fullScale)
    // Never at the reduced rate.
    : CFrameProcessor(rate, 3, frameMs, hopMs, FALSE, fullScale),
      m_Endfire(endfire),
      m_pCancellers{nullptr, nullptr},
      m_pBeamformer(nullptr),
      m_EchoEstimator(frameMs, hopMs, m_InternalRate),
      m_TwoChannel(frameMs, hopMs, m_InternalRate),
      m_Geometry{m_N, m_Hop, m_V, m_K} {
  if (!m_Valid) return;
  for (CEchoCanceller*& canceller : m_pCancellers) {
    canceller = new (NonPagedPool, kVoiceCorePoolTag)
        CEchoCanceller(echoMode, rate, frameMs, hopMs, nlmsMs, FALSE, fullScale);
    if (canceller == nullptr || !canceller->IsValid()) {
      m_Valid = false;
      return;
    }
    canceller->m_HighPassOn = 0;
    canceller->m_PostFilterOn = 0;
  }
  const size_t h = static_cast<size_t>(m_Hop);
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  const size_t v = static_cast<size_t>(m_V > 0 ? m_V : 1);
  Track(m_ReferenceCopy.Allocate(h));
  Track(m_E0.Allocate(h));
  Track(m_E1.Allocate(h));
  if (endfire) {
    m_pBeamformer = new (NonPagedPool, kVoiceCorePoolTag)
        CEndfireBeamformer(rate, 8.0f, frameMs, hopMs, FALSE, spacingMm, fullScale);
  } else {
    m_pBeamformer = new (NonPagedPool, kVoiceCorePoolTag) CBroadsideBeamformer(rate, 8.0f, frameMs, hopMs, FALSE, fullScale);
  }
  if (m_pBeamformer == nullptr || !m_pBeamformer->IsValid() || m_pBeamformer->BinCount() != m_K) {
    m_Valid = false;
    return;
  }
  m_pBeamformer->m_PostFilterOn = 0;
  m_pBeamformer->m_HighPassOn = 0;
  Track(m_Window.Allocate(n));
  Track(m_KeptEcho.Allocate(v));
  Track(m_KeptE0.Allocate(v));
  Track(m_KeptBeam.Allocate(v));
  Track(m_Re.Allocate(n));
  Track(m_Im.Allocate(n));
  Track(m_EchoPower.Allocate(k));
  Track(m_E0Power.Allocate(k));
  Track(m_BeamPower.Allocate(k));
  Track(m_EchoGains.Allocate(k));
  Track(m_BeamGains.Allocate(k));
  Track(m_Tail.Allocate(v));
  if (!IsValid()) return;
  SetCriteria(1);
  MakeSqrtHannWindow(m_Window, m_V, m_N);
  m_PostFilterOn = 1;
}

CArrayEchoCanceller::~CArrayEchoCanceller() {
  delete m_pBeamformer;
  delete m_pCancellers[0];
  delete m_pCancellers[1];
}

bool CArrayEchoCanceller::IsValid() const {
  return CFrameProcessor::IsValid() && m_pCancellers[0] != nullptr && m_pCancellers[1] != nullptr &&
         m_pBeamformer != nullptr && m_EchoEstimator.IsValid() && m_TwoChannel.IsValid();
}

void CArrayEchoCanceller::SetEchoMode(LONG mode) {
  for (CEchoCanceller* canceller : m_pCancellers) {
    if (canceller != nullptr) canceller->SetEchoMode(mode);
  }
}

void CArrayEchoCanceller::SetCriteria(LONG criteria) {
  if (m_pBeamformer == nullptr) return;
  if (m_Endfire) {
    if (criteria == 0) {
      m_TwoChannel.m_TransientThreshold = 0.03f;
      m_TwoChannel.m_OmegaLow = 0.5f;
      m_TwoChannel.m_OmegaHigh = 1.2f;
    } else if (criteria == 2) {
      m_TwoChannel.m_TransientThreshold = 0.05f;
      m_TwoChannel.m_OmegaLow = 1.0f;
      m_TwoChannel.m_OmegaHigh = 2.0f;
    } else {
      m_TwoChannel.m_TransientThreshold = 0.04f;
      m_TwoChannel.m_OmegaLow = 0.8f;
      m_TwoChannel.m_OmegaHigh = 1.5f;
    }
    return;
  }
  auto* broadside = static_cast<CBroadsideBeamformer*>(m_pBeamformer);
  broadside->SetCriteria(criteria);
  broadside->m_OutputGainOn = criteria == 0 ? 0 : 1;
  m_TwoChannel.SetMcraParams(1, 32.0f, 0.1f);
  if (criteria == 0) {
    m_TwoChannel.m_TransientThreshold = 0.03f;
    m_TwoChannel.m_OmegaLow = 0.6f;
    m_TwoChannel.m_OmegaHigh = 1.8f;
    m_TwoChannel.m_LocalTransient = 0;
  } else {
    m_TwoChannel.m_TransientThreshold = 0.04f;
    m_TwoChannel.m_OmegaLow = 1.0f;
    m_TwoChannel.m_OmegaHigh = 2.0f;
    m_TwoChannel.m_LocalTransient = criteria == 2 ? 1 : 0;
  }
}

void CArrayEchoCanceller::ProcessFrame(float* out, float* reference, float* m0, float* m1) {
  const int h = m_Hop;
  float* referenceCopy = m_ReferenceCopy.Get();
  for (int n = 0; n < h; ++n) referenceCopy[n] = reference[n];
  // The first canceller pre-emphasises its inputs in place.
  m_pCancellers[0]->ProcessFrame(m_E0, reference, m0);
  m_pCancellers[1]->ProcessFrame(m_E1, referenceCopy, m1);
  m_pBeamformer->ProcessFrame(out, m_E0, m_E1);

  if (m_PostFilterOn) {
    WolaAnalyze(m_Geometry, m_Window, m_KeptEcho, m_pCancellers[0]->EchoEstimate(), m_Re, m_Im, m_EchoPower);
    WolaAnalyze(m_Geometry, m_Window, m_KeptE0, m_E0, m_Re, m_Im, m_E0Power);
    m_EchoEstimator.Feed(m_E0Power, m_EchoPower);
    m_EchoEstimator.GetGains(m_EchoGains);
    WolaAnalyze(m_Geometry, m_Window, m_KeptBeam, out, m_Re, m_Im, m_BeamPower);
    m_TwoChannel.Feed(m_BeamPower, m_pBeamformer->NoiseReferencePower());
    m_TwoChannel.GetGains(m_BeamGains);
    float* gains = m_BeamGains.Get();
    const float* echoGains = m_EchoGains.Get();
    for (int k = 0; k < m_K; ++k) {
      if (echoGains[k] < gains[k]) gains[k] = echoGains[k];
    }
    WolaSynthesize(m_Geometry, m_Window, gains, m_Re, m_Im, m_Tail, out);
    if (!m_Endfire) static_cast<CBroadsideBeamformer*>(m_pBeamformer)->ApplyOutputGain(out, m_BeamPower, h);
  }
  m_Fill = 0;
}
