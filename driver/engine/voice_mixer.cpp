// CFxVoiceMixer: re-blocking of the reverb send into network-node blocks and
// the scaled hand-over of the four returns.
#include "driver/engine/voice_mixer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/reverb_network_node.h"
#include "driver/engine/wdm_driver_context.h"

CFxVoiceMixer::CFxVoiceMixer(IUnknown* outer) : m_Inner(this, outer) {}

// The class operator new is noexcept and draws on aligned pool, so a failed allocation gives null
// instead of throwing; the AddRef on the inner unknown gives the caller the one reference the
// header promises.
CFxVoiceMixer* CFxVoiceMixer::Create(IUnknown* outer) {
  auto* mixer = new CFxVoiceMixer(outer);
  if (mixer != nullptr) mixer->m_Inner.AddRef();
  return mixer;
}

// Reached only through XInner::DeletingDestructor. The node is closed though not owned; the sink
// pointer is cleared before its Release, so a call back into this mixer during that Release finds
// no sink.
CFxVoiceMixer::~CFxVoiceMixer() {
  if (m_Node != nullptr) m_Node->Close();
  if (m_Sink != nullptr) {
    IStreamControl* sink = m_Sink;
    m_Sink = nullptr;
    sink->Release();
  }
  AlignedPoolFree(m_Buffer);
  m_Buffer = nullptr;
}

// ---- IUnknown ----------------------------------------------------------------------------

STDMETHODIMP CFxVoiceMixer::XInner::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown and IStreamControl both yield the same IStreamControl pointer; any other id,
  // IStreamSource included, gives E_NOINTERFACE.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(m_Owner);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  m_Owner->AddRef();
  return S_OK;
}

// The owner is read into a local first because m_Inner is a member of the object being destroyed;
// nothing of this may be touched after the destructor call, and bit 0 of flags also returns the
// memory to the pool.
void CFxVoiceMixer::XInner::DeletingDestructor(ULONG flags) {
  CFxVoiceMixer* owner = m_Owner;
  owner->~CFxVoiceMixer();
  if (flags & 1) AlignedPoolFree(owner);
}

// All three IUnknown methods go to the outer unknown held by m_Inner, so both interfaces share one
// identity and one count.
STDMETHODIMP CFxVoiceMixer::QueryInterface(REFIID iid, void** object) {
  return m_Inner.OuterUnknown()->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) CFxVoiceMixer::AddRef() { return m_Inner.OuterUnknown()->AddRef(); }
STDMETHODIMP_(ULONG) CFxVoiceMixer::Release() { return m_Inner.OuterUnknown()->Release(); }

// ---- IStreamControl ------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::Play() {
  // This release store pairs with the acquire load in AddQuad, which hands the flag to
  // ProcessBlock for each block.
  m_Running.store(1, std::memory_order_release);
  // Only the float mixer forwards Play and Stop to its sink.
  if (!m_IntegerOutput && m_Sink != nullptr) m_Sink->Play();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::Stop() {
  m_Running.store(0, std::memory_order_release);
  if (!m_IntegerOutput && m_Sink != nullptr) m_Sink->Stop();
  return STATUS_SUCCESS;
}

// ---- Set-up ----------------------------------------------------------------------------------

HRESULT CFxVoiceMixer::Init(CWdmDriverContext* engine, CFxNode* node, IStreamSource* source, ULONG rate,
                            ULONG integerOutput) {
  if (node == nullptr || source == nullptr) return E_INVALIDARG;
  m_Engine = engine;
  m_Settings = engine != nullptr ? engine->Settings : nullptr;
  // Raising the flag makes the first TakeLevels read the current levels even though none was set
  // since.
  if (m_Settings != nullptr) m_Settings->ReverbLevelChanged.store(1, std::memory_order_release);
  m_FrontGain = m_RearGain = 1.0f;
  m_Source = source;
  m_IntegerOutput = integerOutput;
  m_Node = node;
  // 128 frames per block at 44.1 kHz, scaled and truncated: 48000 Hz gives 6144000 / 44100 = 139,
  // 8000 Hz gives 23; a rate below 345 gives 0.
  m_BlockFrames = rate * 128 / 44100;
  if (!integerOutput && engine != nullptr && engine->MainNode != nullptr) {
    const HRESULT hr = engine->ConnectReverbReturn(static_cast<IStreamSource*>(this), rate);
    if (FAILED(hr)) return hr;
  }
  // Two node blocks per region: pulls of up to a block each never overrun
  // the rings whatever their size (a 48 kHz main bus pulls the 44.1 kHz tier
  // in 117/118-frame steps).
  m_Capacity = 2 * m_BlockFrames;
  AlignedPoolFree(m_Buffer);
  // Six regions of m_Capacity floats: left and right input, then the four return rings; at 44.1
  // kHz that is 6 × 256 floats, 6144 bytes. Freeing first lets Init run again on the same mixer.
  m_Buffer = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(m_Capacity) * 6 * sizeof(float)));
  if (m_Buffer == nullptr) return E_OUTOFMEMORY;
  std::memset(m_Buffer, 0, static_cast<SIZE_T>(m_Capacity) * 6 * sizeof(float));
  m_InputL = m_Buffer;
  m_InputR = m_Buffer + m_Capacity;
  for (ULONG i = 0; i < 4; ++i) m_Out[i] = m_Buffer + (2 + i) * m_Capacity;
  m_InputFill = 0;
  // The return rings start one zeroed block ahead, so output lags input by one node block; OutFill
  // + InputFill equals m_BlockFrames at every chunk boundary of AddQuad, which keeps each ring
  // within its two blocks.
  m_OutFill = m_BlockFrames;
  if (node->Configure(rate, 1, m_BlockFrames) != 0) return E_FAIL;
  return source->AttachSink(static_cast<IStreamControl*>(this));
}

// The new sink is referenced before the old one is released, so attaching the same sink again
// never drops its count to zero; null detaches.
STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::AttachSink(IStreamControl* sink) {
  IStreamControl* old = m_Sink;
  m_Sink = sink;
  if (sink != nullptr) sink->AddRef();
  if (old != nullptr) old->Release();
  return STATUS_SUCCESS;
}

// ---- Returns ---------------------------------------------------------------------------------

void CFxVoiceMixer::TakeLevels() {
  if (m_Settings == nullptr) return;
  if (m_Settings->ReverbLevelChanged.load(std::memory_order_acquire) == 0) return;
  const LONG front = m_Settings->ReverbLevels[0].load(std::memory_order_relaxed);
  const LONG rear = m_Settings->ReverbLevels[1].load(std::memory_order_relaxed);
  // Levels are in 1/65536 dB: -6 dB is -393216, giving 10^(-393216/65536/20) = 10^(-0.3) ≈ 0.501.
  m_FrontGain = static_cast<float>(std::pow(10.0, front / 65536.0 / 20.0));
  m_RearGain = static_cast<float>(std::pow(10.0, rear / 65536.0 / 20.0));
  m_Settings->ReverbLevelChanged.store(0, std::memory_order_release);
}

STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::AddQuad(FLOAT* p0, FLOAT* p1, PULONG written01, FLOAT* p2, FLOAT* p3,
                                               PULONG written23, ULONG frames, ULONG skip) {
  // With skip set, or before a successful Init, nothing is written and both flags stay as they
  // are.
  if (skip != 0 || m_Buffer == nullptr || m_Node == nullptr) return STATUS_SUCCESS;
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || p3 == nullptr || written01 == nullptr ||
      written23 == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG done = 0;
  // Pulls longer than a node block are taken a block at a time.
  while (done < frames) {
    ULONG f = frames - done;
    if (f > m_BlockFrames) f = m_BlockFrames;
    FLOAT* q0 = p0 + done;
    FLOAT* q1 = p1 + done;
    FLOAT* q2 = p2 + done;
    FLOAT* q3 = p3 + done;

    // Adding is chosen by written01 alone for all four planes, so rear planes that hold nothing
    // yet are zeroed before being added to.
    if (*written01 && !*written23) {
      std::memset(q2, 0, f * sizeof(float));
      std::memset(q3, 0, f * sizeof(float));
    }
    m_Source->CopyStereo(m_InputL + m_InputFill, m_InputR + m_InputFill, f);
    m_InputFill += f;
    // Trace at 44.1 kHz from a 48 kHz bus: InputFill 0, OutFill 128; a pull of 117 leaves 117 and
    // 11; a pull of 118 makes 235, runs the node into frames 11..138, keeps 107 input frames and
    // hands out 118 of 139, leaving 21.
    if (m_InputFill >= m_BlockFrames) {
      float* o = m_Out[0] + m_OutFill;
      // The node's result decides below whether the written flags are raised.
      m_NodeActive = m_Node->ProcessBlock(m_InputL, m_InputR, m_Running.load(std::memory_order_acquire), o,
                                          m_Out[1] + m_OutFill, m_Out[2] + m_OutFill, m_Out[3] + m_OutFill, 0);
      const ULONG rest = m_InputFill - m_BlockFrames;
      std::memmove(m_InputL, m_InputL + m_BlockFrames, rest * sizeof(float));
      std::memmove(m_InputR, m_InputR + m_BlockFrames, rest * sizeof(float));
      m_InputFill = rest;
      m_OutFill += m_BlockFrames;
    }

    FLOAT* dst[4] = {q0, q1, q2, q3};
    if (!m_IntegerOutput) {
      TakeLevels();
      const float gains[4] = {m_FrontGain, m_FrontGain, m_RearGain, m_RearGain};
      const bool add = *written01 != 0;
      for (ULONG c = 0; c < 4; ++c) {
        float* out = m_Out[c];
        // Gains are applied in place to the frames about to leave the ring, and skipped when
        // exactly 1.
        if (gains[c] != 1.0f) {
          for (ULONG i = 0; i < f; ++i) out[i] *= gains[c];
        }
        if (add) {
          for (ULONG i = 0; i < f; ++i) dst[c][i] += out[i];
        } else {
          std::memcpy(dst[c], out, f * sizeof(float));
        }
      }
    } else {
      // The echo mixer reads 32-bit integers out of the same planes. A NaN or
      // out-of-range float has no defined integer conversion: NaN gives 0,
      // the rest saturates.
      for (ULONG c = 0; c < 4; ++c) {
        for (ULONG i = 0; i < f; ++i) {
          const float v = m_Out[c][i];
          const LONG w = !(v == v) ? 0
                         : v >= 2147483647.0f ? INT32_MAX
                         : v <= -2147483648.0f ? INT32_MIN
                                               : static_cast<LONG>(v);
          // The integer's bits are copied into the float slot, so the plane carries 32-bit
          // integers; the reverb levels are not applied in this mode.
          std::memcpy(&dst[c][i], &w, sizeof(w));
        }
      }
    }
    // f never exceeds what the rings hold: OutFill starts one block ahead.
    const ULONG keep = m_OutFill - f;
    for (ULONG c = 0; c < 4; ++c) std::memmove(m_Out[c], m_Out[c] + f, keep * sizeof(float));
    m_OutFill = keep;
    // The flags are only raised here, never cleared, and only when the node reported activity.
    if (m_NodeActive) {
      *written01 = 1;
      *written23 = 1;
    }
    done += f;
  }
  return STATUS_SUCCESS;
}

// Planes 2, 3 and their flag are left alone; the rear returns go to planes 4 and 5 under w45.
STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::AddSix(FLOAT* p0, FLOAT* p1, PULONG w01, FLOAT*, FLOAT*, PULONG, FLOAT* p4,
                                              FLOAT* p5, PULONG w45, ULONG frames, ULONG skip) {
  return AddQuad(p0, p1, w01, p4, p5, w45, frames, skip);
}

// As AddSix: planes 2, 3, 6, 7 and their flags are left alone.
STDMETHODIMP_(NTSTATUS) CFxVoiceMixer::AddEight(FLOAT* p0, FLOAT* p1, PULONG w01, FLOAT*, FLOAT*, PULONG, FLOAT* p4,
                                                FLOAT* p5, PULONG w45, FLOAT*, FLOAT*, PULONG, ULONG frames,
                                                ULONG skip) {
  return AddQuad(p0, p1, w01, p4, p5, w45, frames, skip);
}
