// CFrameProcessor: hops, rate reduction and high-pass in front of every voice core.
#include "driver/voice/frame_processor.h"

CFrameProcessor::CFrameProcessor(ULONG inputRate, ULONG channels, float frameMs, float hopMs, BOOLEAN reducedRate,
                                 float fullScale)
    : m_HighPassOn(1),
      m_PostFilterOn(1),
      m_InputRate(inputRate),
      m_InternalRate(inputRate),
      m_Factor(1),
      m_FullScale(fullScale),
      m_Channels(static_cast<int>(channels)),
      m_Fill(0),
      m_Phase(0),
      m_Valid(true),
      m_Inputs{} {
  // Halving applies only to the 16000 Hz input of this system.
  if (reducedRate && inputRate == 16000) {
    m_InternalRate = inputRate / 2;
    m_Factor = 2;
  }
  if (m_Channels < 1) m_Channels = 1;
  if (m_Channels > kMaxChannels) m_Channels = kMaxChannels;
  m_H = static_cast<int>(static_cast<float>(inputRate) * hopMs / 1000.0f + 0.5f);
  m_Hop = m_H / m_Factor;
  m_N = static_cast<int>(static_cast<float>(m_InternalRate) * frameMs / 1000.0f + 0.5f);
  m_V = m_N - m_Hop;
  m_K = m_N / 2 + 1;
  if (m_H < 2 || m_Hop < 1 || m_V < 0) {
    m_Valid = false;
    return;
  }

  for (int c = 0; c < m_Channels; ++c) {
    Track(m_Blocks[c].Allocate(static_cast<size_t>(m_H)));
    m_HighPass[c].Init(m_InternalRate, CVoiceIirFilter::kHighPass);
  }
  Track(m_OutBlock.Allocate(static_cast<size_t>(m_H)));
  if (m_Factor == 2) {
    for (int c = 0; c < m_Channels; ++c) {
      Track(m_ReducedBlocks[c].Allocate(static_cast<size_t>(m_H)));
      m_AntiAlias[c].Init(inputRate, CVoiceIirFilter::kLowPass);
    }
    Track(m_ReducedOut.Allocate(static_cast<size_t>(m_H)));
    Track(m_Stuffed.Allocate(static_cast<size_t>(m_H)));
    m_AntiImage.Init(inputRate, CVoiceIirFilter::kLowPass);
  }
}

void CFrameProcessor::ProcessFrame(float*, float*, float*, float*) { m_Fill = 0; }

void CFrameProcessor::Process(ULONG n, float* out, const float* in0, const float* in1, const float* in2) {
  if (!m_Valid || out == nullptr) return;
  m_Inputs[0] = in0;
  m_Inputs[1] = in1;
  m_Inputs[2] = in2;
  ULONG remaining = n;
  ULONG d = static_cast<ULONG>(m_H - m_Fill);
  if (d > remaining) d = remaining;
  while (d > 0) {
    for (int c = 0; c < m_Channels; ++c) {
      float* block = m_Blocks[c].Get() + m_Fill;
      if (m_Inputs[c] != nullptr) {
        for (ULONG i = 0; i < d; ++i) block[i] = m_Inputs[c][i];
        m_Inputs[c] += d;
      } else {
        for (ULONG i = 0; i < d; ++i) block[i] = 0.0f;
      }
    }
    const float* produced = m_OutBlock.Get() + m_Fill;
    for (ULONG i = 0; i < d; ++i) out[i] = produced[i];
    out += d;
    m_Fill += static_cast<int>(d);
    remaining -= d;
    if (m_Fill >= m_H) RunHop();
    d = remaining < static_cast<ULONG>(m_H) ? remaining : static_cast<ULONG>(m_H);
  }
  m_Phase = static_cast<int>((static_cast<ULONG>(m_Phase) + n) % static_cast<ULONG>(m_H));
}

void CFrameProcessor::RunHop() {
  float* blocks[kMaxChannels] = {nullptr, nullptr, nullptr};
  if (m_Factor == 1) {
    for (int c = 0; c < m_Channels; ++c) {
      blocks[c] = m_Blocks[c].Get();
      if (m_HighPassOn) m_HighPass[c].Process(blocks[c], m_H, nullptr);
    }
    ProcessFrame(m_OutBlock.Get(), blocks[0], blocks[1], blocks[2]);
  } else {
    for (int c = 0; c < m_Channels; ++c) {
      float* full = m_Blocks[c].Get();
      float* reduced = m_ReducedBlocks[c].Get();
      m_AntiAlias[c].Process(full, m_H, nullptr);
      for (int j = 0; j < m_Hop; ++j) reduced[j] = full[2 * j];
      if (m_HighPassOn) m_HighPass[c].Process(reduced, m_Hop, nullptr);
      blocks[c] = reduced;
    }
    float* reducedOut = m_ReducedOut.Get();
    ProcessFrame(reducedOut, blocks[0], blocks[1], blocks[2]);
    float* stuffed = m_Stuffed.Get();
    for (int j = 0; j < m_H; ++j) stuffed[j] = 0.0f;
    for (int j = 0; j < m_Hop; ++j) stuffed[2 * j] = reducedOut[j];
    m_AntiImage.Process(stuffed, m_H, reducedOut);
    float* out = m_OutBlock.Get();
    for (int j = 0; j < m_H; ++j) out[j] = 2.0f * reducedOut[j];
  }
  // A core that forgot to rewind must not stall the framework.
  m_Fill = 0;
}
