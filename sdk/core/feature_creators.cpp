// The feature-creator table: which class answers each row of the audio
// object's feature table. A row left empty is refused.
#include "sdk/core/kv_feature.h"
#include "sdk/core/kv_tone_room.h"

namespace kvsdk {
namespace {

// Rows of kFeatureTable.
enum FeatureRowIndex : int {
  ROW_BASS_ENHANCEMENT = 4,
  ROW_FLEX_BASS = 5,
  ROW_EQUALIZER = 6,
  ROW_ROOM_EFFECT = 7,
  ROW_SMART_VOLUME = 20,
  ROW_BASS = 36,
};

}  // namespace

FeatureCreator g_featureCreators[kFeatureRows] = {};

namespace {

struct CreatorRows {
  CreatorRows() {
    g_featureCreators[ROW_BASS_ENHANCEMENT] = &CreateBassEnhancement;
    g_featureCreators[ROW_FLEX_BASS] = &CreateFlexBass;
    g_featureCreators[ROW_EQUALIZER] = &CreateEqualizer;
    g_featureCreators[ROW_ROOM_EFFECT] = &CreateRoomEffect;
    g_featureCreators[ROW_SMART_VOLUME] = &CreateSmartVolume;
    g_featureCreators[ROW_BASS] = &CreateBass;
  }
} const g_creatorRows;

}  // namespace

}  // namespace kvsdk
