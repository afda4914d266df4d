// CFxStereoSource: the stereo source's float adds into the render planes and
// the device source's integer de-interleave with channel gains.
#include "driver/engine/stereo_source.h"

#include <cstring>
#include <limits>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/db_to_gain_q10.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

ULONG BlockFramesFor(ULONG rate) {
  if (rate <= 48000) return 128;
  if (rate == 96000) return 256;
  return 512;
}

// The gained product truncated toward zero and held inside [low, high]: a
// gain above 0 dB must clip a loud sample, not wrap it round.
LONG GainSaturate(double sample, double gain, double low, double high) {
  const double y = sample * gain;
  if (y >= high) return static_cast<LONG>(high);
  if (y <= low) return static_cast<LONG>(low);
  return static_cast<LONG>(y);
}

LONG Read24(const UCHAR* p) {
  // The 24-bit sample in the upper three bytes of a 32-bit word.
  const ULONG word = static_cast<ULONG>(p[0]) << 8 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 24;
  return static_cast<LONG>(word);
}

}  // namespace

CFxStereoSource::CFxStereoSource()
    : CFxRefCounted(nullptr),
      engine(nullptr),
      settings(nullptr),
      sink(nullptr),
      reader(nullptr),
      bufferMemory(nullptr),
      buffer(nullptr),
      bitsPerSample(16),
      sourceKind(kStereoSource),
      blockFrames(128),
      leftGain(1.0),
      rightGain(1.0),
      destroying(false) {}

HRESULT CFxStereoSource::Init(IVoiceControl** result, IVoiceReader* voiceReader, CWdmDriverContext* owner,
                              LONG kind, const EngineWaveFormat* format) {
  if (result != nullptr) *result = nullptr;
  if (owner == nullptr || voiceReader == nullptr || format == nullptr) return E_INVALIDARG;
  if (kind != kStereoSource && kind != kDeviceSource) return E_INVALIDARG;
  const LONG bits = format->BitsPerSample;
  const bool bitsOk = kind == kStereoSource ? bits == 16 : (bits == 16 || bits == 24 || bits == 32);
  // The reader copies block-align bytes per frame into a buffer sized from the
  // width: both must describe the same interleaved stereo frame.
  if (!bitsOk || format->Channels != 2 || format->BlockAlign != 2 * bits / 8) return E_INVALIDARG;

  reader = voiceReader;
  engine = owner;
  settings = owner->Settings;
  sourceKind = kind;
  bitsPerSample = bits;
  blockFrames = BlockFramesFor(format->SamplesPerSec);
  const ULONG frameBytes = (kind == kDeviceSource && bits > 16) ? 8 : 4;
  const SIZE_T bytes = static_cast<SIZE_T>(blockFrames) * frameBytes + 8;
  bufferMemory = AlignedPoolAlloc(bytes);
  if (bufferMemory == nullptr) return E_OUTOFMEMORY;
  std::memset(bufferMemory, 0, bytes);
  // The working pointer is the next multiple of 8 past the start.
  buffer = static_cast<UCHAR*>(bufferMemory) + 8 - (reinterpret_cast<ULONG_PTR>(bufferMemory) & 7);

  if (kind == kStereoSource) {
    owner->SetStereoSource(this);
  } else {
    owner->SetDeviceSource(this);
  }
  if (result != nullptr) {
    *result = static_cast<IVoiceControl*>(this);
    AddRef();
  }
  return reader->SetVoice(static_cast<IVoiceControl*>(this));
}

STDMETHODIMP CFxStereoSource::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<CFxRefCounted*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
  } else if (IsEqualGUID(iid, IID_IVoiceControl)) {
    *object = static_cast<IVoiceControl*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void CFxStereoSource::DeletingDestructor(ULONG flags) {
  // Detaching may hand back a reference the render stream holds: the
  // destruction runs once whatever that release does to the count.
  if (destroying) return;
  destroying = true;
  AddRef();
  // The engine forgets the source and takes it off the render stream; only
  // while it still names this source (a failed Init may have named none).
  if (engine != nullptr) {
    if (sourceKind == kStereoSource && engine->StereoSource == this) {
      engine->ClearStereoSource(this, 0, 0);
    } else if (sourceKind == kDeviceSource && engine->DeviceSource == this) {
      engine->ClearDeviceSource(this, 0, 0);
    }
  }
  sink = nullptr;
  AlignedPoolFree(bufferMemory);
  bufferMemory = nullptr;
  buffer = nullptr;
  void* memory = this;
  this->~CFxStereoSource();
  if (flags & 1) AlignedPoolFree(memory);
}

STDMETHODIMP_(NTSTATUS) CFxStereoSource::AttachSink(IStreamControl* newSink) {
  if (newSink == nullptr) {
    sink = nullptr;
  } else if (sink == nullptr) {
    sink = newSink;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP CFxStereoSource::SetChannelVolume(LONG channel, ULONG gain) {
  if (channel == 0) leftGain.store(gain / 65535.0, std::memory_order_relaxed);
  if (channel == 1) rightGain.store(gain / 65535.0, std::memory_order_relaxed);
  return S_OK;
}

ULONG CFxStereoSource::ReadBlock(ULONG frames) {
  if (reader == nullptr || buffer == nullptr) return 0;
  const ULONG n = frames < blockFrames ? frames : blockFrames;
  if (n > 0) reader->Read(buffer, n, 0);
  return n;
}

STDMETHODIMP_(NTSTATUS) CFxStereoSource::AddStereo(FLOAT* l, FLOAT* r, PULONG, ULONG frames, ULONG) {
  // The adds guard against null planes rather than dereference them.
  if (l == nullptr || r == nullptr) return STATUS_INVALID_PARAMETER;
  if (sourceKind == kDeviceSource) {
    PullDevice(l, r, frames);
    return STATUS_SUCCESS;
  }
  const ULONG n = ReadBlock(frames);
  const SHORT* s = reinterpret_cast<const SHORT*>(buffer);
  for (ULONG i = 0; i < n; ++i) {
    l[i] += static_cast<float>(s[2 * i]);
    r[i] += static_cast<float>(s[2 * i + 1]);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxStereoSource::AddQuad(FLOAT* l, FLOAT* r, PULONG, FLOAT* ls, FLOAT* rs, PULONG,
                                                 ULONG frames, ULONG) {
  if (!SixteenBitPairs()) return STATUS_NOT_IMPLEMENTED;
  if (l == nullptr || r == nullptr || ls == nullptr || rs == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG n = ReadBlock(frames);
  const SHORT* s = reinterpret_cast<const SHORT*>(buffer);
  for (ULONG i = 0; i < n; ++i) {
    const float x = s[2 * i];
    const float y = s[2 * i + 1];
    l[i] += x;
    ls[i] += x;
    r[i] += y;
    rs[i] += y;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxStereoSource::AddSix(FLOAT* l, FLOAT* r, PULONG, FLOAT* ls, FLOAT* rs, PULONG, FLOAT* c,
                                                FLOAT* lfe, PULONG, ULONG frames, ULONG) {
  if (!SixteenBitPairs()) return STATUS_NOT_IMPLEMENTED;
  if (l == nullptr || r == nullptr || ls == nullptr || rs == nullptr || c == nullptr || lfe == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG n = ReadBlock(frames);
  const SHORT* s = reinterpret_cast<const SHORT*>(buffer);
  for (ULONG i = 0; i < n; ++i) {
    const LONG x = s[2 * i];
    const LONG y = s[2 * i + 1];
    l[i] += static_cast<float>(x);
    ls[i] += static_cast<float>(x);
    r[i] += static_cast<float>(y);
    rs[i] += static_cast<float>(y);
    c[i] += static_cast<float>((x + y) >> 1);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxStereoSource::AddEight(FLOAT* l, FLOAT* r, PULONG, FLOAT* ls, FLOAT* rs, PULONG,
                                                  FLOAT* c, FLOAT* lfe, PULONG, FLOAT* lb, FLOAT* rb, PULONG,
                                                  ULONG frames, ULONG) {
  if (!SixteenBitPairs()) return STATUS_NOT_IMPLEMENTED;
  if (l == nullptr || r == nullptr || ls == nullptr || rs == nullptr || c == nullptr || lfe == nullptr ||
      lb == nullptr || rb == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG n = ReadBlock(frames);
  const SHORT* s = reinterpret_cast<const SHORT*>(buffer);
  for (ULONG i = 0; i < n; ++i) {
    const LONG x = s[2 * i];
    const LONG y = s[2 * i + 1];
    const float side = kBackLevel * static_cast<float>(x);
    const float sideR = kBackLevel * static_cast<float>(y);
    l[i] += static_cast<float>(x);
    r[i] += static_cast<float>(y);
    ls[i] += side;
    lb[i] += side;
    rs[i] += sideR;
    rb[i] += sideR;
    c[i] += static_cast<float>((x + y) >> 1);
  }
  return STATUS_SUCCESS;
}

ULONG CFxStereoSource::PullDevice(void* left, void* right, ULONG frames) {
  if (left == nullptr || right == nullptr) return 0;
  double gl = leftGain.load(std::memory_order_relaxed);
  double gr = rightGain.load(std::memory_order_relaxed);
  if (settings != nullptr) {
    gl *= DbToGainQ10(LoadWord(settings->OutputParams[0])) / 1024.0;
    gr *= DbToGainQ10(LoadWord(settings->OutputParams[1])) / 1024.0;
  }
  const ULONG n = ReadBlock(frames);
  const bool plain = gl == 1.0 && gr == 1.0;

  if (bitsPerSample == 16) {
    const SHORT* s = reinterpret_cast<const SHORT*>(buffer);
    SHORT* outL = static_cast<SHORT*>(left);
    SHORT* outR = static_cast<SHORT*>(right);
    for (ULONG i = 0; i < n; ++i) {
      if (plain) {
        outL[i] = s[2 * i];
        outR[i] = s[2 * i + 1];
      } else {
        outL[i] = static_cast<SHORT>(GainSaturate(s[2 * i], gl, -32768.0, 32767.0));
        outR[i] = static_cast<SHORT>(GainSaturate(s[2 * i + 1], gr, -32768.0, 32767.0));
      }
    }
    return n;
  }

  constexpr double kLow = std::numeric_limits<LONG>::min();
  constexpr double kHigh = std::numeric_limits<LONG>::max();
  LONG* outL = static_cast<LONG*>(left);
  LONG* outR = static_cast<LONG*>(right);
  for (ULONG i = 0; i < n; ++i) {
    LONG a;
    LONG b;
    if (bitsPerSample == 24) {
      a = Read24(buffer + 6 * i);
      b = Read24(buffer + 6 * i + 3);
    } else {
      std::memcpy(&a, buffer + 8 * i, 4);
      std::memcpy(&b, buffer + 8 * i + 4, 4);
    }
    outL[i] = plain ? a : GainSaturate(a, gl, kLow, kHigh);
    outR[i] = plain ? b : GainSaturate(b, gr, kLow, kHigh);
  }
  return n;
}
