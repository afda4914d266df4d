// The 3D buffer and listener members: one typed request per call on the
// buffer's stream, {type, subtype 1 get / 2 set / 4 deferred set, body size,
// body}, answered in place.
#include "hook/direct_sound_3d.h"

#include <cmath>
#include <cstring>

#include "hook/divo_control.h"
#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/my_direct_sound.h"
#include "hook/my_direct_sound_buffer.h"

namespace {

struct Request3D {
  ULONG Type;
  ULONG Subtype;
  ULONG BodySize;
  BYTE Body[64];
};

HRESULT Send(CDivoControl* control, ULONG type, ULONG subtype, void* body, ULONG size) {
  if (!control->HasConnection()) return S_FALSE;
  Request3D request{type, subtype, size, {}};
  if (body != nullptr && size != 0) std::memcpy(request.Body, body, size);
  const HRESULT hr = control->Request(&request, size + 12);
  if (body != nullptr && size != 0) std::memcpy(body, request.Body, size);
  return hr;
}

ULONG SetSubtype(DWORD apply) { return apply == DS3D_DEFERRED ? hookreq::kDeferredSet : hookreq::kSet; }

// A vector longer than 1 becomes its unit vector; shorter ones stay as they are.
D3DVECTOR Normalised(D3DVECTOR v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 1.0f) {
    v.x /= length;
    v.y /= length;
    v.z /= length;
  }
  return v;
}

void LogBufferRecord(const char* what, const DS3DBUFFER& p) {
  HookLog("[D3B] %s size=%u pos=(%f %f %f) vel=(%f %f %f) cone=(%u %u) orient=(%f %f %f)\n", what,
          static_cast<unsigned>(p.dwSize), p.vPosition.x, p.vPosition.y, p.vPosition.z, p.vVelocity.x, p.vVelocity.y,
          p.vVelocity.z, static_cast<unsigned>(p.dwInsideConeAngle), static_cast<unsigned>(p.dwOutsideConeAngle),
          p.vConeOrientation.x, p.vConeOrientation.y, p.vConeOrientation.z);
  HookLog("[D3B] %s outside=%d min=%f max=%f mode=%u\n", what, static_cast<int>(p.lConeOutsideVolume),
          p.flMinDistance, p.flMaxDistance, static_cast<unsigned>(p.dwMode));
}

}  // namespace

// ---- 3D buffer -------------------------------------------------------------------------------

HRESULT myDirectSound3DBuffer::QueryInterface(REFIID iid, void** out) { return m_Buffer->QueryInterface(iid, out); }
ULONG myDirectSound3DBuffer::AddRef() { return m_Buffer->AddRef(); }
ULONG myDirectSound3DBuffer::Release() { return m_Buffer->Release(); }

HRESULT myDirectSound3DBuffer::Get(ULONG type, void* body, ULONG size) {
  HookLog("[D3B] IDirectSound3DBuffer get %u\n", static_cast<unsigned>(type));
  return Send(m_Control, type, hookreq::kGet, body, size);
}

HRESULT myDirectSound3DBuffer::Set(ULONG type, const void* body, ULONG size, DWORD apply) {
  HookLog("[D3B] IDirectSound3DBuffer set %u apply=%u\n", static_cast<unsigned>(type), static_cast<unsigned>(apply));
  if (apply == DS3D_DEFERRED) InterlockedExchange(&m_Deferred, 1);
  BYTE copy[64] = {};
  std::memcpy(copy, body, size);
  return Send(m_Control, type, SetSubtype(apply), copy, size);
}

HRESULT myDirectSound3DBuffer::GetAllParameters(LPDS3DBUFFER parameters) {
  DS3DBUFFER record{};
  const HRESULT hr = Get(hookreq::k3DBufferAll, &record, sizeof(record));
  if (hr == S_FALSE) return hr;
  LogBufferRecord("GetAllParameters", record);
  if (parameters != nullptr) *parameters = record;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  DWORD angles[2] = {};
  const HRESULT hr = Get(hookreq::k3DBufferConeAngles, angles, sizeof(angles));
  if (hr == S_OK) {
    if (inside != nullptr) *inside = angles[0];
    if (outside != nullptr) *outside = angles[1];
  }
  return hr;
}

HRESULT myDirectSound3DBuffer::GetConeOrientation(LPD3DVECTOR orientation) {
  D3DVECTOR v{};
  const HRESULT hr = Get(hookreq::k3DBufferConeOrientation, &v, sizeof(v));
  if (hr != S_FALSE && orientation != nullptr) *orientation = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetConeOutsideVolume(LPLONG volume) {
  LONG v = 0;
  const HRESULT hr = Get(hookreq::k3DBufferConeOutsideVolume, &v, sizeof(v));
  if (hr != S_FALSE && volume != nullptr) *volume = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetMaxDistance(D3DVALUE* distance) {
  D3DVALUE v = 0;
  const HRESULT hr = Get(hookreq::k3DBufferMaxDistance, &v, sizeof(v));
  if (hr != S_FALSE && distance != nullptr) *distance = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetMinDistance(D3DVALUE* distance) {
  D3DVALUE v = 0;
  const HRESULT hr = Get(hookreq::k3DBufferMinDistance, &v, sizeof(v));
  if (hr != S_FALSE && distance != nullptr) *distance = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetMode(LPDWORD mode) {
  DWORD v = 0;
  const HRESULT hr = Get(hookreq::k3DBufferMode, &v, sizeof(v));
  if (hr != S_FALSE && mode != nullptr) *mode = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetPosition(LPD3DVECTOR position) {
  D3DVECTOR v{};
  const HRESULT hr = Get(hookreq::k3DBufferPosition, &v, sizeof(v));
  if (hr != S_FALSE && position != nullptr) *position = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::GetVelocity(LPD3DVECTOR velocity) {
  D3DVECTOR v{};
  const HRESULT hr = Get(hookreq::k3DBufferVelocity, &v, sizeof(v));
  if (hr != S_FALSE && velocity != nullptr) *velocity = v;
  return hr;
}

HRESULT myDirectSound3DBuffer::SetAllParameters(LPCDS3DBUFFER parameters, DWORD apply) {
  // A null record would be read (and logged and sent) through null.
  if (parameters == nullptr) return E_INVALIDARG;
  // The unit cone orientation goes out in a copy: the game's record may be
  // read-only and stays as it gave it.
  DS3DBUFFER record = *parameters;
  record.vConeOrientation = Normalised(record.vConeOrientation);
  LogBufferRecord("SetAllParameters", record);
  return Set(hookreq::k3DBufferAll, &record, sizeof(record), apply);
}

HRESULT myDirectSound3DBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  const DWORD angles[2] = {inside, outside};
  return Set(hookreq::k3DBufferConeAngles, angles, sizeof(angles), apply);
}

HRESULT myDirectSound3DBuffer::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  const D3DVECTOR v = Normalised(D3DVECTOR{x, y, z});
  return Set(hookreq::k3DBufferConeOrientation, &v, sizeof(v), apply);
}

HRESULT myDirectSound3DBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  return Set(hookreq::k3DBufferConeOutsideVolume, &volume, sizeof(volume), apply);
}

HRESULT myDirectSound3DBuffer::SetMaxDistance(D3DVALUE distance, DWORD apply) {
  return Set(hookreq::k3DBufferMaxDistance, &distance, sizeof(distance), apply);
}

HRESULT myDirectSound3DBuffer::SetMinDistance(D3DVALUE distance, DWORD apply) {
  return Set(hookreq::k3DBufferMinDistance, &distance, sizeof(distance), apply);
}

HRESULT myDirectSound3DBuffer::SetMode(DWORD mode, DWORD apply) {
  return Set(hookreq::k3DBufferMode, &mode, sizeof(mode), apply);
}

HRESULT myDirectSound3DBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  const D3DVECTOR v{x, y, z};
  return Set(hookreq::k3DBufferPosition, &v, sizeof(v), apply);
}

HRESULT myDirectSound3DBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  const D3DVECTOR v{x, y, z};
  return Set(hookreq::k3DBufferVelocity, &v, sizeof(v), apply);
}

// ---- 3D listener -----------------------------------------------------------------------------

HRESULT myDirectSound3DListener::QueryInterface(REFIID iid, void** out) { return m_Buffer->QueryInterface(iid, out); }
ULONG myDirectSound3DListener::AddRef() { return m_Buffer->AddRef(); }
ULONG myDirectSound3DListener::Release() { return m_Buffer->Release(); }

HRESULT myDirectSound3DListener::Get(ULONG type, void* body, ULONG size) {
  HookLog("[D3L] IDirectSound3DListener get %u\n", static_cast<unsigned>(type));
  return Send(m_Control, type, hookreq::kGet, body, size);
}

HRESULT myDirectSound3DListener::Set(ULONG type, const void* body, ULONG size, DWORD apply) {
  HookLog("[D3L] IDirectSound3DListener set %u apply=%u\n", static_cast<unsigned>(type),
          static_cast<unsigned>(apply));
  BYTE copy[64] = {};
  std::memcpy(copy, body, size);
  return Send(m_Control, type, SetSubtype(apply), copy, size);
}

HRESULT myDirectSound3DListener::GetAllParameters(LPDS3DLISTENER parameters) {
  DS3DLISTENER record{};
  const HRESULT hr = Get(hookreq::k3DListenerAll, &record, sizeof(record));
  if (hr != S_FALSE && parameters != nullptr) *parameters = record;
  return hr;
}

HRESULT myDirectSound3DListener::GetDistanceFactor(D3DVALUE* factor) {
  D3DVALUE v = 0;
  const HRESULT hr = Get(hookreq::k3DListenerDistanceFactor, &v, sizeof(v));
  if (hr != S_FALSE && factor != nullptr) *factor = v;
  return hr;
}

HRESULT myDirectSound3DListener::GetDopplerFactor(D3DVALUE* factor) {
  D3DVALUE v = 0;
  const HRESULT hr = Get(hookreq::k3DListenerDopplerFactor, &v, sizeof(v));
  if (hr != S_FALSE && factor != nullptr) *factor = v;
  return hr;
}

HRESULT myDirectSound3DListener::GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) {
  D3DVECTOR v[2] = {};
  const HRESULT hr = Get(hookreq::k3DListenerOrientation, v, sizeof(v));
  if (hr == S_OK) {
    if (front != nullptr) *front = v[0];
    if (top != nullptr) *top = v[1];
  }
  return hr;
}

HRESULT myDirectSound3DListener::GetPosition(LPD3DVECTOR position) {
  D3DVECTOR v{};
  const HRESULT hr = Get(hookreq::k3DListenerPosition, &v, sizeof(v));
  if (hr != S_FALSE && position != nullptr) *position = v;
  return hr;
}

HRESULT myDirectSound3DListener::GetRolloffFactor(D3DVALUE* factor) {
  D3DVALUE v = 0;
  const HRESULT hr = Get(hookreq::k3DListenerRolloffFactor, &v, sizeof(v));
  if (hr != S_FALSE && factor != nullptr) *factor = v;
  return hr;
}

HRESULT myDirectSound3DListener::GetVelocity(LPD3DVECTOR velocity) {
  D3DVECTOR v{};
  const HRESULT hr = Get(hookreq::k3DListenerVelocity, &v, sizeof(v));
  if (hr != S_FALSE && velocity != nullptr) *velocity = v;
  return hr;
}

HRESULT myDirectSound3DListener::SetAllParameters(LPCDS3DLISTENER parameters, DWORD apply) {
  // A null record would have its 64 bytes sent from null.
  if (parameters == nullptr) return E_INVALIDARG;
  return Set(hookreq::k3DListenerAll, parameters, sizeof(DS3DLISTENER), apply);
}

HRESULT myDirectSound3DListener::SetDistanceFactor(D3DVALUE factor, DWORD apply) {
  return Set(hookreq::k3DListenerDistanceFactor, &factor, sizeof(factor), apply);
}

HRESULT myDirectSound3DListener::SetDopplerFactor(D3DVALUE factor, DWORD apply) {
  return Set(hookreq::k3DListenerDopplerFactor, &factor, sizeof(factor), apply);
}

HRESULT myDirectSound3DListener::SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                                                D3DVALUE yTop, D3DVALUE zTop, DWORD apply) {
  const D3DVECTOR v[2] = {{xFront, yFront, zFront}, {xTop, yTop, zTop}};
  return Set(hookreq::k3DListenerOrientation, v, sizeof(v), apply);
}

HRESULT myDirectSound3DListener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  const D3DVECTOR v{x, y, z};
  return Set(hookreq::k3DListenerPosition, &v, sizeof(v), apply);
}

HRESULT myDirectSound3DListener::SetRolloffFactor(D3DVALUE factor, DWORD apply) {
  return Set(hookreq::k3DListenerRolloffFactor, &factor, sizeof(factor), apply);
}

HRESULT myDirectSound3DListener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  const D3DVECTOR v{x, y, z};
  return Set(hookreq::k3DListenerVelocity, &v, sizeof(v), apply);
}

HRESULT myDirectSound3DListener::CommitDeferredSettings() {
  const HRESULT hr = Send(m_Control, hookreq::k3DListenerCommit, hookreq::kSet, nullptr, 0);
  HookLog("[D3L] IDirectSound3DListener::CommitDeferredSettings() returns 0x%X\n", static_cast<unsigned>(hr));
  // With or without a connection, nothing is pending any more.
  EnterWrapperLock();
  myDirectSound* owner = m_Buffer->Owner();
  if (owner != nullptr) {
    owner->ClearDeferred3D();
  } else {
    m_Buffer->Buffer3D().ClearDeferred();
  }
  LeaveWrapperLock();
  return hr;
}

void myDirectSound::ClearDeferred3D() {
  EnterWrapperLock();
  for (BufferNode* node = m_Buffers; node != nullptr; node = node->Next) node->Buffer->Buffer3D().ClearDeferred();
  LeaveWrapperLock();
}
