// CSoundPlay: set-up on the chosen device, the secondary buffer with its
// notifications, block writes and play/stop.
#include "app/players/sound_play.h"

#include <algorithm>
#include <cstring>

#include "app/players/dsound_device_choice.h"

namespace {

// Play-once buffers for the speaker test: position notices, volume and rate
// controls, heard when another program has the focus.
constexpr DWORD kSecondaryFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY |
                                  DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCHARDWARE;

DWORD SpeakerConfigFor(WORD channels) {
  switch (channels) {
    // Only 4, 6 and 8 channels get their own layout. Any other count, mono included, maps to
    // stereo.
    case 4: return DSSPEAKER_QUAD;
    case 6: return DSSPEAKER_5POINT1;
    case 8: return DSSPEAKER_7POINT1;
    default: return DSSPEAKER_STEREO;
  }
}

size_t FormatBytes(const WAVEFORMATEX* format) {
  // PCM formats ignore cbSize. Other formats add their extra bytes, capped at the 40 bytes of
  // m_Format; for example, 18 + 22 gives exactly 40.
  const size_t bytes = sizeof(WAVEFORMATEX) + (format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize);
  return std::min<size_t>(bytes, 40);
}

}  // namespace

CSoundPlay::~CSoundPlay() { Release(); }

int CSoundPlay::Create(HWND window, const WAVEFORMATEX* format) {
  Release();
  // The window is recorded before the format check, so it is kept even when Create fails at once.
  m_Window = window;
  if (format == nullptr) return 1;
  // Release unloads the module, so every Create loads it again.
  if (m_DSound == nullptr) m_DSound = LoadLibraryA("dsound.dll");
  if (m_DSound == nullptr) return 1;
  auto create = reinterpret_cast<HRESULT (*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN)>(
      GetProcAddress(m_DSound, "DirectSoundCreate"));
  FindDirectSoundDevice(m_DSound);
  m_hr = create != nullptr ? create(ChosenDirectSoundDevice(), &m_pDS, nullptr) : E_FAIL;
  DWORD config = 0;
  // The speaker layout is set from the stream's channel count before the primary buffer is
  // created.
  if (SUCCEEDED(m_hr)) m_hr = m_pDS->SetSpeakerConfig(SpeakerConfigFor(format->nChannels));
  if (SUCCEEDED(m_hr)) m_hr = m_pDS->GetSpeakerConfig(&config);
  DSBUFFERDESC primary = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, GUID_NULL};
  if (SUCCEEDED(m_hr)) m_hr = m_pDS->CreateSoundBuffer(&primary, &m_pPrimary, nullptr);
  // The primary format can be set only at priority level. The level then returns to normal.
  if (SUCCEEDED(m_hr)) m_hr = m_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (SUCCEEDED(m_hr)) m_hr = m_pPrimary->SetFormat(format);
  if (SUCCEEDED(m_hr)) m_hr = m_pDS->SetCooperativeLevel(window, DSSCL_NORMAL);
  // Any failed step releases everything, including the module.
  if (FAILED(m_hr)) {
    Release();
    return 1;
  }
  return 0;
}

int CSoundPlay::CreateSecondary(const WAVEFORMATEX* format, HANDLE* events, int notifications, int periods,
                                int frames) {
  // Each count must be at least 1, and the caller's events array must hold notifications + 1
  // handles.
  if (m_pDS == nullptr || format == nullptr || events == nullptr || notifications < 1 || periods < 1 || frames < 1) {
    return 1;
  }
  std::memset(m_Format, 0, sizeof(m_Format));
  // The format is copied into the object because m_Desc keeps a pointer to it.
  std::memcpy(m_Format, format, FormatBytes(format));
  m_Notifications = notifications;
  m_PeriodsPerNotification = periods;
  m_FramesPerPeriod = frames;
  m_BytesPerPeriod = static_cast<DWORD>(format->nBlockAlign) * static_cast<DWORD>(frames);
  // Example: nBlockAlign 4 and 256 frames give 1024 bytes per period; 4 notifications of 2 periods
  // each then give an 8192-byte buffer.
  m_BufferBytes = static_cast<DWORD>(notifications) * static_cast<DWORD>(periods) * m_BytesPerPeriod;
  m_Desc = {sizeof(DSBUFFERDESC), kSecondaryFlags, m_BufferBytes, 0, reinterpret_cast<WAVEFORMATEX*>(m_Format),
            GUID_NULL};
  m_hr = m_pDS->CreateSoundBuffer(&m_Desc, &m_pSecondary, nullptr);
  if (FAILED(m_hr)) return 1;
  // Unnamed events: each player has its own, so two players never cross.
  for (int i = 0; i <= notifications; ++i) {
    // Auto-reset events start unsignalled, so each wait wakes once per signal.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
      CloseEvents();
      return 1;
    }
    m_Events.push_back(event);
    events[i] = event;
    DWORD offset = DSBPN_OFFSETSTOP;
    // Each notice falls on the last byte of its span; with 2 periods of 1024 bytes the offsets are
    // 2047, 4095 and so on. The extra entry, and every entry in stop mode, uses DSBPN_OFFSETSTOP.
    if (!m_StopNotification && i < notifications) offset = static_cast<DWORD>(i + 1) * periods * m_BytesPerPeriod - 1;
    m_Positions.push_back({offset, event});
  }
  m_hr = m_pSecondary->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&m_pNotify));
  if (SUCCEEDED(m_hr)) m_hr = m_pNotify->SetNotificationPositions(static_cast<DWORD>(notifications), m_Positions.data());
  return FAILED(m_hr) ? 1 : 0;
}

void CSoundPlay::WriteBlock(int index, const void* data, int periods) {
  if (m_pSecondary == nullptr || data == nullptr) return;
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  const DWORD bytes = m_BytesPerPeriod * static_cast<DWORD>(periods);
  // Index and periods count in periods. Example: in an 8192-byte buffer of 1024-byte periods,
  // index 7 with 2 periods locks 1024 bytes at the end and 1024 bytes at the start.
  m_hr = m_pSecondary->Lock(static_cast<DWORD>(index) * m_BytesPerPeriod, bytes, &first, &firstBytes, &second,
                            &secondBytes, 0);
  if (FAILED(m_hr)) {
    // A block that cannot be locked stops playback.
    Stop();
    return;
  }
  std::memcpy(first, data, firstBytes);
  // Only a write that crosses the buffer's end gets a second span.
  if (second != nullptr) std::memcpy(second, static_cast<const BYTE*>(data) + firstBytes, secondBytes);
  m_pSecondary->Unlock(first, firstBytes, second, secondBytes);
}

void CSoundPlay::Play(DWORD position) {
  if (m_Playing || m_pSecondary == nullptr) return;
  void* first = nullptr;
  DWORD firstBytes = 0;
  m_hr = m_pSecondary->Lock(0, 0, &first, &firstBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
  if (FAILED(m_hr)) return;
  m_pSecondary->Unlock(first, firstBytes, nullptr, 0);
  m_pSecondary->SetCurrentPosition(position);
  // In stop-notification mode the buffer plays once; otherwise it loops.
  m_hr = m_pSecondary->Play(0, 0, m_StopNotification ? 0 : DSBPLAY_LOOPING);
  // m_Playing is cleared only by Stop, not when a play-once buffer reaches its end.
  m_Playing = SUCCEEDED(m_hr);
}

void CSoundPlay::Stop() {
  if (m_pSecondary != nullptr) m_pSecondary->Stop();
  m_Playing = false;
}

void CSoundPlay::CloseEvents() {
  // The handles given to the caller in CreateSecondary become invalid here.
  for (HANDLE event : m_Events) CloseHandle(event);
  m_Events.clear();
  m_Positions.clear();
}

void CSoundPlay::Release() {
  Stop();
  // Interfaces are released from the notifier down to DirectSound itself, before the events are
  // closed.
  if (m_pNotify != nullptr) m_pNotify->Release();
  if (m_pSecondary != nullptr) m_pSecondary->Release();
  if (m_pPrimary != nullptr) m_pPrimary->Release();
  if (m_pDS != nullptr) m_pDS->Release();
  m_pNotify = nullptr;
  m_pSecondary = nullptr;
  m_pPrimary = nullptr;
  m_pDS = nullptr;
  CloseEvents();
  // The module goes last, after every interface it supplied.
  if (m_DSound != nullptr) FreeLibrary(m_DSound);
  m_DSound = nullptr;
}
