// CWavePlayerDx: clip loading, the stream set-up, the one fill of the
// play-once buffer, the notification thread and the stop.
#include "app/players/wave_player_dx.h"

#include <ksmedia.h>

#include <cstring>
#include <new>
#include <utility>

#include "app/players/player_messages.h"

namespace {

constexpr DWORD kTestRate = 8000;
constexpr DWORD kFileRate = 48000;
constexpr const char* kNoiseIniKey = "NOISESOUND";

DWORD ChannelMaskFor(int channels) {
  switch (channels) {
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    default: return 0;
  }
}

}  // namespace

CWavePlayerDx::CWavePlayerDx() { InitializeCriticalSection(&m_Lock); }

CWavePlayerDx::~CWavePlayerDx() {
  Stop();
  DeleteCriticalSection(&m_Lock);
}

BOOL CWavePlayerDx::LoadClips() {
  if (m_ClipsLoaded) return TRUE;
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    const SpeakerSlot& s = kSpeakerSlotTable[slot];
    if (!LoadIniClip(s.IniKey, kTestRate, &m_Clips[slot]) && !LoadResourceClip(s.WaveResource, &m_Clips[slot])) {
      return FALSE;
    }
  }
  if (!LoadIniClip(kNoiseIniKey, kFileRate, &m_FileClip) && !LoadResourceClip(kNoiseWaveResource, &m_FileClip)) {
    return FALSE;
  }
  m_ClipsLoaded = true;
  return TRUE;
}

BOOL CWavePlayerDx::FailToStart(HWND window) {
  Stop();
  if (window != nullptr) PostMessageA(window, WM_WAVEPLAY_DONE, 0, 0);
  return FALSE;
}

BOOL CWavePlayerDx::PlayTestTone(int speaker, int channels, int, HWND window) {
  Stop();
  // Only 2, 4, 6 and 8 channels have a mask: any other count, not only 0, is refused.
  const DWORD mask = ChannelMaskFor(channels);
  if (mask == 0 || speaker < 0 || speaker >= kSpeakerSlots || !LoadClips()) return FailToStart(window);
  return StartClip(m_Clips[speaker], SpeakerChannelPosition(speaker, channels), channels, kTestRate, mask, window);
}

BOOL CWavePlayerDx::PlayFile(const char* path, HWND window) {
  Stop();
  // The file on the first call; the noise clip when it cannot be read.
  if (!m_FileClipLoaded) {
    if (!LoadClips()) return FailToStart(window);
    WaveClip clip;
    if (path != nullptr && LoadFileClip(path, kFileRate, &clip)) m_FileClip = std::move(clip);
    m_FileClipLoaded = true;
  }
  return StartClip(m_FileClip, 0, 2, kFileRate, ChannelMaskFor(2), window);
}

BOOL CWavePlayerDx::StartClip(const WaveClip& clip, int position, int channels, DWORD rate, DWORD mask, HWND window) {
  m_Format = {};
  m_Format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  m_Format.Format.nChannels = static_cast<WORD>(channels);
  m_Format.Format.nSamplesPerSec = rate;
  m_Format.Format.nBlockAlign = static_cast<WORD>(2 * channels);
  m_Format.Format.nAvgBytesPerSec = rate * m_Format.Format.nBlockAlign;
  m_Format.Format.wBitsPerSample = 16;
  m_Format.Format.cbSize = 22;
  m_Format.Samples.wValidBitsPerSample = 16;
  m_Format.dwChannelMask = mask;
  m_Format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

  m_NotifyWindow = window;
  if (m_Play.Create(window, &m_Format.Format) != 0) return FailToStart(window);
  m_Clip = &clip;
  m_Position = position;
  m_Channels = channels;
  m_Frames = clip.Bytes / 2;
  m_Play.SetStopNotificationMode(true);
  if (m_Frames == 0 || m_Play.CreateSecondary(&m_Format.Format, m_Events, 1, 1, static_cast<int>(m_Frames)) != 0) {
    return FailToStart(window);
  }
  // One block per frame: a position outside the stream is never written.
  m_SampleBytes = m_Format.Format.nBlockAlign * m_Frames;
  m_Samples = new (std::nothrow) BYTE[m_SampleBytes];
  if (m_Samples == nullptr) return FailToStart(window);

  // The clip holds samples only: reading from its start plays it whole (a
  // read from byte 44 would skip a file clip's first 22 samples and drop a
  // resource clip's last 22).
  m_ReadOffset = 0;
  InterlockedExchange(&m_Running, 1);
  FillBuffer(0);
  InterlockedExchange(&m_ReportEnd, 1);
  InterlockedExchange(&m_StopRequested, 0);
  m_Thread = CreateThread(nullptr, 0, NotificationThread, this, 0, nullptr);
  if (m_Thread == nullptr) return FailToStart(window);
  m_Play.Play(0);
  if (!m_Play.IsPlaying()) return FailToStart(window);
  return TRUE;
}

void CWavePlayerDx::FillBuffer(int index) {
  EnterCriticalSection(&m_Lock);
  std::memset(m_Samples, 0, m_SampleBytes);
  const DWORD blockAlign = m_Format.Format.nBlockAlign;
  // A position at or beyond the stream's channels is silent.
  const DWORD frames = m_Position >= 0 && m_Position < m_Channels ? m_Frames : 0;
  for (DWORD i = 0; i < frames; ++i) {
    const DWORD at = m_ReadOffset + 2 * i;
    if (at + 2 > m_Clip->Bytes) break;  // silence after the clip's end
    std::memcpy(m_Samples + i * blockAlign + 2 * m_Position, m_Clip->Samples + at, 2);
  }
  m_ReadOffset += 2 * m_Frames;
  m_Play.WriteBlock(index, m_Samples, 1);
  LeaveCriticalSection(&m_Lock);
}

DWORD WINAPI CWavePlayerDx::NotificationThread(LPVOID self) {
  auto* player = static_cast<CWavePlayerDx*>(self);
  for (;;) {
    WaitForSingleObject(player->m_Events[0], INFINITE);
    if (InterlockedCompareExchange(&player->m_StopRequested, 0, 0) == 0 &&
        InterlockedExchange(&player->m_ReportEnd, 0) != 0) {
      PostMessageA(player->m_NotifyWindow, WM_WAVEPLAY_DONE, 0, 0);
    }
    EnterCriticalSection(&player->m_Lock);
    const bool running = player->m_Running != 0;
    LeaveCriticalSection(&player->m_Lock);
    if (!running) return 0;
  }
}

void CWavePlayerDx::Stop() {
  EnterCriticalSection(&m_Lock);
  if (m_Running != 0) {
    InterlockedExchange(&m_StopRequested, 1);
    m_Play.Stop();
    InterlockedExchange(&m_Running, 0);
  }
  LeaveCriticalSection(&m_Lock);
  // The thread is woken and joined before its events go away.
  if (m_Thread != nullptr) {
    InterlockedExchange(&m_StopRequested, 1);
    SetEvent(m_Events[0]);
    WaitForSingleObject(m_Thread, INFINITE);
    CloseHandle(m_Thread);
    m_Thread = nullptr;
  }
  m_Play.Release();
  m_Events[0] = m_Events[1] = nullptr;
  delete[] m_Samples;
  m_Samples = nullptr;
  m_SampleBytes = 0;
}
