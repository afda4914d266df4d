// myDirectSound: buffer creation with its checks, the hardware-voice
// counters, duplicates and the speaker configuration through a short-lived
// real DirectSound object.
#include "hook/my_direct_sound.h"

#include <ksmedia.h>
#include <mmreg.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "hook/divo_discovery.h"
#include "hook/hook_detours.h"
#include "hook/hook_log.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound_buffer.h"

namespace {

// One lock for the whole process, shared by every myDirectSound: it guards each buffer list, each
// primary pointer and the free-voice counters in m_Caps.
CRITICAL_SECTION g_WrapperLock;
// 0 while the critical section is not initialized, 1 after; changed only by interlocked
// compare-exchange.
LONG g_WrapperLockReady = 0;

// Reported as the maximum of hardware voices, while the free counters start at 128 and never rise
// above it.
constexpr DWORD kMaxVoices = 129;
constexpr DWORD kFreeVoices = 128;

// Reached only for WAVE_FORMAT_EXTENSIBLE; compares the SubFormat GUID with the PCM subtype.
bool IsPcmExtensible(const WAVEFORMATEX* format) {
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}

}  // namespace

void EnterWrapperLock() {
  // Made once per process; the library is judged before any wrapper exists.
  if (InterlockedCompareExchange(&g_WrapperLockReady, 0, 0) == 0) InitWrapperLock();
  EnterCriticalSection(&g_WrapperLock);
}

void LeaveWrapperLock() { LeaveCriticalSection(&g_WrapperLock); }

void InitWrapperLock() {
  // Only the call that moves the flag from 0 to 1 initializes, so a repeated call does nothing.
  if (InterlockedCompareExchange(&g_WrapperLockReady, 1, 0) == 0) InitializeCriticalSection(&g_WrapperLock);
}

void DeleteWrapperLock() {
  // Only the call that moves the flag from 1 to 0 deletes; after that the next EnterWrapperLock
  // initializes the section again.
  if (InterlockedCompareExchange(&g_WrapperLockReady, 0, 1) == 1) DeleteCriticalSection(&g_WrapperLock);
}

myDirectSound::myDirectSound(IDivoDevice* device, const GUID* deviceGuid)
    : m_Device(device), m_DeviceGuid(deviceGuid != nullptr ? *deviceGuid : GUID_NULL) {
  std::memset(&m_Caps, 0, sizeof(m_Caps));
  m_Caps.dwSize = sizeof(DSCAPS);
  m_Caps.dwFlags = 0xF5F;
  // Secondary buffers are advertised for rates from 100 to 192000 Hz.
  m_Caps.dwMinSecondarySampleRate = 100;
  m_Caps.dwMaxSecondarySampleRate = 192000;
  m_Caps.dwPrimaryBuffers = 1;
  m_Caps.dwMaxHwMixingAllBuffers = m_Caps.dwMaxHwMixingStaticBuffers = m_Caps.dwMaxHwMixingStreamingBuffers =
      kMaxVoices;
  // The six free counters always move together, in TakeHardwareVoice and ReturnHardwareVoice.
  m_Caps.dwFreeHwMixingAllBuffers = m_Caps.dwFreeHwMixingStaticBuffers = m_Caps.dwFreeHwMixingStreamingBuffers =
      kFreeVoices;
  m_Caps.dwMaxHw3DAllBuffers = m_Caps.dwMaxHw3DStaticBuffers = m_Caps.dwMaxHw3DStreamingBuffers = kMaxVoices;
  m_Caps.dwFreeHw3DAllBuffers = m_Caps.dwFreeHw3DStaticBuffers = m_Caps.dwFreeHw3DStreamingBuffers = kFreeVoices;
}

myDirectSound::~myDirectSound() {
  RemoveDirectSoundFromList(this);
  // Buffers are stopped before their nodes are freed; the buffers themselves are not deleted, only
  // detached from this object under the lock.
  ForceStopAllBuffer(this);
  EnterWrapperLock();
  while (m_Buffers != nullptr) {
    BufferNode* node = m_Buffers;
    m_Buffers = node->Next;
    HookLog("[DSI] Not released DirectSoundBuffer=0x%p\n", static_cast<void*>(node->Buffer));
    // A buffer the game still holds must not reach back into this object.
    node->Buffer->ClearOwner();
    delete node;
  }
  m_Primary = nullptr;
  LeaveWrapperLock();
  // The device is released last, once no buffer refers back to this object.
  if (m_Device != nullptr) m_Device->Release();
}

HRESULT myDirectSound::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Any other interface fails with *out left null.
  if (iid == IID_IDirectSound || iid == IID_IDirectSound8 || iid == IID_IUnknown) {
    *out = static_cast<IDirectSound8*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG myDirectSound::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_RefCount)); }

ULONG myDirectSound::Release() {
  const LONG count = InterlockedDecrement(&m_RefCount);
  // count was read before delete, so no member is touched afterwards.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

void myDirectSound::AddBuffer(myDirectSoundBuffer* buffer) {
  // An allocation failure leaves the buffer untracked without an error, so neither the destructor
  // nor ForceStopAll will reach it.
  auto* node = new (std::nothrow) BufferNode{buffer, nullptr};
  if (node == nullptr) return;
  EnterWrapperLock();
  // Appending at the tail keeps creation order, so FindKeptBuffer returns the oldest kept buffer.
  BufferNode** tail = &m_Buffers;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  LeaveWrapperLock();
}

void myDirectSound::RemoveBuffer(myDirectSoundBuffer* buffer) {
  EnterWrapperLock();
  for (BufferNode** link = &m_Buffers; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Buffer == buffer) {
      BufferNode* node = *link;
      *link = node->Next;
      delete node;
      break;
    }
  }
  // An emptied list clears m_LateRelease; a removed primary clears m_Primary so the next primary
  // request makes a new one.
  if (m_Buffers == nullptr) m_LateRelease = false;
  if (m_Primary == buffer) m_Primary = nullptr;
  LeaveWrapperLock();
}

void myDirectSound::SetPrimary(myDirectSoundBuffer* buffer) {
  EnterWrapperLock();
  // Only replacing one primary with another is logged; setting null or the same buffer is silent.
  if (m_Primary != nullptr && buffer != nullptr && m_Primary != buffer) {
    HookLog("[DSI] Primary buffer replaced (0x%p -> 0x%p)\n", static_cast<void*>(m_Primary),
            static_cast<void*>(buffer));
  }
  m_Primary = buffer;
  LeaveWrapperLock();
}

void myDirectSound::TakeHardwareVoice() {
  EnterWrapperLock();
  DWORD* counters[] = {&m_Caps.dwFreeHwMixingAllBuffers, &m_Caps.dwFreeHwMixingStaticBuffers,
                       &m_Caps.dwFreeHwMixingStreamingBuffers, &m_Caps.dwFreeHw3DAllBuffers,
                       &m_Caps.dwFreeHw3DStaticBuffers, &m_Caps.dwFreeHw3DStreamingBuffers};
  for (DWORD* counter : counters) {
    // Each counter stops at 0 instead of wrapping to a huge DWORD.
    if (*counter != 0) --*counter;
  }
  LeaveWrapperLock();
}

void myDirectSound::ReturnHardwareVoice() {
  EnterWrapperLock();
  DWORD* counters[] = {&m_Caps.dwFreeHwMixingAllBuffers, &m_Caps.dwFreeHwMixingStaticBuffers,
                       &m_Caps.dwFreeHwMixingStreamingBuffers, &m_Caps.dwFreeHw3DAllBuffers,
                       &m_Caps.dwFreeHw3DStaticBuffers, &m_Caps.dwFreeHw3DStreamingBuffers};
  for (DWORD* counter : counters) {
    // Capped at 128 so an extra return cannot report more free voices than there ever were.
    if (*counter < kFreeVoices) ++*counter;
  }
  LeaveWrapperLock();
}

// Walks the list without locking; the caller must hold the wrapper lock, as CreateSoundBuffer
// does.
myDirectSoundBuffer* myDirectSound::FindKeptBuffer() {
  for (BufferNode* node = m_Buffers; node != nullptr; node = node->Next) {
    if (node->Buffer->IsKept()) return node->Buffer;
  }
  return nullptr;
}

HRESULT myDirectSound::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, LPUNKNOWN) {
  if (desc == nullptr || buffer == nullptr) return E_INVALIDARG;
  *buffer = nullptr;
  // The format pointer sits in every description at least as long as the
  // old 20-byte one; a shorter one has no such field, and reading it would
  // read past the game's structure.
  const DWORD size = desc->dwSize;
  const WAVEFORMATEX* format = size >= sizeof(DSBUFFERDESC1) ? desc->lpwfxFormat : nullptr;
  if (format != nullptr) {
    // An extensible format must carry the PCM subtype; otherwise only plain PCM and AC-3 over
    // S/PDIF pass, and anything else fails with E_NOTIMPL before a buffer is made.
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      if (!IsPcmExtensible(format)) {
        HookLog("[DSI] !!! Non-pcm format !!! (0x%X 0x%X 0x%X)\n", format->wFormatTag, format->nChannels,
                static_cast<unsigned>(format->nSamplesPerSec));
        return E_NOTIMPL;
      }
    } else if (format->wFormatTag != WAVE_FORMAT_PCM && format->wFormatTag != WAVE_FORMAT_DOLBY_AC3_SPDIF) {
      HookLog("[DSI] !!! Non-pcm or AC3 format !!! (Tag=0x%X)\n", format->wFormatTag);
      return E_NOTIMPL;
    }
  }
  if (desc->dwFlags & DSBCAPS_LOCHARDWARE) {
    EnterWrapperLock();
    // After 128 hardware buffers every free counter is 0, so the next LOCHARDWARE request looks
    // for a kept buffer, destroys it outside the lock and fails with E_FAIL only if the count is
    // still 0.
    myDirectSoundBuffer* kept = m_Caps.dwFreeHwMixingAllBuffers == 0 ? FindKeptBuffer() : nullptr;
    LeaveWrapperLock();
    // A buffer kept at count 0 gives its voice back.
    if (kept != nullptr) kept->DestroyKept();
    if (m_Caps.dwFreeHwMixingAllBuffers == 0) return E_FAIL;
  }
  // Only the two exact sizes get past here; the format and voice checks above run first, so their
  // errors come first for a description of another size.
  if (size != sizeof(DSBUFFERDESC) && size != sizeof(DSBUFFERDESC1)) return E_INVALIDARG;
  const bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  if (primary) {
    // A primary takes no format; an existing primary is handed out again with one more reference
    // instead of being made twice.
    if (format != nullptr) return E_INVALIDARG;
    EnterWrapperLock();
    myDirectSoundBuffer* existing = m_Primary;
    if (existing != nullptr) existing->AddRef();
    LeaveWrapperLock();
    if (existing != nullptr) {
      *buffer = existing;
      return S_OK;
    }
  } else if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > 0x0FFFFFFF || format == nullptr) {
    return E_INVALIDARG;
  }
  auto* made = new (std::nothrow) myDirectSoundBuffer;
  if (made == nullptr) {
    HookLog("[DSI] Out of memory!!!\n");
    return E_OUTOFMEMORY;
  }
  // With no voice left, a buffer that names no place plays as a software buffer.
  const bool unplaced = (desc->dwFlags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE)) == 0;
  // A secondary buffer with neither LOCHARDWARE nor LOCSOFTWARE, made while the free count is 0,
  // is set to software before Initialize sees it.
  if (!primary && unplaced && m_Caps.dwFreeHwMixingAllBuffers == 0) made->PlaceInSoftware();
  made->SetOwner(this);
  AddBuffer(made);
  const HRESULT hr = made->Initialize(this, desc);
  if (FAILED(hr)) {
    // A buffer without memory is not handed out.
    made->Release();
    return hr;
  }
  // A voice is taken only after Initialize succeeds and only for a secondary buffer whose
  // effective flags say hardware, so failed and software buffers leave the counters alone.
  if (!primary && (made->EffectiveFlags() & DSBCAPS_LOCHARDWARE)) {
    TakeHardwareVoice();
    made->HoldHardwareVoice();
  }
  *buffer = made;
  return S_OK;
}

HRESULT myDirectSound::GetCaps(LPDSCAPS caps) {
  // Only a DSCAPS of exactly this size is filled; copying under the lock gives a consistent
  // snapshot of the counters.
  if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return E_INVALIDARG;
  EnterWrapperLock();
  std::memcpy(caps, &m_Caps, sizeof(DSCAPS));
  LeaveWrapperLock();
  return S_OK;
}

HRESULT myDirectSound::DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) {
  if (original == nullptr || duplicate == nullptr) return E_INVALIDARG;
  *duplicate = nullptr;
  // Only our own buffers can be duplicated here.
  auto* source = static_cast<myDirectSoundBuffer*>(original);
  // A primary buffer cannot be duplicated.
  if (source->EffectiveFlags() & DSBCAPS_PRIMARYBUFFER) return DSERR_INVALIDCALL;
  auto* made = new (std::nothrow) myDirectSoundBuffer;
  if (made == nullptr) return E_OUTOFMEMORY;
  made->SetOwner(this);
  AddBuffer(made);
  // The duplicate shares the source's data and is initialized from the source's description with
  // the source's stored format.
  made->ShareDataOf(*source);
  DSBUFFERDESC desc = source->Description();
  desc.lpwfxFormat = const_cast<LPWAVEFORMATEX>(source->StoredFormat());
  const HRESULT hr = made->Initialize(this, &desc);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *duplicate = made;
  return S_OK;
}

HRESULT myDirectSound::SetCooperativeLevel(HWND, DWORD level) {
  // The window handle is ignored; DSSCL_NORMAL, DSSCL_PRIORITY and DSSCL_EXCLUSIVE succeed, while
  // DSSCL_WRITEPRIMARY and any other value fail.
  return (level >= DSSCL_NORMAL && level <= DSSCL_EXCLUSIVE) ? S_OK : E_NOTIMPL;
}

// Accepted and does nothing, as does Initialize below.
HRESULT myDirectSound::Compact() { return S_OK; }

HRESULT myDirectSound::Initialize(LPCGUID) { return S_OK; }

HRESULT myDirectSound::CreateRealDirectSound(bool version8, IDirectSound8** real) {
  *real = nullptr;
  // GUID_NULL means no device GUID was given, so a null pointer asks for the default device.
  const GUID* device = m_DeviceGuid == GUID_NULL ? nullptr : &m_DeviceGuid;
  // Only VerifyCertification asks for the version 8 object; the speaker calls use the older
  // create.
  if (version8) return Real_DirectSoundCreate8(device, real, nullptr);
  IDirectSound* made = nullptr;
  const HRESULT hr = Real_DirectSoundCreate(device, &made, nullptr);
  *real = static_cast<IDirectSound8*>(made);
  return hr;
}

HRESULT myDirectSound::GetSpeakerConfig(LPDWORD config) {
  if (config == nullptr) return E_INVALIDARG;
  IDirectSound8* real = nullptr;
  HRESULT hr = CreateRealDirectSound(false, &real);
  // Each speaker call creates and releases its own real object, so none stays alive between calls.
  if (FAILED(hr) || real == nullptr) return FAILED(hr) ? hr : E_FAIL;
  hr = real->GetSpeakerConfig(config);
  real->Release();
  if (SUCCEEDED(hr)) {
    // A game that sets DSSPEAKER_5POINT1 gets the surround value stored on the device and 5POINT1
    // saved; a later Get reads the surround value and reports 5POINT1 again. A module name
    // starting with "ra3" always gets plain 5.1.
    if (*config == DSSPEAKER_5POINT1_SURROUND &&
        (HookSettings.SavedSpeakerConfig == DSSPEAKER_5POINT1 || strncasecmp(HookSettings.ModuleName, "ra3", 3) == 0)) {
      *config = DSSPEAKER_5POINT1;
    } else if (*config == DSSPEAKER_7POINT1_SURROUND && HookSettings.SavedSpeakerConfig == DSSPEAKER_7POINT1) {
      *config = DSSPEAKER_7POINT1;
    }
  }
  return hr;
}

HRESULT myDirectSound::SetSpeakerConfig(DWORD config) {
  IDirectSound8* real = nullptr;
  HRESULT hr = CreateRealDirectSound(false, &real);
  if (FAILED(hr) || real == nullptr) return FAILED(hr) ? hr : E_FAIL;
  if (config == DSSPEAKER_5POINT1) {
    hr = real->SetSpeakerConfig(DSSPEAKER_5POINT1_SURROUND);
    // Plain 5.1 is tried only when the surround value is refused; 7.1 has no such second try.
    if (FAILED(hr)) hr = real->SetSpeakerConfig(DSSPEAKER_5POINT1);
  } else if (config == DSSPEAKER_7POINT1) {
    hr = real->SetSpeakerConfig(DSSPEAKER_7POINT1_SURROUND);
  } else {
    hr = real->SetSpeakerConfig(config);
  }
  // The caller's value is saved, not the one sent to the device, which is what lets
  // GetSpeakerConfig map back.
  if (SUCCEEDED(hr)) HookSettings.SavedSpeakerConfig = config;
  real->Release();
  return hr;
}

HRESULT myDirectSound::VerifyCertification(LPDWORD certified) {
  IDirectSound8* real = nullptr;
  HRESULT hr = CreateRealDirectSound(true, &real);
  if (FAILED(hr) || real == nullptr) return FAILED(hr) ? hr : E_FAIL;
  hr = real->VerifyCertification(certified);
  real->Release();
  return hr;
}

// Entry point used by the destructor to stop every buffer of the object.
void ForceStopAllBuffer(myDirectSound* ds) { ds->ForceStopAll(); }

void myDirectSound::ForceStopAll() {
  // Held throughout, so no buffer leaves the list meanwhile; pump threads
  // never take this lock, so waiting for them here is safe.
  EnterWrapperLock();
  for (BufferNode* node = m_Buffers; node != nullptr; node = node->Next) node->Buffer->ForceStop();
  LeaveWrapperLock();
}
