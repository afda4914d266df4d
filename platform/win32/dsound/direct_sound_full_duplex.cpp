// Full duplex: both objects and both buffers, or none of them.
#include "dsound/direct_sound_full_duplex.h"

#include "dsound/direct_sound.h"
#include "dsound/direct_sound_capture.h"

namespace w32::dsound {

// The destructor releases whichever device objects Initialize kept. Both pointers stay null when
// Initialize failed or was never called, so deleting an unready object releases nothing.
CDirectSoundFullDuplex::~CDirectSoundFullDuplex() {
  if (m_Render != nullptr) m_Render->Release();
  if (m_Capture != nullptr) m_Capture->Release();
}

STDMETHODIMP CDirectSoundFullDuplex::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDirectSoundFullDuplex) return E_NOINTERFACE;
  *object = static_cast<IDirectSoundFullDuplex*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CDirectSoundFullDuplex::AddRef() { return ++m_Refs; }
// The count returned is the one read from the decrement, not the member, so it is still valid
// after delete this has run.
STDMETHODIMP_(ULONG) CDirectSoundFullDuplex::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

// Each creation step runs only if every step before it succeeded: render object, cooperative
// level, capture object, capture buffer, render buffer, then the primary-buffer check.
STDMETHODIMP CDirectSoundFullDuplex::Initialize(LPCGUID captureDevice, LPCGUID renderDevice,
                                                LPCDSCBUFFERDESC captureDesc, LPCDSBUFFERDESC renderDesc,
                                                HWND window, DWORD level, IDirectSoundCaptureBuffer8** captureBuffer,
                                                IDirectSoundBuffer8** renderBuffer) {
  if (captureBuffer == nullptr || renderBuffer == nullptr || captureDesc == nullptr || renderDesc == nullptr) {
    return DSERR_INVALIDPARAM;
  }
  *captureBuffer = nullptr;
  *renderBuffer = nullptr;
  // m_Render is set only on full success, so a non-null value means an earlier call succeeded, and
  // a failed call can be tried again.
  if (m_Render != nullptr) return DSERR_ALREADYINITIALIZED;
  IDirectSound8* render = nullptr;
  IDirectSoundCapture* capture = nullptr;
  IDirectSoundBuffer* played = nullptr;
  IDirectSoundCaptureBuffer* recorded = nullptr;
  HRESULT hr = CreateDirectSound(renderDevice, true, &render);
  if (SUCCEEDED(hr)) hr = render->SetCooperativeLevel(window, level);
  if (SUCCEEDED(hr)) hr = CreateDirectSoundCapture(captureDevice, &capture);
  if (SUCCEEDED(hr)) hr = capture->CreateCaptureBuffer(captureDesc, &recorded, nullptr);
  if (SUCCEEDED(hr)) hr = render->CreateSoundBuffer(renderDesc, &played, nullptr);
  // A primary render description is refused only after the buffer has been made, so the buffer
  // that was made is released below with the rest.
  if (SUCCEEDED(hr) && (renderDesc->dwFlags & DSBCAPS_PRIMARYBUFFER)) hr = DSERR_INVALIDPARAM;
  // On any failure every object made so far is released and nothing is kept. The caller gets both
  // buffers or neither, and both out pointers stay null.
  if (FAILED(hr)) {
    if (played != nullptr) played->Release();
    if (recorded != nullptr) recorded->Release();
    if (capture != nullptr) capture->Release();
    if (render != nullptr) render->Release();
    return hr;
  }
  // The object keeps the references to the two device objects and releases them in its destructor.
  // The buffer references pass to the caller.
  m_Render = render;
  m_Capture = capture;
  *renderBuffer = static_cast<IDirectSoundBuffer8*>(played);
  *captureBuffer = static_cast<IDirectSoundCaptureBuffer8*>(recorded);
  return DS_OK;
}

}  // namespace w32::dsound
