// Capture objects and buffers: the pin opens at the buffer's format when the
// buffer is made, runs from the first Start, and its data lands in the ring
// at the capture cursor.
#include "dsound/direct_sound_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsound/voice_pin.h"

namespace w32::dsound {

STDMETHODIMP CDirectSoundCapture::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only IUnknown and IDirectSoundCapture are served, and a reference is added only on success.
  if (iid != IID_IUnknown && iid != IID_IDirectSoundCapture) return E_NOINTERFACE;
  *object = static_cast<IDirectSoundCapture*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CDirectSoundCapture::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CDirectSoundCapture::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CDirectSoundCapture::CreateCaptureBuffer(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer,
                                                      LPUNKNOWN outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // Sizes from the layout without the effect fields up to the full structure are accepted; the
  // zeroed copy makes a short layout read dwFXCount as 0.
  if (desc == nullptr || desc->dwSize < offsetof(DSCBUFFERDESC, dwFXCount) || desc->dwSize > sizeof(DSCBUFFERDESC)) {
    return DSERR_INVALIDPARAM;
  }
  DSCBUFFERDESC copy = {};
  std::memcpy(&copy, desc, desc->dwSize);
  if (copy.dwFXCount != 0) return DSERR_INVALIDPARAM;  // no capture effects on this machine
  CCaptureBuffer* made = nullptr;
  HRESULT hr = CCaptureBuffer::Create(this, m_Endpoint, copy, &made);
  if (SUCCEEDED(hr)) *buffer = made;
  return hr;
}

STDMETHODIMP CDirectSoundCapture::GetCaps(LPDSCCAPS caps) {
  if (caps == nullptr || caps->dwSize != sizeof(DSCCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = 0;
  caps->dwFormats = 0x00000FFF;  // the WAVE_FORMAT_ 11/22/44 kHz mono/stereo 8/16-bit bits
  caps->dwChannels = 2;
  return DS_OK;
}

STDMETHODIMP CDirectSoundCapture::Initialize(LPCGUID) { return DSERR_ALREADYINITIALIZED; }

CCaptureBuffer::CCaptureBuffer(IDirectSoundCapture* owner, const PcmShape& shape, DWORD bytes)
    : m_Owner(owner), m_Shape(shape), m_Data(bytes, shape.bits == 8 ? 0x80 : 0) {
  // The owner is kept alive by this reference until the destructor releases it.
  m_Owner->AddRef();
}

CCaptureBuffer::~CCaptureBuffer() {
  // The buffer leaves the engine before it is freed, so the engine no longer hands it data.
  if (m_Engine) m_Engine->Remove(this);
  m_Owner->Release();
}

HRESULT CCaptureBuffer::Create(IDirectSoundCapture* owner, const w32::audio::AudioEndpoint& endpoint,
                               const DSCBUFFERDESC& desc, CCaptureBuffer** buffer) {
  if (desc.lpwfxFormat == nullptr || desc.dwBufferBytes < DSBSIZE_MIN || desc.dwBufferBytes > DSBSIZE_MAX) {
    return DSERR_INVALIDPARAM;
  }
  PcmShape shape;
  // The format's length comes from its cbSize, so any extension bytes are read too.
  HRESULT hr = ReadPcmShape(desc.lpwfxFormat, sizeof(WAVEFORMATEX) + desc.lpwfxFormat->cbSize, &shape);
  if (FAILED(hr)) return hr;
  // The size is rounded down to whole frames; for example, 1001 bytes at a blockAlign of 4 give
  // 1000, and a size below one frame gives 0.
  const DWORD bytes = desc.dwBufferBytes - desc.dwBufferBytes % shape.blockAlign;
  if (bytes == 0) return DSERR_INVALIDPARAM;
  auto engine = w32::audio::CaptureEngine::For(endpoint.waveFilterLink, endpoint.wavePin);
  if (!engine) return DSERR_NODRIVER;
  auto* made = new CCaptureBuffer(owner, shape, bytes);
  made->m_Engine = std::move(engine);
  // Registering with the engine is what routes captured data into Take.
  made->m_Engine->Add(made);
  *buffer = made;
  return DS_OK;
}

// The callers hold VoiceLock. Stop notices fire only on the change from capturing to stopped, so a
// repeated Stop signals nothing.
void CCaptureBuffer::Halt() {
  if (!m_Capturing) return;
  m_Capturing = false;
  for (const DSBPOSITIONNOTIFY& n : m_Notifications) {
    if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
  }
}

// One frame in the buffer's format at the capture cursor; notices crossed; the end of a one-shot capture.
void CCaptureBuffer::Store(const BYTE* frame) {
  // This requires m_Position + blockAlign to fit in the ring, which the wrap below keeps true.
  std::memcpy(m_Data.data() + m_Position, frame, m_Shape.blockAlign);
  for (const DSBPOSITIONNOTIFY& note : m_Notifications) {
    // A notice fires when its offset lies inside the frame just written; at position 96 with a
    // blockAlign of 4, offsets 96 to 99 fire.
    if (note.dwOffset != DSBPN_OFFSETSTOP && note.dwOffset >= m_Position &&
        note.dwOffset < m_Position + m_Shape.blockAlign) {
      SetEvent(note.hEventNotify);
    }
  }
  m_Position += m_Shape.blockAlign;
  // The size is a whole number of frames, so the wrap lands exactly at the end: with 1000 bytes
  // and a blockAlign of 4, 996 advances to 1000, and 1004 > 1000 resets it to 0.
  if (m_Position + m_Shape.blockAlign > m_Data.size()) {
    m_Position = 0;
    if (!m_Looping) Halt();
  }
}

void CCaptureBuffer::Take(const int16_t* samples, size_t frames, WORD channels, DWORD rate) {
  std::lock_guard<std::mutex> guard(VoiceLock());
  // Data is dropped unless capture is running and the pass has the engine's channel count.
  if (!m_Capturing || frames == 0 || channels != w32::audio::CaptureEngine::kChannels) return;
  // The step is input frames per output frame in 32.32 fixed point; 48000 Hz in for 44100 out
  // gives about 1.088 × 2^32.
  const uint64_t step = (static_cast<uint64_t>(rate) << 32) / m_Shape.rate;
  // x[0] is the previous pass's last frame, x[1..frames] this pass's.
  auto at = [&](size_t index, WORD c) -> double {
    return index == 0 ? m_Last[c] : samples[(index - 1) * channels + c];
  };
  // The frame holds up to 8 channels of 16-bit samples.
  BYTE frame[8 * 2];
  uint64_t pos = m_Phase;
  // The loop ends once the integer part reaches frames, because at(index + 1) needs index + 1 ≤
  // frames, or when a one-shot capture halts inside Store.
  while (m_Capturing && (pos >> 32) < frames) {
    const size_t index = static_cast<size_t>(pos >> 32);
    const double fraction = static_cast<double>(pos & 0xFFFFFFFFu) / 4294967296.0;
    double value[2];
    // Only the first two input channels are read, each linearly interpolated between x[index] and
    // x[index + 1].
    for (WORD c = 0; c < 2; ++c) value[c] = at(index, c) + (at(index + 1, c) - at(index, c)) * fraction;
    for (WORD c = 0; c < m_Shape.channels; ++c) {
      // Mono output averages the two channels, and output channels past the second are silent.
      const double v = m_Shape.channels == 1 ? (value[0] + value[1]) / 2 : c < 2 ? value[c] : 0.0;
      const int16_t s = static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
      if (m_Shape.bits == 8) {
        // The top byte is offset to unsigned: -32768 becomes 0, 0 becomes 128, and 32767 becomes
        // 255.
        frame[c] = static_cast<BYTE>((s >> 8) + 128);
      } else {
        std::memcpy(frame + c * 2, &s, 2);
      }
    }
    Store(frame);
    pos += step;
  }
  // The fraction carries into the next pass; ending at 480.3 frames of a 480-frame pass leaves a
  // phase of 0.3, which falls between m_Last and the next first frame. A loop stopped by Halt
  // resets the phase to 0.
  m_Phase = pos >= (static_cast<uint64_t>(frames) << 32) ? pos - (static_cast<uint64_t>(frames) << 32) : 0;
  // This pass's last frame becomes x[0] of the next pass.
  for (WORD c = 0; c < channels; ++c) m_Last[c] = samples[(frames - 1) * channels + c];
}

STDMETHODIMP CCaptureBuffer::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDirectSoundCaptureBuffer || iid == IID_IDirectSoundCaptureBuffer8) {
    *object = static_cast<IDirectSoundCaptureBuffer8*>(this);
  } else if (iid == IID_IDirectSoundNotify) {
    *object = static_cast<IDirectSoundNotify*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CCaptureBuffer::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CCaptureBuffer::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CCaptureBuffer::GetCaps(LPDSCBCAPS caps) {
  if (caps == nullptr || caps->dwSize != sizeof(DSCBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = 0;
  // This reports the size after rounding to whole frames.
  caps->dwBufferBytes = static_cast<DWORD>(m_Data.size());
  caps->dwReserved = 0;
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::GetCurrentPosition(LPDWORD capture, LPDWORD read) {
  if (capture == nullptr && read == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(VoiceLock());
  // Both cursors report the same write position.
  if (capture != nullptr) *capture = m_Position;
  if (read != nullptr) *read = m_Position;
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  const std::vector<BYTE> record = FormatRecord(m_Shape);
  // With no format pointer, the call only reports the needed size through written.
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

STDMETHODIMP CCaptureBuffer::GetStatus(LPDWORD status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(VoiceLock());
  *status = m_Capturing ? DSCBSTATUS_CAPTURING | (m_Looping ? DSCBSTATUS_LOOPING : 0) : 0;
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::Initialize(IDirectSoundCapture*, LPCDSCBUFFERDESC) { return DSERR_ALREADYINITIALIZED; }

STDMETHODIMP CCaptureBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                                  LPDWORD secondBytes, DWORD flags) {
  if (first == nullptr || firstBytes == nullptr) return DSERR_INVALIDPARAM;
  *first = nullptr;
  *firstBytes = 0;
  if (second != nullptr) *second = nullptr;
  if (secondBytes != nullptr) *secondBytes = 0;
  const DWORD size = static_cast<DWORD>(m_Data.size());
  if (flags & ~DSCBLOCK_ENTIREBUFFER) return DSERR_INVALIDPARAM;
  // DSCBLOCK_ENTIREBUFFER is the only flag allowed; with it the lock covers the whole size,
  // starting at offset.
  if (flags & DSCBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  *first = m_Data.data() + offset;
  *firstBytes = std::min(bytes, size - offset);
  if (bytes > *firstBytes && second != nullptr && secondBytes != nullptr) {
    *second = m_Data.data();
    *secondBytes = bytes - *firstBytes;
  }
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::Start(DWORD flags) {
  if (flags & ~DSCBSTART_LOOPING) return DSERR_INVALIDPARAM;
  {
    // The flags are set under the lock before the engine runs, so Take sees them from the first
    // data.
    std::lock_guard<std::mutex> guard(VoiceLock());
    m_Looping = (flags & DSCBSTART_LOOPING) != 0;
    m_Capturing = true;
  }
  // The engine is run on the first successful Start and then stays running; if it fails to run,
  // capture is switched off again.
  if (!m_PinRunning) m_PinRunning = m_Engine->Run();
  if (m_PinRunning) return DS_OK;
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Capturing = false;
  return DSERR_NODRIVER;
}

STDMETHODIMP CCaptureBuffer::Stop() {
  std::lock_guard<std::mutex> guard(VoiceLock());
  Halt();
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) {
  const BYTE* begin = m_Data.data();
  const BYTE* end = begin + m_Data.size();
  auto inside = [&](LPVOID span, DWORD bytes) {
    const BYTE* at = static_cast<const BYTE*>(span);
    // A span must start in the ring and not run past its end, and a null span must have zero
    // bytes; nothing is copied, since the data is already in place.
    return span == nullptr ? bytes == 0 : at >= begin && at <= end && bytes <= static_cast<size_t>(end - at);
  };
  if (first == nullptr || !inside(first, firstBytes) || !inside(second, secondBytes)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

STDMETHODIMP CCaptureBuffer::GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID* out) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  return DSERR_OBJECTNOTFOUND;
}

STDMETHODIMP CCaptureBuffer::GetFXStatus(DWORD count, LPDWORD results) {
  if (count != 0 && results == nullptr) return DSERR_INVALIDPARAM;
  // Capture effects are never present, so only a count of zero succeeds.
  return count == 0 ? DS_OK : DSERR_INVALIDPARAM;
}

STDMETHODIMP CCaptureBuffer::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
  if (count != 0 && positions == nullptr) return DSERR_INVALIDPARAM;
  // At most one notice per byte offset plus the stop notice is allowed.
  if (count > m_Data.size() + 1) return DSERR_INVALIDPARAM;
  for (DWORD i = 0; i < count; ++i) {
    if (positions[i].hEventNotify == nullptr) return DSERR_INVALIDPARAM;
    // An offset must lie inside the ring or be DSBPN_OFFSETSTOP.
    if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= m_Data.size()) {
      return DSERR_INVALIDPARAM;
    }
  }
  std::lock_guard<std::mutex> guard(VoiceLock());
  // The list is replaced only while stopped, under the same lock Store reads it with.
  if (m_Capturing) return DSERR_INVALIDCALL;
  m_Notifications.assign(positions, positions + count);
  return DS_OK;
}

HRESULT CreateDirectSoundCapture(LPCGUID device, IDirectSoundCapture** object) {
  w32::audio::AudioEndpoint endpoint;
  // Null, GUID_NULL and both default capture aliases pick the default capture endpoint; any other
  // GUID must name an endpoint whose flow is capture.
  const bool byDefault = device == nullptr || *device == GUID_NULL || *device == DSDEVID_DefaultCapture ||
                         *device == DSDEVID_DefaultVoiceCapture;
  if (byDefault ? !w32::audio::DefaultAudioEndpoint(w32::audio::Flow::Capture, &endpoint)
                : !w32::audio::FindAudioEndpoint(*device, &endpoint) || endpoint.flow != w32::audio::Flow::Capture) {
    return DSERR_NODRIVER;
  }
  *object = new CDirectSoundCapture(endpoint);
  return DS_OK;
}

}  // namespace w32::dsound
