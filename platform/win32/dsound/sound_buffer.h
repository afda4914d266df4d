// A DirectSound buffer, primary or secondary: its memory, Lock and Unlock
// over the ring, play state and controls, position notifications, its 3D
// parameters and property requests passed to the pin under it.
#pragma once
#include <dsound.h>

#include <atomic>
#include <memory>

#include "dsound/voice_pin.h"

namespace w32::dsound {

class CDirectSound;

class CSoundBuffer final : public IDirectSoundBuffer8,
                           public IDirectSoundNotify,
                           public IDirectSound3DBuffer,
                           public IKsPropertySet {
 public:
  // Checks the description; DS_OK with a buffer holding one reference.
  static HRESULT Create(CDirectSound* owner, const DSBUFFERDESC& desc, CSoundBuffer** buffer);
  static HRESULT Duplicate(CSoundBuffer* original, CSoundBuffer** buffer);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDirectSoundBuffer8
  STDMETHODIMP GetCaps(LPDSBCAPS caps) override;
  STDMETHODIMP GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  STDMETHODIMP GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  STDMETHODIMP GetVolume(LPLONG volume) override;
  STDMETHODIMP GetPan(LPLONG pan) override;
  STDMETHODIMP GetFrequency(LPDWORD frequency) override;
  STDMETHODIMP GetStatus(LPDWORD status) override;
  STDMETHODIMP Initialize(IDirectSound* owner, LPCDSBUFFERDESC desc) override;
  STDMETHODIMP Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                    LPDWORD secondBytes, DWORD flags) override;
  STDMETHODIMP Play(DWORD reserved, DWORD priority, DWORD flags) override;
  STDMETHODIMP SetCurrentPosition(DWORD position) override;
  STDMETHODIMP SetFormat(const WAVEFORMATEX* format) override;
  STDMETHODIMP SetVolume(LONG volume) override;
  STDMETHODIMP SetPan(LONG pan) override;
  STDMETHODIMP SetFrequency(DWORD frequency) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override;
  STDMETHODIMP Restore() override;
  STDMETHODIMP SetFX(DWORD count, void* effects, LPDWORD results) override;
  STDMETHODIMP AcquireResources(DWORD flags, DWORD count, LPDWORD results) override;
  STDMETHODIMP GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) override;
  // IDirectSoundNotify
  STDMETHODIMP SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;
  // IDirectSound3DBuffer
  STDMETHODIMP GetAllParameters(LPDS3DBUFFER parameters) override;
  STDMETHODIMP GetConeAngles(LPDWORD inside, LPDWORD outside) override;
  STDMETHODIMP GetConeOrientation(LPD3DVECTOR orientation) override;
  STDMETHODIMP GetConeOutsideVolume(LPLONG volume) override;
  STDMETHODIMP GetMaxDistance(D3DVALUE* distance) override;
  STDMETHODIMP GetMinDistance(D3DVALUE* distance) override;
  STDMETHODIMP GetMode(LPDWORD mode) override;
  STDMETHODIMP GetPosition(LPD3DVECTOR position) override;
  STDMETHODIMP GetVelocity(LPD3DVECTOR velocity) override;
  STDMETHODIMP SetAllParameters(LPCDS3DBUFFER parameters, DWORD apply) override;
  STDMETHODIMP SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  STDMETHODIMP SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHODIMP SetConeOutsideVolume(LONG volume, DWORD apply) override;
  STDMETHODIMP SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  STDMETHODIMP SetMinDistance(D3DVALUE distance, DWORD apply) override;
  STDMETHODIMP SetMode(DWORD mode, DWORD apply) override;
  STDMETHODIMP SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHODIMP SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  // IKsPropertySet
  STDMETHODIMP Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
                   PULONG returned) override;
  STDMETHODIMP Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                   ULONG dataLength) override;
  STDMETHODIMP QuerySupport(REFGUID set, ULONG id, PULONG support) override;

  bool IsPrimary() const { return (m_Flags & DSBCAPS_PRIMARYBUFFER) != 0; }
  // The 3D settings applied (DS3D_IMMEDIATE or CommitDeferredSettings).
  DS3DBUFFER Applied3D() const { return m_3D; }
  void CommitDeferred();
  // To the driver's 3D node, for a 3D buffer on a pin of its own.
  void SendListener(const DS3DLISTENER& listener);

 private:
  CSoundBuffer(CDirectSound* owner, DWORD flags);
  ~CSoundBuffer();
  HRESULT Store3D(const DS3DBUFFER& parameters, DWORD apply);
  bool Sends3D() const;
  void Send3D();
  // The pin under the buffer (own or the mixer's), opened when needed.
  VoicePin* PinForRequests();

  std::atomic<ULONG> m_Refs{1};
  CDirectSound* m_Owner;
  DWORD m_Flags;
  std::shared_ptr<Voice> m_Voice;     // null for the primary buffer
  std::shared_ptr<VoicePin> m_Pin;    // where the voice plays, once played
  DWORD m_OriginalFrequency = 0;
  LONG m_PrimaryVolume = 0;
  DS3DBUFFER m_3D{}, m_Deferred3D{};
  bool m_HasDeferred = false;
};

}  // namespace w32::dsound
