// CFxGraphNode: buffers, attached stream, switch on/off and the two- and
// four-output send mixes with their crossfades.
#include "driver/engine/graph_node.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {
constexpr SIZE_T kParamAreaBytes = 72;
}

CFxGraphNode::CFxGraphNode() : CFxRefCounted(nullptr) {}

CFxGraphNode* CFxGraphNode::Create() { return new CFxGraphNode(); }

STDMETHODIMP CFxGraphNode::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<CFxRefCounted*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void CFxGraphNode::DeletingDestructor(ULONG flags) {
  FreeBuffers();
  if (m_Stream != nullptr) {
    IStreamControl* stream = m_Stream;
    m_Stream = nullptr;
    stream->Release();
  }
  void* memory = this;
  this->~CFxGraphNode();
  if (flags & 1) AlignedPoolFree(memory);
}

STDMETHODIMP_(NTSTATUS) CFxGraphNode::AttachSink(IStreamControl* stream) {
  IStreamControl* old = m_Stream;
  m_Stream = stream;
  if (stream != nullptr) stream->AddRef();
  if (old != nullptr) old->Release();
  return STATUS_SUCCESS;
}

// ---- Buffers and format --------------------------------------------------------------------

ULONG CFxGraphNode::Configure(ULONG a, ULONG b, ULONG c) {
  FreeBuffers();
  m_FormatA = a;
  m_FormatB = b;
  m_FormatC = c;
  m_Alignment = 16;
  if (b == 0) return 0;
  m_ParamRaw = AlignedPoolAlloc(kParamAreaBytes);
  m_SendRaw = AlignedPoolAlloc(static_cast<SIZE_T>(b) * sizeof(float));
  if (m_ParamRaw == nullptr || m_SendRaw == nullptr) {
    FreeBuffers();
    return 0;
  }
  std::memset(m_ParamRaw, 0, kParamAreaBytes);
  std::memset(m_SendRaw, 0, static_cast<SIZE_T>(b) * sizeof(float));
  m_Param = static_cast<float*>(m_ParamRaw);
  m_Send = static_cast<float*>(m_SendRaw);
  return 1;
}

void CFxGraphNode::FreeBuffers() {
  AlignedPoolFree(m_SendRaw);
  AlignedPoolFree(m_ParamRaw);
  m_SendRaw = m_ParamRaw = nullptr;
  m_Send = m_Param = nullptr;
}

void CFxGraphNode::Reset() {
  FreeBuffers();
  m_FormatA = m_FormatB = m_FormatC = 0;
  m_SendGain.store(0.0f, std::memory_order_relaxed);
  m_WeightA.store(0, std::memory_order_relaxed);
  m_WeightB.store(0, std::memory_order_relaxed);
  for (auto& o : m_Orientation) o.store(0.0f, std::memory_order_relaxed);
  m_State.store(0, std::memory_order_release);
  AttachSink(nullptr);
}

// ---- Plain node: nothing to render, pan or filter --------------------------------------------

ULONG CFxGraphNode::RenderMono(float*, const float*, ULONG) { return 0; }
ULONG CFxGraphNode::RenderStereo(float*, const float*, ULONG) { return 0; }
ULONG CFxGraphNode::PanTwo() { return 0; }
ULONG CFxGraphNode::PanFour() { return 0; }
ULONG CFxGraphNode::MixRamp(ULONG, float*, const float*, ULONG, ULONG, ULONG) { return 0; }
ULONG CFxGraphNode::SetDirectFilter(LONG, FLOAT) { return 0; }
ULONG CFxGraphNode::SetRoomFilter(LONG, FLOAT) { return 0; }

// ---- Send parameters (property path) -----------------------------------------------------------

void CFxGraphNode::SetSendWeights(LONG a, LONG b) {
  m_WeightA.store(a, std::memory_order_relaxed);
  m_WeightB.store(b, std::memory_order_relaxed);
  m_State.fetch_or(kNodeChanged, std::memory_order_acq_rel);
}

void CFxGraphNode::SetSendGain(FLOAT gain, const FLOAT* orientation) {
  if (!(gain > 0.0f)) gain = 0.0f;  // NaN and negatives are silence
  if (gain > 1.0f) gain = 1.0f;
  m_SendGain.store(gain, std::memory_order_relaxed);
  if (orientation != nullptr) {
    for (int i = 0; i < 3; ++i) {
      const float v = std::isfinite(orientation[i]) ? orientation[i] : 0.0f;
      m_Orientation[i].store(v, std::memory_order_relaxed);
    }
  }
  m_State.fetch_or(kNodeChanged, std::memory_order_acq_rel);
}

// ---- On, off and render ------------------------------------------------------------------------

void CFxGraphNode::Start() {
  m_State.fetch_or(kNodeRunning, std::memory_order_acq_rel);
  if (m_Stream != nullptr) m_Stream->Play();
}

void CFxGraphNode::Halt() {
  m_State.fetch_and(~kNodeRunning, std::memory_order_acq_rel);
  if (m_Stream != nullptr) m_Stream->Stop();
}

void CFxGraphNode::Render(float* directOut, const float* source, ULONG frames) {
  if (source == nullptr || m_Send == nullptr) return;
  if (frames > m_FormatB) frames = m_FormatB;
  if (m_FormatC == 1) {
    RenderMono(directOut, source, frames);
  } else if (m_FormatC == 2) {
    RenderStereo(directOut, source, frames);
  } else {
    // Nothing was rendered: marking the send buffer fresh would mix its
    // stale content as this block's.
    return;
  }
  m_State.fetch_or(kNodeRendered, std::memory_order_acq_rel);
}

// ---- Mixing (render path) ------------------------------------------------------------------------

void CFxGraphNode::MixStereo(FLOAT* out1, FLOAT* out2, PULONG written, ULONG n) {
  const ULONG state = m_State.load(std::memory_order_acquire);
  if (!(state & kNodeRendered)) return;
  if (n > m_FormatB) n = m_FormatB;
  const ULONG add = *written != 0;
  if (state & (kNodeChanged | kNodeMixedFour)) {
    MixRamp(1, out1, m_Send, 0, n, add);
    MixRamp(1, out2, m_Send, 1, n, add);
    m_State.fetch_and(~kNodeChanged, std::memory_order_acq_rel);
    PanTwo();
    MixRamp(2, out1, m_Send, 0, n, 1);
    MixRamp(2, out2, m_Send, 1, n, 1);
  } else if (m_SendGain.load(std::memory_order_relaxed) != 0.0f) {
    MixRamp(0, out1, m_Send, 0, n, add);
    MixRamp(0, out2, m_Send, 1, n, add);
  } else if (!add) {
    std::memset(out1, 0, n * sizeof(float));
    std::memset(out2, 0, n * sizeof(float));
  }
  *written = 1;
  m_State.fetch_and(~(kNodeRendered | kNodeMixedFour), std::memory_order_acq_rel);
  m_State.fetch_or(kNodeMixedTwo, std::memory_order_acq_rel);
}

STDMETHODIMP_(NTSTATUS) CFxGraphNode::AddStereo(FLOAT* out1, FLOAT* out2, PULONG written, ULONG frames, ULONG pass) {
  if (pass != 0 || !(State() & kNodeRunning)) return STATUS_SUCCESS;
  if (out1 == nullptr || out2 == nullptr || written == nullptr) return STATUS_INVALID_PARAMETER;
  MixStereo(out1, out2, written, frames);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxGraphNode::CopyStereo(FLOAT* out1, FLOAT* out2, ULONG frames) {
  if (out1 == nullptr || out2 == nullptr) return STATUS_INVALID_PARAMETER;
  ULONG written = 0;
  MixStereo(out1, out2, &written, frames);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxGraphNode::AddQuad(FLOAT* out1, FLOAT* out2, PULONG written12, FLOAT* out3, FLOAT* out4,
                                              PULONG written34, ULONG n, ULONG pass) {
  const ULONG state = State();
  if (pass != 0 || !(state & kNodeRunning) || !(state & kNodeRendered)) return STATUS_SUCCESS;
  if (out1 == nullptr || out2 == nullptr || out3 == nullptr || out4 == nullptr || written12 == nullptr ||
      written34 == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (n > m_FormatB) n = m_FormatB;
  float* outs[4] = {out1, out2, out3, out4};
  const ULONG adds[4] = {*written12 != 0, *written12 != 0, *written34 != 0, *written34 != 0};
  if (state & (kNodeChanged | kNodeMixedTwo)) {
    ULONG m = m_FormatA * 128 / 44100;
    if (m > n) m = n;
    for (ULONG c = 0; c < 4; ++c) MixRamp(1, outs[c], m_Send, c, m, adds[c]);
    m_State.fetch_and(~kNodeChanged, std::memory_order_acq_rel);
    PanFour();
    for (ULONG c = 0; c < 4; ++c) MixRamp(2, outs[c], m_Send, c, m, 1);
    if (n > m) {
      for (ULONG c = 0; c < 4; ++c) MixRamp(0, outs[c] + m, m_Send + m, c, n - m, adds[c]);
    }
    *written12 = 1;
    *written34 = 1;
  } else if (m_SendGain.load(std::memory_order_relaxed) != 0.0f) {
    for (ULONG c = 0; c < 4; ++c) MixRamp(0, outs[c], m_Send, c, n, adds[c]);
    *written12 = 1;
    *written34 = 1;
  } else {
    for (ULONG c = 0; c < 4; ++c) {
      if (!adds[c]) std::memset(outs[c], 0, n * sizeof(float));
    }
  }
  m_State.fetch_and(~(kNodeRendered | kNodeMixedTwo), std::memory_order_acq_rel);
  m_State.fetch_or(kNodeMixedFour, std::memory_order_acq_rel);
  return STATUS_SUCCESS;
}
