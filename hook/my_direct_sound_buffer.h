// myDirectSoundBuffer: a wrapped sound buffer. Its memory is a myDataBuffer,
// its way to the driver a CDivoControl; the property-set and notify
// interfaces are members sharing the buffer's reference count.
#pragma once
#include <dsound.h>
#include <mmreg.h>

#include "hook/data_buffer.h"
#include "hook/direct_sound_3d.h"
#include "hook/divo_control.h"

class myDirectSound;

class myDirectSoundBuffer final : public IDirectSoundBuffer8 {
 public:
  myDirectSoundBuffer();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override;
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override;
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override;
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override;
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSound* owner, LPCDSBUFFERDESC desc) override;
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                                 LPDWORD secondBytes, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override;
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override;
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override;
  HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override;
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override;
  HRESULT STDMETHODCALLTYPE Restore() override;
  HRESULT STDMETHODCALLTYPE SetFX(DWORD count, void* effects, LPDWORD results) override;
  HRESULT STDMETHODCALLTYPE AcquireResources(DWORD flags, DWORD count, LPDWORD results) override;
  HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) override;

  // Set by the owner before Initialize.
  void SetOwner(myDirectSound* owner) { m_Owner = owner; }
  void ClearOwner() { m_Owner = nullptr; }
  // An unplaced secondary buffer made when no hardware voice is free.
  void PlaceInSoftware() { m_SoftwareFallback = true; }
  // Set once the owner took a hardware voice for the buffer; only then does its end give one back.
  void HoldHardwareVoice() { m_HoldsVoice = true; }
  // A duplicate shares the source's memory and takes its stored format.
  void ShareDataOf(const myDirectSoundBuffer& source);
  const DSBUFFERDESC& Description() const { return m_Desc; }
  const WAVEFORMATEX* StoredFormat() const { return reinterpret_cast<const WAVEFORMATEX*>(&m_Format); }
  DWORD EffectiveFlags() const { return m_Caps.dwFlags; }
  bool IsDuplicate() const { return m_Duplicate; }
  // Kept alive at count 0 by the late-release rule.
  bool IsKept() const { return InterlockedCompareExchange(const_cast<LONG*>(&m_Kept), 0, 0) != 0; }
  // Destroys a buffer kept at count 0; false when another thread got it first.
  bool DestroyKept();
  // Stopped, pump ended, DMA given back (the owner's ForceStopAllBuffer).
  void ForceStop();
  myDirectSound3DBuffer& Buffer3D() { return m_3DBuffer; }
  myDirectSound* Owner() const { return m_Owner; }
  CDivoControl& Control() { return m_Control; }

 private:
  struct PropertySet final : IKsPropertySet {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                                  ULONG dataLength, PULONG returned) override;
    HRESULT STDMETHODCALLTYPE Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                                  ULONG dataLength) override;
    HRESULT STDMETHODCALLTYPE QuerySupport(REFGUID set, ULONG id, PULONG support) override;
    myDirectSoundBuffer* Buffer() { return Outer; }
    myDirectSoundBuffer* Outer = nullptr;
  };
  struct Notify final : IDirectSoundNotify {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;
    myDirectSoundBuffer* Buffer() { return Outer; }
    myDirectSoundBuffer* Outer = nullptr;
  };

  ~myDirectSoundBuffer();
  HRESULT ValueGet(ULONG type, ULONG* value);
  HRESULT ValueSet(ULONG type, ULONG value);
  // Deferred 3D settings are pending (the 3D buffer member's state).
  bool Has3DDeferred() const { return m_3DBuffer.DeferredPending(); }

  LONG m_RefCount = 1;
  IDataBuffer* m_Data = nullptr;
  CDivoControl m_Control;
  myDirectSound* m_Owner = nullptr;
  DWORD m_Status = 0;
  DSBUFFERDESC m_Desc{};
  DSBCAPS m_Caps{};
  WAVEFORMATEXTENSIBLE m_Format{};
  bool m_Duplicate = false;
  LONG m_Kept = 0;
  UINT_PTR m_FocusTimer = 0;
  bool m_SoftwareFallback = false;
  bool m_HoldsVoice = false;
  PropertySet m_PropertySet;
  Notify m_Notify;
  myDirectSound3DBuffer m_3DBuffer{this, &m_Control};
  myDirectSound3DListener m_3DListener{this, &m_Control};
  CRITICAL_SECTION m_Lock;
};
