// CSilencePlayerDx: set-up on the chosen device, the silent fill, and the
// looping play and stop.
#include "app/players/silence_player_dx.h"

#include <cstring>

#include "app/players/dsound_device_choice.h"

namespace {

// A stereo 16-bit frame is 4 bytes, and 4 bytes times 8000 frames per second gives 32000 bytes per
// second.
WAVEFORMATEX StereoAt8k() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 32000;
  return f;
}

// This is three seconds of the StereoAt8k format.
constexpr DWORD kSilenceBytes = 3 * 32000;

}  // namespace

CSilencePlayerDx::~CSilencePlayerDx() { ReleaseAll(); }

void CSilencePlayerDx::ReleaseAll() {
  // The buffer is stopped before its last reference goes.
  if (m_pBuffer != nullptr) {
    m_pBuffer->Stop();
    m_pBuffer->Release();
  }
  if (m_pDS != nullptr) m_pDS->Release();
  // The module is unloaded only after every interface it supplied has been released.
  if (m_DSound != nullptr) FreeLibrary(m_DSound);
  // Everything is nulled, so a second ReleaseAll, or the destructor after a failed Create, does
  // nothing more.
  m_pBuffer = nullptr;
  m_pDS = nullptr;
  m_DSound = nullptr;
  m_BufferBytes = 0;
}

BOOL CSilencePlayerDx::Create(HWND window) {
  if (window == nullptr) return FALSE;
  // Create can be called again; whatever an earlier call built is torn down first.
  ReleaseAll();
  m_Window = window;
  m_DSound = LoadLibraryA("dsound.dll");
  if (m_DSound == nullptr) return FALSE;
  auto create = reinterpret_cast<HRESULT (*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN)>(
      GetProcAddress(m_DSound, "DirectSoundCreate"));
  // The device search needs the loaded module. Its result is process-wide and shared with
  // CSoundPlay.
  FindDirectSoundDevice(m_DSound);
  HRESULT hr = create != nullptr ? create(ChosenDirectSoundDevice(), &m_pDS, nullptr) : E_FAIL;
  WAVEFORMATEX format = StereoAt8k();
  // The priority level is needed to set the primary buffer's format. The level drops back to
  // normal once the format is set.
  if (SUCCEEDED(hr)) hr = m_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (SUCCEEDED(hr)) {
    DSBUFFERDESC primaryDesc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, GUID_NULL};
    IDirectSoundBuffer* primary = nullptr;
    hr = m_pDS->CreateSoundBuffer(&primaryDesc, &primary, nullptr);
    if (SUCCEEDED(hr)) hr = primary->SetFormat(&format);
    // The primary buffer is released even when SetFormat fails.
    if (primary != nullptr) primary->Release();
  }
  if (SUCCEEDED(hr)) hr = m_pDS->SetCooperativeLevel(window, DSSCL_NORMAL);
  // Global focus keeps the silence playing while another program has the focus.
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_GLOBALFOCUS, kSilenceBytes, 0, &format, GUID_NULL};
  if (SUCCEEDED(hr)) hr = m_pDS->CreateSoundBuffer(&desc, &m_pBuffer, nullptr);
  DWORD status = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(m_pBuffer->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) != 0) {
    while (m_pBuffer->Restore() == DSERR_BUFFERLOST) Sleep(10);
  }
  void* data = nullptr;
  DWORD bytes = 0;
  // With DSBLOCK_ENTIREBUFFER the offset and size are ignored and the whole buffer is locked, so
  // the zero fill covers all three seconds.
  if (SUCCEEDED(hr)) hr = m_pBuffer->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
  if (SUCCEEDED(hr)) {
    std::memset(data, 0, bytes);
    hr = m_pBuffer->Unlock(data, bytes, nullptr, 0);
  }
  // Any failed step unwinds everything, including the loaded module.
  if (FAILED(hr)) {
    ReleaseAll();
    return FALSE;
  }
  m_BufferBytes = kSilenceBytes;
  return TRUE;
}

bool CSilencePlayerDx::Playing() {
  DWORD status = 0;
  return m_pBuffer != nullptr && SUCCEEDED(m_pBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
}

BOOL CSilencePlayerDx::Play() {
  if (m_pBuffer == nullptr) return FALSE;
  // A buffer that is already playing is not restarted.
  if (Playing()) return TRUE;
  return SUCCEEDED(m_pBuffer->Play(0, 0, DSBPLAY_LOOPING));
}

BOOL CSilencePlayerDx::Stop() {
  // With no buffer, or a buffer already stopped, there is nothing to change, so the result is
  // TRUE.
  if (m_pBuffer == nullptr || !Playing()) return TRUE;
  return SUCCEEDED(m_pBuffer->Stop());
}

BOOL CSilencePlayerDx::IsPlaying() {
  DWORD status = 0;
  // This reports only whether GetStatus succeeds; the playing bit is not examined.
  return m_pBuffer == nullptr || SUCCEEDED(m_pBuffer->GetStatus(&status));
}
