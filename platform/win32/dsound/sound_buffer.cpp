// DirectSound buffers: every argument checked before use, the voice's state
// changed under the voice lock, the memory handed to the program as two spans.
#include "dsound/sound_buffer.h"

#include <cmath>
#include <cstring>

#include "dsound/direct_sound.h"
#include "dsound/sound_listener.h"

namespace w32::dsound {
namespace {

// These are flags a primary buffer cannot carry; Create refuses a primary description that has any
// of them.
constexpr DWORD kPrimaryOnlyInvalid = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX |
                                      DSBCAPS_LOCDEFER | DSBCAPS_STATIC;
// At 44100 Hz stereo 16-bit, the lead is 44 * 10 * 4 = 1760 bytes. The rate is divided by 1000
// first, so the odd 100 Hz is dropped.
constexpr DWORD kWriteLeadMs = 10;  // how far ahead of the play cursor the mixer has read

// The kernel-streaming sets a driver's 3D node serves for DirectSound 3D;
// id 0 takes all parameters: the record without its size word.
DEFINE_GUID(kSet3DBuffer, 0x437B3411, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
DEFINE_GUID(kSet3DListener, 0x437B3414, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
// Id 0 carries the whole parameter record. The body sent starts at vPosition and leaves out
// dwSize, which is 60 bytes for both records, as the static_assert checks.
constexpr ULONG kAllParameters = 0;
constexpr ULONG kAllBody = 60;
static_assert(sizeof(DS3DBUFFER) - sizeof(DWORD) == kAllBody && sizeof(DS3DLISTENER) - sizeof(DWORD) == kAllBody);

// Rejects NaN and infinity in any component.
bool ValidVector(D3DVALUE x, D3DVALUE y, D3DVALUE z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

// Each buffer holds a reference on its owner and is registered in the owner's list, and the
// destructor undoes both. The 3D record starts at the defaults, and the deferred copy matches it,
// so nothing is pending.
CSoundBuffer::CSoundBuffer(CDirectSound* owner, DWORD flags) : m_Owner(owner), m_Flags(flags) {
  m_Owner->AddRef();
  m_Owner->AddBuffer(this);
  m_3D.dwSize = sizeof(DS3DBUFFER);
  m_3D.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  m_3D.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  m_3D.vConeOrientation = {0.0f, 0.0f, 1.0f};
  m_3D.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  m_3D.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  m_3D.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  m_3D.dwMode = DS3DMODE_NORMAL;
  m_Deferred3D = m_3D;
}

// `playing` is cleared under the voice lock before the voice is taken off its pin. The owner is
// told about the primary and the removal before the buffer drops its reference on the owner.
CSoundBuffer::~CSoundBuffer() {
  if (m_Voice) {
    {
      std::lock_guard<std::mutex> guard(VoiceLock());
      m_Voice->playing = false;
    }
    if (m_Pin) m_Pin->Remove(m_Voice.get());
  }
  m_Pin.reset();
  if (IsPrimary()) m_Owner->PrimaryGone(this);
  m_Owner->RemoveBuffer(this);
  m_Owner->Release();
}

HRESULT CSoundBuffer::Create(CDirectSound* owner, const DSBUFFERDESC& desc, CSoundBuffer** buffer) {
  DWORD flags = desc.dwFlags;
  // Asking for both locations, or for 3D together with pan, is refused before anything is made.
  if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
  if ((flags & DSBCAPS_CTRL3D) && (flags & DSBCAPS_CTRLPAN)) return DSERR_INVALIDPARAM;
  if (flags & DSBCAPS_PRIMARYBUFFER) {
    if (desc.lpwfxFormat != nullptr || desc.dwBufferBytes != 0 || (flags & kPrimaryOnlyInvalid)) {
      return DSERR_INVALIDPARAM;
    }
    // A primary buffer gets no voice and no memory. It is marked LOCSOFTWARE unless hardware was
    // asked for.
    if (!(flags & DSBCAPS_LOCHARDWARE)) flags |= DSBCAPS_LOCSOFTWARE;
    *buffer = new CSoundBuffer(owner, flags);
    return DS_OK;
  }
  if (desc.lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
  if (desc.dwBufferBytes < DSBSIZE_MIN || desc.dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  PcmShape shape;
  // The format's length comes from its own cbSize, so an extensible record passes ReadPcmShape
  // only when cbSize is at least 22.
  const size_t formatBytes = sizeof(WAVEFORMATEX) + desc.lpwfxFormat->cbSize;
  HRESULT hr = ReadPcmShape(desc.lpwfxFormat, formatBytes, &shape);
  if (FAILED(hr)) return hr;
  // A 3D buffer must be mono.
  if ((flags & DSBCAPS_CTRL3D) && shape.channels != 1) return DSERR_INVALIDPARAM;
  // The size is rounded down to whole frames: 1001 bytes at blockAlign 4 becomes 1000. A request
  // smaller than one frame leaves 0 and is refused.
  const DWORD bytes = desc.dwBufferBytes - desc.dwBufferBytes % shape.blockAlign;
  if (bytes == 0) return DSERR_INVALIDPARAM;
  if (!(flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE))) flags |= DSBCAPS_LOCSOFTWARE;
  auto* made = new CSoundBuffer(owner, flags);
  made->m_Voice = std::make_shared<Voice>(shape, bytes);
  made->m_Voice->frequency = shape.rate;
  made->m_OriginalFrequency = shape.rate;
  // Silence as the format has it.
  std::memset(made->m_Voice->data.data(), shape.bits == 8 ? 0x80 : 0, bytes);
  // A hardware buffer takes its voice (a pin of its own) now. Where the
  // driver offers none (one pin, the engine's, from Vista on), it is mixed in
  // software like any other buffer, and says so in its capabilities.
  if (flags & DSBCAPS_LOCHARDWARE) {
    made->m_Pin = owner->OpenVoicePin();
    if (made->m_Pin) {
      made->m_Pin->Add(made->m_Voice);
      if (made->Sends3D()) {
        made->SendListener(owner->Listener());
        made->Send3D();
      }
    } else {
      // With no voice pin, LOCHARDWARE is swapped for LOCSOFTWARE. GetCaps and GetStatus then
      // report software, and Play attaches the voice to the mixer pin.
      made->m_Flags = (flags & ~DSBCAPS_LOCHARDWARE) | DSBCAPS_LOCSOFTWARE;
    }
  }
  *buffer = made;
  return DS_OK;
}

// The copy gets a voice of its own over the original's memory. Its rate is the original's creation
// rate, not any later SetFrequency value. It joins a pin only when first played or asked for
// properties.
HRESULT CSoundBuffer::Duplicate(CSoundBuffer* original, CSoundBuffer** buffer) {
  if (original->IsPrimary()) return DSERR_INVALIDCALL;
  auto* made = new CSoundBuffer(original->m_Owner, original->m_Flags);
  // Shares the memory; plays on its own.
  made->m_Voice = std::make_shared<Voice>(original->m_Voice->shape, original->m_Voice->memory);
  made->m_Voice->frequency = original->m_OriginalFrequency;
  made->m_OriginalFrequency = original->m_OriginalFrequency;
  *buffer = made;
  return DS_OK;
}

// ---- IUnknown ------------------------------------------------------------------------------------
STDMETHODIMP CSoundBuffer::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Notify and the 3D buffer are offered only when their flag was given at creation, and only on
  // secondary buffers. The 3D listener is offered only on a primary buffer created with
  // DSBCAPS_CTRL3D.
  if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8) {
    *object = static_cast<IDirectSoundBuffer8*>(this);
  } else if (iid == IID_IDirectSoundNotify && (m_Flags & DSBCAPS_CTRLPOSITIONNOTIFY) && !IsPrimary()) {
    *object = static_cast<IDirectSoundNotify*>(this);
  } else if (iid == IID_IDirectSound3DBuffer && (m_Flags & DSBCAPS_CTRL3D) && !IsPrimary()) {
    *object = static_cast<IDirectSound3DBuffer*>(this);
  } else if (iid == IID_IKsPropertySet) {
    *object = static_cast<IKsPropertySet*>(this);
  } else if (iid == IID_IDirectSound3DListener && (m_Flags & DSBCAPS_CTRL3D) && IsPrimary()) {
    *object = static_cast<IDirectSound3DListener*>(new CSound3DListener(m_Owner, this));
    // Each listener query makes a new listener object, returned without the AddRef below.
    return S_OK;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CSoundBuffer::AddRef() { return ++m_Refs; }

STDMETHODIMP_(ULONG) CSoundBuffer::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

// ---- IDirectSoundBuffer8 ------------------------------------------------------------------------
STDMETHODIMP CSoundBuffer::GetCaps(LPDSBCAPS caps) {
  if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = m_Flags;
  // A primary buffer has no memory of its own and reports a fixed size.
  caps->dwBufferBytes = m_Voice ? static_cast<DWORD>(m_Voice->data.size()) : 0x8000;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  DWORD playAt = 0, writeAt = 0;
  if (m_Voice) {
    std::lock_guard<std::mutex> guard(VoiceLock());
    // When stopped, the write cursor equals the play cursor.
    playAt = m_Voice->PlayCursor();
    writeAt = playAt;
    if (m_Voice->playing) {
      // The sum is taken in 64 bits and wrapped by the buffer size. For example, play at 1000 in a
      // 2000-byte buffer with a 1760-byte lead gives a write cursor of 760.
      const DWORD lead = m_Voice->frequency / 1000 * kWriteLeadMs * m_Voice->shape.blockAlign;
      writeAt = static_cast<DWORD>((playAt + static_cast<uint64_t>(lead)) % m_Voice->data.size());
    }
  }
  if (play != nullptr) *play = playAt;
  if (write != nullptr) *write = writeAt;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  // A primary buffer reports the owner's current primary shape.
  const std::vector<BYTE> record = FormatRecord(m_Voice ? m_Voice->shape : m_Owner->PrimaryShape());
  // A null format asks only for the size, 18 or 40 bytes, written through `written`.
  if (format == nullptr) {
    if (written == nullptr) return DSERR_INVALIDPARAM;
    *written = static_cast<DWORD>(record.size());
    return DS_OK;
  }
  if (size < record.size()) return DSERR_INVALIDPARAM;
  std::memcpy(format, record.data(), record.size());
  if (written != nullptr) *written = static_cast<DWORD>(record.size());
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetVolume(LPLONG volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(VoiceLock());
  *volume = m_Voice ? m_Voice->volume : m_PrimaryVolume;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetPan(LPLONG pan) {
  if (pan == nullptr) return DSERR_INVALIDPARAM;
  if (!(m_Flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(VoiceLock());
  *pan = m_Voice ? m_Voice->pan : 0;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetFrequency(LPDWORD frequency) {
  if (frequency == nullptr) return DSERR_INVALIDPARAM;
  // A primary buffer has no rate control even when the flag is set.
  if (!(m_Flags & DSBCAPS_CTRLFREQUENCY) || !m_Voice) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(VoiceLock());
  *frequency = m_Voice->frequency;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::GetStatus(LPDWORD status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  DWORD value = (m_Flags & DSBCAPS_LOCHARDWARE) ? DSBSTATUS_LOCHARDWARE : DSBSTATUS_LOCSOFTWARE;
  if (m_Voice) {
    std::lock_guard<std::mutex> guard(VoiceLock());
    if (m_Voice->playing) value |= DSBSTATUS_PLAYING | (m_Voice->looping ? DSBSTATUS_LOOPING : 0);
  }
  // The location bits are reported only while playing. A stopped buffer, or the primary buffer,
  // reports no location.
  if (!m_Voice || !(value & DSBSTATUS_PLAYING)) value &= ~(DSBSTATUS_LOCHARDWARE | DSBSTATUS_LOCSOFTWARE);
  // A lost device replaces every other bit with BUFFERLOST alone.
  if (m_Owner->DeviceGone()) value = DSBSTATUS_BUFFERLOST;
  *status = value;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::Initialize(IDirectSound*, LPCDSBUFFERDESC) { return DSERR_ALREADYINITIALIZED; }

STDMETHODIMP CSoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                                LPDWORD secondBytes, DWORD flags) {
  // The outputs are cleared before any other check, so every failure below leaves null, empty
  // spans.
  if (first == nullptr || firstBytes == nullptr) return DSERR_INVALIDPARAM;
  *first = nullptr;
  *firstBytes = 0;
  if (second != nullptr) *second = nullptr;
  if (secondBytes != nullptr) *secondBytes = 0;
  // Only DSBLOCK_FROMWRITECURSOR and DSBLOCK_ENTIREBUFFER are accepted as flags.
  if (!m_Voice) return DSERR_PRIOLEVELNEEDED;  // the primary buffer is the mixer's
  if (m_Owner->DeviceGone()) return DSERR_BUFFERLOST;
  const DWORD size = static_cast<DWORD>(m_Voice->data.size());
  if (flags & ~(DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER)) return DSERR_INVALIDPARAM;
  // FROMWRITECURSOR replaces the caller's offset with the current write cursor before the range
  // checks.
  if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  BYTE* base = m_Voice->data.data();
  *first = base + offset;
  *firstBytes = std::min(bytes, size - offset);
  if (bytes > *firstBytes && second != nullptr && secondBytes != nullptr) {
    *second = base;
    *secondBytes = bytes - *firstBytes;
  }
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  // A non-zero priority is allowed only on LOCDEFER buffers.
  if (reserved != 0 || (priority != 0 && !(m_Flags & DSBCAPS_LOCDEFER))) return DSERR_INVALIDPARAM;
  if (m_Owner->DeviceGone()) return DSERR_BUFFERLOST;
  if (!m_Voice) return DS_OK;  // the primary buffer always plays
  // A buffer without a pin joins the mixer pin on its first Play, and only then can its 3D state
  // be sent.
  if (!m_Pin) {
    m_Pin = m_Owner->MixerPin();
    if (!m_Pin) return DSERR_BUFFERLOST;
    m_Pin->Add(m_Voice);
    if (Sends3D()) {
      SendListener(m_Owner->Listener());
      Send3D();
    }
  }
  {
    std::lock_guard<std::mutex> guard(VoiceLock());
    // The looping and playing flags are set under the lock before Run, so the pin starts with the
    // voice already marked playing.
    m_Voice->looping = (flags & DSBPLAY_LOOPING) != 0;
    m_Voice->playing = true;
  }
  return m_Pin->Run() ? DS_OK : DSERR_BUFFERLOST;
}

STDMETHODIMP CSoundBuffer::SetCurrentPosition(DWORD position) {
  if (!m_Voice) return DSERR_INVALIDCALL;
  if (position >= m_Voice->data.size()) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(VoiceLock());
  // The byte offset becomes a 32.32 frame position with no fraction. Byte 1003 at blockAlign 4
  // gives frame 250, so an offset inside a frame rounds down.
  m_Voice->position = static_cast<uint64_t>(position / m_Voice->shape.blockAlign) << 32;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::SetFormat(const WAVEFORMATEX* format) {
  // Only the primary buffer takes a format, and only at priority level or above. Its cbSize sets
  // how far the record is read.
  if (m_Voice) return DSERR_INVALIDCALL;
  if (m_Owner->CooperativeLevel() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  if (format == nullptr) return DSERR_INVALIDPARAM;
  PcmShape shape;
  HRESULT hr = ReadPcmShape(format, sizeof(WAVEFORMATEX) + format->cbSize, &shape);
  return FAILED(hr) ? hr : m_Owner->SetPrimaryShape(shape);
}

STDMETHODIMP CSoundBuffer::SetVolume(LONG volume) {
  if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  // For the primary buffer, the volume is kept for GetVolume and passed to the owner as the master
  // volume.
  if (!m_Voice) {
    m_PrimaryVolume = volume;
    m_Owner->SetMasterVolume(volume);
    return DS_OK;
  }
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Voice->volume = volume;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::SetPan(LONG pan) {
  if (!(m_Flags & DSBCAPS_CTRLPAN) || !m_Voice) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Voice->pan = pan;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::SetFrequency(DWORD frequency) {
  if (!(m_Flags & DSBCAPS_CTRLFREQUENCY) || !m_Voice) return DSERR_CONTROLUNAVAIL;
  // DSBFREQUENCY_ORIGINAL is replaced by the creation rate before the range check.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_OriginalFrequency;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Voice->frequency = frequency;
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::Stop() {
  if (!m_Voice) return DS_OK;
  std::lock_guard<std::mutex> guard(VoiceLock());
  // The voice is stopped under the lock.
  m_Voice->Halt();
  return DS_OK;
}

STDMETHODIMP CSoundBuffer::Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
  if (!m_Voice) return DSERR_INVALIDCALL;
  const BYTE* begin = m_Voice->data.data();
  const BYTE* end = begin + m_Voice->data.size();
  // A null span is accepted only with zero bytes. Otherwise the span must start inside the memory,
  // with the end itself allowed, and must not reach past the end. Nothing is copied, since Lock
  // handed out the memory itself.
  auto inside = [&](LPVOID span, DWORD bytes) {
    const BYTE* at = static_cast<const BYTE*>(span);
    return span == nullptr ? bytes == 0 : at >= begin && at <= end && bytes <= static_cast<size_t>(end - at);
  };
  if (first == nullptr || !inside(first, firstBytes) || !inside(second, secondBytes)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// Memory is never taken from a buffer here; only a pulled device loses it.
STDMETHODIMP CSoundBuffer::Restore() { return m_Owner->DeviceGone() ? DSERR_BUFFERLOST : DS_OK; }

STDMETHODIMP CSoundBuffer::SetFX(DWORD count, void* effects, LPDWORD) {
  if (!(m_Flags & DSBCAPS_CTRLFX)) return DSERR_CONTROLUNAVAIL;
  if (count != 0 && effects == nullptr) return DSERR_INVALIDPARAM;
  // A count of zero, which clears effects, succeeds; any effect is refused.
  return count == 0 ? DS_OK : DSERR_UNSUPPORTED;  // no effect DMOs on this machine
}

STDMETHODIMP CSoundBuffer::AcquireResources(DWORD, DWORD, LPDWORD) {
  return (m_Flags & DSBCAPS_LOCDEFER) ? DS_OK : DSERR_INVALIDCALL;
}

STDMETHODIMP CSoundBuffer::GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID* out) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  return DSERR_OBJECTNOTFOUND;
}

// ---- IDirectSoundNotify ------------------------------------------------------------------------
STDMETHODIMP CSoundBuffer::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
  if (count != 0 && positions == nullptr) return DSERR_INVALIDPARAM;
  // The count is capped at one position per byte plus one. IDirectSoundNotify is handed out only
  // for secondary buffers, so the voice is present here.
  if (count > m_Voice->data.size() + 1) return DSERR_INVALIDPARAM;
  for (DWORD i = 0; i < count; ++i) {
    if (positions[i].hEventNotify == nullptr) return DSERR_INVALIDPARAM;
    // DSBPN_OFFSETSTOP is the one offset allowed outside the memory.
    if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= m_Voice->data.size()) {
      return DSERR_INVALIDPARAM;
    }
  }
  std::lock_guard<std::mutex> guard(VoiceLock());
  // Positions can be replaced only while stopped. The check and the assignment share one lock.
  if (m_Voice->playing) return DSERR_INVALIDCALL;
  m_Voice->notifications.assign(positions, positions + count);
  return DS_OK;
}

// ---- IDirectSound3DBuffer ------------------------------------------------------------------------
HRESULT CSoundBuffer::Store3D(const DS3DBUFFER& parameters, DWORD apply) {
  // DS3D_IMMEDIATE stores the parameters, sends them now and drops anything pending. DS3D_DEFERRED
  // only stores them until CommitDeferred.
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  if (apply == DS3D_DEFERRED) {
    m_Deferred3D = parameters;
    m_HasDeferred = true;
  } else {
    m_3D = parameters;
    // The deferred copy is kept equal to the record, because single-field setters build on it.
    m_Deferred3D = parameters;
    m_HasDeferred = false;
    Send3D();
  }
  return DS_OK;
}

void CSoundBuffer::CommitDeferred() {
  if (!m_HasDeferred) return;
  m_3D = m_Deferred3D;
  m_HasDeferred = false;
  Send3D();
}

bool CSoundBuffer::Sends3D() const {
  // Only hardware 3D buffers on a pin with a 3D node send parameters. Every other buffer keeps
  // them locally.
  return (m_Flags & DSBCAPS_CTRL3D) && (m_Flags & DSBCAPS_LOCHARDWARE) && m_Pin && m_Pin->Has3DNode();
}

void CSoundBuffer::Send3D() {
  if (!Sends3D()) return;
  DS3DBUFFER record = m_3D;
  // A local copy is sent, starting at vPosition, so the driver gets the 60-byte body without
  // dwSize.
  m_Pin->Property(kSet3DBuffer, kAllParameters, KSPROPERTY_TYPE_SET, &record.vPosition, kAllBody, nullptr, nullptr, 0);
}

void CSoundBuffer::SendListener(const DS3DLISTENER& listener) {
  if (!Sends3D()) return;
  DS3DLISTENER record = listener;
  m_Pin->Property(kSet3DListener, kAllParameters, KSPROPERTY_TYPE_SET, &record.vPosition, kAllBody, nullptr, nullptr,
                  0);
}

STDMETHODIMP CSoundBuffer::GetAllParameters(LPDS3DBUFFER parameters) {
  if (parameters == nullptr || parameters->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  *parameters = m_3D;
  return DS_OK;
}
// Either out pointer may be null, but not both.
STDMETHODIMP CSoundBuffer::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  if (inside == nullptr && outside == nullptr) return DSERR_INVALIDPARAM;
  if (inside != nullptr) *inside = m_3D.dwInsideConeAngle;
  if (outside != nullptr) *outside = m_3D.dwOutsideConeAngle;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetConeOrientation(LPD3DVECTOR orientation) {
  if (orientation == nullptr) return DSERR_INVALIDPARAM;
  *orientation = m_3D.vConeOrientation;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetConeOutsideVolume(LPLONG volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  *volume = m_3D.lConeOutsideVolume;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetMaxDistance(D3DVALUE* distance) {
  if (distance == nullptr) return DSERR_INVALIDPARAM;
  *distance = m_3D.flMaxDistance;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetMinDistance(D3DVALUE* distance) {
  if (distance == nullptr) return DSERR_INVALIDPARAM;
  *distance = m_3D.flMinDistance;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetMode(LPDWORD mode) {
  if (mode == nullptr) return DSERR_INVALIDPARAM;
  *mode = m_3D.dwMode;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetPosition(LPD3DVECTOR position) {
  if (position == nullptr) return DSERR_INVALIDPARAM;
  *position = m_3D.vPosition;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::GetVelocity(LPD3DVECTOR velocity) {
  if (velocity == nullptr) return DSERR_INVALIDPARAM;
  *velocity = m_3D.vVelocity;
  return DS_OK;
}
STDMETHODIMP CSoundBuffer::SetAllParameters(LPCDS3DBUFFER parameters, DWORD apply) {
  if (parameters == nullptr || parameters->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  const DS3DBUFFER& p = *parameters;
  // `!(x > 0.0f)` also rejects NaN distances. The inside cone angle may not exceed the outside
  // one.
  if (!ValidVector(p.vPosition.x, p.vPosition.y, p.vPosition.z) ||
      !ValidVector(p.vVelocity.x, p.vVelocity.y, p.vVelocity.z) ||
      !ValidVector(p.vConeOrientation.x, p.vConeOrientation.y, p.vConeOrientation.z) ||
      p.dwInsideConeAngle > DS3D_MAXCONEANGLE || p.dwOutsideConeAngle > DS3D_MAXCONEANGLE ||
      p.dwInsideConeAngle > p.dwOutsideConeAngle || p.lConeOutsideVolume < DSBVOLUME_MIN ||
      p.lConeOutsideVolume > DSBVOLUME_MAX || !(p.flMinDistance > 0.0f) || !(p.flMaxDistance > 0.0f) ||
      p.dwMode > DS3DMODE_DISABLE) {
    return DSERR_INVALIDPARAM;
  }
  return Store3D(p, apply);
}
STDMETHODIMP CSoundBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  // Single-field setters start from the deferred copy and pass through the same validation. A
  // deferred SetPosition followed by an immediate SetVelocity therefore applies both.
  DS3DBUFFER p = m_Deferred3D;
  p.dwInsideConeAngle = inside;
  p.dwOutsideConeAngle = outside;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.vConeOrientation = {x, y, z};
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.lConeOutsideVolume = volume;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetMaxDistance(D3DVALUE distance, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.flMaxDistance = distance;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetMinDistance(D3DVALUE distance, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.flMinDistance = distance;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetMode(DWORD mode, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.dwMode = mode;
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.vPosition = {x, y, z};
  return SetAllParameters(&p, apply);
}
STDMETHODIMP CSoundBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DBUFFER p = m_Deferred3D;
  p.vVelocity = {x, y, z};
  return SetAllParameters(&p, apply);
}

// ---- IKsPropertySet: requests go to the pin under the buffer ----------------------------------------
VoicePin* CSoundBuffer::PinForRequests() {
  // A secondary buffer with no pin joins the mixer pin so its requests reach a driver. The primary
  // buffer asks the mixer pin without joining it.
  if (!m_Pin && m_Voice) {
    m_Pin = m_Owner->MixerPin();
    if (m_Pin) m_Pin->Add(m_Voice);
  }
  if (m_Pin) return m_Pin.get();
  return m_Owner->MixerPin().get();
}

namespace {
// Missing or unsupported properties map to E_PROP_ID_UNSUPPORTED and short buffers to
// DSERR_INVALIDPARAM; anything else is E_FAIL.
HRESULT FromStatus(NTSTATUS status) {
  if (NT_SUCCESS(status)) return S_OK;
  if (status == STATUS_NOT_FOUND || status == STATUS_INVALID_DEVICE_REQUEST || status == STATUS_NOT_IMPLEMENTED ||
      status == STATUS_NOT_SUPPORTED) {
    return E_PROP_ID_UNSUPPORTED;
  }
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) return DSERR_INVALIDPARAM;
  return E_FAIL;
}
constexpr ULONG kMaxInstance = 4096;
}  // namespace

STDMETHODIMP CSoundBuffer::Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                               ULONG dataLength, PULONG returned) {
  // A length without a pointer is refused, and instance data is capped at kMaxInstance bytes.
  if ((instanceLength != 0 && instance == nullptr) || (dataLength != 0 && data == nullptr) ||
      instanceLength > kMaxInstance) {
    return E_INVALIDARG;
  }
  VoicePin* pin = PinForRequests();
  if (pin == nullptr) return DSERR_NODRIVER;
  ULONG got = 0;
  const HRESULT hr =
      FromStatus(pin->Property(set, id, KSPROPERTY_TYPE_GET, data, dataLength, &got, instance, instanceLength));
  // The byte count is written back even when the request failed.
  if (returned != nullptr) *returned = got;
  return hr;
}

STDMETHODIMP CSoundBuffer::Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                               ULONG dataLength) {
  if ((instanceLength != 0 && instance == nullptr) || (dataLength != 0 && data == nullptr) ||
      instanceLength > kMaxInstance) {
    return E_INVALIDARG;
  }
  VoicePin* pin = PinForRequests();
  if (pin == nullptr) return DSERR_NODRIVER;
  return FromStatus(pin->Property(set, id, KSPROPERTY_TYPE_SET, data, dataLength, nullptr, instance, instanceLength));
}

STDMETHODIMP CSoundBuffer::QuerySupport(REFGUID set, ULONG id, PULONG support) {
  if (support == nullptr) return E_POINTER;
  *support = 0;
  VoicePin* pin = PinForRequests();
  if (pin == nullptr) return DSERR_NODRIVER;
  ULONG access = 0;
  // The basic-support request puts the access bits into `access`.
  const NTSTATUS status =
      pin->Property(set, id, KSPROPERTY_TYPE_BASICSUPPORT, &access, sizeof(access), nullptr, nullptr, 0);
  if (!NT_SUCCESS(status)) return E_PROP_ID_UNSUPPORTED;
  *support = access & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  // A driver that answers basic support without setting either bit is reported as supporting both
  // get and set.
  if (*support == 0) *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  return S_OK;
}

}  // namespace w32::dsound
