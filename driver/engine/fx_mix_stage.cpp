// CFxMixStage: set-up, the per-pass link pulls, the 3D cross-feed and the
// rate converters.
#include "driver/engine/fx_mix_stage.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/resampler_tables.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Converter geometry, in input samples. The by-2 filters reach 35 samples
// back (interpolation) and 70 (decimation: 35 on each side of a centre that
// trails the newest input by 34); the polyphase rows 20 and 24 taps.
constexpr ULONG kPolyUpPhases = 160;   // 44100 -> 48000: phase step 147 of 160
constexpr ULONG kPolyUpStep = 147;
constexpr ULONG kPolyUpTaps = 20;
constexpr ULONG kPolyDownPhases = 147;  // 48000 -> 44100: 13 of 147 past one whole sample
constexpr ULONG kPolyDownStep = 13;
constexpr ULONG kPolyDownTaps = 22;     // the rows' last two taps are 0
// The longest pass of any tier (192000 Hz: 1024 frames); the by-2
// converters make at most half as many outputs (or take half as many inputs).
constexpr ULONG kMaxConverterFrames = 1024;
constexpr ULONG kMaxHalfFrames = kMaxConverterFrames / 2;

// Stage block lengths: 128 frames per 44100 Hz block for the lower tiers,
// 256 per 48000 Hz block (twice the engine block, so a 44100 Hz bus can run
// its 48000 Hz tier for two blocks' worth when its FIFO runs low) above.
ULONG BlockLengthFor(ULONG rate) { return rate <= 44100 ? rate * 128 / 44100 : rate * 256 / 48000; }

bool IsTierRate(ULONG rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

void Store(float* out, const float* in, ULONG n, bool add) {
  if (add) {
    for (ULONG i = 0; i < n; ++i) out[i] += in[i];
  } else {
    std::memcpy(out, in, n * sizeof(float));
  }
}

// y[j] += c (a[j] + b[j]) for j < n: four outputs per step, so the step
// runs as one vector operation; the order of the sums per output is fixed.
void AccumulatePairs(float* __restrict y, const float* __restrict a, const float* __restrict b, float c,
                     size_t n) {
  size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    y[j] += c * (a[j] + b[j]);
    y[j + 1] += c * (a[j + 1] + b[j + 1]);
    y[j + 2] += c * (a[j + 2] + b[j + 2]);
    y[j + 3] += c * (a[j + 3] + b[j + 3]);
  }
  for (; j < n; ++j) y[j] += c * (a[j] + b[j]);
}

bool SelectAll(const CFxNodeLink*) { return true; }
bool SelectPlain2D(const CFxNodeLink* l) { return l->ClassA == 0 && l->ClassB == 0; }
bool SelectLate2D(const CFxNodeLink* l) { return l->ClassA == 0 && l->ClassB != 0; }
bool SelectBZero(const CFxNodeLink* l) { return l->ClassB == 0; }
bool SelectBSet(const CFxNodeLink* l) { return l->ClassB != 0; }
bool SelectASet(const CFxNodeLink* l) { return l->ClassA != 0; }

}  // namespace

const float CFxMixStage::kHalfBand[kHalfBandPairs] = {
    -6.45986e-6f, 4.39220e-5f,  -1.44555e-4f, 3.63999e-4f,  -7.84948e-4f, 1.52267e-3f,
    -2.73014e-3f, 4.60334e-3f,  -7.38883e-3f, 1.13980e-2f,  -1.70379e-2f, 2.48793e-2f,
    -3.58130e-2f, 5.14326e-2f,  -7.50922e-2f, 0.115523f,    -0.204927f,   0.634159f,
};

CFxMixStage::CFxMixStage()
    : m_Engine(nullptr),
      m_Settings(nullptr),
      m_Kind(0),
      m_Rate(0),
      m_Block(0),
      m_Frames(0),
      m_CrossFeedLength(0),
      m_Active(0),
      m_ReadActive(0),
      m_Work(nullptr),
      m_WorkBytes(0),
      m_Left(nullptr),
      m_Right(nullptr),
      m_FifoL(nullptr),
      m_FifoR(nullptr),
      m_Pairs{nullptr, nullptr, nullptr},
      m_Written(0),
      m_PrevWritten(0),
      m_LinkCount(0),
      m_Prepared(0),
      m_InPos(0),
      m_Phase(0),
      m_FifoFill(0),
      m_FifoLive(0),
      m_HistoryLive(0),
      m_FifoUnderruns(0),
      m_FifoOverruns(0),
      m_BoundL(nullptr),
      m_BoundR(nullptr),
      m_DelayL{},
      m_DelayR{},
      m_MemoryL(0.0f),
      m_MemoryR(0.0f),
      m_RingIndex(0),
      m_CoefA(0.0f),
      m_CoefB(0.0f),
      m_FadeIn{},
      m_FadeOut{},
      m_Gain(1.0f) {
  InitializeListHead(&m_Links);
}

CFxMixStage* CFxMixStage::Create() {
  void* memory = AlignedNew(sizeof(CFxMixStage));
  if (memory == nullptr) return nullptr;
  return new (memory) CFxMixStage();
}

CFxMixStage::~CFxMixStage() {
  // Links normally go before their stage (a node lets go of its link when
  // it is released); any left behind must not reach back into freed memory.
  while (!IsListEmpty(&m_Links)) {
    CFxNodeLink* link = CFxNodeLink::FromEntry(m_Links.Flink);
    UnlinkNode(link);
  }
  AlignedPoolFree(m_Work);
}

// ---- Set-up ----------------------------------------------------------------------

HRESULT CFxMixStage::InitStage(ULONG rate, CFxMixStage* pair1, CFxMixStage* pair2, CFxMixStage* pair3,
                               CWdmDriverContext* engine, ULONG kind) {
  if (!IsTierRate(rate) || engine == nullptr || m_Work != nullptr) return E_INVALIDARG;
  m_Engine = engine;
  m_Settings = engine->Settings;
  m_Kind = kind;
  m_Rate = rate;
  m_Block = BlockLengthFor(rate);
  m_CrossFeedLength = rate == 11025 ? 2 : rate == 22050 ? 5 : 10;
  m_Pairs[0] = pair1;
  m_Pairs[1] = pair2;
  m_Pairs[2] = pair3;

  const bool fifo = rate == 44100 || rate == 48000;
  const SIZE_T bytes = static_cast<SIZE_T>(m_Block) * 8 + kHistory * 8 + (fifo ? kFifoFrames * 8 : 0);
  m_Work = AlignedPoolAlloc(bytes);
  if (m_Work == nullptr) return E_OUTOFMEMORY;
  std::memset(m_Work, 0, bytes);
  m_WorkBytes = bytes;
  float* base = static_cast<float*>(m_Work);
  m_Left = base + kHistory;
  m_Right = m_Left + m_Block + kHistory;
  if (fifo) {
    m_FifoL = m_Right + m_Block;
    m_FifoR = m_FifoL + kFifoFrames;
  }
  // The ramps are handed to mix inputs at set-up, before the first pass.
  for (ULONG i = 0; i < kRampLength; ++i) {
    m_FadeIn[i] = static_cast<float>(i) / static_cast<float>(kRampLength);
    m_FadeOut[i] = static_cast<float>(kRampLength - i) / static_cast<float>(kRampLength);
  }
  BindPlanes(m_Left, m_Right);
  return S_OK;
}

void CFxMixStage::SetSpeakerMode(ULONG speakerConfig) {
  const ULONG code = speakerConfig & 0xFF;
  LONG active = (code >= 2 && code <= 7) || code == 19 || code == 20 ? 1 : 0;
  if (m_Settings != nullptr && LoadWord(m_Settings->VoiceEffectsEnable) != 0) active = 0;
  m_Active = active;
}

void CFxMixStage::BindPlanes(float* left, float* right) {
  m_BoundL = left;
  m_BoundR = right;
}

void CFxMixStage::Prepare() {
  std::memset(m_DelayL, 0, sizeof(m_DelayL));
  std::memset(m_DelayR, 0, sizeof(m_DelayR));
  m_MemoryL = 0.0f;
  m_MemoryR = 0.0f;
  m_RingIndex = 0;
  m_Gain = 1.0f;
  if (m_Rate == 11025) {
    m_CoefA = -955.0f / 4096.0f;
    m_CoefB = 1241.0f / 4096.0f;
  } else if (m_Rate == 22050) {
    m_CoefA = -523.0f / 4096.0f;
    m_CoefB = 680.0f / 4096.0f;
  } else {
    m_CoefA = -271.0f / 4096.0f;
    m_CoefB = 352.0f / 4096.0f;
  }
  for (ULONG i = 0; i < kRampLength; ++i) {
    m_FadeIn[i] = static_cast<float>(i) / static_cast<float>(kRampLength);
    m_FadeOut[i] = static_cast<float>(kRampLength - i) / static_cast<float>(kRampLength);
  }
}

void CFxMixStage::PostFilter3D() {
  if (m_BoundL == nullptr || m_BoundR == nullptr || m_CrossFeedLength == 0) return;
  float* l = m_BoundL;
  float* r = m_BoundR;
  ULONG i = m_RingIndex;
  float d = m_MemoryL;
  float c = m_MemoryR;
  for (ULONG j = 0; j < m_Frames; ++j) {
    // Each side gets a one-pole filtered copy of the other side's output
    // from one cross-feed length ago.
    d = d + m_CoefA * m_DelayR[i] - d * m_CoefB;
    l[j] += d;
    const float oldLeft = m_DelayL[i];
    m_DelayL[i] = l[j];
    c = c + m_CoefA * oldLeft - c * m_CoefB;
    r[j] += c;
    m_DelayR[i] = r[j];
    if (++i >= m_CrossFeedLength) i = 0;
  }
  m_RingIndex = i;
  m_MemoryL = d;
  m_MemoryR = c;
}

// ---- Links -------------------------------------------------------------------------

HRESULT CFxMixStage::LinkNode(CFxMixStage* stage, IStreamSource* node, ULONG classA, ULONG classB) {
  if (stage == nullptr || node == nullptr) return E_INVALIDARG;
  CFxNodeLink* link = CFxNodeLink::Create();
  if (link == nullptr) return E_OUTOFMEMORY;
  InitLink(link, stage, node, classA, classB);
  InsertHeadList(&stage->m_Links, &link->Entry.List);
  ++stage->m_LinkCount;
  // Held across the hand-over: a node that does not keep the link lets it go
  // (and off the list) here.
  link->AddRef();
  const HRESULT hr = node->AttachSink(link);
  link->Release();
  return hr;
}

void CFxMixStage::UnlinkNode(CFxNodeLink* link) {
  RemoveEntryList(&link->Entry.List);
  InitializeListHead(&link->Entry.List);
  link->Owner = nullptr;
  if (m_LinkCount > 0) --m_LinkCount;
}

void CFxMixStage::PullLinks(bool (*select)(const CFxNodeLink*), ULONG pass) {
  LIST_ENTRY* entry = m_Links.Flink;
  while (entry != &m_Links) {
    LIST_ENTRY* next = entry->Flink;
    CFxNodeLink* link = CFxNodeLink::FromEntry(entry);
    if (select(link)) PullOne(link, pass);
    entry = next;
  }
}

void CFxMixStage::PullOne(CFxNodeLink* link, ULONG pass) {
  if (!link->Enabled() || link->Source == nullptr) return;
  IStreamSource* node = link->Source;
  CFxMixStage* p1 = m_Pairs[0];
  CFxMixStage* p2 = m_Pairs[1];
  CFxMixStage* p3 = m_Pairs[2];
  const ULONG n = m_Frames;
  if (p1 != nullptr && p2 != nullptr && p3 != nullptr) {
    node->AddEight(m_Left, m_Right, &m_Written, p2->m_Left, p2->m_Right, &p2->m_Written, p1->m_Left, p1->m_Right,
                   &p1->m_Written, p3->m_Left, p3->m_Right, &p3->m_Written, n, pass);
  } else if (p1 != nullptr && p2 != nullptr) {
    node->AddSix(m_Left, m_Right, &m_Written, p2->m_Left, p2->m_Right, &p2->m_Written, p1->m_Left, p1->m_Right,
                 &p1->m_Written, n, pass);
  } else if (p1 != nullptr) {
    node->AddQuad(m_Left, m_Right, &m_Written, p1->m_Left, p1->m_Right, &p1->m_Written, n, pass);
  } else {
    node->AddStereo(m_Left, m_Right, &m_Written, n, pass);
  }
}

// ---- Passes ------------------------------------------------------------------------

void CFxMixStage::ClearWritten() {
  m_Written = 0;
  for (CFxMixStage* pair : m_Pairs) {
    if (pair != nullptr) pair->m_Written = 0;
  }
}

void CFxMixStage::ApplyFocus() {
  CFxMixStage* centre = m_Pairs[1];
  if (m_Settings == nullptr || centre == nullptr || !centre->m_Written) return;
  if (LoadWord(m_Settings->VoiceDefault1) == 0) return;
  const float boost = std::pow(10.0f, static_cast<float>(LoadWord(m_Settings->VoiceDefault4)) / 2000.0f);
  for (ULONG i = 0; i < centre->m_Frames; ++i) centre->m_Left[i] *= boost;
}

// The engine always mixes in float (its FloatMixing word is set once, to 1),
// so the planes never hold 32-bit integers to convert here.
void CFxMixStage::ProcessStage(ULONG flags, ULONG frames) {
  if (m_Work == nullptr) return;
  if (frames > m_Block) frames = m_Block;
  m_Frames = frames;
  for (CFxMixStage* pair : m_Pairs) {
    if (pair != nullptr) pair->m_Frames = frames < pair->m_Block ? frames : pair->m_Block;
  }

  if (flags & kStageNewPass) {
    ClearWritten();
    if (!m_Prepared) {
      Prepare();
      for (CFxMixStage* pair : m_Pairs) {
        if (pair != nullptr) pair->Prepare();
      }
      m_Prepared = 1;
    }
  }

  if (flags & kStage3DPass) {
    PullLinks(SelectAll, 1);
    const ULONG wroteNow = m_Written;
    CFxMixStage* p1 = m_Pairs[0];
    if (m_Active && (wroteNow || m_PrevWritten)) {
      // The pass after the last 3D source stopped still runs the filter, so
      // its tail rings out instead of stopping dead.
      if (!wroteNow) {
        std::memset(m_Left, 0, frames * sizeof(float));
        std::memset(m_Right, 0, frames * sizeof(float));
      }
      // Pair 1 is cleared on its own written flag, not the master's: after a
      // master-only write the filter would otherwise run over pair 1's stale
      // planes from an earlier block.
      if (p1 != nullptr && !p1->m_Written) {
        std::memset(p1->m_Left, 0, p1->m_Frames * sizeof(float));
        std::memset(p1->m_Right, 0, p1->m_Frames * sizeof(float));
      }
      PostFilter3D();
      m_Written = 1;
      if (p1 != nullptr) {
        p1->PostFilter3D();
        p1->m_Written = 1;
      }
    }
    m_PrevWritten = wroteNow;
  }

  if (flags & kStage2DPass) {
    PullLinks(SelectPlain2D, 0);
    PullLinks(SelectLate2D, 0);
    ApplyFocus();
  }

  if (flags & kStageNodePass) {
    if (m_Kind != 0) {
      PullLinks(SelectBZero, 0);
      PullLinks(SelectBSet, 0);
      if (m_Kind == 3) ApplyFocus();
    } else {
      PullLinks(SelectASet, 0);
    }
  }
}

ULONG CFxMixStage::ReadStage(float* outL, float* outR, PULONG written, ULONG frames) {
  if (m_Work == nullptr || written == nullptr) return 0;
  if (m_Written) CopyOut(outL, outR, written, frames);
  // A switch of the cross-feed since the last read clears what it leaves
  // behind: the whole work buffer when it went off, the histories when on.
  const LONG active = m_Active;
  if (active != m_ReadActive) {
    if (active == 0) {
      std::memset(m_Work, 0, m_WorkBytes);
    } else {
      std::memset(m_Left - kHistory, 0, kHistory * sizeof(float));
      std::memset(m_Right - kHistory, 0, kHistory * sizeof(float));
    }
    m_ReadActive = active;
  }
  return m_Block;
}

void CFxMixStage::CopyOut(float* outL, float* outR, PULONG written, ULONG frames) {
  const ULONG n = frames < m_Frames ? frames : m_Frames;
  const bool add = *written != 0;
  const bool focus = m_Kind == 1 && m_Settings != nullptr && LoadWord(m_Settings->VoiceDefault1) != 0;
  if (focus) {
    for (ULONG i = 0; i < n; ++i) {
      const float l = m_Left[i] * 10.0f;
      const float r = m_Right[i] * 10.0f;
      outL[i] = add ? outL[i] + l : l;
      outR[i] = add ? outR[i] + r : r;
    }
  } else {
    Store(outL, m_Left, n, add);
    Store(outR, m_Right, n, add);
  }
  if (!add && frames > n) {
    std::memset(outL + n, 0, (frames - n) * sizeof(float));
    std::memset(outR + n, 0, (frames - n) * sizeof(float));
  }
  *written = 1;
}

void CFxMixStage::ReadPlanes(float* outL, float* outR, ULONG frames) {
  ULONG n = 0;
  if (m_Work != nullptr && m_Written) {
    n = frames < m_Frames ? frames : m_Frames;
    std::memcpy(outL, m_Left, n * sizeof(float));
    std::memcpy(outR, m_Right, n * sizeof(float));
  }
  if (frames > n) {
    std::memset(outL + n, 0, (frames - n) * sizeof(float));
    std::memset(outR + n, 0, (frames - n) * sizeof(float));
  }
}

void CFxMixStage::ReadPlanesReset(int reset, float* outL, float* outR, ULONG frames) {
  ReadPlanes(outL, outR, frames);
  if (reset) ClearWritten();
}

// ---- Rate converters ---------------------------------------------------------------

bool CFxMixStage::PrepareSource() {
  if (m_Work == nullptr) return false;
  if (m_Written) return true;
  if (m_HistoryLive == 0) return false;
  // Silent this pass, but the history still holds the end of the last
  // sound: convert zeros so the filter tail comes out.
  std::memset(m_Left, 0, m_Frames * sizeof(float));
  std::memset(m_Right, 0, m_Frames * sizeof(float));
  return true;
}

void CFxMixStage::ShiftHistory(ULONG frames, bool live) {
  std::memmove(m_Left - kHistory, m_Left + frames - kHistory, kHistory * sizeof(float));
  std::memmove(m_Right - kHistory, m_Right + frames - kHistory, kHistory * sizeof(float));
  if (live) {
    m_HistoryLive = kHistory;
  } else {
    m_HistoryLive = m_HistoryLive > frames ? m_HistoryLive - frames : 0;
  }
}

int CFxMixStage::Upsample2(CFxMixStage* target) {
  if (target == nullptr || target->m_Work == nullptr || !PrepareSource()) return 0;
  ULONG n = m_Frames;
  if (2 * n > target->m_Block) n = target->m_Block / 2;
  if (n > kMaxHalfFrames) n = kMaxHalfFrames;
  const bool add = target->m_Written != 0;
  float mid[kMaxHalfFrames];
  for (int plane = 0; plane < 2; ++plane) {
    const float* x = plane == 0 ? m_Left : m_Right;
    float* y = plane == 0 ? target->m_Left : target->m_Right;
    // The new sample for input m sits midway between x[m - 18] and x[m - 17];
    // the other output is x[m - 17] itself. The pairs are summed outer pair
    // first for every output, pair by pair across the block.
    for (ULONG m = 0; m < n; ++m) mid[m] = 0.0f;
    for (ULONG k = 0; k < kHalfBandPairs; ++k) {
      AccumulatePairs(mid, x - 35 + static_cast<LONG>(k), x - static_cast<LONG>(k), kHalfBand[k], n);
    }
    const float* same = x - 17;
    if (add) {
      for (ULONG m = 0; m < n; ++m) {
        y[2 * m] += mid[m];
        y[2 * m + 1] += same[m];
      }
    } else {
      for (ULONG m = 0; m < n; ++m) {
        y[2 * m] = mid[m];
        y[2 * m + 1] = same[m];
      }
    }
  }
  target->m_Written = 1;
  ShiftHistory(m_Frames, m_Written != 0);
  return 1;
}

int CFxMixStage::Downsample2(CFxMixStage* target) {
  if (target == nullptr || target->m_Work == nullptr || !PrepareSource()) return 0;
  ULONG outputs = m_Frames / 2;
  if (outputs > target->m_Block) outputs = target->m_Block;
  if (outputs > kMaxHalfFrames) outputs = kMaxHalfFrames;
  const bool add = target->m_Written != 0;
  float sum[kMaxHalfFrames];
  float odd[kMaxHalfFrames + 35];
  for (int plane = 0; plane < 2; ++plane) {
    const float* x = plane == 0 ? m_Left : m_Right;
    float* y = plane == 0 ? target->m_Left : target->m_Right;
    // A half-band low-pass: the centre tap 0.5 and the interpolation pairs
    // halved at odd distances 35..1, centred 34 samples behind the newest
    // input; output j's centre is input 2j - 34. The pairs fall on the odd
    // inputs from -69 on only: gathered into odd[], pair k of output j is
    // odd[j + k] and odd[j + 35 - k].
    for (ULONG i = 0; i < outputs + 35; ++i) odd[i] = x[2 * static_cast<LONG>(i) - 69];
    for (ULONG j = 0; j < outputs; ++j) sum[j] = 0.0f;
    for (ULONG k = 0; k < kHalfBandPairs; ++k) AccumulatePairs(sum, odd + k, odd + 35 - k, kHalfBand[k], outputs);
    const float* centre = x - 34;
    for (ULONG j = 0; j < outputs; ++j) {
      const float value = 0.5f * (centre[2 * j] + sum[j]);
      y[j] = add ? y[j] + value : value;
    }
  }
  target->m_Written = 1;
  ShiftHistory(m_Frames, m_Written != 0);
  return 1;
}

ULONG CFxMixStage::ReserveFifo(ULONG maxOutputs) {
  if (m_FifoFill + maxOutputs <= kFifoFrames) return 0;
  // Only a caller that runs the tiers out of step gets here: drop the oldest
  // frames rather than write past the FIFO.
  ULONG drop = m_FifoFill + maxOutputs - kFifoFrames;
  if (drop > m_FifoFill) drop = m_FifoFill;
  std::memmove(m_FifoL, m_FifoL + drop, (m_FifoFill - drop) * sizeof(float));
  std::memmove(m_FifoR, m_FifoR + drop, (m_FifoFill - drop) * sizeof(float));
  m_FifoFill -= drop;
  m_FifoLive = m_FifoLive > drop ? m_FifoLive - drop : 0;
  ++m_FifoOverruns;
  return drop;
}

void CFxMixStage::AppendSilence(ULONG count) {
  if (count > kFifoFrames - m_FifoFill) count = kFifoFrames - m_FifoFill;
  std::memset(m_FifoL + m_FifoFill, 0, count * sizeof(float));
  std::memset(m_FifoR + m_FifoFill, 0, count * sizeof(float));
  m_FifoFill += count;
}

int CFxMixStage::Resample441To48(CFxMixStage* target) {
  if (target == nullptr || m_FifoL == nullptr) return 0;
  const ULONG n = m_Frames;
  ReserveFifo((n * kPolyUpPhases + kPolyUpStep - 1) / kPolyUpStep + 1);
  if (PrepareSource()) {
    LONG pos = m_InPos;
    ULONG phase = m_Phase;
    ULONG k = m_FifoFill;
    while (pos < static_cast<LONG>(n) && k < kFifoFrames) {
      const float* c = Poly441To48[phase];
      const float* xl = m_Left + pos;
      const float* xr = m_Right + pos;
      float l = 0.0f;
      float r = 0.0f;
      for (ULONG j = 0; j < kPolyUpTaps; ++j) {
        l += c[j] * xl[-static_cast<LONG>(j)];
        r += c[j] * xr[-static_cast<LONG>(j)];
      }
      m_FifoL[k] = l;
      m_FifoR[k] = r;
      ++k;
      phase += kPolyUpStep;
      if (phase >= kPolyUpPhases) {
        ++pos;
        phase -= kPolyUpPhases;
      }
    }
    m_InPos = pos - static_cast<LONG>(n);
    m_Phase = phase;
    m_FifoFill = k;
    m_FifoLive = k;
    ShiftHistory(n, m_Written != 0);
  } else {
    // Silent: the same count of outputs, as zeros, so the FIFO keeps time.
    const LONGLONG limit = static_cast<LONGLONG>(n) * kPolyUpPhases;
    LONGLONG total = static_cast<LONGLONG>(m_InPos) * kPolyUpPhases + m_Phase;
    const ULONG count = total < limit ? static_cast<ULONG>((limit - total + kPolyUpStep - 1) / kPolyUpStep) : 0;
    total += static_cast<LONGLONG>(count) * kPolyUpStep;
    m_InPos = static_cast<LONG>(total / kPolyUpPhases) - static_cast<LONG>(n);
    m_Phase = static_cast<ULONG>(total % kPolyUpPhases);
    AppendSilence(count);
  }
  return DrainFifo(target, target->m_Frames);
}

int CFxMixStage::Resample48To441(CFxMixStage* target) {
  if (target == nullptr || m_FifoL == nullptr) return 0;
  const ULONG n = m_Frames;
  ReserveFifo((n * kPolyDownPhases + 159) / 160 + 1);
  if (PrepareSource()) {
    LONG pos = m_InPos;
    ULONG phase = m_Phase;
    ULONG k = m_FifoFill;
    while (pos < static_cast<LONG>(n) && k < kFifoFrames) {
      const float* c = Poly48To441[phase];
      const float* xl = m_Left + pos;
      const float* xr = m_Right + pos;
      float l = 0.0f;
      float r = 0.0f;
      for (ULONG j = 0; j < kPolyDownTaps; ++j) {
        l += c[j] * xl[-static_cast<LONG>(j)];
        r += c[j] * xr[-static_cast<LONG>(j)];
      }
      m_FifoL[k] = l;
      m_FifoR[k] = r;
      ++k;
      phase += kPolyDownStep;
      ++pos;
      if (phase >= kPolyDownPhases) {
        phase -= kPolyDownPhases;
        ++pos;
      }
    }
    m_InPos = pos - static_cast<LONG>(n);
    m_Phase = phase;
    m_FifoFill = k;
    m_FifoLive = k;
    ShiftHistory(n, m_Written != 0);
  } else {
    const LONGLONG limit = static_cast<LONGLONG>(n) * kPolyDownPhases;
    LONGLONG total = static_cast<LONGLONG>(m_InPos) * kPolyDownPhases + m_Phase;
    const ULONG count = total < limit ? static_cast<ULONG>((limit - total + 159) / 160) : 0;
    total += static_cast<LONGLONG>(count) * 160;
    m_InPos = static_cast<LONG>(total / kPolyDownPhases) - static_cast<LONG>(n);
    m_Phase = static_cast<ULONG>(total % kPolyDownPhases);
    AppendSilence(count);
  }
  return DrainFifo(target, target->m_Frames);
}

int CFxMixStage::DrainFifo(CFxMixStage* consumer, ULONG frames) {
  if (consumer == nullptr || consumer->m_Work == nullptr || m_FifoL == nullptr) return 0;
  if (frames > consumer->m_Block) frames = consumer->m_Block;
  const ULONG taken = frames < m_FifoFill ? frames : m_FifoFill;
  int signal = 0;
  if (m_FifoLive > 0 && taken > 0) {
    const bool add = consumer->m_Written != 0;
    Store(consumer->m_Left, m_FifoL, taken, add);
    Store(consumer->m_Right, m_FifoR, taken, add);
    if (!add && frames > taken) {
      std::memset(consumer->m_Left + taken, 0, (frames - taken) * sizeof(float));
      std::memset(consumer->m_Right + taken, 0, (frames - taken) * sizeof(float));
    }
    consumer->m_Written = 1;
    signal = 1;
  }
  if (taken < frames) ++m_FifoUnderruns;
  // A FIFO without signal holds zeros only: nothing to move.
  if (m_FifoLive > 0) {
    std::memmove(m_FifoL, m_FifoL + taken, (m_FifoFill - taken) * sizeof(float));
    std::memmove(m_FifoR, m_FifoR + taken, (m_FifoFill - taken) * sizeof(float));
  }
  m_FifoFill -= taken;
  m_FifoLive = m_FifoLive > taken ? m_FifoLive - taken : 0;
  return signal;
}
