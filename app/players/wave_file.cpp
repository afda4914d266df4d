// CWaveFile: RIFF "WAVE" descent, the PCM format check and the data reads.
#include "app/players/wave_file.h"

#include <cstring>
#include <string>

HMMIO CWaveFile::OpenAtData(const char* path, WAVEFORMATEX* format, DWORD* dataBytes) {
  if (path == nullptr || format == nullptr || dataBytes == nullptr) return nullptr;
  std::string name(path);
  HMMIO file = mmioOpenA(name.data(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  if (file == nullptr) return nullptr;
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  MMCKINFO chunk{};
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  WAVEFORMATEX read{};
  bool ok = mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
            mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && chunk.cksize >= 16 &&
            chunk.cksize <= sizeof(WAVEFORMATEX) &&
            mmioRead(file, reinterpret_cast<LPSTR>(&read), static_cast<LONG>(chunk.cksize)) ==
                static_cast<LONG>(chunk.cksize);
  // PCM with the fields a player divides and multiplies by.
  ok = ok && read.wFormatTag == WAVE_FORMAT_PCM && read.nChannels != 0 && read.wBitsPerSample != 0 &&
       read.nBlockAlign != 0 && read.nSamplesPerSec != 0;
  ok = ok && mmioAscend(file, &chunk, 0) == MMSYSERR_NOERROR;
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ok = ok && mmioDescend(file, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && data.cksize != 0;
  if (!ok) {
    mmioClose(file, 0);
    return nullptr;
  }
  if (chunk.cksize < sizeof(WAVEFORMATEX)) read.cbSize = 0;
  *format = read;
  *dataBytes = data.cksize;
  return file;
}

BOOL CWaveFile::GetInfo(const char* path, WAVEFORMATEX* format, DWORD* dataBytes) {
  HMMIO file = OpenAtData(path, format, dataBytes);
  if (file == nullptr) return FALSE;
  mmioClose(file, 0);
  return TRUE;
}

BOOL CWaveFile::Open(const char* path, WAVEFORMATEX* format, DWORD* dataBytes) {
  Close();
  m_File = OpenAtData(path, format, dataBytes);
  return m_File != nullptr;
}

DWORD CWaveFile::Read(void* buffer, DWORD bytes) {
  if (m_File == nullptr || buffer == nullptr) return 0;
  const LONG got = mmioRead(m_File, static_cast<LPSTR>(buffer), static_cast<LONG>(bytes));
  return got > 0 ? static_cast<DWORD>(got) : 0;
}

void CWaveFile::Close() {
  if (m_File != nullptr) mmioClose(m_File, 0);
  m_File = nullptr;
}
