// IMixerSpeakerLevels: the speaker level service the mixer page's speaker
// columns use (the speaker advanced function object, CSpkAdvanceFunc).
#pragma once
#include <string>

class IMixerSpeakerLevels {
 public:
  virtual ~IMixerSpeakerLevels() = default;
  virtual void ReadSpeakerLevels() = 0;
  // Present speakers.
  virtual int GetSpeakerCount() = 0;
  // The speaker of column `index` (0-7), -1 for none.
  virtual int GetSpeakerMap(int index) = 0;
  virtual int GetSpeakerLevelDb(int speaker) = 0;
  virtual void SetSpeakerLevelDb(int speaker, int db) = 0;
  virtual void ResetSpeakerLevels() = 0;
  virtual std::string GetSpeakerName(int speaker) = 0;
};
