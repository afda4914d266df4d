// CWavePlayerDIVO: the wave reader (chunks walked, format from "fmt "), the
// feeder replaced on every load, and play/stop.
#include "app/players/wave_player_divo.h"

#include <ksmedia.h>
#include <strings.h>

#include <cstring>

#include "app/players/player_messages.h"

namespace {

bool ReadExactly(HANDLE file, void* buffer, DWORD bytes) {
  DWORD got = 0;
  return ReadFile(file, buffer, bytes, &got, nullptr) && got == bytes;
}

// Skips `bytes` by reading them in pieces of at most 16.
bool Skip(HANDLE file, DWORD bytes) {
  BYTE piece[16];
  while (bytes > 0) {
    const DWORD run = bytes < sizeof(piece) ? bytes : sizeof(piece);
    if (!ReadExactly(file, piece, run)) return false;
    bytes -= run;
  }
  return true;
}

// The extensible "fmt " body: its sub-format GUID sits at byte 24.
constexpr DWORD kExtensibleFmtBytes = 40;

bool IsPcmSubFormat(const BYTE* guid) {
  GUID subFormat;
  std::memcpy(&subFormat, guid, sizeof subFormat);
  return IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_PCM) != FALSE;
}

}  // namespace

BOOL ReadWaveLayout(HANDLE file, DWORD fileBytes, DivoWaveFormat* format, DWORD* dataBytes) {
  char riff[12];
  if (!ReadExactly(file, riff, sizeof(riff)) || strncasecmp(riff, "riff", 4) != 0 ||
      strncasecmp(riff + 8, "wave", 4) != 0) {
    return FALSE;
  }
  DWORD consumed = sizeof(riff);
  bool haveFormat = false;
  for (;;) {
    BYTE header[8];
    if (!ReadExactly(file, header, sizeof(header))) return FALSE;
    consumed += sizeof(header);
    DWORD size;
    std::memcpy(&size, header + 4, 4);
    if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) return FALSE;
      // A size past the file's end is cut to what the file holds.
      const DWORD left = fileBytes > consumed ? fileBytes - consumed : 0;
      *dataBytes = size < left ? size : left;
      // An empty sound would leave the feeder a source of no bytes, and its
      // read position is taken modulo that size.
      return *dataBytes != 0;
    }
    // Chunks are word-aligned: without its pad byte an odd-sized chunk before
    // "data" would misplace every later header and refuse a valid file.
    const DWORD padded = size + (size & 1u);
    if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
      BYTE fmt[kExtensibleFmtBytes];
      const DWORD taken = size >= kExtensibleFmtBytes ? kExtensibleFmtBytes : 16;
      if (!ReadExactly(file, fmt, taken) || !Skip(file, padded - taken)) return FALSE;
      WORD tag, channels, bits;
      DWORD rate;
      std::memcpy(&tag, fmt, 2);
      std::memcpy(&channels, fmt + 2, 2);
      std::memcpy(&rate, fmt + 4, 4);
      std::memcpy(&bits, fmt + 14, 2);
      if (tag == WAVE_FORMAT_EXTENSIBLE && taken == kExtensibleFmtBytes && IsPcmSubFormat(fmt + 24)) tag = 1;
      // PCM with whole-byte samples: the ring's format has no room for more.
      if (tag != 1 || channels == 0 || rate == 0 || bits == 0 || bits % 8 != 0 || bits > 32) return FALSE;
      *format = DivoWaveFormat{channels, rate, bits};
      haveFormat = true;
    } else if (!Skip(file, padded)) {
      return FALSE;
    }
    if (padded > 0xFFFFFFFFu - consumed) return FALSE;
    consumed += padded;
  }
}

CWavePlayerDIVO::CWavePlayerDIVO() : m_pBuffer(new CMyAsioBuffer), m_pTestRes(new CSpkTestRes) {}

CWavePlayerDIVO::~CWavePlayerDIVO() {
  if (m_pAsio != nullptr) m_pAsio->Release();
  m_pAsio.reset();
  m_pBuffer->Release();
  m_pTestRes.reset();
  CAsio2Impl::ReleaseDivoDevice();
}

BOOL CWavePlayerDIVO::LoadFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD bytes = GetFileSize(file, nullptr);
  const BOOL loaded = bytes != INVALID_FILE_SIZE && LoadWave(file, bytes);
  CloseHandle(file);
  return loaded;
}

BOOL CWavePlayerDIVO::LoadWave(HANDLE file, DWORD fileBytes) {
  DivoWaveFormat format;
  DWORD dataBytes = 0;
  if (!ReadWaveLayout(file, fileBytes, &format, &dataBytes)) return FALSE;
  // A new feeder is made before the buffer changes under the old one.
  if (m_pAsio != nullptr) m_pAsio->Release();
  m_pAsio.reset();
  if (!m_pBuffer->SetSize(dataBytes, format.Bits)) return FALSE;
  DWORD got = 0;
  if (!ReadFile(file, m_pBuffer->Data(), dataBytes, &got, nullptr) || got != dataBytes) return FALSE;
  m_pAsio.reset(new CAsio2Impl);
  m_pAsio->SetSource(m_pBuffer, dataBytes);
  if (FAILED(m_pAsio->InitStream(format.Channels, format.Bits, format.Rate))) {
    MessageBoxA(nullptr, "Error", "Error", MB_OK);
    return FALSE;
  }
  m_pAsio->AcquireDma();
  return TRUE;
}

BOOL CWavePlayerDIVO::Play(HWND window) {
  if (m_pAsio == nullptr) {
    if (window != nullptr) PostMessageA(window, WM_WAVEPLAY_DONE, 0, 0);
    return FALSE;
  }
  m_pAsio->SetNotifyWindow(window);
  m_pAsio->Start(0);
  return TRUE;
}

BOOL CWavePlayerDIVO::PlayFile(const char* path, HWND window) {
  LoadFile(path);  // a file that does not load leaves the previous sound to play
  return Play(window);
}

BOOL CWavePlayerDIVO::PlayTestTone(int speaker, int channels, int, HWND window) {
  // Playing the last test file again would sound the wrong speaker.
  if (!m_pTestRes->MakeTestWave(channels, speaker) || !LoadFile(m_pTestRes->GetFilePath().c_str())) {
    if (window != nullptr) PostMessageA(window, WM_WAVEPLAY_DONE, 0, 0);
    return FALSE;
  }
  return Play(window);
}

void CWavePlayerDIVO::Stop() {
  if (m_pAsio != nullptr) m_pAsio->Stop();
}
