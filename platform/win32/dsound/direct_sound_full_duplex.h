// The full-duplex object: a DirectSound object and a capture object made
// together, with one buffer each.
#pragma once
#include <dsound.h>

#include <atomic>

namespace w32::dsound {

class CDirectSoundFullDuplex final : public IDirectSoundFullDuplex {
 public:
  CDirectSoundFullDuplex() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Initialize(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                          LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                          IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) override;

 private:
  ~CDirectSoundFullDuplex();
  std::atomic<ULONG> m_Refs{1};
  IDirectSound8* m_Render = nullptr;
  IDirectSoundCapture* m_Capture = nullptr;
};

}  // namespace w32::dsound
