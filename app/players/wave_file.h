// CWaveFile: one PCM wave file read through the multimedia file functions:
// its format from the "fmt " chunk and the samples of its "data" chunk.
#pragma once
#include <windows.h>
#include <mmsystem.h>

class CWaveFile {
 public:
  CWaveFile() = default;
  ~CWaveFile() { Close(); }
  CWaveFile(const CWaveFile&) = delete;
  CWaveFile& operator=(const CWaveFile&) = delete;

  // The 18-byte format and the data size of a PCM wave; FALSE for anything else.
  static BOOL GetInfo(const char* path, WAVEFORMATEX* format, DWORD* dataBytes);
  // Opens the file positioned at its samples.
  BOOL Open(const char* path, WAVEFORMATEX* format, DWORD* dataBytes);
  // Bytes read into `buffer` (0 on failure).
  DWORD Read(void* buffer, DWORD bytes);
  void Close();

 private:
  static HMMIO OpenAtData(const char* path, WAVEFORMATEX* format, DWORD* dataBytes);

  HMMIO m_File = nullptr;
};
