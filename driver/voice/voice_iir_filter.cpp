// CVoiceIirFilter: fixed-table direct-form I filters of the voice cores.
#include "driver/voice/voice_iir_filter.h"

namespace {

// Third-order high-pass, about -4.3 dB at 100 Hz and flat from 300 Hz.
const float kHighPass16kB[] = {0.965463221f, -2.89598775f, 2.89598775f, -0.965463221f};
const float kHighPass16kA[] = {1.0f, -2.92930365f, 2.86147904f, -0.93211925f};
const float kHighPass8kB[] = {0.932130456f, -2.79483914f, 2.79483914f, -0.932130456f};
const float kHighPass8kA[] = {1.0f, -2.85788584f, 2.72718596f, -0.868867218f};
// Ninth-order low-pass at 16000 Hz: passes to 3.5 kHz, about -29 dB at 4 kHz.
const float kLowPassB[] = {0.000301138061f, 0.00271024276f, 0.010840971f, 0.0252955984f, 0.0379433967f,
                           0.0379433967f,   0.0252955984f,  0.010840971f, 0.00271024276f, 0.000301138061f};
const float kLowPassA[] = {1.0f,         -3.76990128f, 8.61841202f, -13.6566095f, 16.2446671f,
                           -14.8036385f, 10.3126736f,  -5.32420397f, 1.87801564f, -0.365343899f};

}  // namespace

void CVoiceIirFilter::Init(ULONG rate, int kind) {
  if (kind == kLowPass) {
    Init(kLowPassB, 10, kLowPassA, 10);
  } else if (rate == 16000) {
    Init(kHighPass16kB, 4, kHighPass16kA, 4);
  } else {
    Init(kHighPass8kB, 4, kHighPass8kA, 4);
  }
}

void CVoiceIirFilter::Init(const float* b, int nb, const float* a, int na) {
  m_Nb = nb < 0 ? 0 : (nb > kMaxCoefficients ? kMaxCoefficients : nb);
  m_Na = na < 0 ? 0 : (na > kMaxCoefficients ? kMaxCoefficients : na);
  for (int i = 0; i < kMaxCoefficients; ++i) {
    m_B[i] = i < m_Nb ? b[i] : 0.0f;
    m_A[i] = i < m_Na ? a[i] : 0.0f;
  }
  Reset();
}

void CVoiceIirFilter::Reset() {
  for (int i = 0; i < kMaxCoefficients; ++i) {
    m_X[i] = 0.0f;
    m_Y[i] = 0.0f;
  }
  m_Xi = 0;
  m_Yi = 0;
}

void CVoiceIirFilter::Process(float* input, int n, float* output) {
  if (output == nullptr) output = input;
  if (m_Nb == 0) {
    if (output != input) {
      for (int i = 0; i < n; ++i) output[i] = input[i];
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    m_Xi = m_Xi == 0 ? m_Nb - 1 : m_Xi - 1;
    m_X[m_Xi] = input[i];
    float acc = 0.0f;
    int slot = m_Xi;
    for (int j = 0; j < m_Nb; ++j) {
      acc += m_B[j] * m_X[slot];
      slot = slot + 1 == m_Nb ? 0 : slot + 1;
    }
    if (m_Na > 1) {
      // m_Yi holds y[n-1]; walking forwards gives y[n-2], ...
      slot = m_Yi;
      for (int j = 1; j < m_Na; ++j) {
        acc -= m_A[j] * m_Y[slot];
        slot = slot + 1 == m_Na - 1 ? 0 : slot + 1;
      }
      m_Yi = m_Yi == 0 ? m_Na - 2 : m_Yi - 1;
      m_Y[m_Yi] = acc;
    }
    output[i] = acc;
  }
}
