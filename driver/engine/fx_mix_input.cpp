// CFxMixInput: set-up, the parameter path (gains, pan, change test) and the
// render path (pull the voice, 2D or 3D mix with crossfades).
#include "driver/engine/fx_mix_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/engine/fx_mix_bus.h"

namespace {

// Gains are fixed point with 0x10000 as unity. kGainScale turns a stored gain into a float factor,
// so the initial 0xFFFF plays at about 0.99998.
constexpr ULONG kUnity = 0x10000;
constexpr ULONG kInitialGain = 0xFFFF;
constexpr float kGainScale = 1.0f / 65536.0f;
// Caps the centre and back feeds just under half of unity.
constexpr ULONG kMaxCentreGain = 0x7FFF;

// T1[i] ~ 55109 cos(2i degrees), T2[i] ~ 46341 cos^2(2i degrees); the stored
// values are the ones the extraction is defined by.
const ULONG kCentreT1[45] = {55109, 55075, 54975, 54807, 54573, 54272, 53905, 53472, 52974, 52412, 51786, 51096,
                             50345, 49532, 48658, 47726, 46735, 45687, 44584, 43426, 42216, 40954, 39642, 38282,
                             36875, 35423, 33928, 32392, 30817, 29203, 27554, 25872, 24158, 22415, 20644, 18848,
                             17030, 15190, 13332, 11458, 9570,  7670,  5760,  3844,  1923};
const ULONG kCentreT2[45] = {46341, 46285, 46115, 45835, 45443, 44944, 44338, 43629, 42820, 41916, 40920, 39838,
                             38675, 37436, 36127, 34756, 33328, 31850, 30331, 28776, 27194, 25592, 23979, 22362,
                             20749, 19147, 17565, 16010, 14491, 13013, 11585, 10214, 8905,  7666,  6503,  5421,
                             4425,  3521,  2712,  2003,  1397,  898,   506,   225,   56};

// Samples per block at the voice's rate: 11025 gives 32, 22050 gives 64, 44100 gives 128, 48000
// gives 256, 96000 gives 512 and 192000 gives 1024. The largest product, 192000 x 256, fits in a
// ULONG.
ULONG BlockLengthFor(ULONG rate) { return rate <= 44100 ? rate * 128 / 44100 : rate * 256 / 48000; }

// These are the same six rates the bus builds tiers for, and Init refuses any other.
bool IsTierRate(ULONG rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

// Clamps a 64-bit fixed-point result to the largest ULONG instead of letting it wrap.
ULONG Saturate32(ULONGLONG value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(value); }

// y (+)= gain x, four frames per step.
void MixConstant(float* __restrict y, const float* __restrict x, float gain, size_t n, bool add) {
  // With add false the output is overwritten; with add true it is accumulated. The tail loop
  // covers counts that are not a multiple of four, and an n of zero writes nothing. The restrict
  // qualifiers require that y and x never overlap.
  size_t i = 0;
  if (add) {
    for (; i + 4 <= n; i += 4) {
      y[i] += gain * x[i];
      y[i + 1] += gain * x[i + 1];
      y[i + 2] += gain * x[i + 2];
      y[i + 3] += gain * x[i + 3];
    }
    for (; i < n; ++i) y[i] += gain * x[i];
  } else {
    for (; i + 4 <= n; i += 4) {
      y[i] = gain * x[i];
      y[i + 1] = gain * x[i + 1];
      y[i + 2] = gain * x[i + 2];
      y[i + 3] = gain * x[i + 3];
    }
    for (; i < n; ++i) y[i] = gain * x[i];
  }
}

// Negates through LONGLONG so the most negative LONG cannot overflow. The callers pass clamped
// angles anyway.
ULONG AbsDegrees(LONG value) { return value < 0 ? static_cast<ULONG>(-static_cast<LONGLONG>(value)) : value; }

// (65536 - (t2a x t2b >> 16)) x gain >> 16: what a side keeps of a feed that
// moved to the centre or the back.
ULONG Keep(ULONG t2a, ULONG t2b, ULONG gain) {
  // Example at azimuth and elevation 0: 46341 x 46341 >> 16 is 32768, so each side keeps (65536 -
  // 32768) x gain >> 16, which is half its gain.
  const ULONGLONG moved = (static_cast<ULONGLONG>(t2a) * t2b) >> 16;
  return Saturate32(((65536ull - moved) * gain) >> 16);
}

// ((max x t1a) >> 16) x t1b >> shift.
ULONG Feed(ULONG larger, ULONG t1a, ULONG t1b, int shift) {
  // Example at 0 degrees with a larger gain of 65536: 65536 x 55109 >> 16 is 55109, and 55109 x
  // 55109 >> 16 is 46340. With a shift of 17 the result is 23170.
  const ULONGLONG first = (static_cast<ULONGLONG>(larger) * t1a) >> 16;
  return Saturate32((first * t1b) >> shift);
}

}  // namespace

// Acts only inside the front cone, where |azimuth| and |elevation| are both at most 44; this also
// keeps the table index in range. Outside it, L and R stay as they are and the centre gain is 0.
// The feed is scaled by 100/128 and then capped: unity L at 0 degrees gives 46340 x 100 >> 7 =
// 36203, which is held to 32767.
void CentreExtract6(LONG azimuth, LONG elevation, ULONG* l, ULONG* r, ULONG* c) {
  const ULONG i = AbsDegrees(azimuth);
  const ULONG j = AbsDegrees(elevation);
  ULONG centre = 0;
  if (i <= 44 && j <= 44) {
    centre = Feed(std::max(*l, *r), kCentreT1[i], kCentreT1[j], 16);
    *l = Keep(kCentreT2[i], kCentreT2[j], *l);
    *r = Keep(kCentreT2[i], kCentreT2[j], *r);
  }
  *c = std::min<ULONG>(Saturate32(static_cast<ULONGLONG>(centre) * 100 >> 7), kMaxCentreGain);
}

// Behaves like CentreExtract6 in the front cone. In the rear cone (|azimuth| from 136 to 180,
// |elevation| at most 44), the larger of Ls and Rs feeds the back pair, both surround gains shrink
// instead of L and R, and the centre stays 0. At 180 degrees with unity surrounds the back feed is
// 23170, halved to 11585 for both Lb and Rb.
void CentreExtract8(LONG azimuth, LONG elevation, ULONG* l, ULONG* r, ULONG* c, ULONG* ls, ULONG* rs, ULONG* lb,
                    ULONG* rb) {
  const ULONG i = AbsDegrees(azimuth);
  const ULONG j = AbsDegrees(elevation);
  ULONG centre = 0;
  ULONG back = 0;
  if (i <= 44 && j <= 44) {
    centre = Feed(std::max(*l, *r), kCentreT1[i], kCentreT1[j], 16);
    *l = Keep(kCentreT2[i], kCentreT2[j], *l);
    *r = Keep(kCentreT2[i], kCentreT2[j], *r);
  } else if (i >= 136 && i <= 180 && j <= 44) {
    // Folds the rear angle onto the table: 180 degrees gives index 0 and 136 gives index 44.
    const ULONG k = 180 - i;
    back = Feed(std::max(*ls, *rs), kCentreT1[k], kCentreT1[j], 17);
    *ls = Keep(kCentreT2[k], kCentreT2[j], *ls);
    *rs = Keep(kCentreT2[k], kCentreT2[j], *rs);
  }
  *c = std::min<ULONG>(Saturate32(static_cast<ULONGLONG>(centre) * 100 >> 7), kMaxCentreGain);
  // A back feed is a quarter of the product: halved in the product, halved again here.
  *lb = std::min<ULONG>(back >> 1, kMaxCentreGain);
  *rb = *lb;
}

// Only L and R start at 0xFFFF requested; the other planes start at 0. A Play before any gain call
// therefore plays L and R near unity and nothing else.
CFxMixInput::CFxMixInput()
    : CFxRefCounted(nullptr),
      m_Bus(nullptr),
      m_Source(nullptr),
      m_Stream(nullptr),
      m_OutChannels(2),
      m_InChannels(1),
      m_HasSurround(0),
      m_Split(0),
      m_Is3D(0),
      m_Block(0),
      m_FadeLength(0),
      m_MixRate(0),
      m_VoiceRate(0),
      m_CentreDelay(8),
      m_Requested{},
      m_RequestedDelay{0, 0},
      m_FadeIn(nullptr),
      m_FadeOut(nullptr),
      m_Current{},
      m_Next{},
      m_Gains{},
      m_NextGains{},
      m_DelayLine(nullptr) {
  // Every plane's applied gain starts at 0xFFFF. Mix does nothing until Play has overwritten these
  // with the requested values.
  for (auto& gain : m_Applied) gain.store(kInitialGain, std::memory_order_relaxed);
  for (auto& delay : m_AppliedDelay) delay.store(0, std::memory_order_relaxed);
  m_Requested[kPlaneL] = kInitialGain;
  m_Requested[kPlaneR] = kInitialGain;
}

// Constructs the object by placement new into aligned memory. DeletingDestructor runs the
// destructor and frees that memory itself.
CFxMixInput* CFxMixInput::Create() {
  void* memory = AlignedNew(sizeof(CFxMixInput));
  if (memory == nullptr) return nullptr;
  return new (memory) CFxMixInput();
}

// Returns E_INVALIDARG on a null argument, a second call (the delay line already exists), a
// channel count of 0 or above kMixPlanes, or a rate the bus has no tier for.
HRESULT CFxMixInput::Init(CFxMixBus* bus, IVoicePort* source, const EngineWaveFormat* format, ULONG is3D,
                          ULONG split, const float* fadeIn, const float* fadeOut, ULONG outputChannels) {
  if (bus == nullptr || source == nullptr || format == nullptr || fadeIn == nullptr || fadeOut == nullptr) {
    return E_INVALIDARG;
  }
  if (m_DelayLine != nullptr) return E_INVALIDARG;
  const ULONG channels = format->Channels;
  const ULONG rate = format->SamplesPerSec;
  if (channels < 1 || channels > kMixPlanes || !IsTierRate(rate)) return E_INVALIDARG;

  m_InChannels = channels;
  m_VoiceRate = rate;
  // Derived values at 22050 Hz: mix rate 22050, block 64, fade 32, centre delay 16. At 48000 Hz
  // the mix rate is capped to 44100, the block is 256, the fade is 48000/375 = 128 and the centre
  // delay is 32.
  m_MixRate = rate < 44100 ? rate : 44100;
  m_Block = BlockLengthFor(rate);
  m_FadeLength = rate <= 44100 ? m_Block / 2 : rate / 375;
  m_Is3D = is3D != 0 ? 1 : 0;
  m_Split = m_Is3D && split != 0 ? 1 : 0;
  // A split voice needs the Ls and Rs planes, so it is given at least four outputs.
  ULONG n = std::clamp<ULONG>(outputChannels, 2, kMixPlanes);
  if (m_Split && n < 4) n = 4;
  m_OutChannels = n;
  m_HasSurround = n > 3 || m_Split ? 1 : 0;
  m_CentreDelay = m_MixRate == 44100 ? 32 : m_MixRate == 22050 ? 16 : 8;
  m_FadeIn = fadeIn;
  m_FadeOut = fadeOut;

  // Layout: kHistory floats of history, then a mono block of m_Block floats, then, for more than
  // one channel, one m_Block plane per channel. Stereo at 44100 Hz takes 64 + 3 x 128 = 448
  // floats.
  const SIZE_T floats = channels == 1 ? kHistory + m_Block : kHistory + (channels + 1) * static_cast<SIZE_T>(m_Block);
  m_DelayLine = static_cast<float*>(AlignedPoolAlloc(floats * sizeof(float)));
  if (m_DelayLine == nullptr) return E_OUTOFMEMORY;
  std::memset(m_DelayLine, 0, floats * sizeof(float));

  // The bus reference is taken before either link, so after a failed link it stays held and the
  // destructor releases it. The delay line also stays allocated, so Init cannot be retried on this
  // object.
  m_Bus = bus;
  m_Bus->AddRef();
  m_Source = source;
  // Registers this input with the voice port. On this failure, and on a failed bus link below, the
  // port is connected to null again and m_Source is cleared, so Mix writes nothing.
  HRESULT hr = source->Connect(static_cast<IVoiceControl*>(this));
  if (FAILED(hr)) {
    source->Connect(nullptr);
    m_Source = nullptr;
    return hr;
  }
  // Links at the voice's own rate, not m_MixRate, so a 48000 Hz voice lands on the 48000 Hz tier.
  hr = bus->ConnectNode(static_cast<IStreamSource*>(this), rate, 0, 0);
  if (FAILED(hr)) {
    source->Connect(nullptr);
    m_Source = nullptr;
    return hr;
  }
  return S_OK;
}

// ---- IUnknown ------------------------------------------------------------------------

STDMETHODIMP CFxMixInput::QueryInterface(REFIID iid, void** object) {
  // IUnknown, IStreamControl and IVoiceControl all hand out the same IVoiceControl pointer;
  // IMixInput3D hands out its own. Each successful call adds one reference.
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl) || IsEqualGUID(iid, IID_IVoiceControl)) {
    *object = static_cast<IVoiceControl*>(this);
  } else if (IsEqualGUID(iid, IID_IMixInput3D)) {
    *object = static_cast<IMixInput3D*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void CFxMixInput::DeletingDestructor(ULONG flags) {
  // The link goes first: its destructor takes it off the bus's stage.
  if (m_Stream != nullptr) {
    IStreamControl* stream = m_Stream;
    m_Stream = nullptr;
    stream->Release();
  }
  AlignedPoolFree(m_DelayLine);
  m_DelayLine = nullptr;
  // The bus pointer is kept in a local because the members are gone once the destructor has run.
  // Releasing the bus last keeps it alive through the whole teardown of this input.
  CFxMixBus* bus = m_Bus;
  m_Bus = nullptr;
  void* memory = this;
  this->~CFxMixInput();
  // Bit 0 of flags decides whether the memory is freed as well as the object destroyed.
  if (flags & 1) AlignedPoolFree(memory);
  if (bus != nullptr) bus->Release();
}

// ---- Stream control and gains ------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxMixInput::Play() {
  // A second Play changes nothing. Play copies every requested gain and both delays straight to
  // the applied set without a change test, and sets the update state to 1, so the first block
  // starts at these values with no crossfade. The state is stored before m_Started, so the fill is
  // already pending when the input counts as started.
  if (Started()) return STATUS_SUCCESS;
  for (ULONG p = 0; p < kMixPlanes; ++p) m_Applied[p].store(m_Requested[p], std::memory_order_relaxed);
  m_AppliedDelay[0].store(m_RequestedDelay[0], std::memory_order_relaxed);
  m_AppliedDelay[1].store(m_RequestedDelay[1], std::memory_order_relaxed);
  m_UpdateState.store(1, std::memory_order_release);
  m_Started.store(1, std::memory_order_release);
  if (m_Stream != nullptr) m_Stream->Play();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::Stop() {
  // m_Started is cleared first so Mix returns early. Then the whole delay line, history included,
  // is zeroed, so a later Play does not replay old samples through the delay taps. The size
  // matches what Init allocated.
  m_Started.store(0, std::memory_order_release);
  if (m_Stream != nullptr) m_Stream->Stop();
  if (m_DelayLine != nullptr) {
    const SIZE_T floats =
        m_InChannels == 1 ? kHistory + m_Block : kHistory + (m_InChannels + 1) * static_cast<SIZE_T>(m_Block);
    std::memset(m_DelayLine, 0, floats * sizeof(float));
  }
  return STATUS_SUCCESS;
}

// Only L and R change; the other planes keep their requested gains. While the input is stopped,
// nothing is applied until Play copies the request.
STDMETHODIMP_(NTSTATUS) CFxMixInput::SetVolume(const LONG* gains) {
  if (gains == nullptr) return STATUS_INVALID_PARAMETER;
  m_Requested[kPlaneL] = static_cast<ULONG>(gains[0]);
  m_Requested[kPlaneR] = static_cast<ULONG>(gains[1]);
  if (Started()) ChangeTest();
  return STATUS_SUCCESS;
}

// A negative channel sets all planes, LFE included.
STDMETHODIMP CFxMixInput::SetChannelVolume(LONG channel, ULONG gain) {
  if (channel >= static_cast<LONG>(kMixPlanes)) return E_INVALIDARG;  // would write past m_Requested
  if (channel < 0) {
    for (ULONG p = 0; p < kMixPlanes; ++p) m_Requested[p] = gain;
  } else {
    m_Requested[channel] = gain;
  }
  if (Started()) ChangeTest();
  return S_OK;
}

// The position is the bus's, forwarded to its sink. Without a bus it reports 0 and fails.
STDMETHODIMP_(NTSTATUS) CFxMixInput::GetPosition(PULONG position) {
  if (position == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_Bus == nullptr) {
    *position = 0;
    return STATUS_UNSUCCESSFUL;
  }
  return m_Bus->ForwardGetPosition(position);
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::MarkIdle() {
  m_Idle.store(1, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

// The object passed in gives up one reference here.
STDMETHODIMP_(NTSTATUS) CFxMixInput::ClearIdle(IUnknown* object) {
  m_Idle.store(0, std::memory_order_relaxed);
  if (object != nullptr) object->Release();
  return STATUS_SUCCESS;
}

STDMETHODIMP CFxMixInput::SetSpatialParams(LONG azimuth, LONG elevation, SHORT leftDelay, SHORT rightDelay,
                                           ULONG leftGain, ULONG rightGain, ULONG frontWeight, ULONG rearWeight) {
  // The delays index the 64-sample history; the angles index the extraction tables.
  m_RequestedDelay[0] = std::clamp<LONG>(leftDelay, 0, static_cast<LONG>(kHistory));
  m_RequestedDelay[1] = std::clamp<LONG>(rightDelay, 0, static_cast<LONG>(kHistory));
  // Azimuth is held to -179..180 and elevation to -90..90 before they index the extraction tables.
  const LONG a = std::clamp<LONG>(azimuth, -179, 180);
  const LONG e = std::clamp<LONG>(elevation, -90, 90);

  ULONG left = leftGain;
  ULONG right = rightGain;
  if (m_Split) {
    // Split the pair by azimuth: the near side keeps more of its gain.
    double x;
    // x is the share the right side keeps, and the left side keeps 1 - x. Azimuth 0 gives 0.5 to
    // each side, 44 gives 89/90 to the right, 45 through 135 give everything to the right, and 180
    // gives 0.5 again. Negative azimuths mirror this onto the left, so -90 gives everything to the
    // left.
    if (a >= 0) {
      x = a <= 44 ? (a + 45) / 90.0 : a < 135 ? 1.0 : (225 - a) / 90.0;
      right = static_cast<ULONG>(right * x);
      left = static_cast<ULONG>(left * (1.0 - x));
    } else {
      x = a >= -44 ? (45 - a) / 90.0 : a >= -134 ? 1.0 : (a + 225) / 90.0;
      right = static_cast<ULONG>(right * (1.0 - x));
      left = static_cast<ULONG>(left * x);
    }
  }
  // frontWeight and rearWeight are fixed point with 65536 as unity: a front weight of 32768 on a
  // left gain of 65536 requests 32768 on L. The same left and right gains feed both the front and
  // the surround planes.
  m_Requested[kPlaneL] = Saturate32((static_cast<ULONGLONG>(frontWeight) * left) >> 16);
  m_Requested[kPlaneR] = Saturate32((static_cast<ULONGLONG>(frontWeight) * right) >> 16);
  m_Requested[kPlaneLs] = Saturate32((static_cast<ULONGLONG>(rearWeight) * left) >> 16);
  m_Requested[kPlaneRs] = Saturate32((static_cast<ULONGLONG>(rearWeight) * right) >> 16);
  // The extraction works on the weighted values. It moves part of the front gain (and, for eight
  // outputs, of the rear gain) into the centre and back planes. With other output counts, C, Lb
  // and Rb keep whatever was requested before.
  if (m_OutChannels == 6) {
    CentreExtract6(a, e, &m_Requested[kPlaneL], &m_Requested[kPlaneR], &m_Requested[kPlaneC]);
  } else if (m_OutChannels == 8) {
    CentreExtract8(a, e, &m_Requested[kPlaneL], &m_Requested[kPlaneR], &m_Requested[kPlaneC],
                   &m_Requested[kPlaneLs], &m_Requested[kPlaneRs], &m_Requested[kPlaneLb], &m_Requested[kPlaneRb]);
  }
  if (Started()) ChangeTest();
  return S_OK;
}

// Compares every plane except LFE against what is applied. A difference of one is ignored: applied
// 1000 against requested 1001 is no change, but a later 1002 is. Going to zero from any other
// value always counts as a change.
void CFxMixInput::ChangeTest() {
  bool change = false;
  for (ULONG p = 0; p < kMixPlanes && !change; ++p) {
    if (p == kPlaneLfe) continue;
    const ULONG applied = m_Applied[p].load(std::memory_order_relaxed);
    const ULONG requested = m_Requested[p];
    const ULONG diff = requested > applied ? requested - applied : applied - requested;
    // A step of one unit is rounding noise, not a change worth a crossfade;
    // a switch to silence always is one.
    if (diff > 1 || (requested == 0 && applied != 0)) change = true;
  }
  if (m_Is3D && (m_RequestedDelay[0] != m_AppliedDelay[0].load(std::memory_order_relaxed) ||
                 m_RequestedDelay[1] != m_AppliedDelay[1].load(std::memory_order_relaxed))) {
    change = true;
  }
  if (!change) return;
  // On a change, every plane, LFE included, takes its requested value.
  for (ULONG p = 0; p < kMixPlanes; ++p) m_Applied[p].store(m_Requested[p], std::memory_order_relaxed);
  if (m_Is3D) {
    m_AppliedDelay[0].store(m_RequestedDelay[0], std::memory_order_relaxed);
    m_AppliedDelay[1].store(m_RequestedDelay[1], std::memory_order_relaxed);
  }
  // 2 (changed) unless the initial fill (1) is still pending.
  ULONG expected = 0;
  // Only a state of 0 becomes 2. A pending 1 stays 1, and the initial fill then reads these new
  // gains. A pending 2 stays 2, and the next block fades straight to the latest values.
  m_UpdateState.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
}

// ---- Render path ---------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxMixInput::AttachSink(IStreamControl* sink) {
  // The new sink gains its reference before the old one loses its own, so attaching the same sink
  // again cannot free it.
  IStreamControl* old = m_Stream;
  m_Stream = sink;
  if (sink != nullptr) sink->AddRef();
  if (old != nullptr) old->Release();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG pass) {
  Outputs out{};
  out.plane[kPlaneL] = l;
  out.plane[kPlaneR] = r;
  out.written[0] = written;
  return Mix(out, frames, pass);
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::AddQuad(FLOAT* l, FLOAT* r, PULONG written, FLOAT* ls, FLOAT* rs,
                                             PULONG surroundWritten, ULONG frames, ULONG pass) {
  Outputs out{};
  out.plane[kPlaneL] = l;
  out.plane[kPlaneR] = r;
  out.plane[kPlaneLs] = ls;
  out.plane[kPlaneRs] = rs;
  out.written[0] = written;
  out.written[1] = surroundWritten;
  return Mix(out, frames, pass);
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::AddSix(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                            PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                            ULONG frames, ULONG pass) {
  Outputs out{};
  out.plane[kPlaneL] = l;
  out.plane[kPlaneR] = r;
  out.plane[kPlaneC] = c;
  out.plane[kPlaneLfe] = lfe;
  out.plane[kPlaneLs] = ls;
  out.plane[kPlaneRs] = rs;
  out.written[0] = written;
  out.written[1] = surroundWritten;
  // The groups are stored in plane order, not argument order: the centre pair is group 2 and the
  // back pair is group 3.
  out.written[2] = centreWritten;
  return Mix(out, frames, pass);
}

STDMETHODIMP_(NTSTATUS) CFxMixInput::AddEight(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                              PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                              FLOAT* lb, FLOAT* rb, PULONG backWritten, ULONG frames, ULONG pass) {
  Outputs out{};
  out.plane[kPlaneL] = l;
  out.plane[kPlaneR] = r;
  out.plane[kPlaneC] = c;
  out.plane[kPlaneLfe] = lfe;
  out.plane[kPlaneLs] = ls;
  out.plane[kPlaneRs] = rs;
  out.plane[kPlaneLb] = lb;
  out.plane[kPlaneRb] = rb;
  out.written[0] = written;
  out.written[1] = surroundWritten;
  out.written[2] = centreWritten;
  out.written[3] = backWritten;
  return Mix(out, frames, pass);
}

// Returns success without writing when the input is stopped, not set up, or cut off from its port.
// The caller's written flags then stay as they were.
NTSTATUS CFxMixInput::Mix(Outputs& out, ULONG frames, ULONG pass) {
  if (!Started() || m_DelayLine == nullptr || m_Source == nullptr) return STATUS_SUCCESS;
  // 3D inputs mix in the stage's 3D pass, all others in the 2D pass.
  if (m_Is3D ? pass != 1 : pass != 0) return STATUS_SUCCESS;
  // A group is usable only with both planes and its flag.
  for (ULONG g = 0; g < 4; ++g) {
    if (out.written[g] == nullptr || out.plane[2 * g] == nullptr || out.plane[2 * g + 1] == nullptr) {
      out.written[g] = nullptr;
    }
  }
  // Group g holds planes (L, R), (Ls, Rs), (C, LFE), (Lb, Rb) = 2g, 2g + 1.
  if (frames > m_Block) frames = m_Block;
  if (frames == 0) return STATUS_SUCCESS;
  // Frames were capped at one block because the delay line holds one block per plane. A call
  // asking for more writes only the first m_Block frames.
  PullSource(frames);
  // Exchanging with 0 hands each pending update to exactly one block: 1 means start at the applied
  // gains, 2 means fade to them, and 0 means keep going.
  const ULONG state = m_UpdateState.exchange(0, std::memory_order_acq_rel);
  if (m_Is3D) {
    Mix3D(out, frames, state);
  } else {
    Mix2D(out, frames, state);
  }
  return STATUS_SUCCESS;
}

void CFxMixInput::PullSource(ULONG frames) {
  // Mono voices render straight into the mono block. Stereo voices fill the mono block and the L
  // and R planes in one call. Voices with three or more channels fill only the per-channel planes.
  float* mono = m_DelayLine + kHistory;
  if (m_InChannels == 1) {
    m_Source->Render(mono, frames, 0);
  } else if (m_InChannels == 2) {
    m_Source->RenderTriple(mono, mono + m_Block, mono + 2 * m_Block, frames);
  } else {
    float* planes[kMixPlanes] = {};
    for (ULONG c = 0; c < m_InChannels; ++c) planes[c] = mono + (c + 1) * m_Block;
    m_Source->Render(planes, frames, 0);
  }
}

const float* CFxMixInput::InputPlane(ULONG channel) const {
  const float* mono = m_DelayLine + kHistory;
  // A mono voice feeds both L and R from the same block and nothing else. With more channels,
  // input channel c goes to output plane c, and planes beyond the voice's channels get null.
  if (m_InChannels == 1) return channel <= kPlaneR ? mono : nullptr;
  return channel < m_InChannels ? mono + (channel + 1) * m_Block : nullptr;
}

// The 128-entry ramps stretched over the fade length, whatever it is, so a
// crossfade always runs from the old gain to the new one without a step.
float CFxMixInput::RampIn(ULONG i, ULONG length) const { return m_FadeIn[i * 128 / length]; }
// The index i x 128 / length stays in 0..127 for i below length. A fade of 32 steps four entries
// at a time; a fade of 512 repeats each entry four times.
float CFxMixInput::RampOut(ULONG i, ULONG length) const { return m_FadeOut[i * 128 / length]; }

void CFxMixInput::Mix2D(Outputs& out, ULONG n, ULONG state) {
  // State 1 sets the current gains outright; state 2 sets only the targets.
  if (state == 1) {
    for (ULONG p = 0; p < kMixPlanes; ++p) {
      m_Gains[p] = static_cast<float>(m_Applied[p].load(std::memory_order_relaxed)) * kGainScale;
    }
  } else if (state == 2) {
    for (ULONG p = 0; p < kMixPlanes; ++p) {
      m_NextGains[p] = static_cast<float>(m_Applied[p].load(std::memory_order_relaxed)) * kGainScale;
    }
  }
  const bool change = state == 2;
  // Only L and R decide quietness. When they are silent before and after, a change on the other
  // planes switches at once, without a fade.
  const bool quiet = m_Gains[kPlaneL] == 0.0f && m_Gains[kPlaneR] == 0.0f && m_NextGains[kPlaneL] == 0.0f &&
                     m_NextGains[kPlaneR] == 0.0f;
  const ULONG fade = change && !quiet ? std::min(m_FadeLength, n) : 0;

  for (ULONG g = 0; g < 4; ++g) {
    if (out.written[g] == nullptr) continue;
    const float* in0 = InputPlane(2 * g);
    const float* in1 = InputPlane(2 * g + 1);
    if (in0 == nullptr && in1 == nullptr) continue;
    // A zero flag means no input has written this group yet in this block, so the planes are
    // overwritten rather than summed. The flag is then set so later inputs add.
    const bool add = *out.written[g] != 0;
    for (ULONG k = 0; k < 2; ++k) {
      const ULONG p = 2 * g + k;
      float* y = out.plane[p];
      const float* x = k == 0 ? in0 : in1;
      if (x == nullptr) {
        // A first writer with no input for this plane zeroes it, so the bus does not mix in what
        // the buffer held before.
        if (!add) std::memset(y, 0, n * sizeof(float));
        continue;
      }
      const float from = m_Gains[p];
      const float to = change ? m_NextGains[p] : m_Gains[p];
      for (ULONG i = 0; i < fade; ++i) {
        const float v = (from * RampOut(i, fade) + to * RampIn(i, fade)) * x[i];
        y[i] = add ? y[i] + v : v;
      }
      // After the fade, the rest of the block runs at the target gain. Without a change the fade
      // is 0 and the whole block runs at the current gain.
      MixConstant(y + fade, x + fade, to, n - fade, add);
    }
    *out.written[g] = 1;
  }
  // The targets become current, so the next block without a change holds them.
  if (change) std::memcpy(m_Gains, m_NextGains, sizeof(m_Gains));
  // The mono block's history feeds nothing in 2D, but stays current so a
  // later 3D use of the line starts clean.
  std::memmove(m_DelayLine, m_DelayLine + n, kHistory * sizeof(float));
}

// Takes a snapshot of the applied delays and of the L, R, Ls and Rs gains. The valid mark tells a
// filled set apart from the zeroed m_Current of an input that has never mixed.
void CFxMixInput::FillParams(Params3D* set) {
  set->delayL = m_AppliedDelay[0].load(std::memory_order_relaxed);
  set->delayR = m_AppliedDelay[1].load(std::memory_order_relaxed);
  set->gainL = static_cast<float>(m_Applied[kPlaneL].load(std::memory_order_relaxed)) * kGainScale;
  set->gainR = static_cast<float>(m_Applied[kPlaneR].load(std::memory_order_relaxed)) * kGainScale;
  set->surroundL = static_cast<float>(m_Applied[kPlaneLs].load(std::memory_order_relaxed)) * kGainScale;
  set->surroundR = static_cast<float>(m_Applied[kPlaneRs].load(std::memory_order_relaxed)) * kGainScale;
  set->valid = 1;
}

namespace {

bool Silent(float l, float r, float ls, float rs) { return l == 0.0f && r == 0.0f && ls == 0.0f && rs == 0.0f; }

}  // namespace

void CFxMixInput::Mix3D(Outputs& out, ULONG n, ULONG state) {
  bool fadeToNext = false;
  // State 1 replaces the current set without a fade; state 2 fills the next set and fades to it
  // over this block.
  if (state == 1) FillParams(&m_Current);
  if (state == 2) {
    FillParams(&m_Next);
    fadeToNext = true;
  }
  const float* x = m_DelayLine + kHistory;  // mono block; x[-1..-64] is the history
  const Params3D& cur = m_Current;
  const Params3D& nxt = m_Next;
  const bool curSilent = !cur.valid || Silent(cur.gainL, cur.gainR, cur.surroundL, cur.surroundR);
  const bool nextSilent = Silent(nxt.gainL, nxt.gainR, nxt.surroundL, nxt.surroundR);
  const bool surround = m_HasSurround && out.written[1] != nullptr;

  // Front and surround groups: one ear each side, delayed by its own delay.
  if ((fadeToNext && !(curSilent && nextSilent)) || (!fadeToNext && !curSilent)) {
    const ULONG fade = fadeToNext ? std::min(m_FadeLength, n) : 0;
    const Params3D& tail = fadeToNext ? nxt : cur;
    const bool addFront = out.written[0] != nullptr && *out.written[0] != 0;
    const bool addSurround = surround && *out.written[1] != 0;
    float* l = out.plane[kPlaneL];
    float* r = out.plane[kPlaneR];
    float* ls = surround ? out.plane[kPlaneLs] : nullptr;
    float* rs = surround ? out.plane[kPlaneRs] : nullptr;
    for (ULONG i = 0; i < n; ++i) {
      const LONG ii = static_cast<LONG>(i);
      float earL;
      float earR;
      float sideL;
      float sideR;
      if (i < fade) {
        const float fo = RampOut(i, fade);
        const float fi = RampIn(i, fade);
        // A delay of at most kHistory keeps the index at or above -64, inside the history: delay
        // 10 at i = 3 reads x[-7], the seventh-last sample of the previous block. Both the old and
        // the new taps are faded, so a delay change does not jump.
        const float oldL = x[ii - cur.delayL];
        const float oldR = x[ii - cur.delayR];
        const float newL = x[ii - nxt.delayL];
        const float newR = x[ii - nxt.delayR];
        earL = fo * cur.gainL * oldL + fi * nxt.gainL * newL;
        earR = fo * cur.gainR * oldR + fi * nxt.gainR * newR;
        sideL = fo * cur.surroundL * oldL + fi * nxt.surroundL * newL;
        sideR = fo * cur.surroundR * oldR + fi * nxt.surroundR * newR;
      } else {
        const float inL = x[ii - tail.delayL];
        const float inR = x[ii - tail.delayR];
        earL = tail.gainL * inL;
        earR = tail.gainR * inR;
        sideL = tail.surroundL * inL;
        sideR = tail.surroundR * inR;
      }
      if (out.written[0] != nullptr) {
        l[i] = addFront ? l[i] + earL : earL;
        r[i] = addFront ? r[i] + earR : earR;
      }
      if (ls != nullptr) {
        ls[i] = addSurround ? ls[i] + sideL : sideL;
        rs[i] = addSurround ? rs[i] + sideR : sideR;
      }
    }
    if (out.written[0] != nullptr) *out.written[0] = 1;
    if (ls != nullptr) *out.written[1] = 1;
  }
  // The next set becomes current even when the block was skipped, so the following block starts
  // from it.
  if (fadeToNext) m_Current = m_Next;

  // Centre and back feeds: the input a fixed few samples late, at constant gain.
  const LONG late = static_cast<LONG>(m_CentreDelay);
  if (out.written[2] != nullptr) {
    // The centre gain is read as applied, with no crossfade, so a change here steps at the block
    // edge.
    const float gain = static_cast<float>(m_Applied[kPlaneC].load(std::memory_order_relaxed)) * kGainScale;
    const bool add = *out.written[2] != 0;
    float* c = out.plane[kPlaneC];
    for (ULONG i = 0; i < n; ++i) {
      const float v = gain * x[static_cast<LONG>(i) - late];
      c[i] = add ? c[i] + v : v;
    }
    // LFE gets no signal; a first writer only zeroes it.
    if (!add) std::memset(out.plane[kPlaneLfe], 0, n * sizeof(float));
    *out.written[2] = 1;
  }
  if (out.written[3] != nullptr) {
    const float gainL = static_cast<float>(m_Applied[kPlaneLb].load(std::memory_order_relaxed)) * kGainScale;
    const float gainR = static_cast<float>(m_Applied[kPlaneRb].load(std::memory_order_relaxed)) * kGainScale;
    const bool add = *out.written[3] != 0;
    float* lb = out.plane[kPlaneLb];
    float* rb = out.plane[kPlaneRb];
    // Rb is summed at its own gain, as Lb is, rather than copied from the
    // summed Lb plane: a copy would take Lb's content for Rb's wholesale.
    // (Every 3D input has equal back gains, so the planes agree either way.)
    for (ULONG i = 0; i < n; ++i) {
      const float s = x[static_cast<LONG>(i) - late];
      lb[i] = add ? lb[i] + gainL * s : gainL * s;
      rb[i] = add ? rb[i] + gainR * s : gainR * s;
    }
    *out.written[3] = 1;
  }
  // Keeps the last kHistory samples ahead of the next block's mono data. With n of 128 this copies
  // mono samples 64..127. With n of 32 it keeps the newer half of the old history plus the 32 new
  // samples; the ranges overlap, which is why memmove is used.
  std::memmove(m_DelayLine, m_DelayLine + n, kHistory * sizeof(float));
}
