// CWavePlayerDIVO: plays a RIFF wave once straight into the driver's DIVO
// ring through a CAsio2Impl feeder; the speaker test writes its tone file
// first and plays that.
#pragma once
#include <windows.h>

#include <memory>

#include "app/players/asio2_impl.h"
#include "app/players/my_asio_buffer.h"
#include "app/players/spk_test_res.h"

// What a wave file holds for the feeder.
struct DivoWaveFormat {
  DWORD Channels = 0;
  DWORD Rate = 0;
  DWORD Bits = 0;
};

class CWavePlayerDIVO {
 public:
  CWavePlayerDIVO();
  ~CWavePlayerDIVO();
  CWavePlayerDIVO(const CWavePlayerDIVO&) = delete;
  CWavePlayerDIVO& operator=(const CWavePlayerDIVO&) = delete;

  BOOL PlayFile(const char* path, HWND window);
  // FALSE, with WM_WAVEPLAY_DONE posted, when the test file cannot be made.
  BOOL PlayTestTone(int speaker, int channels, int reserved, HWND window);
  void Stop();

  // Reads a wave's format and samples; FALSE leaves the previous sound loaded.
  BOOL LoadFile(const char* path);
  // The feeder of the sound loaded last (null before the first load).
  CAsio2Impl* Feeder() { return m_pAsio.get(); }

 private:
  BOOL LoadWave(HANDLE file, DWORD fileBytes);
  BOOL Play(HWND window);

  std::unique_ptr<CAsio2Impl> m_pAsio;
  CMyAsioBuffer* m_pBuffer;
  std::unique_ptr<CSpkTestRes> m_pTestRes;
};

// The format and the data chunk of a RIFF wave image read from `file`:
// FALSE for anything but PCM with whole-byte samples.
BOOL ReadWaveLayout(HANDLE file, DWORD fileBytes, DivoWaveFormat* format, DWORD* dataBytes);
