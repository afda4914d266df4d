// One clip the DirectSound player can play: 16-bit mono samples, either a
// WAVE resource's data or a wave file's data held by the clip itself.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct WaveClip {
  const BYTE* Samples = nullptr;
  DWORD Bytes = 0;
  bool HeapOwned = false;  // read from a file into Owned
  std::vector<BYTE> Owned;
};

// The clip of a WAVE resource of the program: the data after the canonical
// 44-byte header, its size from byte 40 (never past the resource).
bool LoadResourceClip(WORD id, WaveClip* clip);
// A 16-bit mono PCM file at `rate` (the players send samples as they are).
bool LoadFileClip(const char* path, DWORD rate, WaveClip* clip);
// Such a file named by the driver INI's [WAVE] `key`, below the Windows
// folder.
bool LoadIniClip(const char* key, DWORD rate, WaveClip* clip);
