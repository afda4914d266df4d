// CSpkAdvanceFunc: the eight speaker levels of the driver (kept as 16.16
// fixed-point dB) and the speaker map, the present speakers of the speaker
// configuration in slot order. The mixer page's speaker columns use it.
#pragma once
#include <windows.h>

#include <string>

#include "app/pages/speaker_test/mixer_speaker_levels.h"
#include "app/players/speaker_slots.h"

class CSpkAdvanceFunc : public IMixerSpeakerLevels {
 public:
  // Levels at or below this are sent as kMutedDb.
  static constexpr int kFloorDb = -40, kMutedDb = -96;

  CSpkAdvanceFunc();

  // Each transfer answers the result of the last of its eight driver calls.
  BOOL ReadLevels();
  BOOL WriteLevels();
  // Stores the level (kMutedDb at or below kFloorDb) and writes all eight;
  // FALSE for a slot outside 0-7.
  BOOL SetLevelDb(int slot, int db);
  // Rebuilds the map from a speaker configuration code; FALSE (map kept) for
  // a code with no speaker set.
  BOOL RebuildMap(int configuration);

  void ReadSpeakerLevels() override;
  int GetSpeakerCount() override;
  int GetSpeakerMap(int index) override;
  int GetSpeakerLevelDb(int slot) override;
  void SetSpeakerLevelDb(int slot, int db) override;
  void ResetSpeakerLevels() override;
  std::string GetSpeakerName(int slot) override;

  // The stored level of a slot, dB x 65536.
  int GetStoredLevel(int slot) const { return slot >= 0 && slot < kSpeakerSlots ? m_nLevel[slot] : 0; }

 private:
  int m_nLevel[kSpeakerSlots] = {};
  BOOL m_bPresent[kSpeakerSlots] = {};
  int m_nMap[kSpeakerSlots];
};
