// The DirectSound object of one render endpoint: cooperative level, speaker
// configuration, the primary buffer's format (the mix format) and the pin
// its software buffers are mixed into.
#pragma once
#include <dsound.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dsound/pcm_shape.h"
#include "dsound/voice_pin.h"
#include "audio/audio_endpoints.h"

namespace w32::dsound {

class CSoundBuffer;

class CDirectSound final : public IDirectSound8 {
 public:
  explicit CDirectSound(const w32::audio::AudioEndpoint& endpoint) : m_Endpoint(endpoint) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, LPUNKNOWN outer) override;
  STDMETHODIMP GetCaps(LPDSCAPS caps) override;
  STDMETHODIMP DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD level) override;
  STDMETHODIMP Compact() override;
  STDMETHODIMP GetSpeakerConfig(LPDWORD config) override;
  STDMETHODIMP SetSpeakerConfig(DWORD config) override;
  STDMETHODIMP Initialize(LPCGUID device) override;
  STDMETHODIMP VerifyCertification(LPDWORD certified) override;

  // For the buffers.
  DWORD CooperativeLevel() const { return m_Level; }
  const PcmShape& PrimaryShape() const { return m_Primary; }
  HRESULT SetPrimaryShape(const PcmShape& shape);
  // The software buffers' stream of the endpoint's engine, made on first
  // use; null when the device is gone.
  std::shared_ptr<VoicePin> MixerPin();
  // A pin of its own for a hardware buffer; null when the driver offers no more.
  std::shared_ptr<VoicePin> OpenVoicePin();
  void PrimaryGone(CSoundBuffer* primary);
  void SetMasterVolume(LONG volume);
  // The device under the object was pulled: its buffers are lost for good.
  bool DeviceGone() const;
  // The buffers alive, for the listener's commit.
  void AddBuffer(CSoundBuffer* buffer);
  void RemoveBuffer(CSoundBuffer* buffer);
  // The listener: applied, pending (deferred), stored, committed.
  DS3DLISTENER Listener() const;
  DS3DLISTENER PendingListener() const;
  void StoreListener(const DS3DLISTENER& parameters, bool deferred);
  void CommitDeferred();

 private:
  ~CDirectSound() = default;

  std::atomic<ULONG> m_Refs{1};
  w32::audio::AudioEndpoint m_Endpoint;
  DWORD m_Level = DSSCL_NORMAL;
  DWORD m_SpeakerConfig = DSSPEAKER_STEREO;
  PcmShape m_Primary;
  LONG m_MasterVolume = 0;
  std::shared_ptr<VoicePin> m_MixerPin;
  CSoundBuffer* m_PrimaryBuffer = nullptr;
  mutable std::mutex m_Lock;  // the buffer list and the listener
  std::vector<CSoundBuffer*> m_Buffers;
  DS3DLISTENER m_Listener = DefaultListener();
  DS3DLISTENER m_PendingListener = DefaultListener();
  bool m_ListenerDeferred = false;

  static DS3DLISTENER DefaultListener();
  void SendListener(const DS3DLISTENER& listener);
};

// A DirectSound object on the device (null or a DSDEVID_ alias for the default).
HRESULT CreateDirectSound(LPCGUID device, bool version8, IDirectSound8** object);

}  // namespace w32::dsound
