// myDirectSound: the DirectSound object an admitted game gets. No real
// DirectSound stands behind it; its buffers play into the driver's DIVO
// rings. It reports a certified hardware device with 128 free voices.
#pragma once
#include <dsound.h>

#include "divo/divo_interfaces.h"

class myDirectSoundBuffer;

class myDirectSound final : public IDirectSound8 {
 public:
  // Takes over the caller's reference to `device`.
  myDirectSound(IDivoDevice* device, const GUID* deviceGuid);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                              LPUNKNOWN outer) override;
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override;
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                                 IDirectSoundBuffer** duplicate) override;
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override;
  HRESULT STDMETHODCALLTYPE Compact() override;
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override;
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override;
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override;
  HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override;

  // The buffers' side, all under the wrapper lock.
  void AddBuffer(myDirectSoundBuffer* buffer);
  void RemoveBuffer(myDirectSoundBuffer* buffer);
  void SetPrimary(myDirectSoundBuffer* buffer);
  myDirectSoundBuffer* Primary() const { return m_Primary; }
  void ReturnHardwareVoice();
  bool LateRelease() const { return m_LateRelease; }
  void SetLateRelease() { m_LateRelease = true; }
  IDivoDevice* Device() const { return m_Device; }
  ULONG* LinkId() { return m_LinkId; }
  DWORD FreeHardwareVoices() const { return m_Caps.dwFreeHwMixingAllBuffers; }
  void ForceStopAll();
  // The listener's commit: no buffer has deferred 3D settings pending.
  void ClearDeferred3D();

 private:
  struct BufferNode {
    myDirectSoundBuffer* Buffer;
    BufferNode* Next;
  };

  ~myDirectSound();
  void TakeHardwareVoice();
  // A buffer kept alive at count 0, or none.
  myDirectSoundBuffer* FindKeptBuffer();
  HRESULT CreateRealDirectSound(bool version8, IDirectSound8** real);

  ULONG m_LinkId[2] = {0, 0};
  myDirectSoundBuffer* m_Primary = nullptr;
  IDivoDevice* m_Device;
  GUID m_DeviceGuid;
  bool m_LateRelease = false;
  LONG m_RefCount = 1;
  DSCAPS m_Caps;
  BufferNode* m_Buffers = nullptr;
};

// Stops every buffer of `ds`: playing ones stopped, pump threads ended,
// DMA rings given back.
void ForceStopAllBuffer(myDirectSound* ds);

// The one lock of the wrapper objects' shared state: the list of DirectSound
// objects, each object's buffer list, primary buffer and voice counters, and
// each buffer's owner link. Recursive, never held across a wait for a pump.
void InitWrapperLock();
// At the library's unload: the lock goes with it (made again if used later).
void DeleteWrapperLock();
void EnterWrapperLock();
void LeaveWrapperLock();
