// The feature interface table of the audio object.
#include "sdk/core/feature_iids.h"

#include "sdk/core/sdk_string.h"
#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_interfaces.h"

namespace kvsdk {

// An entry's position is its row number: entry i must carry the id of the FeatureRowIndex value i.
// For example, ROW_EQUALIZER is 6 and entry 6 is IKvEqualizer. g_featureCreators uses the same
// numbering, so inserting or reordering an entry without shifting the enum makes QueryInterface
// build the wrong class for an id. The array holds exactly kFeatureRows entries, rows 0 to 39.
const FeatureRow kFeatureTable[kFeatureRows] = {
    {"IKvAudio", IID_IKvAudio},
    {"IKvMixer", IID_IKvMixer},
    {"IKvSpeaker", IID_IKvSpeaker},
    {"IKvVirtualSpeaker", IID_IKvVirtualSpeaker},
    {"IKvBassEnhancement", IID_IKvBassEnhancement},
    {"IKvFlexBass", IID_IKvFlexBass},
    {"IKvEqualizer", IID_IKvEqualizer},
    {"IKvRoomEffect", IID_IKvRoomEffect},
    {"IKvKaraoke", IID_IKvKaraoke},
    {"IKvDolbyHeadphone", IID_IKvDolbyHeadphone},
    {"IKvDolbyVirtualSpeaker", IID_IKvDolbyVirtualSpeaker},
    {"IKvPrologicIIx", IID_IKvPrologicIIx},
    {"IKvDTSNeoPC", IID_IKvDTSNeoPC},
    {"IKv3DHeadphone", IID_IKv3DHeadphone},
    {"IKv3DVirtualSpeaker", IID_IKv3DVirtualSpeaker},
    {"IKv3DExtender", IID_IKv3DExtender},
    {"IKvMiscellaneous", IID_IKvMiscellaneous},
    {"IKvJack", IID_IKvJack},
    {"IKvSPDIF", IID_IKvSPDIF},
    {"IKvAudioStream", IID_IKvAudioStream},
    {"IKvSmartVolume", IID_IKvSmartVolume},
    {"IKvKernLibHeadphone", IID_IKvKernLibHeadphone},
    {"IKvKernLibVirtualSpeaker", IID_IKvKernLibVirtualSpeaker},
    {"IKvAEC", IID_IKvAEC},
    {"IKvNoiseReduction", IID_IKvNoiseReduction},
    {"IKvMicrophoneArray", IID_IKvMicrophoneArray},
    {"IKvHifiMode", IID_IKvHifiMode},
    {"IKvNotifyVolume", IID_IKvNotifyVolume},
    {"IKvFrontPanel", IID_IKvFrontPanel},
    {"IKvFrontPanelSelect", IID_IKvFrontPanelSelect},
    {"IKvCadrelle", IID_IKvCadrelle},
    {"IKvDipoleSpeaker", IID_IKvDipoleSpeaker},
    {"IKvDKaraAudioEffect", IID_IKvDKaraAudioEffect},
    {"IKvHDMICtrl", IID_IKvHDMICtrl},
    {"IKvHPImpedance", IID_IKvHPImpedance},
    {"IKv3DSurround", IID_IKv3DSurround},
    {"IKvBass", IID_IKvBass},
    {"IKvDTSSurroundHeadphone", IID_IKvDTSSurroundHeadphone},
    {"IKvDTSSurroundSpeaker", IID_IKvDTSSurroundSpeaker},
    {"IKvRollOff", IID_IKvRollOff},
};

// A linear scan that compares whole GUIDs and returns the first matching row, so if two entries
// held the same id the later one could never be reached. An id found nowhere gives -1, which
// QueryInterface turns into E_NOINTERFACE.
int FeatureRowOf(const GUID& iid) {
  for (int i = 0; i < kFeatureRows; ++i) {
    if (IsEqualGuid(kFeatureTable[i].iid, iid)) return i;
  }
  return -1;
}

}  // namespace kvsdk
