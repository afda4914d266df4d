// DirectSound capture: the capture object of one capture endpoint and its
// buffers: rings the endpoint's capture engine fills in the port's service
// pass, converted to each buffer's format, with position notifications.
#pragma once
#include <dsound.h>
#include <pcsim/ks_client.h>

#include <atomic>
#include <memory>
#include <vector>

#include "dsound/pcm_shape.h"
#include "audio/audio_endpoints.h"
#include "audio/capture_engine.h"

namespace w32::dsound {

class CDirectSoundCapture final : public IDirectSoundCapture {
 public:
  explicit CDirectSoundCapture(const w32::audio::AudioEndpoint& endpoint) : m_Endpoint(endpoint) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateCaptureBuffer(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer,
                                   LPUNKNOWN outer) override;
  STDMETHODIMP GetCaps(LPDSCCAPS caps) override;
  STDMETHODIMP Initialize(LPCGUID device) override;

 private:
  ~CDirectSoundCapture() = default;
  std::atomic<ULONG> m_Refs{1};
  w32::audio::AudioEndpoint m_Endpoint;
};

class CCaptureBuffer final : public IDirectSoundCaptureBuffer8,
                             public IDirectSoundNotify,
                             public w32::audio::CaptureSink {
 public:
  static HRESULT Create(IDirectSoundCapture* owner, const w32::audio::AudioEndpoint& endpoint,
                        const DSCBUFFERDESC& desc, CCaptureBuffer** buffer);

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetCaps(LPDSCBCAPS caps) override;
  STDMETHODIMP GetCurrentPosition(LPDWORD capture, LPDWORD read) override;
  STDMETHODIMP GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  STDMETHODIMP GetStatus(LPDWORD status) override;
  STDMETHODIMP Initialize(IDirectSoundCapture* owner, LPCDSCBUFFERDESC desc) override;
  STDMETHODIMP Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                    LPDWORD secondBytes, DWORD flags) override;
  STDMETHODIMP Start(DWORD flags) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override;
  STDMETHODIMP GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) override;
  STDMETHODIMP GetFXStatus(DWORD count, LPDWORD results) override;
  STDMETHODIMP SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;
  // The engine's frames, converted to the buffer's rate, channels and width.
  void Take(const int16_t* samples, size_t frames, WORD channels, DWORD rate) override;

 private:
  CCaptureBuffer(IDirectSoundCapture* owner, const PcmShape& shape, DWORD bytes);
  ~CCaptureBuffer();
  void Store(const BYTE* frame);
  void Halt();

  std::atomic<ULONG> m_Refs{1};
  IDirectSoundCapture* m_Owner;
  PcmShape m_Shape;
  std::vector<BYTE> m_Data;
  std::shared_ptr<w32::audio::CaptureEngine> m_Engine;
  bool m_PinRunning = false;
  // Under VoiceLock: the rate converter's place between the engine's frames
  // (32.32, counted from the last frame of the previous pass) and that frame.
  uint64_t m_Phase = 0;
  int16_t m_Last[w32::audio::CaptureEngine::kChannels] = {};
  // Under VoiceLock.
  bool m_Capturing = false;
  bool m_Looping = false;
  DWORD m_Position = 0;
  std::vector<DSBPOSITIONNOTIFY> m_Notifications;
};

HRESULT CreateDirectSoundCapture(LPCGUID device, IDirectSoundCapture** object);

}  // namespace w32::dsound
