// The DirectSound object: its checks, the primary buffer it shares, and the
// pins its buffers play through.
#include "dsound/direct_sound.h"

#include <algorithm>
#include <cstring>

#include <pcsim/portcls.h>

#include "dsound/sound_buffer.h"
#include "dsound/speaker_config.h"
#include "audio/ks_filter.h"

namespace w32::dsound {
namespace {

// The channels the mixer runs when the primary format was never set.
WORD ChannelsOfSpeakers(DWORD config) {
  // DSSPEAKER_CONFIG keeps only the low byte, so any geometry bits in the config do not change the
  // count; stereo, headphone and every other kind fall to 2.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_MONO: return 1;
    case DSSPEAKER_QUAD: return 4;
    case DSSPEAKER_5POINT1:
    case DSSPEAKER_5POINT1_SURROUND: return 6;
    case DSSPEAKER_7POINT1:
    case DSSPEAKER_7POINT1_SURROUND: return 8;
    default: return 2;
  }
}

}  // namespace

STDMETHODIMP CDirectSound::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // All three interfaces are served by the same IDirectSound8 pointer, and a reference is added
  // only on success.
  if (iid != IID_IUnknown && iid != IID_IDirectSound && iid != IID_IDirectSound8) return E_NOINTERFACE;
  *object = static_cast<IDirectSound8*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CDirectSound::AddRef() { return ++m_Refs; }

STDMETHODIMP_(ULONG) CDirectSound::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CDirectSound::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, LPUNKNOWN outer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // Both the full and the shorter DSBUFFERDESC1 layout are accepted; the copy starts zeroed, so
  // fields past the shorter layout read as zero.
  if (desc == nullptr || (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1))) {
    return DSERR_INVALIDPARAM;
  }
  DSBUFFERDESC copy = {};
  std::memcpy(&copy, desc, desc->dwSize);
  // There is one primary buffer per object: a second request gets the same buffer with a new
  // reference, and it may not name a format or size.
  if ((copy.dwFlags & DSBCAPS_PRIMARYBUFFER) && m_PrimaryBuffer != nullptr) {
    if (copy.lpwfxFormat != nullptr || copy.dwBufferBytes != 0) return DSERR_INVALIDPARAM;
    m_PrimaryBuffer->AddRef();
    *buffer = m_PrimaryBuffer;
    return DS_OK;
  }
  CSoundBuffer* made = nullptr;
  HRESULT hr = CSoundBuffer::Create(this, copy, &made);
  if (FAILED(hr)) return hr;
  // Later primary requests share this buffer until PrimaryGone clears the pointer.
  if (made->IsPrimary()) m_PrimaryBuffer = made;
  *buffer = made;
  return DS_OK;
}

STDMETHODIMP CDirectSound::GetCaps(LPDSCAPS caps) {
  // The caller must fill dwSize; the whole structure is then rewritten.
  if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  *caps = DSCAPS{};
  caps->dwSize = sizeof(DSCAPS);
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                  DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                  DSCAPS_SECONDARY16BIT;
  caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
  caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
  caps->dwPrimaryBuffers = 1;
  return DS_OK;
}

STDMETHODIMP CDirectSound::DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) {
  if (original == nullptr || duplicate == nullptr) return DSERR_INVALIDPARAM;
  *duplicate = nullptr;
  // Only this object's own buffers can be duplicated: found by their interface pointer.
  IDirectSoundBuffer8* asked = nullptr;
  // QueryInterface both checks that the pointer is a sound buffer and yields the interface pointer
  // compared with each registered buffer; a buffer of another object gives DSERR_INVALIDCALL.
  if (FAILED(original->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&asked)))) {
    return DSERR_INVALIDPARAM;
  }
  CSoundBuffer* source = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (CSoundBuffer* b : m_Buffers) {
      if (static_cast<IDirectSoundBuffer8*>(b) == asked) source = b;
    }
  }
  CSoundBuffer* made = nullptr;
  HRESULT hr = source != nullptr ? CSoundBuffer::Duplicate(source, &made) : DSERR_INVALIDCALL;
  // The reference taken by QueryInterface is dropped on both the success and the failure path.
  asked->Release();
  if (SUCCEEDED(hr)) *duplicate = made;
  return hr;
}

STDMETHODIMP CDirectSound::SetCooperativeLevel(HWND, DWORD level) {
  // The range test relies on the DSSCL_ levels running in order from normal to write-primary; the
  // window handle is ignored.
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  m_Level = level;
  return DS_OK;
}

// Compact succeeds only at priority level or higher.
STDMETHODIMP CDirectSound::Compact() { return m_Level >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED; }

STDMETHODIMP CDirectSound::GetSpeakerConfig(LPDWORD config) {
  if (config == nullptr) return DSERR_INVALIDPARAM;
  // From Vista on the layout is the system's, not DirectSound's to change or read back from the driver.
  *config = SpeakerConfigReachesDriver() ? ReadSpeakerConfig(m_Endpoint.waveFilterLink, m_SpeakerConfig)
                                         : m_SpeakerConfig;
  return DS_OK;
}

STDMETHODIMP CDirectSound::SetSpeakerConfig(DWORD config) {
  const DWORD kind = DSSPEAKER_CONFIG(config);
  // The kind may go up to 5.1 surround, and only the low kind byte and the geometry byte (bits
  // 16–23) may be set, so DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE) passes.
  if (kind > DSSPEAKER_5POINT1_SURROUND || (config & 0xFF00FF00u) != 0) return DSERR_INVALIDPARAM;
  m_SpeakerConfig = config;
  // Up to XP a driver that serves the DAC node's speaker properties gets the layout too; from Vista on
  // the call changes nothing outside this object.
  if (SpeakerConfigReachesDriver()) SendSpeakerConfig(m_Endpoint.waveFilterLink, config);
  // The mix format follows the speakers only before any mixer pin or primary buffer exists; for
  // example, 5.1 at 16 bits gives 6 channels and a blockAlign of 12.
  if (!m_MixerPin && m_PrimaryBuffer == nullptr) {
    m_Primary.channels = ChannelsOfSpeakers(config);
    m_Primary.blockAlign = static_cast<WORD>(m_Primary.channels * m_Primary.bits / 8);
  }
  return DS_OK;
}

STDMETHODIMP CDirectSound::Initialize(LPCGUID) { return DSERR_ALREADYINITIALIZED; }

STDMETHODIMP CDirectSound::VerifyCertification(LPDWORD certified) {
  if (certified == nullptr) return DSERR_INVALIDPARAM;
  *certified = 0;  // DS_CERTIFIED
  return DS_OK;
}

HRESULT CDirectSound::SetPrimaryShape(const PcmShape& shape) {
  m_Primary = shape;
  // A running mixer keeps its pin; the next one opens with the new format.
  return DS_OK;
}

// The pin is made lazily and then cached; the stored master volume is applied to it, so a volume
// set before the pin existed still takes effect.
std::shared_ptr<VoicePin> CDirectSound::MixerPin() {
  if (!m_MixerPin) {
    m_MixerPin = VoicePin::Share(m_Endpoint.waveFilterLink, m_Endpoint.wavePin, m_Primary);
    if (m_MixerPin) m_MixerPin->SetMasterVolume(m_MasterVolume);
  }
  return m_MixerPin;
}

std::shared_ptr<VoicePin> CDirectSound::OpenVoicePin() {
  // Each call opens a new pin that is not cached, at the current primary shape.
  auto pin = VoicePin::Open(m_Endpoint.waveFilterLink, m_Endpoint.wavePin, m_Primary);
  if (pin) pin->SetMasterVolume(m_MasterVolume);
  return pin;
}

void CDirectSound::PrimaryGone(CSoundBuffer* primary) {
  // The pointer is cleared only when it matches, so a buffer that is not the current primary
  // leaves the pointer alone.
  if (m_PrimaryBuffer == primary) m_PrimaryBuffer = nullptr;
}

void CDirectSound::SetMasterVolume(LONG volume) {
  // The value is kept for pins made later, but only the cached mixer pin is updated here.
  m_MasterVolume = volume;
  if (m_MixerPin) m_MixerPin->SetMasterVolume(volume);
}

bool CDirectSound::DeviceGone() const { return !w32::audio::InterfacePresent(m_Endpoint.waveFilterLink); }

void CDirectSound::AddBuffer(CSoundBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Buffers.push_back(buffer);
}

void CDirectSound::RemoveBuffer(CSoundBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Buffers.erase(std::remove(m_Buffers.begin(), m_Buffers.end(), buffer), m_Buffers.end());
}

DS3DLISTENER CDirectSound::DefaultListener() {
  DS3DLISTENER l = {};
  l.dwSize = sizeof(DS3DLISTENER);
  l.vOrientFront = {0.0f, 0.0f, 1.0f};
  l.vOrientTop = {0.0f, 1.0f, 0.0f};
  l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  return l;
}

DS3DLISTENER CDirectSound::Listener() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Listener;
}

DS3DLISTENER CDirectSound::PendingListener() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_PendingListener;
}

// The pending listener is always updated; a deferred store leaves the applied listener until
// CommitDeferred, and an immediate one applies it and sends it to the buffers.
void CDirectSound::StoreListener(const DS3DLISTENER& parameters, bool deferred) {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_PendingListener = parameters;
    m_ListenerDeferred = deferred;
    if (deferred) return;
    m_Listener = parameters;
  }
  // This is sent after the guard is released, because SendListener takes m_Lock itself and
  // std::mutex cannot be locked twice.
  SendListener(parameters);
}

void CDirectSound::CommitDeferred() {
  std::vector<CSoundBuffer*> buffers;
  DS3DLISTENER listener{};
  bool listenerChanged = false;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    buffers = m_Buffers;
    // The listener is resent only if a deferred store is pending, but every buffer still commits
    // its own deferred settings.
    listenerChanged = m_ListenerDeferred;
    if (listenerChanged) m_Listener = m_PendingListener;
    m_ListenerDeferred = false;
    listener = m_Listener;
  }
  if (listenerChanged) SendListener(listener);
  // The buffer calls run on a snapshot taken under the lock, so they run without holding m_Lock.
  for (CSoundBuffer* buffer : buffers) buffer->CommitDeferred();
}

void CDirectSound::SendListener(const DS3DLISTENER& listener) {
  std::vector<CSoundBuffer*> buffers;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The list is copied so that each buffer's SendListener runs outside m_Lock.
    buffers = m_Buffers;
  }
  for (CSoundBuffer* buffer : buffers) buffer->SendListener(listener);
}

HRESULT CreateDirectSound(LPCGUID device, bool, IDirectSound8** object) {
  w32::audio::AudioEndpoint endpoint;
  // Null, GUID_NULL and both default playback aliases pick the default render endpoint; any other
  // GUID must name an endpoint whose flow is render.
  const bool byDefault = device == nullptr || *device == GUID_NULL || *device == DSDEVID_DefaultPlayback ||
                         *device == DSDEVID_DefaultVoicePlayback;
  if (byDefault ? !w32::audio::DefaultAudioEndpoint(w32::audio::Flow::Render, &endpoint)
                : !w32::audio::FindAudioEndpoint(*device, &endpoint) || endpoint.flow != w32::audio::Flow::Render) {
    return DSERR_NODRIVER;
  }
  *object = new CDirectSound(endpoint);
  return DS_OK;
}

}  // namespace w32::dsound
