// myDirectSoundBuffer: the IDirectSoundBuffer8 methods over the data buffer
// and the stream control, the late-release rule and the teardown.
#include "hook/my_direct_sound_buffer.h"

#include <ksmedia.h>

#include <cstring>
#include <new>

#include "hook/focus_notices.h"
#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"
#include "hook/ks_property_set.h"
#include "hook/my_direct_sound.h"

namespace {

// Initialize raises a primary buffer's requested size to at least this many bytes before block
// rounding; a primary asking for 0 bytes gets 0x8000.
constexpr DWORD kMinPrimaryBytes = 0x8000;

// Admits only plain PCM, the AC-3 S/PDIF tag, or an extensible header whose SubFormat is PCM;
// SetFormat answers anything else with E_NOTIMPL. The extensible cast reads past WAVEFORMATEX, so
// a caller using that tag must pass the full extensible structure.
bool AcceptedFormat(const WAVEFORMATEX* format) {
  if (format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_DOLBY_AC3_SPDIF) return true;
  return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
         reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}

}  // namespace

// Until Initialize or SetFormat copies the game's format, the buffer holds 22050 Hz, 8-bit stereo:
// block 2, so 44100 bytes a second. Both member interfaces get their back pointer here, so every
// call on them lands on this buffer.
myDirectSoundBuffer::myDirectSoundBuffer() {
  InitializeCriticalSection(&m_Lock);
  m_PropertySet.Outer = this;
  m_Notify.Outer = this;
  WAVEFORMATEX& format = m_Format.Format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 22050;
  format.nAvgBytesPerSec = 44100;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 8;
}

// Playback and the pump thread are ended before the data buffer is released, since Initialize gave
// the control that data's transfer interface. Unhooking from the owner happens under the wrapper
// lock. A primary clears itself as the owner's primary only if it still is that primary. A
// secondary gives a voice back only if it took one.
myDirectSoundBuffer::~myDirectSoundBuffer() {
  Stop();
  m_Control.StopThread();
  if (m_Data != nullptr) m_Data->Release();
  m_Data = nullptr;
  EnterWrapperLock();
  myDirectSound* owner = m_Owner;
  if (owner != nullptr) {
    if (m_Caps.dwFlags & DSBCAPS_PRIMARYBUFFER) {
      if (owner->Primary() == this) owner->SetPrimary(nullptr);
      PrimaryBufferDestroyed(m_FocusTimer, m_Control, owner->LinkId());
      m_FocusTimer = 0;
    } else if (m_HoldsVoice) {
      owner->ReturnHardwareVoice();
    }
    owner->RemoveBuffer(this);
    m_Owner = nullptr;
  }
  LeaveWrapperLock();
  DeleteCriticalSection(&m_Lock);
}

// Each interface found is counted on this object, because the member interfaces share its count.
// An unknown interface leaves *out null and returns E_INVALIDARG.
HRESULT myDirectSoundBuffer::QueryInterface(REFIID iid, void** out) {
  HookLog("[DSB] QueryInterface\n");
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // IID_IUnknown too: COM's identity test asks every interface for it, and a
  // game comparing objects would otherwise fail.
  if (iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8 || iid == IID_IUnknown) {
    *out = static_cast<IDirectSoundBuffer8*>(this);
  } else if (iid == IID_IKsPropertySet) {
    *out = static_cast<IKsPropertySet*>(&m_PropertySet);
  } else if (iid == IID_IDirectSoundNotify) {
    *out = static_cast<IDirectSoundNotify*>(&m_Notify);
  } else if (iid == IID_IDirectSound3DBuffer) {
    *out = static_cast<IDirectSound3DBuffer*>(&m_3DBuffer);
  } else if (iid == IID_IDirectSound3DListener) {
    *out = static_cast<IDirectSound3DListener*>(&m_3DListener);
  } else {
    HookLog("[DSB] QueryInterface: no interface\n");
    return E_INVALIDARG;
  }
  AddRef();
  return S_OK;
}

ULONG myDirectSoundBuffer::AddRef() {
  HookLog("[DSB] AddRef\n");
  return static_cast<ULONG>(InterlockedIncrement(&m_RefCount));
}

// When the count reaches 0 the buffer is deleted, with one exception. A non-duplicate CTRL3D
// buffer that has deferred 3D settings pending, or whose owner is marked late-release, stays alive
// with m_Kept set. It is then freed by one more Release or by DestroyKept.
ULONG myDirectSoundBuffer::Release() {
  HookLog("[DSB] Release\n");
  // Compare-exchange of 0 with 0 reads the count without changing it.
  if (InterlockedCompareExchange(&m_RefCount, 0, 0) == 0) {
    // Released once too often. Only a buffer kept alive at count 0 is still
    // ours to free; any other extra Release is ignored.
    EnterWrapperLock();
    // After an extra Release the owner is marked late-release. From then on, every non-duplicate
    // 3D buffer of that owner that reaches 0 is kept instead of deleted.
    if (m_Owner != nullptr) m_Owner->SetLateRelease();
    LeaveWrapperLock();
    // DestroyKept deletes only while m_Kept is 1, so racing extra Releases free the buffer at most
    // once.
    DestroyKept();
    return 0;
  }
  const LONG count = InterlockedDecrement(&m_RefCount);
  if (count != 0) return static_cast<ULONG>(count);
  EnterWrapperLock();
  const bool lateRelease = m_Owner != nullptr && m_Owner->LateRelease();
  LeaveWrapperLock();
  if ((m_Caps.dwFlags & DSBCAPS_CTRL3D) && !m_Duplicate && (Has3DDeferred() || lateRelease)) {
    HookLog("[DSI] IDirectSoundBuffer::Release() not destructed... Flags=0x%X Deferred=%d Duplicated=%d "
            "(LateRelease=%d)\n",
            static_cast<unsigned>(m_Caps.dwFlags), Has3DDeferred() ? 1 : 0, m_Duplicate ? 1 : 0, lateRelease ? 1 : 0);
    InterlockedExchange(&m_Kept, 1);
    return 0;
  }
  delete this;
  return 0;
}

// m_Kept is swapped atomically from 1 to 0; only the thread that wins the swap deletes.
bool myDirectSoundBuffer::DestroyKept() {
  if (InterlockedCompareExchange(&m_Kept, 0, 1) != 1) return false;
  delete this;
  return true;
}

void myDirectSoundBuffer::ForceStop() {
  Stop();
  m_Control.StopThread();
}

// The source's data is referenced before ours is released, so sharing the same data pointer twice
// never lets its count touch zero in between.
void myDirectSoundBuffer::ShareDataOf(const myDirectSoundBuffer& source) {
  if (source.m_Data != nullptr) source.m_Data->AddRef();
  if (m_Data != nullptr) m_Data->Release();
  m_Data = source.m_Data;
}

HRESULT myDirectSoundBuffer::Initialize(IDirectSound*, LPCDSBUFFERDESC desc) {
  HookLog("[DSB] Initialize\n");
  if (desc == nullptr) return E_INVALIDARG;
  EnterCriticalSection(&m_Lock);
  std::memset(&m_Desc, 0, sizeof(m_Desc));
  // An old 20-byte description is copied at its own size: the full 36 bytes
  // would read past the game's structure.
  std::memcpy(&m_Desc, desc, desc->dwSize == sizeof(DSBUFFERDESC1) ? sizeof(DSBUFFERDESC1) : sizeof(DSBUFFERDESC));
  const WAVEFORMATEX* format = desc->lpwfxFormat;
  if (format != nullptr) {
    std::memset(&m_Format, 0, sizeof(m_Format));
    std::memcpy(&m_Format, format,
                format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
  }
  m_Desc.lpwfxFormat = nullptr;  // not used after this

  const bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  DWORD flags = desc->dwFlags;
  // If the game set neither location flag, a primary or a buffer marked by PlaceInSoftware gets
  // LOCSOFTWARE and every other buffer LOCHARDWARE. An explicit flag from the game is kept as
  // given.
  if ((flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE)) == 0) {
    flags |= (primary || m_SoftwareFallback) ? DSBCAPS_LOCSOFTWARE : DSBCAPS_LOCHARDWARE;
  }
  DWORD size = desc->dwBufferBytes;
  if (primary && size < kMinPrimaryBytes) size = kMinPrimaryBytes;
  const DWORD block = m_Format.Format.nBlockAlign;
  // The size rounds up to a whole block. For example, 1001 bytes with nBlockAlign 4 becomes 1004.
  // A 100-byte primary first becomes 0x8000, already a multiple of 4.
  if (block != 0 && size % block != 0) size += block - size % block;
  m_Caps.dwSize = sizeof(DSBCAPS);
  m_Caps.dwFlags = flags;
  m_Caps.dwBufferBytes = size;
  m_Caps.dwUnlockTransferRate = 0;
  m_Caps.dwPlayCpuOverhead = 0;
  LeaveCriticalSection(&m_Lock);

  // The owner is read once, outside the buffer lock. A focus timer starts only when none is
  // running, so a second Initialize of a primary does not start another.
  myDirectSound* owner = m_Owner;
  if (primary && owner != nullptr) {
    owner->SetPrimary(this);
    if (m_FocusTimer == 0) m_FocusTimer = StartFocusTimer(flags);
  }

  EnterCriticalSection(&m_Lock);
  // Data present already means ShareDataOf ran first, so this is a duplicate. The shared memory
  // still goes through Allocate below at this buffer's size.
  if (m_Data != nullptr) {
    m_Duplicate = true;
  } else {
    auto* data = new (std::nothrow) myDataBuffer;
    if (data != nullptr) {
      // m_Data keeps the reference QueryInterface returns; the creation reference is dropped right
      // after.
      data->QueryInterface(IID_IDataBuffer, reinterpret_cast<void**>(&m_Data));
      data->Release();
    }
  }
  HRESULT hr = m_Data != nullptr ? m_Data->Allocate(size, m_Format.Format.wBitsPerSample) : E_OUTOFMEMORY;
  // On failure m_Data is cleared, so from then on Lock and Unlock return E_INVALIDARG.
  if (FAILED(hr)) {
    if (m_Data != nullptr) m_Data->Release();
    m_Data = nullptr;
    LeaveCriticalSection(&m_Lock);
    return hr;
  }
  // The control receives the data's transfer interface and the rounded size. This function's own
  // reference to the interface is released once SetSource returns.
  IDataTransfer* transfer = nullptr;
  m_Data->QueryInterface(IID_IDataTransfer, reinterpret_cast<void**>(&transfer));
  m_Control.SetSource(this, transfer, size);
  if (transfer != nullptr) transfer->Release();
  LeaveCriticalSection(&m_Lock);

  // A buffer with no owner skips stream set-up. A failed set-up is only logged, and Initialize
  // still returns S_OK.
  if (owner != nullptr) {
    const HRESULT init = m_Control.Init(owner->Device(), &m_Format.Format, (flags & DSBCAPS_CTRL3D) != 0, primary,
                                        owner->LinkId());
    if (FAILED(init)) HookLog("[DSB] Stream set-up failed (0x%X)\n", static_cast<unsigned>(init));
  }
  // DMA is taken when the game asked for a nonzero size, and for a 3D primary even at size 0. A
  // plain primary that asked for 0 bytes gets none.
  if (desc->dwBufferBytes != 0 || (primary && (flags & DSBCAPS_CTRL3D))) m_Control.AcquireDma();
  return S_OK;
}

HRESULT myDirectSoundBuffer::GetCaps(LPDSBCAPS caps) {
  HookLog("[DSB] GetCaps\n");
  // A null pointer is ignored with S_OK. The whole DSBCAPS is copied whatever caps->dwSize says.
  if (caps != nullptr) std::memcpy(caps, &m_Caps, sizeof(DSBCAPS));
  return S_OK;
}

HRESULT myDirectSoundBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  HookLog("[DSB] GetCurrentPosition\n");
  m_Control.GetCurrentPosition(play, write);
  return S_OK;
}

// With a null format, only the needed size is reported through written. Otherwise at least a
// WAVEFORMATEX must fit, and an extensible format is cut to its base header when the rest does not
// fit. For example, size 20 with an extensible format copies and reports 18 bytes.
HRESULT myDirectSoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  HookLog("[DSB] GetFormat\n");
  const bool extensible = m_Format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (format == nullptr) {
    if (written == nullptr) return E_INVALIDARG;
    *written = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    return S_OK;
  }
  if (size < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  DWORD copied = sizeof(WAVEFORMATEX);
  if (extensible && size >= sizeof(WAVEFORMATEXTENSIBLE)) copied = sizeof(WAVEFORMATEXTENSIBLE);
  std::memcpy(format, &m_Format, copied);
  if (written != nullptr) *written = copied;
  return S_OK;
}

// Get and set both go through the control's value request, differing only in kGet or kSet.
HRESULT myDirectSoundBuffer::ValueGet(ULONG type, ULONG* value) {
  return m_Control.ValueRequest(type, hookreq::kGet, value);
}

HRESULT myDirectSoundBuffer::ValueSet(ULONG type, ULONG value) {
  return m_Control.ValueRequest(type, hookreq::kSet, &value);
}

HRESULT myDirectSoundBuffer::GetVolume(LPLONG volume) {
  HookLog("[DSB] GetVolume\n");
  if (volume == nullptr) return E_INVALIDARG;
  ULONG value = 0;
  const HRESULT hr = ValueGet(hookreq::kVolume, &value);
  // The output is written only on exactly S_OK. Any other code, success or failure, is returned
  // with *volume untouched.
  if (hr == S_OK) *volume = static_cast<LONG>(value);
  return hr;
}

HRESULT myDirectSoundBuffer::GetPan(LPLONG pan) {
  HookLog("[DSB] GetPan\n");
  if (pan == nullptr) return E_INVALIDARG;
  ULONG value = 0;
  const HRESULT hr = ValueGet(hookreq::kPan, &value);
  if (hr == S_OK) *pan = static_cast<LONG>(value);
  return hr;
}

HRESULT myDirectSoundBuffer::GetFrequency(LPDWORD frequency) {
  HookLog("[DSB] GetFrequency\n");
  if (frequency == nullptr) return E_INVALIDARG;
  ULONG value = 0;
  const HRESULT hr = ValueGet(hookreq::kFrequency, &value);
  if (hr == S_OK) *frequency = value;
  return hr;
}

HRESULT myDirectSoundBuffer::GetStatus(LPDWORD status) {
  HookLog("[DSB] GetStatus\n");
  if (status == nullptr) return E_INVALIDARG;
  EnterCriticalSection(&m_Lock);
  *status = m_Status;
  LeaveCriticalSection(&m_Lock);
  return S_OK;
}

HRESULT myDirectSoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                                  LPDWORD secondBytes, DWORD flags) {
  HookLog("[DSB] Lock\n");
  if (m_Data == nullptr) return E_INVALIDARG;
  return m_Data->Lock(offset, bytes, first, firstBytes, second, secondBytes, flags);
}

HRESULT myDirectSoundBuffer::Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
  HookLog("[DSB] Unlock\n");
  if (m_Data == nullptr) return E_INVALIDARG;
  return m_Data->Unlock(first, firstBytes, second, secondBytes);
}

HRESULT myDirectSoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  HookLog("[DSB] Play(0x%X)\n", static_cast<unsigned>(flags));
  EnterCriticalSection(&m_Lock);
  // Start runs only when the buffer is not yet playing and has bytes, so a second Play only
  // updates the looping bit. The status still reads playing for a zero-size buffer.
  if ((m_Status & DSBSTATUS_PLAYING) == 0 && m_Caps.dwBufferBytes != 0) m_Control.Start(flags, m_Caps.dwFlags);
  m_Status = (flags & DSBPLAY_LOOPING) ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : DSBSTATUS_PLAYING;
  LeaveCriticalSection(&m_Lock);
  return S_OK;
}

HRESULT myDirectSoundBuffer::SetCurrentPosition(DWORD position) {
  HookLog("[DSB] SetCurrentPosition\n");
  const DWORD block = m_Format.Format.nBlockAlign;
  // The position rounds down to a block: 1003 with nBlockAlign 4 becomes 1000.
  m_Control.SetPosition(block != 0 ? position - position % block : position);
  return S_OK;
}

HRESULT myDirectSoundBuffer::SetFormat(const WAVEFORMATEX* format) {
  HookLog("[DSB] SetFormat\n");
  if (format == nullptr) return E_INVALIDARG;
  if (!AcceptedFormat(format)) return E_NOTIMPL;
  // Only the stored format changes; the caps size and the stream set up in Initialize are left as
  // they were.
  EnterCriticalSection(&m_Lock);
  std::memset(&m_Format, 0, sizeof(m_Format));
  std::memcpy(&m_Format, format,
              format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
  LeaveCriticalSection(&m_Lock);
  return S_OK;
}

HRESULT myDirectSoundBuffer::SetVolume(LONG volume) {
  HookLog("[DSB] SetVolume\n");
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
  return ValueSet(hookreq::kVolume, static_cast<ULONG>(volume));
}

HRESULT myDirectSoundBuffer::SetPan(LONG pan) {
  HookLog("[DSB] SetPan\n");
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return E_INVALIDARG;
  return ValueSet(hookreq::kPan, static_cast<ULONG>(pan));
}

HRESULT myDirectSoundBuffer::SetFrequency(DWORD frequency) {
  HookLog("[DSB] SetFrequency\n");
  // Zero means the format's own rate. Without a driver connection this returns S_FALSE and sets
  // nothing. Otherwise the playback frequency is applied even when the value request failed.
  if (frequency == 0) frequency = m_Format.Format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return E_INVALIDARG;
  if (!m_Control.HasConnection()) return S_FALSE;
  const HRESULT hr = ValueSet(hookreq::kFrequency, frequency);
  m_Control.SetPlaybackFrequency(frequency);
  return hr;
}

HRESULT myDirectSoundBuffer::Stop() {
  HookLog("[DSB] Stop\n");
  EnterCriticalSection(&m_Lock);
  // Any nonzero status counts as playing. The control is stopped outside the buffer lock, and only
  // when the status changes from playing to stopped, so stopping a stopped buffer does nothing
  // more.
  const bool playing = m_Status != 0;
  m_Status = 0;
  LeaveCriticalSection(&m_Lock);
  if (playing) {
    m_Control.Stop();
    m_Control.CheckNotificationPositionAtStop();
  }
  return S_OK;
}

HRESULT myDirectSoundBuffer::Restore() {
  HookLog("[DSB] Restore\n");
  return S_OK;
}

HRESULT myDirectSoundBuffer::SetFX(DWORD, void*, LPDWORD) {
  HookLog("[DSB] SetFX\n");
  return DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::AcquireResources(DWORD flags, DWORD count, LPDWORD) {
  HookLog("[DSB] AcquireResources\n");
  // Effects are not supported; AcquireResources succeeds only for the empty call with no flags and
  // no count.
  return (flags == 0 && count == 0) ? S_OK : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID*) {
  HookLog("[DSB] GetObjectInPath\n");
  return DSERR_CONTROLUNAVAIL;
}

// ---- The member interfaces share the buffer's identity and count ----

HRESULT myDirectSoundBuffer::PropertySet::QueryInterface(REFIID iid, void** out) {
  return Buffer()->QueryInterface(iid, out);
}
ULONG myDirectSoundBuffer::PropertySet::AddRef() { return Buffer()->AddRef(); }
ULONG myDirectSoundBuffer::PropertySet::Release() { return Buffer()->Release(); }

HRESULT myDirectSoundBuffer::PropertySet::Get(REFGUID set, ULONG id, LPVOID, ULONG instanceLength, LPVOID data,
                                              ULONG dataLength, PULONG) {
  // The instance pointer and the returned-length output are not passed on; only the instance
  // length and the data reach the control.
  return KsPropertyGet(&Buffer()->m_Control, set, id, instanceLength, data, dataLength);
}
HRESULT myDirectSoundBuffer::PropertySet::Set(REFGUID set, ULONG id, LPVOID, ULONG instanceLength, LPVOID data,
                                              ULONG dataLength) {
  return KsPropertySet(&Buffer()->m_Control, set, id, instanceLength, data, dataLength, Buffer());
}
HRESULT myDirectSoundBuffer::PropertySet::QuerySupport(REFGUID set, ULONG id, PULONG support) {
  return KsPropertyQuerySupport(&Buffer()->m_Control, set, id, support);
}

HRESULT myDirectSoundBuffer::Notify::QueryInterface(REFIID iid, void** out) {
  return Buffer()->QueryInterface(iid, out);
}
ULONG myDirectSoundBuffer::Notify::AddRef() { return Buffer()->AddRef(); }
ULONG myDirectSoundBuffer::Notify::Release() { return Buffer()->Release(); }

HRESULT myDirectSoundBuffer::Notify::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
  HookLog("[DSB] SetNotificationPositions(%u)\n", static_cast<unsigned>(count));
  // Always S_OK; the control's handling of the count and positions reports no result here.
  Buffer()->m_Control.SetNotificationPositions(count, positions);
  return S_OK;
}
