// CSpkTestRes: one speaker slot's clip as an N-channel 8 kHz test file
// ("spktest_temp.wav" in the settings folder) for the DIVO player, the clip
// in the slot's channel position and silence in the others.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/players/speaker_slots.h"

class CSpkTestRes {
 public:
  // Loads the slots' clips from the program's WAVE resources.
  CSpkTestRes();

  // Builds and writes the test file; FALSE when the arguments are out of
  // range or the file could not be written (nothing then plays the old one).
  BOOL MakeTestWave(int channels, int slot);
  // The settings folder and "spktest_temp.wav"; empty before the settings are set up.
  std::string GetFilePath();

  // The file's bytes as MakeTestWave writes them.
  static std::vector<BYTE> TestWaveImage(const BYTE* clipSamples, DWORD clipBytes, int channels, int position);

 private:
  BOOL WriteTestFile();

  int m_Channels = 0;
  int m_Slot = -1;
  const BYTE* m_Clips[kSpeakerSlots] = {};  // the samples after the 44-byte header
  DWORD m_ClipBytes[kSpeakerSlots] = {};
  std::vector<BYTE> m_File;
  int m_Position = -1;
  std::string m_FilePath;
};
