// A shared-mode audio client on an endpoint: the stream's format (the mix
// format's rate and channels, 32-bit float or 16-bit integer samples), its
// buffer between the program and the driver's pin, and the render or
// capture service over that buffer. The pin's service pass drains (render)
// or fills (capture) the buffer and signals the client's event.
#pragma once
#include <audioclient.h>
#include <pcsim/ks_client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_endpoints.h"
#include "mmdevapi/audio_sessions.h"
#include "mmdevapi/remote_render.h"
#include "audio/capture_engine.h"
#include "audio/render_engine.h"

namespace w32::audio {

struct StreamShape {
  WORD channels = 2;
  DWORD rate = 48000;
  bool isFloat = true;  // else 16-bit integer
  WORD blockAlign = 8;
};

// The mix format of an endpoint: 32-bit float, extensible, at the rate and
// channels its render engine runs (48 kHz stereo when none runs).
StreamShape MixShape(const AudioEndpoint& endpoint);
// S_OK with the shape, AUDCLNT_E_UNSUPPORTED_FORMAT, or E_POINTER.
HRESULT ReadStreamShape(const WAVEFORMATEX* format, StreamShape* shape);

class CAudioClient final : public IAudioClient, public w32::winmm::EngineStream, public CaptureSink {
 public:
  explicit CAudioClient(const AudioEndpoint& endpoint) : m_Endpoint(endpoint) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                          REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID session) override;
  STDMETHODIMP GetBufferSize(UINT32* frames) override;
  STDMETHODIMP GetStreamLatency(REFERENCE_TIME* latency) override;
  STDMETHODIMP GetCurrentPadding(UINT32* frames) override;
  STDMETHODIMP IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override;
  STDMETHODIMP GetMixFormat(WAVEFORMATEX** format) override;
  STDMETHODIMP GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override;
  STDMETHODIMP Start() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP SetEventHandle(HANDLE event) override;
  STDMETHODIMP GetService(REFIID iid, void** service) override;

  // For the render and capture services.
  HRESULT GetRenderBuffer(UINT32 frames, BYTE** data);
  HRESULT ReleaseRenderBuffer(UINT32 frames, DWORD flags);
  HRESULT GetCaptureBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position);
  HRESULT ReleaseCaptureBuffer(UINT32 frames);
  HRESULT NextPacketSize(UINT32* frames);
  // A render stream's part of the engine's pass: the frames it had.
  ULONG MixInto(double* mix, ULONG frames, ULONG channels, ULONG rate) override;
  // A capture stream's part of the engine's pass.
  void Take(const int16_t* samples, size_t frames, WORD channels, DWORD rate) override;

 private:
  ~CAudioClient();
  size_t Queued() const;

  std::atomic<ULONG> m_Refs{1};
  AudioEndpoint m_Endpoint;
  std::shared_ptr<AudioSession> m_Session;
  std::shared_ptr<w32::winmm::RenderEngine> m_Engine;  // render: the engine sharing the pin
  std::shared_ptr<CaptureEngine> m_Capture;  // capture: the endpoint's shared engine
  std::unique_ptr<RemoteRenderStream> m_Remote;  // render in a program of kestrel-host: the engine's ring
  StreamShape m_Shape;
  DWORD m_Flags = 0;
  bool m_Initialized = false;
  bool m_PinRunning = false;
  HANDLE m_Event = nullptr;
  // Under m_Lock: the ring (frames), the counters and the program's span.
  mutable std::mutex m_Lock;
  bool m_Running = false;
  std::vector<BYTE> m_Ring;
  UINT32 m_Frames = 0;
  uint64_t m_Written = 0, m_Read = 0;
  std::vector<BYTE> m_Span;
  std::vector<double> m_Mix;  // a released span in the engine's channels (remote render)
  UINT32 m_SpanFrames = 0;
  bool m_SpanOut = false;
};

}  // namespace w32::audio
