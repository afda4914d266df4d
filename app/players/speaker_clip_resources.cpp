// The WAVE resources of the speaker clips, from the build's byte arrays.
#include "app/players/speaker_clip_resources.h"

#include <resource_script.h>

#include <cstddef>

#include "app/players/speaker_slots.h"

// The build's generated source defines these arrays with kSpeakerClipCount entries. This
// declaration uses kSpeakerSlots, so the two counts must agree.
extern const unsigned char* const kSpeakerClips[kSpeakerSlots];
extern const size_t kSpeakerClipBytes;
extern const unsigned char kNoiseClip[];
extern const size_t kNoiseClipBytes;

// Each slot's clip is copied into a WAVE resource named by the slot table, and the noise clip gets
// its own. kSpeakerClipBytes is the size of clip 0; every tone clip has the same frame count, so
// it fits them all.
BOOL RegisterSpeakerClipResources(HMODULE module) {
  rc::Script script;
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    script.data.push_back({"WAVE", kSpeakerSlotTable[slot].WaveResource,
                           std::vector<BYTE>(kSpeakerClips[slot], kSpeakerClips[slot] + kSpeakerClipBytes)});
  }
  script.data.push_back({"WAVE", kNoiseWaveResource, std::vector<BYTE>(kNoiseClip, kNoiseClip + kNoiseClipBytes)});
  return rc::AddResourceScript(module, script) ? TRUE : FALSE;
}
