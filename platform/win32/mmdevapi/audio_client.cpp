// The shared-mode stream: format checks, the buffer's bookkeeping, and the
// conversion to and from the pin's 16-bit samples at the session's volume.
#include "mmdevapi/audio_client.h"

#include <audiopolicy.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/ks_filter.h"

namespace w32::audio {
namespace {

constexpr REFERENCE_TIME kDefaultPeriod = 100000;  // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;   // 3 ms
constexpr DWORD kKnownFlags = AUDCLNT_STREAMFLAGS_CROSSPROCESS | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                              AUDCLNT_STREAMFLAGS_NOPERSIST;

WAVEFORMATEX* NewFormatRecord(const StreamShape& shape) {
  auto* ext = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
  if (ext == nullptr) return nullptr;
  *ext = WAVEFORMATEXTENSIBLE{};
  ext->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ext->Format.nChannels = shape.channels;
  ext->Format.nSamplesPerSec = shape.rate;
  ext->Format.wBitsPerSample = shape.isFloat ? 32 : 16;
  ext->Format.nBlockAlign = shape.blockAlign;
  ext->Format.nAvgBytesPerSec = shape.rate * shape.blockAlign;
  ext->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  ext->Samples.wValidBitsPerSample = ext->Format.wBitsPerSample;
  static const DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  ext->dwChannelMask = shape.channels < 9 ? kMasks[shape.channels] : 0;
  ext->SubFormat = shape.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT_AUDIO : KSDATAFORMAT_SUBTYPE_PCM;
  return &ext->Format;
}

// A format of the right rate and channels, in a sample type the engine converts.
bool Acceptable(const StreamShape& shape, const StreamShape& mix) {
  return shape.rate == mix.rate && shape.channels == mix.channels;
}

}  // namespace

StreamShape MixShape(const AudioEndpoint& endpoint) {
  WORD channels = 2;
  DWORD rate = 48000;
  w32::winmm::KsAudioDevice device;
  device.waveLink = endpoint.waveFilterLink;
  w32::winmm::WaveShape running;
  if (endpoint.flow == Flow::Render && w32::winmm::RenderEngine::RunningShape(device, &running)) {
    channels = running.format.Format.nChannels;
    rate = running.format.Format.nSamplesPerSec;
  }
  return StreamShape{channels, rate, true, static_cast<WORD>(channels * 4)};
}

HRESULT ReadStreamShape(const WAVEFORMATEX* format, StreamShape* shape) {
  if (format == nullptr) return E_POINTER;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format, sizeof(wave));
  GUID sub = GUID_NULL;
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (wave.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format, sizeof(ext));
    if (ext.Samples.wValidBitsPerSample != wave.wBitsPerSample) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    sub = ext.SubFormat;
  } else if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    sub = KSDATAFORMAT_SUBTYPE_PCM;
  } else if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT_AUDIO;
  }
  StreamShape out;
  out.channels = wave.nChannels;
  out.rate = wave.nSamplesPerSec;
  if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT_AUDIO && wave.wBitsPerSample == 32) {
    out.isFloat = true;
  } else if (sub == KSDATAFORMAT_SUBTYPE_PCM && wave.wBitsPerSample == 16) {
    out.isFloat = false;
  } else {
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  out.blockAlign = static_cast<WORD>(out.channels * (out.isFloat ? 4 : 2));
  if (out.channels == 0 || out.channels > 8 || out.rate < 1000 || out.rate > 384000 ||
      wave.nBlockAlign != out.blockAlign || wave.nAvgBytesPerSec != out.rate * out.blockAlign) {
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  *shape = out;
  return S_OK;
}

namespace {

class CRenderService final : public IAudioRenderClient {
 public:
  explicit CRenderService(CAudioClient* client) : m_Client(client) { m_Client->AddRef(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IAudioRenderClient) return E_NOINTERFACE;
    *object = static_cast<IAudioRenderClient*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) {
      m_Client->Release();
      delete this;
    }
    return left;
  }
  STDMETHODIMP GetBuffer(UINT32 frames, BYTE** data) override { return m_Client->GetRenderBuffer(frames, data); }
  STDMETHODIMP ReleaseBuffer(UINT32 frames, DWORD flags) override {
    return m_Client->ReleaseRenderBuffer(frames, flags);
  }

 private:
  ~CRenderService() = default;
  std::atomic<ULONG> m_Refs{1};
  CAudioClient* m_Client;
};

class CCaptureService final : public IAudioCaptureClient {
 public:
  explicit CCaptureService(CAudioClient* client) : m_Client(client) { m_Client->AddRef(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IAudioCaptureClient) return E_NOINTERFACE;
    *object = static_cast<IAudioCaptureClient*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) {
      m_Client->Release();
      delete this;
    }
    return left;
  }
  STDMETHODIMP GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                         UINT64* qpcPosition) override {
    if (qpcPosition != nullptr) *qpcPosition = 0;
    return m_Client->GetCaptureBuffer(data, frames, flags, devicePosition);
  }
  STDMETHODIMP ReleaseBuffer(UINT32 frames) override { return m_Client->ReleaseCaptureBuffer(frames); }
  STDMETHODIMP GetNextPacketSize(UINT32* frames) override { return m_Client->NextPacketSize(frames); }

 private:
  ~CCaptureService() = default;
  std::atomic<ULONG> m_Refs{1};
  CAudioClient* m_Client;
};

}  // namespace

size_t CAudioClient::Queued() const {
  if (m_Remote) return m_Remote->Queued();
  return static_cast<size_t>(m_Written - m_Read);
}

CAudioClient::~CAudioClient() {
  m_Remote.reset();
  if (m_Engine) m_Engine->Detach(this);
  if (m_Capture) m_Capture->Remove(this);
  if (m_Session && m_Running) --m_Session->activeStreams;
}

STDMETHODIMP CAudioClient::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IAudioClient) return E_NOINTERFACE;
  *object = static_cast<IAudioClient*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CAudioClient::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CAudioClient::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CAudioClient::Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                      REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID session) {
  if (format == nullptr) return E_POINTER;
  if (m_Initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
  if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
  if (mode != AUDCLNT_SHAREMODE_SHARED || (flags & ~kKnownFlags) != 0 || bufferDuration < 0 || periodicity != 0) {
    return E_INVALIDARG;
  }
  StreamShape shape;
  HRESULT hr = ReadStreamShape(format, &shape);
  if (FAILED(hr)) return hr;
  if (!Acceptable(shape, MixShape(m_Endpoint))) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  // At least two periods, at most two seconds.
  const REFERENCE_TIME duration = std::clamp<REFERENCE_TIME>(bufferDuration, 2 * kDefaultPeriod, 20000000);
  const UINT32 frames = static_cast<UINT32>((duration * shape.rate + 9999999) / 10000000);
  if (m_Endpoint.flow != Flow::Render) {
    m_Capture = CaptureEngine::For(m_Endpoint.waveFilterLink, m_Endpoint.wavePin);
    if (!m_Capture) return AUDCLNT_E_DEVICE_INVALIDATED;
  }
  m_Session = FindAudioSession(m_Endpoint.id, session != nullptr ? *session : GUID_NULL);
  if (m_Endpoint.flow == Flow::Render && OverHostLink()) {
    // The machine's engine plays from the ring itself; the program's buffer is that ring.
    m_Remote = RemoteRenderStream::Open(m_Endpoint.waveFilterLink, m_Endpoint.wavePin, shape.channels);
    if (!m_Remote) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (m_Remote->Rate() != shape.rate) {
      m_Remote.reset();
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Shape = shape;
    m_Flags = flags;
    m_Frames = std::min(frames, m_Remote->Frames());
    m_Span.assign(static_cast<size_t>(m_Frames) * shape.blockAlign, 0);
    m_Mix.assign(static_cast<size_t>(m_Frames) * m_Remote->Channels(), 0.0);
    m_Initialized = true;
    return S_OK;
  }
  if (m_Endpoint.flow == Flow::Render) {
    // The engine opens the pin as 16-bit PCM at the mix rate and channels when it is the first stream.
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, shape.channels, shape.rate, shape.rate * shape.channels * 2u,
                        static_cast<WORD>(shape.channels * 2), 16, 0};
    w32::winmm::WaveShape pinShape;
    w32::winmm::KsAudioDevice device;
    device.waveLink = m_Endpoint.waveFilterLink;
    device.renderPin = m_Endpoint.wavePin;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Shape = shape;
      m_Frames = frames;
      m_Ring.assign(static_cast<size_t>(frames) * shape.blockAlign, 0);
    }
    if (!w32::winmm::ReadWaveFormat(&pcm, &pinShape) ||
        !(m_Engine = w32::winmm::RenderEngine::Attach(device, pinShape, this, &status))) {
      return AUDCLNT_E_DEVICE_INVALIDATED;
    }
  }
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Shape = shape;
  m_Flags = flags;
  m_Frames = frames;
  m_Ring.assign(static_cast<size_t>(frames) * shape.blockAlign, 0);
  m_Span.assign(m_Ring.size(), 0);
  m_Initialized = true;
  if (m_Capture) m_Capture->Add(this);
  return S_OK;
}

STDMETHODIMP CAudioClient::GetBufferSize(UINT32* frames) {
  if (frames == nullptr) return E_POINTER;
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = m_Frames;
  return S_OK;
}

STDMETHODIMP CAudioClient::GetStreamLatency(REFERENCE_TIME* latency) {
  if (latency == nullptr) return E_POINTER;
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  *latency = kDefaultPeriod;
  return S_OK;
}

STDMETHODIMP CAudioClient::GetCurrentPadding(UINT32* frames) {
  if (frames == nullptr) return E_POINTER;
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  std::lock_guard<std::mutex> guard(m_Lock);
  *frames = static_cast<UINT32>(Queued());
  return S_OK;
}

STDMETHODIMP CAudioClient::IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                             WAVEFORMATEX** closest) {
  if (format == nullptr || (mode == AUDCLNT_SHAREMODE_SHARED && closest == nullptr)) return E_POINTER;
  if (closest != nullptr) *closest = nullptr;
  if (mode != AUDCLNT_SHAREMODE_SHARED && mode != AUDCLNT_SHAREMODE_EXCLUSIVE) return E_INVALIDARG;
  StreamShape shape;
  const HRESULT hr = ReadStreamShape(format, &shape);
  if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE || FAILED(hr)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (Acceptable(shape, MixShape(m_Endpoint))) return S_OK;
  *closest = NewFormatRecord(MixShape(m_Endpoint));
  return *closest == nullptr ? E_OUTOFMEMORY : S_FALSE;
}

STDMETHODIMP CAudioClient::GetMixFormat(WAVEFORMATEX** format) {
  if (format == nullptr) return E_POINTER;
  *format = NewFormatRecord(MixShape(m_Endpoint));
  return *format == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CAudioClient::GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) {
  if (defaultPeriod == nullptr && minimumPeriod == nullptr) return E_POINTER;
  if (defaultPeriod != nullptr) *defaultPeriod = kDefaultPeriod;
  if (minimumPeriod != nullptr) *minimumPeriod = kMinimumPeriod;
  return S_OK;
}

STDMETHODIMP CAudioClient::Start() {
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Running) return AUDCLNT_E_NOT_STOPPED;
    if ((m_Flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && m_Event == nullptr) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    m_Running = true;
  }
  ++m_Session->activeStreams;
  if (m_Remote) {
    if (m_Remote->Start()) return S_OK;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Running = false;
    --m_Session->activeStreams;
    return AUDCLNT_E_DEVICE_INVALIDATED;
  }
  if (!m_PinRunning) {
    if (m_Engine) m_Engine->Start();
    m_PinRunning = m_Engine ? true : m_Capture->Run();
  }
  if (m_PinRunning) return S_OK;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Running = false;
  --m_Session->activeStreams;
  return AUDCLNT_E_DEVICE_INVALIDATED;
}

STDMETHODIMP CAudioClient::Stop() {
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Running) return S_FALSE;
  m_Running = false;
  if (m_Remote) m_Remote->Pause();
  --m_Session->activeStreams;
  return S_OK;
}

STDMETHODIMP CAudioClient::Reset() {
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Running) return AUDCLNT_E_NOT_STOPPED;
  if (m_SpanOut) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
  if (m_Remote) {
    // The ring keeps what the engine has not taken: a new stream starts empty.
    auto fresh = RemoteRenderStream::Open(m_Endpoint.waveFilterLink, m_Endpoint.wavePin, m_Shape.channels);
    if (!fresh || fresh->Rate() != m_Shape.rate || fresh->Channels() != m_Remote->Channels()) {
      return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    fresh->SetEvent(m_Event);
    m_Remote = std::move(fresh);
  }
  m_Read = m_Written = 0;
  return S_OK;
}

STDMETHODIMP CAudioClient::SetEventHandle(HANDLE event) {
  if (event == nullptr || event == INVALID_HANDLE_VALUE) return E_INVALIDARG;
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (!(m_Flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Event = event;
  if (m_Remote) m_Remote->SetEvent(event);
  return S_OK;
}

STDMETHODIMP CAudioClient::GetService(REFIID iid, void** service) {
  if (service == nullptr) return E_POINTER;
  *service = nullptr;
  if (!m_Initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (iid == IID_IAudioRenderClient) {
    if (m_Endpoint.flow != Flow::Render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *service = static_cast<IAudioRenderClient*>(new CRenderService(this));
  } else if (iid == IID_IAudioCaptureClient) {
    if (m_Endpoint.flow != Flow::Capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *service = static_cast<IAudioCaptureClient*>(new CCaptureService(this));
  } else if (iid == IID_ISimpleAudioVolume) {
    *service = NewSimpleAudioVolume(m_Session);
  } else {
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CAudioClient::GetRenderBuffer(UINT32 frames, BYTE** data) {
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_SpanOut) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames > m_Frames - Queued()) return AUDCLNT_E_BUFFER_TOO_LARGE;
  if (frames == 0) return S_OK;
  m_SpanFrames = frames;
  m_SpanOut = true;
  *data = m_Span.data();
  return S_OK;
}

HRESULT CAudioClient::ReleaseRenderBuffer(UINT32 frames, DWORD flags) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (flags & ~AUDCLNT_BUFFERFLAGS_SILENT) return E_INVALIDARG;
  if (!m_SpanOut) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
  if (frames > m_SpanFrames) return AUDCLNT_E_INVALID_SIZE;
  m_SpanOut = false;
  const size_t block = m_Shape.blockAlign;
  if (m_Remote) {
    // Into the engine's ring at the session's volume, channel for channel (the
    // engine may run more; those stay silent).
    const WORD ringChannels = m_Remote->Channels();
    const double gain = (flags & AUDCLNT_BUFFERFLAGS_SILENT) ? 0.0 : m_Session->Gain();
    std::fill(m_Mix.begin(), m_Mix.begin() + size_t{frames} * ringChannels, 0.0);
    for (UINT32 f = 0; f < frames; ++f) {
      const BYTE* at = m_Span.data() + f * block;
      for (WORD c = 0; c < std::min(ringChannels, m_Shape.channels); ++c) {
        double value;
        if (m_Shape.isFloat) {
          float v;
          std::memcpy(&v, at + c * 4, 4);
          value = std::isfinite(v) ? v : 0.0;
        } else {
          int16_t v;
          std::memcpy(&v, at + c * 2, 2);
          value = v / 32768.0;
        }
        m_Mix[size_t{f} * ringChannels + c] = value * gain;
      }
    }
    m_Remote->Write(m_Mix.data(), frames);  // fits: GetBuffer allowed no more than the room
    m_Written += frames;
    return S_OK;
  }
  for (UINT32 f = 0; f < frames; ++f) {
    BYTE* at = m_Ring.data() + ((m_Written + f) % m_Frames) * block;
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
      std::memset(at, 0, block);
    } else {
      std::memcpy(at, m_Span.data() + f * block, block);
    }
  }
  m_Written += frames;
  return S_OK;
}

HRESULT CAudioClient::GetCaptureBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position) {
  if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_SpanOut) return AUDCLNT_E_OUT_OF_ORDER;
  // Packets of at most one period.
  const UINT32 packet = m_Shape.rate / 100;
  const UINT32 n = static_cast<UINT32>(std::min<size_t>(Queued(), packet));
  if (position != nullptr) *position = m_Read;
  if (n == 0) return AUDCLNT_S_BUFFER_EMPTY;
  const size_t block = m_Shape.blockAlign;
  for (UINT32 f = 0; f < n; ++f) {
    std::memcpy(m_Span.data() + f * block, m_Ring.data() + ((m_Read + f) % m_Frames) * block, block);
  }
  m_SpanFrames = n;
  m_SpanOut = true;
  *data = m_Span.data();
  *frames = n;
  return S_OK;
}

HRESULT CAudioClient::ReleaseCaptureBuffer(UINT32 frames) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_SpanOut) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != m_SpanFrames) return AUDCLNT_E_INVALID_SIZE;
  m_SpanOut = false;
  m_Read += frames;
  return S_OK;
}

HRESULT CAudioClient::NextPacketSize(UINT32* frames) {
  if (frames == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_Lock);
  *frames = static_cast<UINT32>(std::min<size_t>(Queued(), m_Shape.rate / 100));
  return S_OK;
}

ULONG CAudioClient::MixInto(double* mix, ULONG frames, ULONG channels, ULONG) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Running || channels != m_Shape.channels) return 0;
  const size_t n = std::min<size_t>(frames, Queued());  // fewer: the program fell behind
  const double gain = m_Session->Gain();
  for (size_t f = 0; f < n; ++f) {
    const BYTE* at = m_Ring.data() + ((m_Read + f) % m_Frames) * m_Shape.blockAlign;
    for (WORD c = 0; c < channels; ++c) {
      double value;
      if (m_Shape.isFloat) {
        float s;
        std::memcpy(&s, at + c * 4, 4);
        value = std::isfinite(s) ? s : 0.0;
      } else {
        int16_t s;
        std::memcpy(&s, at + c * 2, 2);
        value = s / 32768.0;
      }
      mix[f * channels + c] += value * gain;
    }
  }
  m_Read += n;
  if (m_Event != nullptr) SetEvent(m_Event);
  return static_cast<ULONG>(n);
}

void CAudioClient::Take(const int16_t* samples, size_t frames, WORD channels, DWORD) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Running || channels != m_Shape.channels) return;
  const UCHAR* data = reinterpret_cast<const UCHAR*>(samples);
  for (size_t f = 0; f < frames; ++f) {
    if (Queued() == m_Frames) break;  // the program fell behind: what does not fit is lost
    BYTE* at = m_Ring.data() + (m_Written % m_Frames) * m_Shape.blockAlign;
    for (WORD c = 0; c < channels; ++c) {
      int16_t s;
      std::memcpy(&s, data + (f * channels + c) * 2, 2);
      if (m_Shape.isFloat) {
        const float value = s / 32768.0f;
        std::memcpy(at + c * 4, &value, 4);
      } else {
        std::memcpy(at + c * 2, &s, 2);
      }
    }
    ++m_Written;
  }
  if (m_Event != nullptr && frames > 0) SetEvent(m_Event);
}

}  // namespace w32::audio
