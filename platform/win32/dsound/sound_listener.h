// The 3D listener of a DirectSound object, reached through its primary
// buffer: its parameters, applied at once or on CommitDeferredSettings, go
// to every 3D buffer that plays on a pin of its own.
#pragma once
#include <dsound.h>

#include <atomic>

namespace w32::dsound {

class CDirectSound;

class CSound3DListener final : public IDirectSound3DListener {
 public:
  CSound3DListener(CDirectSound* owner, IDirectSoundBuffer* primary);
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetAllParameters(LPDS3DLISTENER parameters) override;
  STDMETHODIMP GetDistanceFactor(D3DVALUE* factor) override;
  STDMETHODIMP GetDopplerFactor(D3DVALUE* factor) override;
  STDMETHODIMP GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) override;
  STDMETHODIMP GetPosition(LPD3DVECTOR position) override;
  STDMETHODIMP GetRolloffFactor(D3DVALUE* factor) override;
  STDMETHODIMP GetVelocity(LPD3DVECTOR velocity) override;
  STDMETHODIMP SetAllParameters(LPCDS3DLISTENER parameters, DWORD apply) override;
  STDMETHODIMP SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
  STDMETHODIMP SetDopplerFactor(D3DVALUE factor, DWORD apply) override;
  STDMETHODIMP SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                              D3DVALUE zTop, DWORD apply) override;
  STDMETHODIMP SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHODIMP SetRolloffFactor(D3DVALUE factor, DWORD apply) override;
  STDMETHODIMP SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  STDMETHODIMP CommitDeferredSettings() override;

 private:
  ~CSound3DListener();
  std::atomic<ULONG> m_Refs{1};
  CDirectSound* m_Owner;
  IDirectSoundBuffer* m_Primary;  // kept alive while the listener is
};

}  // namespace w32::dsound
