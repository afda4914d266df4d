// Listener parameters, checked and kept by the DirectSound object.
#include "dsound/sound_listener.h"

#include <cmath>

#include "dsound/direct_sound.h"

namespace w32::dsound {
namespace {

// Each of the three components must be finite, so a single NaN or infinity rejects the whole
// vector.
bool Finite(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The rules are: every vector finite, a distance factor above zero and finite, and rolloff and
// Doppler factors inside the DS3D minimum and maximum, both ends included. The dwSize field is
// checked by the caller, not here.
bool Valid(const DS3DLISTENER& p) {
  return Finite(p.vPosition) && Finite(p.vVelocity) && Finite(p.vOrientFront) && Finite(p.vOrientTop) &&
         p.flDistanceFactor > 0.0f && std::isfinite(p.flDistanceFactor) && p.flRolloffFactor >= DS3D_MINROLLOFFFACTOR &&
         p.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR && p.flDopplerFactor >= DS3D_MINDOPPLERFACTOR &&
         p.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
}

}  // namespace

// The primary buffer gets a reference here, and the destructor gives it back, so the primary
// buffer lives at least as long as the listener.
CSound3DListener::CSound3DListener(CDirectSound* owner, IDirectSoundBuffer* primary)
    : m_Owner(owner), m_Primary(primary) {
  m_Primary->AddRef();
}

CSound3DListener::~CSound3DListener() { m_Primary->Release(); }

// Only IUnknown and the listener interface are answered here. Any other iid goes to the primary
// buffer, so asking for a buffer interface gives the primary and counts the reference there. The
// out pointer is cleared first, so it is null whenever the listener itself has no match.
STDMETHODIMP CSound3DListener::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDirectSound3DListener) {
    *object = static_cast<IDirectSound3DListener*>(this);
    AddRef();
    return S_OK;
  }
  return m_Primary->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) CSound3DListener::AddRef() { return ++m_Refs; }
// The decremented count is kept in a local, so the return does not read the object after delete.
STDMETHODIMP_(ULONG) CSound3DListener::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

// Getters read the owner's Listener(), while setters start from PendingListener(). Both sets of
// values are kept by the owner, not by this object.
STDMETHODIMP CSound3DListener::GetAllParameters(LPDS3DLISTENER parameters) {
  if (parameters == nullptr || parameters->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  *parameters = m_Owner->Listener();
  return DS_OK;
}
STDMETHODIMP CSound3DListener::GetDistanceFactor(D3DVALUE* factor) {
  if (factor == nullptr) return DSERR_INVALIDPARAM;
  *factor = m_Owner->Listener().flDistanceFactor;
  return DS_OK;
}
STDMETHODIMP CSound3DListener::GetDopplerFactor(D3DVALUE* factor) {
  if (factor == nullptr) return DSERR_INVALIDPARAM;
  *factor = m_Owner->Listener().flDopplerFactor;
  return DS_OK;
}
// Both pointers are required, and nothing is written if either one is null.
STDMETHODIMP CSound3DListener::GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) {
  if (front == nullptr || top == nullptr) return DSERR_INVALIDPARAM;
  *front = m_Owner->Listener().vOrientFront;
  *top = m_Owner->Listener().vOrientTop;
  return DS_OK;
}
STDMETHODIMP CSound3DListener::GetPosition(LPD3DVECTOR position) {
  if (position == nullptr) return DSERR_INVALIDPARAM;
  *position = m_Owner->Listener().vPosition;
  return DS_OK;
}
STDMETHODIMP CSound3DListener::GetRolloffFactor(D3DVALUE* factor) {
  if (factor == nullptr) return DSERR_INVALIDPARAM;
  *factor = m_Owner->Listener().flRolloffFactor;
  return DS_OK;
}
STDMETHODIMP CSound3DListener::GetVelocity(LPD3DVECTOR velocity) {
  if (velocity == nullptr) return DSERR_INVALIDPARAM;
  *velocity = m_Owner->Listener().vVelocity;
  return DS_OK;
}
// Everything is checked before anything is stored, so a bad field or a bad flag leaves the owner's
// values untouched. apply must be exactly DS3D_IMMEDIATE or DS3D_DEFERRED, and StoreListener only
// learns whether it was the deferred one.
STDMETHODIMP CSound3DListener::SetAllParameters(LPCDS3DLISTENER parameters, DWORD apply) {
  if (parameters == nullptr || parameters->dwSize != sizeof(DS3DLISTENER) || !Valid(*parameters) ||
      (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED)) {
    return DSERR_INVALIDPARAM;
  }
  m_Owner->StoreListener(*parameters, apply == DS3D_DEFERRED);
  return DS_OK;
}
// Each single-field setter copies the pending parameters, changes one field, and goes through
// SetAllParameters, so the whole structure is checked again. For example, SetDistanceFactor(0.0f,
// DS3D_IMMEDIATE) fails the "above zero" rule and stores nothing.
STDMETHODIMP CSound3DListener::SetDistanceFactor(D3DVALUE factor, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.flDistanceFactor = factor;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSound3DListener::SetDopplerFactor(D3DVALUE factor, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.flDopplerFactor = factor;
  return SetAllParameters(&p, apply);
}
// Front and top are replaced together. They are only checked for finite values, not for length or
// angle.
STDMETHODIMP CSound3DListener::SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                                              D3DVALUE yTop, D3DVALUE zTop, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.vOrientFront = {xFront, yFront, zFront};
  p.vOrientTop = {xTop, yTop, zTop};
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSound3DListener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.vPosition = {x, y, z};
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSound3DListener::SetRolloffFactor(D3DVALUE factor, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.flRolloffFactor = factor;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSound3DListener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DLISTENER p = m_Owner->PendingListener();
  p.vVelocity = {x, y, z};
  return SetAllParameters(&p, apply);
}
// The commit is handed to the owner, and this always returns DS_OK.
STDMETHODIMP CSound3DListener::CommitDeferredSettings() {
  m_Owner->CommitDeferred();
  return DS_OK;
}

}  // namespace w32::dsound
