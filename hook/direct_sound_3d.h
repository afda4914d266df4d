// The 3D members of every wrapped sound buffer. They keep no 3D state: each
// Get and Set is one request on the buffer's stream, and the driver holds
// and applies the parameters. Only "deferred settings pending" is kept, for
// the buffer's release rule.
#pragma once
#include <dsound.h>

class CDivoControl;
class myDirectSoundBuffer;

namespace hookreq {
// 3D buffer: all parameters, position, velocity, cone angles, cone
// orientation, cone outside volume, minimum and maximum distance, mode.
constexpr ULONG k3DBufferAll = 272;
constexpr ULONG k3DBufferPosition = 273;
constexpr ULONG k3DBufferVelocity = 274;
constexpr ULONG k3DBufferConeAngles = 275;
constexpr ULONG k3DBufferConeOrientation = 276;
constexpr ULONG k3DBufferConeOutsideVolume = 277;
constexpr ULONG k3DBufferMinDistance = 278;
constexpr ULONG k3DBufferMaxDistance = 279;
constexpr ULONG k3DBufferMode = 280;
// Listener: all parameters, position, velocity, orientation, distance,
// rolloff and Doppler factors, commit.
constexpr ULONG k3DListenerAll = 288;
constexpr ULONG k3DListenerPosition = 289;
constexpr ULONG k3DListenerVelocity = 290;
constexpr ULONG k3DListenerOrientation = 291;
constexpr ULONG k3DListenerDistanceFactor = 292;
constexpr ULONG k3DListenerRolloffFactor = 293;
constexpr ULONG k3DListenerDopplerFactor = 294;
constexpr ULONG k3DListenerCommit = 295;
constexpr ULONG kDeferredSet = 4;
}  // namespace hookreq

// Implements IDirectSound3DBuffer on top of a wrapped buffer. The constructor stores the buffer
// and control pointers as given and takes no reference on either. Every public Get and Set goes
// through the private Get and Set helpers, which send a request on the control's stream.
class myDirectSound3DBuffer final : public IDirectSound3DBuffer {
 public:
  myDirectSound3DBuffer(myDirectSoundBuffer* buffer, CDivoControl* control) : m_Buffer(buffer), m_Control(control) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER parameters) override;
  HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD inside, LPDWORD outside) override;
  HRESULT STDMETHODCALLTYPE GetConeOrientation(LPD3DVECTOR orientation) override;
  HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG volume) override;
  HRESULT STDMETHODCALLTYPE GetMaxDistance(D3DVALUE* distance) override;
  HRESULT STDMETHODCALLTYPE GetMinDistance(D3DVALUE* distance) override;
  HRESULT STDMETHODCALLTYPE GetMode(LPDWORD mode) override;
  HRESULT STDMETHODCALLTYPE GetPosition(LPD3DVECTOR position) override;
  HRESULT STDMETHODCALLTYPE GetVelocity(LPD3DVECTOR velocity) override;
  HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER parameters, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetMinDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetMode(DWORD mode, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

  // InterlockedCompareExchange with 0 and 0 is an atomic read: it writes 0 only when the value is
  // already 0, so it never changes the flag. The const_cast is there because the call takes a
  // non-const pointer and this method is const.
  bool DeferredPending() const { return InterlockedCompareExchange(const_cast<LONG*>(&m_Deferred), 0, 0) != 0; }
  // An atomic store of 0, so a clear from one thread cannot tear against a read on another.
  void ClearDeferred() { InterlockedExchange(&m_Deferred, 0); }

 private:
  // `type` is one of the hookreq codes above, and `size` is the byte length of `body` for that
  // code.
  HRESULT Get(ULONG type, void* body, ULONG size);
  // `apply` is the last argument of the public Set methods, passed on with the body.
  HRESULT Set(ULONG type, const void* body, ULONG size, DWORD apply);

  myDirectSoundBuffer* m_Buffer;
  CDivoControl* m_Control;
  // Read and written only through Interlocked calls, so DeferredPending and ClearDeferred can run
  // on different threads. Any nonzero value counts as pending.
  LONG m_Deferred = 0;
};

// Implements IDirectSound3DListener with the same Get and Set pattern as the buffer class. Its
// requests also travel through a buffer's control. It keeps no deferred flag of its own; pending
// listener settings go out through CommitDeferredSettings.
class myDirectSound3DListener final : public IDirectSound3DListener {
 public:
  myDirectSound3DListener(myDirectSoundBuffer* buffer, CDivoControl* control) : m_Buffer(buffer), m_Control(control) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER parameters) override;
  HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE* factor) override;
  HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE* factor) override;
  HRESULT STDMETHODCALLTYPE GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) override;
  HRESULT STDMETHODCALLTYPE GetPosition(LPD3DVECTOR position) override;
  HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE* factor) override;
  HRESULT STDMETHODCALLTYPE GetVelocity(LPD3DVECTOR velocity) override;
  HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER parameters, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                                           D3DVALUE yTop, D3DVALUE zTop, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override;

 private:
  HRESULT Get(ULONG type, void* body, ULONG size);
  HRESULT Set(ULONG type, const void* body, ULONG size, DWORD apply);

  myDirectSoundBuffer* m_Buffer;
  CDivoControl* m_Control;
};
